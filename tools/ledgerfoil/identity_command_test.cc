/*
 * Checks the identity command against an identity the test makes in its own data root. The printed
 * line must carry exactly the public fields and no stored secret. Reading must leave the stored
 * record untouched, and till 1 without an identity must fail without creating one. A malformed
 * till or an extra argument is bad usage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "base/clock.h"
#include "base/json.h"
#include "pos/credentials/credential_store.h"
#include "pos/identity/install.h"
#include "tools/ledgerfoil/command_testing.h"

namespace ledgerfoil::cli {
namespace {

using ::testing::HasSubstr;
using IdentityCommand = testing::DataRootCommandTest;

TEST_F(IdentityCommand, PrintsTheTillsPublicFormsAndNeverItsKeys) {
  // A fixed clock makes created_at predictable: midnight on 1 May 2024 prints as
  // 2024-05-01T00:00:00Z.
  ManualClock clock(TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)));
  credentials::FileCredentialStore store(dir_ / "credentials");
  // The record is stored under "install_identity:2", which is where the command must look for till
  // 2.
  auto two = identity::Load(store, ":2", clock);
  ASSERT_TRUE(two.ok());

  auto got = invoke({"identity", "--till", "2"});
  ASSERT_EQ(got.status, kExitOk) << got.err;
  const Json line = Json::parse(got.out);
  EXPECT_EQ(line, Json({{"till", "2"},
                        {"install_id", two->Id()},
                        {"fingerprint", two->Fingerprint()},
                        {"till_code", two->TillCode()},
                        {"created_at", "2024-05-01T00:00:00Z"}}));
  const std::string stored = store.get(credentials::kService, "install_identity:2").value();
  const Json secret = Json::parse(stored);
  EXPECT_THAT(got.out, ::testing::Not(HasSubstr(secret["key"].get<std::string>())));
  EXPECT_THAT(got.out, ::testing::Not(HasSubstr(secret["signing_seed"].get<std::string>())));

  // Reading changes nothing; a till without an identity makes none.
  EXPECT_EQ(store.get(credentials::kService, "install_identity:2").value(), stored);
  auto none = invoke({"identity"});
  EXPECT_EQ(none.status, kExitFailed);
  EXPECT_THAT(none.err, HasSubstr("till 1 has no install identity yet"));
  // Till 1's record would sit under the bare key, so its absence shows the failed lookup wrote
  // nothing.
  EXPECT_FALSE(store.get(credentials::kService, "install_identity").ok());

  // "02" is refused, so a till number with a leading zero is not taken as till 2.
  EXPECT_EQ(invoke({"identity", "--till", "02"}).status, kExitUsage);
  EXPECT_EQ(invoke({"identity", "extra"}).status, kExitUsage);
}

}  // namespace
}  // namespace ledgerfoil::cli
