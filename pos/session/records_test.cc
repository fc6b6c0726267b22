// The sign-in records and the token store: the cached bootstrap keeps the back office's free
// objects byte for byte, the login answer yields nothing but its flags and tokens, and the token
// store treats a missing entry as no token.
#include "pos/session/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pos/session/sign_in.h"
#include "pos/store/store_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::session {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;
using ::testing::HasSubstr;

// As the back office might write them: spacing, escapes and a number no double holds.
constexpr std::string_view kBilling = R"({"plan" : "GROWTH","price":12345678901234567890.123456789,"note":"caf\u00e9"})";
// The inner spacing and the trailing zero in 17.50 would both change if the object were rewritten
// from a parsed value.
constexpr std::string_view kSupport = R"({ "email":"help@example.com" , "hours":[9, 17.50] })";

// The organisation text holds support as raw text, brand as an explicit null, and a single
// workspace.
TEST(CachedBootstrap, KeepsTheBillingRecordAndFreeObjectsByteForByte) {
  const std::string org = std::string(R"({"id":"o1","reference":"corner-shop","name":"Corner Shop","support":)") +
                          std::string(kSupport) + R"(,"brand":null,"projects":[{"identity":"ws-high","name":"High"}]})";
  const std::string text = R"({"token_fingerprint":"ab12","saved_at":"2024-10-04T00:00:00Z","bootstrap":{"profile":{"id":"p1","email":"m@example.com"},"organisation":)" +
                           org + R"(,"workspace":{"identity":"ws-high","name":"High"},"billing":)" +
                           std::string(kBilling) + R"(,"offline":false,"can_manage":true}})";
  auto cached = CachedBootstrap::fromText(text);
  ASSERT_THAT(cached, IsOk());
  EXPECT_EQ(cached->Value.Billing.text(), kBilling);
  ASSERT_TRUE(cached->Value.Organisation.has_value());
  EXPECT_EQ(cached->Value.Organisation->Support.text(), kSupport);
  // An explicit null for a free object reads back as empty.
  EXPECT_TRUE(cached->Value.Organisation->Brand.isNull());
  EXPECT_TRUE(cached->Value.CanManage);

  // Written back, the same bytes; read again, the same record.
  const std::string again = cached->toText();
  EXPECT_THAT(again, HasSubstr(std::string("\"billing\":") + std::string(kBilling)));
  EXPECT_THAT(again, HasSubstr(std::string("\"support\":") + std::string(kSupport)));
  auto reread = CachedBootstrap::fromText(again);
  ASSERT_THAT(reread, IsOk());
  // Writing the reread record gives identical text, so the round trip is stable and not only
  // close.
  EXPECT_EQ(reread->toText(), again);
  EXPECT_EQ(reread->TokenFingerprint, "ab12");
  EXPECT_EQ(reread->SavedAt, "2024-10-04T00:00:00Z");
}

TEST(CachedBootstrap, UnreadableTextIsAnError) {
  // Cases are empty text, a JSON array, an object with no bootstrap, and a bootstrap whose profile
  // is a number.
  for (std::string_view bad : {"", "[]", R"({"token_fingerprint":"x"})", R"({"bootstrap":{"profile":7}})"}) {
    EXPECT_FALSE(CachedBootstrap::fromText(bad).ok()) << bad;
  }
}

TEST(LoginResult, ReadsTheFlagsAndTokensAndNamesAWrongMemberWithoutItsValue) {
  // Members outside the record, such as backup_codes and skip_until, are ignored. A missing
  // totp_required reads as false, so completes() holds.
  auto r = LoginResult::fromJson(Json::parse(R"({"verified":true,"otp_required":false,"access":"tok-1",
      "token":"","qr_code":null,"backup_codes":["b1","b2"],"skip_until":null,"skip_mfa":true})"));
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->completes());
  EXPECT_EQ(r->Access, "tok-1");

  // A wrong-typed member whose value looks like a token; the error must name the member and not
  // carry the value.
  auto bad = LoginResult::fromJson(Json::parse(R"({"verified":"tok-secret","access":"tok-secret"})"));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), HasSubstr("verified"));
  EXPECT_THAT(bad.error().message(), ::testing::Not(HasSubstr("tok-secret")));
}

TEST(DisplayName, JoinsTheNamesOrFallsBackToTheEmail) {
  EXPECT_EQ(displayName("Mona", "Manager", "m@example.com"), "Mona Manager");
  EXPECT_EQ(displayName("", "Manager", "m@example.com"), "Manager");
  // A lone space and an empty last name trim to nothing, so the e-mail is used.
  EXPECT_EQ(displayName(" ", "", "m@example.com"), "m@example.com");
}

TEST(TokenStore, AMissingEntryIsNoTokenAndDeletingItIsNoFailure) {
  store::testing::TempDir dir;
  // Both stores share the same credentials file and differ only in entry name.
  TokenStore tokens(std::make_shared<credentials::FileCredentialStore>(dir.path() / "credentials"), "access_token:2");
  auto none = tokens.load();
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());
  // Clearing an entry that was never saved is not an error.
  EXPECT_THAT(tokens.clear(), IsOk());

  ASSERT_THAT(tokens.save("tok-2"), IsOk());
  EXPECT_EQ(**tokens.load(), "tok-2");
  // Another till's entry is another account.
  TokenStore other(std::make_shared<credentials::FileCredentialStore>(dir.path() / "credentials"), "access_token");
  // The entry saved under the other name is not visible here.
  EXPECT_FALSE(other.load()->has_value());
  EXPECT_THAT(tokens.clear(), IsOk());
  EXPECT_FALSE(tokens.load()->has_value());
}

}  // namespace
}  // namespace ledgerfoil::session
