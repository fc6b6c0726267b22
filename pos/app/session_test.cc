// Online sign-in, the session and the workspace binding on a real till: its database, its credential
// store and its back-office client talking to the fake back office over loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/log.h"
#include "pos/app/app_test_util.h"
#include "testing/identity.h"
#include "testing/memory_shell.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::app {
namespace {

namespace lt = ledgerfoil::testing;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;

// The sentence that an unreachable-server error ends with; the offline test matches only the end
// of the message, because the bootstrap puts its own words in front of it.
constexpr std::string_view kUnreachable = "Unable to reach the server. Check the connection and try again.";

// Tills of these tests run against a real database, credential store and client, with the fake
// back office on loopback. The fake is held through a pointer so that backOfficeGone can destroy
// it, and every later request then meets a closed port.
class SessionTest : public AppFixture {
 protected:
  // baseUrl_ is declared after fake_, so it is initialised from the live fake. It keeps that
  // address after a reset, so tills started later still aim at the same port, which is now closed.
  SessionTest() : fake_(std::make_unique<lt::FakeBackOffice>()), baseUrl_(fake_->baseUrl()) {}

  // A started till with a window, online, talking to the fake.
  std::unique_ptr<Till> startTill(const std::string& id = "1") {
    // The fixture's env with only the base URL changed, so each till here reaches the fake.
    TillEnv e = env();
    e.baseUrl = baseUrl_;
    auto till = std::make_unique<Till>(TillSlot{id, root()}, std::move(e));
    bridge::WindowOptions options;
    options.name = "till-" + id;
    // Each call replaces window_, so eventNames and the title checks see only the most recently
    // started till's window.
    window_ = *shell_.createWindow(options);
    till->setWindow(&shell_, window_);
    till->start();
    // Marked online in the fixture's monitor before the wait, so the first housekeeping turn runs
    // with the till online.
    monitor(id)->record("online");
    // The loop's first turn (the settings applied at start) is behind us.
    waitForTurn(*till, 0);
    return till;
  }

