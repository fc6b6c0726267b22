/*
 * Tests `tillName`'s formatting of host names and, against a fake back office, the registration
 * and revocation rules of `ensureTillRegistered`, `tillRegistered`, `tillRevoked`, `noteRevoked`
 * and `clearRevoked`. The fixture gives each test a temporary folder for credentials and the
 * till's store, a manual clock, and a till whose client already holds a manager token scoped to
 * organisation "org" and workspace "ws-1". Assertions then read both the requests the fake
 * received and the values the till stored.
 */
#include "pos/session/registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "base/json.h"
#include "base/log.h"
#include "pos/store/store_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::session {
namespace {

using namespace std::chrono_literals;
using ledgerfoil::testing::FakeBackOffice;
using ledgerfoil::testing::TestTill;
using store::testing::TempDir;

// Only POSTs to this path count as registrations in `registrations()`.
constexpr const char* kTillsPath = "/commerce-service/commerce/pos/tills";

TEST(TillNameTest, TheHostNameWithoutLocal) {
  // ".local" loses its suffix and leaves an empty host, so it gets the bare name, just as "" does;
  // other dotted names are kept whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"front-desk.local", "Ledgerfoil POS \u00b7 front-desk"},
      {"front-desk", "Ledgerfoil POS \u00b7 front-desk"},
      {"shop.example.com", "Ledgerfoil POS \u00b7 shop.example.com"},
      {".local", "Ledgerfoil POS"},
      {"", "Ledgerfoil POS"},
  };
  for (const auto& [host, name] : cases) EXPECT_EQ(tillName(host), name) << host;
}

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest()
      : clock_(TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1))),
        credentials_(dir_.path() / "credentials"),
        till_("1", dir_.path(), fake_.baseUrl(), clock_),
        identity_(identity::Load(credentials_, "", clock_).value()) {
    // Registration needs a manager's session token and a scope; without these the register call
    // would have nothing to send.
    till_.gateway().setToken("manager-token");
    till_.gateway().setScope("org", "ws-1");
  }

  int registrations() {
    int n = 0;
    for (const auto& r : fake_.requests())
      if (r.method == "POST" && r.path == kTillsPath) ++n;
    return n;
  }
  std::string value(std::string_view key) { return till_.store()->Value(key).value(); }

  TempDir dir_;
  ManualClock clock_;
  FakeBackOffice fake_;
  credentials::FileCredentialStore credentials_;
  TestTill till_;
  identity::Identity identity_;
};

// With a fingerprint not yet recorded, the first call posts once, sends the till code, install id
// and till name, and stores the fingerprint under "till_registered:ws-1".
TEST_F(RegistrationTest, RegistersOncePerWorkspaceAndKeyWithItsCodeNameAndInstallId) {
  fake_.onEnvelope("POST", kTillsPath,
                   Json{{"id", "t-1"}, {"name", "x"}, {"fingerprint", identity_.Fingerprint()}, {"status", "ACTIVE"}});
  EXPECT_FALSE(tillRegistered(till_, "ws-1", identity_.Fingerprint()));
  ensureTillRegistered(till_, identity_, "ws-1");
  ASSERT_EQ(registrations(), 1);
  const Json body = Json::parse(fake_.requests().back().body);
  EXPECT_EQ(body["till_code"], identity_.TillCode());
  EXPECT_EQ(body["install_id"], identity_.Id());
  EXPECT_EQ(body["name"], tillName());
  // The workspace reaches the back office through the scope set in the fixture.
  EXPECT_EQ(fake_.requests().back().header("Project"), "ws-1");
  EXPECT_TRUE(tillRegistered(till_, "ws-1", identity_.Fingerprint()));
  EXPECT_EQ(value("till_registered:ws-1"), identity_.Fingerprint());

  // Same workspace and same fingerprint: no second request is made.
  ensureTillRegistered(till_, identity_, "ws-1");
  EXPECT_EQ(registrations(), 1);
  // New keys are a new till: registered again.
  const identity::Identity rotated = identity_.Rotate(credentials_, clock_).value();
  EXPECT_FALSE(tillRegistered(till_, "ws-1", rotated.Fingerprint()));
  // Rotation gives a new fingerprint, which the stored one no longer matches, so a second POST
  // follows.
  ensureTillRegistered(till_, rotated, "ws-1");
  EXPECT_EQ(registrations(), 2);
  EXPECT_TRUE(tillRegistered(till_, "ws-1", rotated.Fingerprint()));
}

// A 500 is only logged, so the till ends up neither registered nor revoked. A 403 whose message
// holds "Revoked" in mixed case is noted as a revocation instead.
TEST_F(RegistrationTest, ARevocationIsNotedAndOtherFailuresOnlyLogged) {
  fake_.on("POST", kTillsPath).fail(500, "database unavailable");
  {
    ScopedLogCapture log;
    ensureTillRegistered(till_, identity_, "ws-1");
    EXPECT_TRUE(log.contains("online: register till: "));
  }
  EXPECT_FALSE(tillRegistered(till_, "ws-1", identity_.Fingerprint()));
  EXPECT_FALSE(tillRevoked(till_, identity_.Fingerprint()));

  fake_.on("POST", kTillsPath).fail(403, "This till has been Revoked by an administrator");
  {
    ScopedLogCapture log;
    ensureTillRegistered(till_, identity_, "ws-1");
    // A revocation is recorded rather than logged as a registration failure.
    EXPECT_FALSE(log.contains("online: register till: "));
  }
  EXPECT_TRUE(tillRevoked(till_, identity_.Fingerprint()));
  EXPECT_EQ(value("till_issue"), kRevokedIssue);
  // The revocation names these keys only.
  const identity::Identity rotated = identity_.Rotate(credentials_, clock_).value();
  // "till_revoked" holds the old fingerprint, so the rotated keys are not reported as revoked.
  EXPECT_FALSE(tillRevoked(till_, rotated.Fingerprint()));

  ASSERT_TRUE(clearRevoked(till_).ok());
  EXPECT_FALSE(tillRevoked(till_, identity_.Fingerprint()));
  EXPECT_EQ(value("till_issue"), "");
  // An error without "revoked" in it returns false and records nothing.
  EXPECT_FALSE(noteRevoked(till_, Error("register closed"), identity_.Fingerprint()));
  EXPECT_FALSE(tillRevoked(till_, identity_.Fingerprint()));
}

}  // namespace
}  // namespace ledgerfoil::session