  // Waits until the housekeeping loop has finished more turns than `before`.
  static void waitForTurn(Till& till, int before) {
    // Polls every millisecond, up to 5000 times (about five seconds), and then asserts that the
    // counter really moved past `before`.
    for (int i = 0; i < 5000 && till.housekeepingLoopTurns() <= before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(till.housekeepingLoopTurns(), before);
  }

  // The whole road for an account: login (and its code), then bind when unbound, then bootstrap.
  session::Bootstrap signInBound(Till& till, const lt::IdentityAccount& a, size_t org = 0, size_t ws = 0) {
    // Registers the account's identity routes on the fake. Calling this again with a changed
    // account is how later tests make the back office answer differently.
    lt::serveIdentity(*fake_, a);
    auto outcome = till.signIn().Login(a.email, a.password);
    EXPECT_THAT(outcome, IsOk());
    // A login that asks for a code comes back unauthenticated with an interim Token; that token
    // and the account's code finish the sign-in.
    if (outcome.ok() && !outcome->Authenticated) outcome = till.signIn().VerifyOtp(outcome->Token, a.otp);
    EXPECT_TRUE(outcome.ok() && outcome->Authenticated);
    // Binds only when the lookup succeeded and found no binding. A till reopened on a bound folder
    // goes straight to the bootstrap. `org` and `ws` index the account's lists; the defaults pick
    // the first workspace of the first organisation.
    auto bound = till.workspace().boundWorkspace();
    if (bound.ok() && !*bound) {
      EXPECT_THAT(till.workspace().ChooseWorkspace(a.organisations[org].reference,
                                                   a.organisations[org].workspaces[ws].identity),
                  IsOk());
    }
    // The turn count is read before Bootstrap, so the wait below ends only after a pass that began
    // after the sign-in.
    const int turns = till.housekeepingLoopTurns();
    auto b = till.signIn().Bootstrap();
    EXPECT_THAT(b, IsOk());
    // The pass the sign-in woke has run.
    if (b.ok() && !b->Setup) waitForTurn(till, turns);
    return b.ok() ? *b : session::Bootstrap{};
  }

  // Network status events are dropped, so that before/after comparisons see only the session and
  // settings events that the tests check.
  std::vector<std::string> eventNames() {
    std::vector<std::string> out;
    for (const auto& e : shell_.events(window_))
      if (e.name != "network:status") out.push_back(e.name);
    return out;
  }

  std::optional<std::string> storedToken(const std::string& id = "1") {
    // The key is "access_token" plus the till's credential suffix. Any failed read counts as "no
    // token stored".
    auto t = credentials_->get(credentials::kService, "access_token" + credentialSuffix(id));
    if (!t.ok()) return std::nullopt;
    return *t;
  }

  // The back office stops answering: every later request finds the port closed.
  void backOfficeGone() { fake_.reset(); }

  // Null after backOfficeGone, so tests call that only once they need no more routes on the fake.
  std::unique_ptr<lt::FakeBackOffice> fake_;
  std::string baseUrl_;
  lt::MemoryShell shell_;
  bridge::WindowId window_ = 0;
};

// ---- sign-in steps ---------------------------------------------------------------------------

TEST_F(SessionTest, ALoginAskingForACodeSignsInOnlyWithTheCode) {
  lt::IdentityAccount mona = lt::managerAccount();
  // Setting a code makes the served login stop short at the code step.
  mona.otp = "482913";
  lt::serveIdentity(*fake_, mona);
  auto till = startTill();

  auto first = till->signIn().Login(mona.email, mona.password);
  ASSERT_THAT(first, IsOk());
  // Verified but not authenticated: the interim token comes back, while nothing is stored and the
  // till stays signed out.
  EXPECT_FALSE(first->Authenticated);
  EXPECT_TRUE(first->Verified);
  EXPECT_TRUE(first->OtpRequired);
  EXPECT_EQ(first->Token, mona.interimToken);
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  EXPECT_EQ(storedToken(), std::nullopt);

  // A wrong code is the back office's sentence and leaves the till signed out.
  EXPECT_THAT(till->signIn().VerifyOtp(first->Token, "000000"), HasError("Invalid or expired code"));
  EXPECT_FALSE(till->signIn().IsAuthenticated());

  auto second = till->signIn().VerifyOtp(first->Token, mona.otp);
  ASSERT_THAT(second, IsOk());
  EXPECT_TRUE(second->Authenticated);
  // A completed sign-in hands back no token to the caller; the access token only goes to the
  // credential store and the client.
  EXPECT_EQ(second->Token, "");
  EXPECT_TRUE(till->signIn().IsAuthenticated());
  EXPECT_EQ(storedToken(), mona.accessToken);
  EXPECT_EQ(till->gateway().tokenFingerprint(), gateway::tokenFingerprint(mona.accessToken));
  // Every later request carries it.
  ASSERT_THAT(till->gateway().GetProfile(), IsOk());
  // The most recent profile request shows that the client sends the saved token as a Bearer
  // header.
  EXPECT_EQ(fake_->requests("GET", "/identity-service/profile").back().header("Authorization"),
            "Bearer " + mona.accessToken);
  // The outcome never carries the access token.
  EXPECT_THAT(dumpJson(second->toJson()), ::testing::Not(HasSubstr(mona.accessToken)));
}

TEST_F(SessionTest, OnlyAVerifiedAccessTokenWithoutAPendingCodeSignsIn) {
  struct Case {
    const char* name;
    Json result;
  };
  // Each case is a login answer that must not sign in: a missing or empty access token, an
  // unverified account, or an access token that arrives while an email or app code is still
  // pending.
  const Case cases[] = {
      {"empty access", Json{{"verified", true}, {"access", ""}}},
      {"no access", Json{{"verified", true}}},
      {"not verified", Json{{"verified", false}, {"access", "tok-a"}}},
      {"code still asked", Json{{"verified", true}, {"otp_required", true}, {"access", "tok-b"}, {"token", "i"}}},
      {"app code still asked", Json{{"verified", true}, {"totp_required", true}, {"access", "tok-c"}}},
  };
  auto till = startTill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case re-registers the login route before logging in. The checks after it show that no
    // token reached the store or the client.
    fake_->onEnvelope("POST", "/identity-service/auth/login", c.result);
    auto outcome = till->signIn().Login("a@example.com", "pw");
    ASSERT_THAT(outcome, IsOk());
    EXPECT_FALSE(outcome->Authenticated);
    EXPECT_FALSE(till->signIn().IsAuthenticated());
    EXPECT_EQ(storedToken(), std::nullopt);
    EXPECT_EQ(till->gateway().tokenFingerprint(), "");
  }
}

TEST_F(SessionTest, FailedStepsReturnTheBackOfficeSentence) {
  auto till = startTill();
  lt::serveIdentity(*fake_, lt::managerAccount());
  EXPECT_THAT(till->signIn().Login("mona@example.com", "wrong"), HasError("Invalid email or password"));
  // An answer the till cannot read fails with the server sentence.
  fake_->onEnvelope("POST", "/identity-service/auth/login", Json{{"verified", "yes"}, {"access", "tok"}});
  EXPECT_THAT(till->signIn().Login("mona@example.com", "pw"),
              HasError("Something went wrong on the server. Please try again."));
  EXPECT_FALSE(till->signIn().IsAuthenticated());
}

TEST_F(SessionTest, ATokenThatCannotBeSavedLeavesTheTillSignedOut) {
  auto till = startTill();
  lt::serveIdentity(*fake_, lt::managerAccount());
  // Writes of the access token to the credential store fail from here on.
  credentials_->failWrites("access_token");
  auto outcome = till->signIn().Login("mona@example.com", "correct horse battery");
  ASSERT_FALSE(outcome.ok());
  // The store's own message is kept behind a prefix. The client has no token afterwards, which
  // shows that the token is handed to the client only once it has been saved.
  EXPECT_EQ(outcome.error().message(), "failed to persist session: the credential manager is full");
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");
}

TEST_F(SessionTest, LockScreenUnlocksOnlineWithThePasswordOrCode) {
  lt::IdentityAccount mona = lt::managerAccount();
  mona.otp = "123456";
  auto till = startTill();
  signInBound(*till, mona);
  // Checks the password and code of the signed-in person without changing the session. Wrong
  // answers fail with fixed sentences.
  EXPECT_THAT(till->signIn().VerifyCurrentPassword(mona.password), IsOk());
  EXPECT_THAT(till->signIn().VerifyCurrentPassword("nope"), HasError("Incorrect password"));
  EXPECT_THAT(till->signIn().VerifyCurrentTotp("123456"), IsOk());
  EXPECT_THAT(till->signIn().VerifyCurrentTotp("999999"), HasError("Incorrect code"));
  EXPECT_TRUE(till->signIn().IsAuthenticated());
}

// ---- bootstrap and binding --------------------------------------------------------------------

TEST_F(SessionTest, AnUnboundTillOffersTheWorkspacesThePersonManages) {
  lt::IdentityAccount mona = lt::managerAccount();
  // A test workspace with a managed register, which should be offered with is_test true.
  mona.organisations[0].workspaces.push_back({"ws-station", "Station Kiosk", {"reg-9"}, true});
  // Managing no register there keeps this workspace out of the choices.
  mona.organisations[0].workspaces.push_back({"ws-depot", "Depot", {}});  // not a manager there
  lt::serveIdentity(*fake_, mona);
  auto till = startTill();
  ASSERT_THAT(till->signIn().Login(mona.email, mona.password), IsOk());

  auto b = till->signIn().Bootstrap();
  ASSERT_THAT(b, IsOk());
  ASSERT_TRUE(b->Setup.has_value());
  const Json j = b->toJson();
  EXPECT_EQ(j["profile"]["id"], mona.profileId);
  EXPECT_EQ(j["organisation"], nullptr);
  EXPECT_EQ(j["workspace"], nullptr);
  // The choices follow the account's order of workspaces. "current" is false for each one, because
  // the till is not bound yet.
  EXPECT_EQ(j["setup"]["choices"],
            Json::parse(R"([{"organisation":"corner-shop","organisation_name":"Corner Shop Ltd","project":"ws-high",
                             "name":"High Street","is_test":false,"current":false},
                            {"organisation":"corner-shop","organisation_name":"Corner Shop Ltd","project":"ws-station",
                             "name":"Station Kiosk","is_test":true,"current":false}])"));
  // Nothing cached, no session, still signed in with the token.
  EXPECT_EQ(*till->store()->Value("bootstrap"), "");
  EXPECT_EQ(till->session().ProfileId, "");
  EXPECT_TRUE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->title(), "Ledgerfoil POS \u00b7 Till 1");
}

TEST_F(SessionTest, ACashierWhoManagesNothingGetsAnEmptyChoiceList) {
  lt::IdentityAccount carl = lt::cashierAccount();
  lt::serveIdentity(*fake_, carl);
  auto till = startTill();
  ASSERT_THAT(till->signIn().Login(carl.email, carl.password), IsOk());
  auto b = till->signIn().Bootstrap();
  ASSERT_THAT(b, IsOk());
  ASSERT_TRUE(b->Setup.has_value());
  EXPECT_TRUE(b->Setup->empty());
  EXPECT_EQ(b->toJson()["setup"], Json::parse(R"({"choices":[]})"));
  // A workspace the person does not manage is refused even though it exists in their account.
  EXPECT_THAT(till->workspace().ChooseWorkspace("corner-shop", "ws-high"),
              HasError("only a register manager of High Street can put this till there"));
}

TEST_F(SessionTest, RegisterAccessRefusedForOneWorkspaceLeavesItOutButAServerFailureFailsTheList) {
  lt::IdentityAccount mona = lt::managerAccount();
  mona.organisations[0].workspaces.push_back({"ws-station", "Station Kiosk", {"reg-9"}});
  lt::serveIdentity(*fake_, mona);
  auto till = startTill();
  ASSERT_THAT(till->signIn().Login(mona.email, mona.password), IsOk());
  ScopedLogCapture log;

  auto access = fake_->on("GET", "/commerce-service/commerce/pos/access");
  // One route serves both workspaces and tells them apart by the Project header: a 403 for
  // ws-high, and access granted for ws-station.
  access.handle([](const lt::FakeRequest& req) {
    if (req.header("Project") == "ws-high") return lt::jsonResponse(403, lt::envelope(nullptr, "Forbidden", false));
    return lt::jsonResponse(200, lt::envelope(Json{{"managed_register_ids", Json::array({"reg-9"})}}));
  });
  auto b = till->signIn().Bootstrap();
  ASSERT_THAT(b, IsOk());
  // The refused workspace is only left out and logged; the other one is still offered.
  ASSERT_EQ(b->Setup->size(), 1u);
  EXPECT_EQ((*b->Setup)[0].Project, "ws-station");
  EXPECT_TRUE(log.contains("workspace: register access for ws-high: Forbidden"));

  access.handle([](const lt::FakeRequest& req) {
    if (req.header("Project") == "ws-high") return lt::jsonResponse(503, lt::envelope(nullptr, "down", false));
    return lt::jsonResponse(200, lt::envelope(Json{{"managed_register_ids", Json::array({"reg-9"})}}));
  });
  // A 5xx for any single workspace fails the whole list instead of shrinking it.
  EXPECT_THAT(till->signIn().Bootstrap(), HasError("Something went wrong on the server. Please try again."));
}

TEST_F(SessionTest, ChoosingAWorkspaceBindsTheTillAndTheNextBootstrapSignsIn) {
  lt::IdentityAccount mona = lt::managerAccount();
  auto till = startTill();
  // Before any online sign-in, binding is refused and the till reports no workspace, which is not
  // an error.
  EXPECT_THAT(till->workspace().ChooseWorkspace("corner-shop", "ws-high"), HasError("sign in online to set up this till"));
  auto none = till->workspace().TillWorkspace();
  ASSERT_THAT(none, IsOk());
  EXPECT_FALSE(none->has_value());

  const session::Bootstrap b = signInBound(*till, mona);
  EXPECT_FALSE(b.Setup.has_value());
  EXPECT_FALSE(b.Offline);
  EXPECT_TRUE(b.CanManage);
  ASSERT_TRUE(b.Organisation && b.Workspace);
  EXPECT_EQ(b.Workspace->Identity, "ws-high");
  const Json j = b.toJson();
  EXPECT_EQ(j["billing"], mona.billing);
  // The bootstrap JSON carries the billing record and the organisation's support contact as
  // served, and has no setup key once bound.
  EXPECT_EQ(j["organisation"]["support"], Json::parse(R"({"email":"help@example.com"})"));
  EXPECT_FALSE(j.contains("setup"));

  // The session, the scope, the title and the cache follow.
  const TillSession s = till->session();
  EXPECT_EQ(s.ProfileId, mona.profileId);
  EXPECT_EQ(s.Name, "Mona Manager");
  EXPECT_EQ(s.Project, "ws-high");
  EXPECT_TRUE(s.Manager);
  EXPECT_FALSE(s.Offline);
  EXPECT_EQ(till->gateway().scope().entity, "corner-shop");
  EXPECT_EQ(till->gateway().scope().project, "ws-high");
  EXPECT_EQ(shell_.window(window_)->title, "Ledgerfoil POS \u00b7 High Street \u00b7 Till 1");
  auto cached = till->signIn().cachedBootstrap();
  ASSERT_TRUE(cached.has_value());
  // The cache stores only the token's fingerprint, which is what lets a later offline start tell
  // tokens apart. SavedAt comes from the fixture's clock.
  EXPECT_EQ(cached->TokenFingerprint, gateway::tokenFingerprint(mona.accessToken));
  EXPECT_EQ(cached->SavedAt, "2024-10-04T00:00:00Z");
  // The billing record goes into the cache as its own text.
  EXPECT_THAT(*till->store()->Value("bootstrap"), HasSubstr("\"billing\":" + dumpJson(mona.billing)));

  auto view = till->workspace().TillWorkspace();
  ASSERT_THAT(view, IsOk());
  ASSERT_TRUE(view->has_value());
  // bound_by is the name from the session, and can_move follows the manager right.
  EXPECT_EQ((*view)->toJson(), Json::parse(R"({"organisation_name":"Corner Shop Ltd","name":"High Street",
      "bound_by":"Mona Manager","bound_at":"2024-10-04T00:00:00Z","can_move":true})"));

  // A bound till refuses a second choice, even of the same workspace.
  EXPECT_THAT(till->workspace().ChooseWorkspace("corner-shop", "ws-high"),
              HasError("this till is already set up for High Street. A register manager can move it in Settings"));

  // In the offline mode the till cannot be moved.
  TillSettings offline = till->settings();
  // Switching the mode to offline alone turns CanMove off, while the binding is unchanged.
  offline.Mode = "offline";
  till->applySettings(offline);
  EXPECT_FALSE((*till->workspace().TillWorkspace())->CanMove);
}

TEST_F(SessionTest, TheBoundOrganisationIsTheFirstWithThatReferenceThatHasTheWorkspace) {
  lt::IdentityAccount mona = lt::managerAccount();
  // Two organisations share one reference; only the second holds ws-high.
  mona.organisations = {
      {"0a000000-0000-4000-8000-00000000000a", "corner-shop", "Corner Shop (old)", {{"ws-other", "Other", {"r"}}}},
      {"0a000000-0000-4000-8000-00000000000b", "corner-shop", "Corner Shop Ltd", {{"ws-high", "High Street", {"reg-1"}}}},
  };
  auto till = startTill();
  // The indices (1, 0) choose the second organisation's workspace, and the binding keeps that
  // organisation's id.
  const session::Bootstrap b = signInBound(*till, mona, 1, 0);
  ASSERT_TRUE(b.Organisation.has_value());
  EXPECT_EQ(b.Organisation->Id, "0a000000-0000-4000-8000-00000000000b");
  auto bound = till->workspace().boundWorkspace();
  ASSERT_TRUE(bound.ok() && *bound);
  EXPECT_EQ((*bound)->OrganisationName, "Corner Shop Ltd");

  // Names changed in the back office are brought up to date in the binding.
  mona.organisations[1].name = "Corner Shop Group";
  mona.organisations[1].workspaces[0].name = "High Street North";
  lt::serveIdentity(*fake_, mona);
  ASSERT_THAT(till->signIn().Bootstrap(), IsOk());
  bound = till->workspace().boundWorkspace();
  EXPECT_EQ((*bound)->OrganisationName, "Corner Shop Group");
  EXPECT_EQ((*bound)->Name, "High Street North");
  EXPECT_EQ((*bound)->BoundBy, "Mona Manager");
}

TEST_F(SessionTest, AnAccountWithoutTheBoundWorkspaceCannotOpenTheTill) {
  auto till = startTill();
  signInBound(*till, lt::managerAccount());
  ASSERT_THAT(till->signIn().Logout(), IsOk());

  lt::IdentityAccount other = lt::managerAccount();
  // The same person, now without ws-high in the account.
  other.organisations[0].workspaces = {{"ws-elsewhere", "Elsewhere", {"r"}}};
  lt::serveIdentity(*fake_, other);
  ASSERT_THAT(till->signIn().Login(other.email, other.password), IsOk());
  // The refusal sets no session, and the binding stays, so choosing another workspace is refused
  // as well.
  EXPECT_THAT(till->signIn().Bootstrap(),
              HasError("this till belongs to High Street, and your account can't open it. Ask a register manager "
                       "there to sign in"));
  EXPECT_EQ(till->session().ProfileId, "");
  EXPECT_THAT(till->workspace().ChooseWorkspace("corner-shop", "ws-gone"),
              HasError("this till is already set up for High Street. A register manager can move it in Settings"));
}

TEST_F(SessionTest, BootstrapFailuresNameTheirStep) {
  lt::IdentityAccount mona = lt::managerAccount();
  auto till = startTill();
  signInBound(*till, mona);
  // Registered routes stay in place, so each later bootstrap shows which failing step is reported
  // first; each message names its step.
  fake_->on("GET", "/billing-service/billing").fail(404, "billing account not found");
  EXPECT_THAT(till->signIn().Bootstrap(), HasError("failed to load billing: billing account not found"));
  fake_->onEnvelope("GET", "/identity-service/profile/organisations", Json::array());
  EXPECT_THAT(till->signIn().Bootstrap(), HasError("no organisation found for this account"));
  fake_->on("GET", "/identity-service/profile/organisations").fail(400, "bad request");
  EXPECT_THAT(till->signIn().Bootstrap(), HasError("failed to load organisation: bad request"));
  // A 5xx is returned, never served from the cache.
  fake_->on("GET", "/identity-service/profile").fail(500, "boom");
  EXPECT_THAT(till->signIn().Bootstrap(),
              HasError("failed to load profile: Something went wrong on the server. Please try again."));
}

TEST_F(SessionTest, RegisterAccessFailingAtBootstrapFallsBackToTheCachedRightOfTheSamePerson) {
  lt::IdentityAccount mona = lt::managerAccount();
  auto till = startTill();
  signInBound(*till, mona);
  ScopedLogCapture log;
  // Only the register-access lookup fails. The bootstrap still succeeds and takes the manager
  // right from the cache of the same profile, logging the failure.
  fake_->on("GET", "/commerce-service/commerce/pos/access").fail(503, "down");
  auto b = till->signIn().Bootstrap();
  ASSERT_THAT(b, IsOk());
  EXPECT_TRUE(b->CanManage);
  EXPECT_TRUE(log.contains("session: load register access: Something went wrong on the server. Please try again."));
  // Another person gets no right from Mona's cache.
  EXPECT_FALSE(till->signIn().managesRegisters("somebody-else"));
}

TEST_F(SessionTest, AnOlderTillAdoptsTheWorkspaceOfItsCachedBootstrap) {
  auto till = startTill();
  signInBound(*till, lt::managerAccount());
  // An empty stored binding, as a till that kept only a cached bootstrap would have.
  ASSERT_THAT(till->store()->SaveValue("workspace", ""), IsOk());
  // The lookup adopts the cached workspace: it records no binder, uses the cache's SavedAt as the
  // bound time, and writes the binding back to the store.
  auto bound = till->workspace().boundWorkspace();
  ASSERT_THAT(bound, IsOk());
  ASSERT_TRUE(bound->has_value());
  EXPECT_EQ((*bound)->Project, "ws-high");
  EXPECT_EQ((*bound)->Organisation, "corner-shop");
  EXPECT_EQ((*bound)->BoundBy, "");
  EXPECT_EQ((*bound)->BoundAt, till->signIn().cachedBootstrap()->SavedAt);
  EXPECT_THAT(*till->store()->Value("workspace"), HasSubstr("\"project\":\"ws-high\""));
}

// ---- offline bootstrap and restart -------------------------------------------------------------

TEST_F(SessionTest, UnreachableBackOfficeServesTheCacheOnlyForTheSameToken) {
  lt::IdentityAccount mona = lt::managerAccount();
  {
    // First start: sign in, bind and shut down, leaving the token and cache in the folder.
    auto till = startTill();
    signInBound(*till, mona);
    ASSERT_THAT(till->shutdown(), IsOk());
  }
  // Started again on the same folder: still signed in, and the bootstrap works.
  {
    // A restart on the same folder reads the token from the credential store and bootstraps
    // online.
    auto till = startTill();
    EXPECT_TRUE(till->signIn().IsAuthenticated());
    auto b = till->signIn().Bootstrap();
    ASSERT_THAT(b, IsOk());
    EXPECT_FALSE(b->Offline);
    ASSERT_THAT(till->shutdown(), IsOk());
  }
  // From here every request fails to connect.
  backOfficeGone();
  {
    auto till = startTill();
    // Unreachable with the same stored token: the cache is served, marked offline, and the
    // session, scope and selling all run offline.
    auto b = till->signIn().Bootstrap();
    ASSERT_THAT(b, IsOk());
    EXPECT_TRUE(b->Offline);
    EXPECT_EQ(b->toJson()["offline"], true);
    EXPECT_EQ(b->Profile.Id, mona.profileId);
    const TillSession s = till->session();
    EXPECT_TRUE(s.Offline);
    EXPECT_EQ(s.Project, "ws-high");
    EXPECT_TRUE(s.Manager);
    EXPECT_TRUE(till->sellingOffline());
    EXPECT_EQ(till->gateway().scope().project, "ws-high");
    ASSERT_THAT(till->shutdown(), IsOk());
  }
  // A different stored token does not open the cache.
  ASSERT_TRUE(credentials_->put(credentials::kService, "access_token", "another-token").ok());
  {
    auto till = startTill();
    auto b = till->signIn().Bootstrap();
    ASSERT_FALSE(b.ok());
    EXPECT_THAT(b.error().message(), ::testing::EndsWith(std::string(kUnreachable)));
    EXPECT_TRUE(gateway::isUnreachable(b.error()));
    EXPECT_EQ(till->session().ProfileId, "");
  }
}

// ---- session expiry ----------------------------------------------------------------------------

TEST_F(SessionTest, A401OutsideIdentityKeepsTheSessionWhenTheProfileStillAnswers) {
  auto till = startTill();
  signInBound(*till, lt::managerAccount());
  // A 401 from a commerce path is returned as it is, while the profile still answers for the
  // token.
  fake_->on("GET", "/commerce-service/commerce/carts").fail(401, "cart access denied");
  auto carts = till->gateway().GetRegisterCarts("reg-1");
  EXPECT_THAT(carts, HasError("cart access denied"));
  // The profile answering keeps the session; no expiry event is sent.
  EXPECT_TRUE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->session().ProfileId, lt::managerAccount().profileId);
  EXPECT_THAT(eventNames(), ::testing::Not(::testing::Contains("auth:session-expired")));
}

TEST_F(SessionTest, A401OnAnIdentityPathEndsTheSessionAtOnce) {
  lt::IdentityAccount mona = lt::managerAccount();
  auto till = startTill();
  signInBound(*till, mona);
  fake_->clearRequests();
  // The profile answers, but its organisations give a 401.
  fake_->on("GET", "/identity-service/profile/organisations").fail(401, "Unauthorized");

  // The message carries both the step and the client's session-ended sentence.
  EXPECT_THAT(till->signIn().Bootstrap(), HasError("failed to load organisation: gateway: session is no longer valid"));
  // The profile answered the bootstrap's first step; no check of it followed the 401.
  EXPECT_EQ(fake_->requests("GET", "/identity-service/profile").size(), 1u);
  // An expired session clears the session, the token, the scope and the stored credential, and
  // sends auth:session-expired.
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->session().ProfileId, "");
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");
  EXPECT_EQ(till->gateway().scope().project, "");
  EXPECT_EQ(storedToken(), std::nullopt);
  EXPECT_THAT(eventNames(), ::testing::Contains("auth:session-expired"));
}

// ---- manager right ------------------------------------------------------------------------------

TEST_F(SessionTest, HousekeepingFollowsTheManagerRightInTheBackOffice) {
  lt::IdentityAccount mona = lt::managerAccount();
  auto till = startTill();
  signInBound(*till, mona);
  auto before = eventNames();

  // Unchanged: nothing happens.
  till->housekeeping();
  EXPECT_TRUE(till->session().Manager);
  EXPECT_EQ(eventNames(), before);

  // Withdrawn.
  mona.organisations[0].workspaces[0].managedRegisters.clear();
  lt::serveIdentity(*fake_, mona);
  till->housekeeping();
  EXPECT_FALSE(till->session().Manager);
  EXPECT_FALSE(till->signIn().cachedBootstrap()->Value.CanManage);
  EXPECT_THAT(eventNames(), ::testing::Contains("settings:changed"));
  EXPECT_FALSE((*till->workspace().TillWorkspace())->CanMove);

  // A failure keeps the session and is logged.
  ScopedLogCapture log;
  // While degraded, a failed lookup is logged, and the session passed in comes back unchanged
  // (already without the right).
  fake_->on("GET", "/commerce-service/commerce/pos/access").fail(502, "bad gateway");
  monitor("1")->record("degraded");
  const TillSession s = till->session();
  EXPECT_EQ(till->signIn().refreshManager(s).Manager, false);
  EXPECT_TRUE(log.contains("online: refresh register access: Something went wrong on the server. Please try again."));
}

TEST_F(SessionTest, ARefreshForSomebodyWhoSignedOutMeanwhileWritesNothing) {
  lt::IdentityAccount mona = lt::managerAccount();
  auto till = startTill();
  signInBound(*till, mona);
  const TillSession old = till->session();
  mona.organisations[0].workspaces[0].managedRegisters.clear();
  lt::serveIdentity(*fake_, mona);
  // Another person's session is in place before the refresh of the old one.
  till->setSession(TillSession{"someone-else", "Sam", "ws-high", true, false});
  // The refresh returns the stale session it was given and leaves the current one alone, even
  // though the back office withdrew the right.
  const TillSession kept = till->signIn().refreshManager(old);
  EXPECT_EQ(kept.ProfileId, old.ProfileId);
  EXPECT_TRUE(kept.Manager);
  EXPECT_TRUE(till->session().Manager);
  EXPECT_EQ(till->session().ProfileId, "someone-else");
}

// ---- sign-out ----------------------------------------------------------------------------------

TEST_F(SessionTest, LogoutRunsAPassWithTheTokenThenForgetsEverything) {
  std::vector<std::string> fingerprintsSeen;
  std::mutex seenMu;
  TillEnv e = env();
  e.baseUrl = baseUrl_;
  // Records the client's token fingerprint on every housekeeping turn, guarded because the loop
  // runs on its own thread.
  e.housekeepingWork = [&](Till& t) {
    std::lock_guard lock(seenMu);
    fingerprintsSeen.push_back(t.gateway().tokenFingerprint());
  };
  // Built by hand, without a window, so the hook above can be installed.
  auto till = std::make_unique<Till>(TillSlot{"1", root()}, std::move(e));
  till->start();
  monitor("1")->record("online");
  waitForTurn(*till, 0);
  lt::IdentityAccount mona = lt::managerAccount();
  signInBound(*till, mona);
  {
    std::lock_guard lock(seenMu);
    // Turns from the sign-in are discarded, so only passes started by the logout remain.
    fingerprintsSeen.clear();
  }

  ASSERT_THAT(till->signIn().Logout(), IsOk());
  {
    std::lock_guard lock(seenMu);
    ASSERT_FALSE(fingerprintsSeen.empty());
    // The logout's pass ran while the token was still set; only afterwards is everything cleared.
    EXPECT_EQ(fingerprintsSeen.front(), gateway::tokenFingerprint(mona.accessToken));
  }
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->session().ProfileId, "");
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");
  EXPECT_EQ(till->gateway().scope().entity, "");
  EXPECT_EQ(storedToken(), std::nullopt);
  // Signing out twice is no failure; the binding stays.
  EXPECT_THAT(till->signIn().Logout(), IsOk());
  EXPECT_TRUE((*till->workspace().boundWorkspace()).has_value());
  EXPECT_THAT(till->workspace().ChooseWorkspace("corner-shop", "ws-high"), HasError("sign in online to set up this till"));
}

// ---- secrets ------------------------------------------------------------------------------------

TEST_F(SessionTest, NoPasswordCodeOrTokenReachesTheLogOrTheDatabase) {
  lt::IdentityAccount mona = lt::managerAccount();
  // Distinct values, so that a substring search cannot match anything by chance.
  mona.password = "pw-Zq81-unique";
  mona.otp = "740163";
  mona.accessToken = "tok-Vx93-unique-access";
  ScopedLogCapture log;
  auto till = startTill();
  // A login answer that cannot be read, holding the token, is not logged even in part.
  fake_->onEnvelope("POST", "/identity-service/auth/login",
                    Json{{"verified", "true"}, {"access", mona.accessToken}, {"backup_codes", Json::array({"bk-5521"})}});
  EXPECT_FALSE(till->signIn().Login(mona.email, mona.password).ok());
  // A cut-off JSON body holding the token, which the login must reject without logging it.
  fake_->on("POST", "/identity-service/auth/login").reply(200, R"({"data":{"access":")" + mona.accessToken);
  EXPECT_FALSE(till->signIn().Login(mona.email, mona.password).ok());

  // Then the full road, a housekeeping pass, a logout and a shutdown, so every writer has run
  // before the files are read.
  signInBound(*till, mona);
  till->housekeeping();
  ASSERT_THAT(till->signIn().Logout(), IsOk());
  ASSERT_THAT(till->shutdown(), IsOk());

  std::string logText;
  for (const auto& line : log.lines()) logText += line + "\n";
  std::string dbBytes;
  // The database and its WAL and shared-memory files, read raw after shutdown.
  for (const char* name : {"tolven.db", "tolven.db-wal", "tolven.db-shm"}) {
    std::ifstream in(root() / name, std::ios::binary);
    dbBytes.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_FALSE(dbBytes.empty());
  for (const std::string& secret : {mona.password, mona.otp, mona.accessToken, std::string("bk-5521"),
                                    std::string("backup-1111")}) {
    EXPECT_THAT(logText, ::testing::Not(HasSubstr(secret))) << secret;
    EXPECT_THAT(dbBytes, ::testing::Not(HasSubstr(secret))) << secret;
  }
  // What the cache keeps instead.
  EXPECT_THAT(dbBytes, HasSubstr(gateway::tokenFingerprint(mona.accessToken)));
}

}  // namespace
}  // namespace ledgerfoil::app
