// PIN sign-in, unlock and the offline cashiers list on a real till: its database, its credential
// store, and a cached bootstrap made by an online sign-in against the fake back office.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/log.h"
#include "orm/domain/offline/pin.h"
#include "pos/app/app_test_util.h"
#include "testing/identity.h"
#include "testing/memory_shell.h"
#include "testing/result_matchers.h"
#include "testing/till_signatures.h"

namespace ledgerfoil::app {
namespace {

namespace lt = ledgerfoil::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;

// The tests check that neither PIN ever shows up in a log line.
constexpr std::string_view kMonaPin = "135790";
constexpr std::string_view kCarlPin = "246810";
// Carl's profile id; Mona's comes from the identity account the fake serves.
const std::string kCarl = "c2222222-2222-4222-8222-222222222222";

// Small parameters keep the tests quick; the hash's own tests cover the real ones.
std::string hashOf(std::string_view pin) {
  return orm::offline::HashPin(pin, {.MemoryKiB = 64, .Passes = 1, .Lanes = 1}).value();
}

// The row carries only the PIN's hash, never the PIN itself.
store::Cashier cashier(std::string id, std::string first, std::string last, std::string email, std::string role,
                       std::string_view pin) {
  store::Cashier c;
  c.Id = std::move(id);
  c.FirstName = std::move(first);
  c.LastName = std::move(last);
  c.Email = std::move(email);
  c.Role = std::move(role);
  c.PinHash = hashOf(pin);
  return c;
}

// The fake back office is owned by the fixture and so outlives each test's till; mona_ is the
// manager account used for the online sign-in.
class PinSignInTest : public AppFixture {
 protected:
  PinSignInTest() : fake_(std::make_unique<lt::FakeBackOffice>()) {}

  // A started till, online, talking to the fake.
  std::unique_ptr<Till> startTill() {
    TillEnv e = env();
    e.baseUrl = fake_->baseUrl();
    auto till = std::make_unique<Till>(TillSlot{"1", root()}, std::move(e));
    // After start the fake monitor reports online, and the test waits for the first housekeeping
    // turn, so each test begins with start-up work done.
    till->start();
    monitor("1")->record("online");
    waitForTurn(*till, 0);
    return till;
  }

  // Polls every millisecond, at most 5000 times (about five seconds), until the count passes
  // before. The assertion then fails the test if it never did; it returns only from this helper.
  static void waitForTurn(Till& till, int before) {
    for (int i = 0; i < 5000 && till.housekeepingLoopTurns() <= before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(till.housekeepingLoopTurns(), before);
  }

  // Mona signs in online and the till binds to her workspace: the bootstrap is cached under her token.
  void signInOnline(Till& till) {
    // ChooseWorkspace runs before Bootstrap, so the cached bootstrap holds the corner-shop
    // organisation and the ws-high workspace checked later.
    lt::serveIdentity(*fake_, mona_);
    auto outcome = till.signIn().Login(mona_.email, mona_.password);
    ASSERT_TRUE(outcome.ok() && outcome->Authenticated);
    ASSERT_THAT(till.workspace().ChooseWorkspace("corner-shop", "ws-high"), IsOk());
    ASSERT_THAT(till.signIn().Bootstrap(), IsOk());
  }

  // Mona (a manager, with another e-mail address on the till than in her account) and Carl.
  void issue(Till& till, std::vector<store::Cashier> extra = {}) {
    // Replaces the whole cashier list in one call, stamped with the fake clock's time; extra rows
    // come after Mona and Carl.
    std::vector<store::Cashier> set = {
        cashier(mona_.profileId, "Mona", "Manager", "mona@shop.test", "manager", kMonaPin),
        cashier(kCarl, "Carl", "Cashier", "carl@shop.test", "cashier", kCarlPin)};
    for (auto& c : extra) set.push_back(std::move(c));
    ASSERT_THAT(till.store()->ReplaceCashiers(std::move(set), clock_.now()), IsOk());
  }

  // Reads the stored count of failed PIN attempts; value() assumes the read succeeds and the row
  // exists.
  int64_t failures(Till& till, const std::string& id) { return till.store()->Cashier(id).value()->FailedAttempts; }

  // Any failed read of the credential, its absence included, counts as no token.
  std::optional<std::string> storedToken() {
    auto t = credentials_->get(credentials::kService, "access_token");
    if (!t.ok()) return std::nullopt;
    return *t;
  }

  std::unique_ptr<lt::FakeBackOffice> fake_;
  lt::IdentityAccount mona_ = lt::managerAccount();
};

TEST_F(PinSignInTest, APinSessionsRequestsAreSignedWithTheTillKeyAndPassTheBackOfficesCheck) {
  auto till = startTill();
  signInOnline(*till);
  issue(*till);
  // The check trusts the till's public keys. A degraded network is enough to let Carl in with his
  // PIN.
  lt::TillSignatureCheck check(*fake_, clock_);
  check.trust(till->identity()->PublicKeys());
  monitor("1")->record("degraded");
  ASSERT_THAT(till->signIn().SignInWithPin(kCarl, kCarlPin), IsOk());
  ASSERT_TRUE(till->gateway().tillSigned());
  fake_->onEnvelope("GET", "/commerce-service/commerce/pos/registers", Json::array());
  // The single request made after the PIN sign-in is accepted once, under the till key's
  // fingerprint, and nothing is refused.
  EXPECT_THAT(till->gateway().GetRegisters(), IsOk());
  EXPECT_EQ(check.accepted(), std::vector<std::string>{till->identity()->Fingerprint()});
  EXPECT_EQ(check.refused(), 0);
  EXPECT_THAT(till->shutdown(), IsOk());
}

TEST_F(PinSignInTest, TheManagerKeepsHerTokenOnHerOwnPinAndAnotherCashierDropsIt) {
  ScopedLogCapture log;
  auto till = startTill();
  signInOnline(*till);
  issue(*till);

  // Still online in the standard mode: the password is the way in, and nothing is counted.
  EXPECT_THAT(till->signIn().SignInWithPin(mona_.profileId, kMonaPin),
              HasError(std::string(session::kPinSignInOnline)));
  // The refused attempt leaves Mona's failure count at zero.
  EXPECT_EQ(failures(*till, mona_.profileId), 0);

  // Offline, Mona's PIN works, and her profile takes the till's e-mail address rather than her
  // account's.
  monitor("1")->record("offline");
  auto b = till->signIn().SignInWithPin(mona_.profileId, kMonaPin);
  ASSERT_THAT(b, IsOk());
  // The profile is the cashier row's, nothing more; the rest is the cached bootstrap.
  EXPECT_EQ(b->Profile.toJson(), Json({{"id", mona_.profileId},
                                       {"email", "mona@shop.test"},
                                       {"first_name", "Mona"},
                                       {"last_name", "Manager"},
                                       {"phone", nullptr},
                                       {"picture", nullptr},
                                       {"is_verified", false},
                                       {"otp_required", false},
                                       {"totp_required", false},
                                       {"last_login", nullptr},
                                       {"created_at", nullptr}}));
  // Organisation, workspace and billing come from the cached bootstrap. offline and can_manage are
  // set, and there is no setup key.
  const Json j = b->toJson();
  EXPECT_EQ(j["offline"], true);
  EXPECT_EQ(j["can_manage"], true);
  EXPECT_EQ(j["organisation"]["reference"], "corner-shop");
  EXPECT_EQ(j["workspace"]["identity"], "ws-high");
  EXPECT_EQ(j["billing"], mona_.billing);
  EXPECT_FALSE(j.contains("setup"));
  // Same person, same token: it stays, in the client and the credential store.
  EXPECT_EQ(storedToken(), mona_.accessToken);
  EXPECT_EQ(till->gateway().tokenFingerprint(), gateway::tokenFingerprint(mona_.accessToken));
  // The session's name joins the first and last names, and its project is the workspace chosen
  // online.
  const TillSession s = till->session();
  EXPECT_EQ(s.ProfileId, mona_.profileId);
  EXPECT_EQ(s.Name, "Mona Manager");
  EXPECT_EQ(s.Project, "ws-high");
  EXPECT_TRUE(s.Manager);
  EXPECT_TRUE(s.Offline);

  // Carl at the same till: Mona's token goes, the scope stays the workspace's.
  auto c = till->signIn().SignInWithPin(kCarl, kCarlPin);
  ASSERT_THAT(c, IsOk());
  EXPECT_EQ(c->Profile.Id, kCarl);
  EXPECT_EQ(c->Profile.Email, "carl@shop.test");
  EXPECT_TRUE(c->Offline);
  EXPECT_FALSE(c->CanManage);  // by his role, not by the cached bootstrap's right
  // Another person's PIN removes the token from both the credential store and the client. The
  // organisation and workspace scope stays, and Carl is signed in.
  EXPECT_EQ(storedToken(), std::nullopt);
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");
  EXPECT_EQ(till->gateway().scope().entity, "corner-shop");
  EXPECT_EQ(till->gateway().scope().project, "ws-high");
  EXPECT_TRUE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->session().ProfileId, kCarl);
  EXPECT_EQ(till->session().Name, "Carl Cashier");
  EXPECT_FALSE(till->session().Manager);

  // With the token gone, Mona's own PIN no longer brings it back, and she is still let in.
  EXPECT_THAT(till->signIn().SignInWithPin(mona_.profileId, kMonaPin), IsOk());
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");

  // Neither PIN appears in any captured line, from the refused attempt onwards.
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, Not(HasSubstr(std::string(kMonaPin))));
    EXPECT_THAT(line, Not(HasSubstr(std::string(kCarlPin))));
  }
}

TEST_F(PinSignInTest, ATokenThatCannotBeDeletedIsLoggedAndTheSignInStands) {
  ScopedLogCapture log;
  auto till = startTill();
  signInOnline(*till);
  issue(*till);
  monitor("1")->record("degraded");
  // Removing the token from the credential store is made to fail. The PIN sign-in still succeeds,
  // the failure is logged, and the client holds no token afterwards.
  credentials_->failRemoves("access_token");
  ASSERT_THAT(till->signIn().SignInWithPin(kCarl, kCarlPin), IsOk());
  EXPECT_TRUE(log.contains("session: clear token for offline sign-in: the credential manager is locked"));
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");
  EXPECT_EQ(till->session().ProfileId, kCarl);
}

TEST_F(PinSignInTest, PinsAreRefusedOnlyOnlineInTheStandardModeWithAnOnlineSession) {
  auto till = startTill();
  signInOnline(*till);
  issue(*till);
  struct Case {
    const char* network;
    const char* mode;
    bool sessionOffline;
    bool allowed;
  };
  // Only the first row refuses: online network, standard mode and a session that is not itself
  // offline. Changing any one of the three lets the PIN in, "checking" included.
  const Case cases[] = {
      {"online", "standard", false, false}, {"degraded", "standard", false, true},
      {"checking", "standard", false, true}, {"offline", "standard", false, true},
      {"online", "offline", false, true},   {"online", "standard", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::make_tuple(c.network, c.mode, c.sessionOffline)));
    // Each case ends the previous session and sets Mona's again, so no case starts with Carl
    // signed in.
    till->endSession();
    TillSession s;
    s.ProfileId = mona_.profileId;
    s.Project = "ws-high";
    s.Offline = c.sessionOffline;
    till->setSession(s);
    TillSettings settings;
    settings.Mode = c.mode;
    till->applySettings(settings);
    monitor("1")->record(c.network);
    EXPECT_EQ(till->signIn().pinAllowed(), c.allowed);
    auto b = till->signIn().SignInWithPin(kCarl, kCarlPin);
    // An allowed PIN replaces the session with Carl's; a refused one leaves Mona's in place.
    if (c.allowed) {
      EXPECT_THAT(b, IsOk());
      EXPECT_EQ(till->session().ProfileId, kCarl);
    } else {
      EXPECT_THAT(b, HasError(std::string(session::kPinSignInOnline)));
      EXPECT_EQ(till->session().ProfileId, mona_.profileId);
    }
  }
}

TEST_F(PinSignInTest, WithoutACachedBootstrapThePinIsCheckedButNobodySignsIn) {
  auto till = startTill();
  monitor("1")->record("offline");
  issue(*till);
  // A wrong PIN is still counted: the PIN comes before the cache.
  EXPECT_THAT(till->signIn().SignInWithPin(kCarl, "000000"), HasError("incorrect PIN, 4 attempts left"));
  // An id with no cashier row is turned down as such, before the cache is looked at.
  EXPECT_THAT(till->signIn().SignInWithPin("nobody", kCarlPin),
              HasError(std::string(session::kNoPinForCashier)));
  EXPECT_THAT(till->signIn().SignInWithPin(kCarl, kCarlPin), HasError(std::string(session::kNoCachedBootstrap)));
  // A cache that cannot be read is no cache.
  ASSERT_THAT(till->store()->SaveValue("bootstrap", "{\"bootstrap\": 7"), IsOk());
  EXPECT_THAT(till->signIn().SignInWithPin(kCarl, kCarlPin), HasError(std::string(session::kNoCachedBootstrap)));
  // After these failures nobody is signed in and the session has no profile.
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->session().ProfileId, "");
}

TEST_F(PinSignInTest, OnlyTheSignedInCashiersOwnPinUnlocksOnlineOrNot) {
  ScopedLogCapture log;
  auto till = startTill();
  signInOnline(*till);
  issue(*till);
  till->endSession();
  // With the session ended there is no signed-in cashier whose PIN an unlock could be checked
  // against.
  EXPECT_THAT(till->signIn().UnlockWithPin(kCarlPin), HasError(std::string(session::kNoOneSignedIn)));

  monitor("1")->record("degraded");
  ASSERT_THAT(till->signIn().SignInWithPin(kCarl, kCarlPin), IsOk());
  monitor("1")->record("online");  // from "degraded": no housekeeping wake of its own
  // Mona's PIN is Carl's wrong PIN, counted against him.
  EXPECT_THAT(till->signIn().UnlockWithPin(kMonaPin), HasError("incorrect PIN, 4 attempts left"));
  EXPECT_EQ(failures(*till, kCarl), 1);
  EXPECT_EQ(failures(*till, mona_.profileId), 0);
  // The turn count is read before the right PIN, so the wait below ends only after a housekeeping
  // turn that follows the unlock; only then is Carl's count checked for zero.
  const int turns = till->housekeepingLoopTurns();
  EXPECT_THAT(till->signIn().UnlockWithPin(kCarlPin), IsOk());
  waitForTurn(*till, turns);
  EXPECT_EQ(failures(*till, kCarl), 0);

  // Somebody signed in who is not an offline cashier of this till cannot unlock with a PIN.
  TillSession stranger;
  stranger.ProfileId = "e5555555-5555-4555-8555-555555555555";
  till->setSession(stranger);
  // A signed-in profile without a cashier row on this till is refused the same way an unknown id
  // is at sign-in.
  EXPECT_THAT(till->signIn().UnlockWithPin(kCarlPin), HasError(std::string(session::kNoPinForCashier)));

  for (const auto& line : log.lines()) EXPECT_THAT(line, Not(HasSubstr(std::string(kCarlPin))));
}

TEST_F(PinSignInTest, PinUnlockIsOfferedToASignedInCashierWhosePinHasNotExpired) {
  auto till = startTill();
  store::Cashier eve = cashier("e7777777-7777-4777-8777-777777777777", "Eve", "Evans", "eve@shop.test", "cashier",
                               "112233");
  eve.ExpiresAt = clock_.now() + 1h;
  issue(*till, {eve});
  // Sets a session for the given profile id and asks whether PIN unlock is offered.
  auto as = [&](const std::string& id) {
    TillSession s;
    s.ProfileId = id;
    till->setSession(s);
    return till->signIn().PinUnlockAvailable();
  };
  // An empty profile id means nobody is signed in, so nothing is offered.
  EXPECT_FALSE(as(""));
  EXPECT_TRUE(as(kCarl));
  EXPECT_FALSE(as("e5555555-5555-4555-8555-555555555555"));  // not on this till's list
  EXPECT_TRUE(as(eve.Id));
  clock_.advance(1h);  // the moment of expiry still counts
  EXPECT_TRUE(as(eve.Id));
  clock_.advance(1s);
  EXPECT_FALSE(as(eve.Id));
}

TEST_F(PinSignInTest, TheBridgeListsCashiersWithoutTheirHashesAndTakesPins) {
  lt::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = fake_->baseUrl();
  App app(std::move(o));
  app.startup(shell);
  // With no window, PinUnlockAvailable has a false fallback and OfflineCashiers has none.
  const bridge::CallContext nowhere{};
  EXPECT_EQ(*app.call(nowhere, "PinUnlockAvailable", Json::array()), Json(false));
  EXPECT_THAT(app.call(nowhere, "OfflineCashiers", Json::array()), HasError(App::kNoTill));
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  // A fresh till has no cashiers, and the answer is an empty list, not an error.
  auto empty = app.call(ctx, "OfflineCashiers", Json::array());
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(*empty, Json::array());

  const TimePoint t0 = clock_.now();  // 2024-10-04T00:00:00Z
  store::Cashier zoe = cashier("z1", "Zoe", "Adams", "zoe@shop.test", "cashier", "111111");
  store::Cashier nameless = cashier("n1", "", "", "till3@shop.test", "manager", "222222");
  store::Cashier annLee = cashier("a2", "Ann", "Lee", "ann@shop.test", "cashier", "333333");
  // Ann Lee's PIN expired one second before t0; Ann Baker's runs out a day and 250 ms after it.
  annLee.ExpiresAt = t0 - 1s;
  store::Cashier annBaker = cashier("a1", "Ann", "Baker", "baker@shop.test", "cashier", "444444");
  annBaker.ExpiresAt = t0 + 24h + std::chrono::milliseconds(250);
  store::Cashier bob = cashier("b1", "Bob", "", "bob@shop.test", "cashier", "555555");
  ASSERT_THAT((*till)->store()->ReplaceCashiers({zoe, nameless, annLee, annBaker, bob}, t0), IsOk());

  // The network is still "checking", so PINs are taken. Bob's lock runs out; Ann Baker's is in force.
  auto lockOut = [&](const std::string& id) {
    // After four wrong PINs the fifth gets the lock message, with the PIN locked for five minutes.
    for (int i = 0; i < 4; ++i) (void)app.call(ctx, "SignInWithPin", Json::array({id, "000000"}));
    EXPECT_THAT(app.call(ctx, "SignInWithPin", Json::array({id, "000000"})),
                HasError("too many attempts; PIN locked for 5 minutes"));
  };
  // Bob's lock, set at t0, ends at t0 + 5 min, so the six-minute advance clears it. Ann Baker's,
  // set at t0 + 6 min, lasts until t0 + 11 min.
  lockOut("b1");
  clock_.advance(6min);
  lockOut("a1");

  auto list = app.call(ctx, "OfflineCashiers", Json::array());
  ASSERT_THAT(list, IsOk());
  auto entry = [](const char* id, const char* name, const char* email, const char* role, const char* expires,
                  bool expired, const char* locked) {
    return Json{{"id", id},           {"name", name},       {"email", email},         {"role", role},
                {"expires_at", expires}, {"expired", expired}, {"locked_until", locked}};
  };
  // The manager comes first, then the cashiers in name order. A row without names shows its e-mail
  // address as the name, and Bob without a last name shows as "Bob". Ann Baker's expiry loses its
  // 250 ms, Ann Lee's past expiry is flagged, and Bob's lapsed lock shows as empty.
  EXPECT_EQ(*list, Json::array({
                       entry("n1", "till3@shop.test", "till3@shop.test", "manager", "", false, ""),
                       entry("a1", "Ann Baker", "baker@shop.test", "cashier", "2024-10-05T00:00:00Z", false,
                             "2024-10-04T00:11:00Z"),
                       entry("a2", "Ann Lee", "ann@shop.test", "cashier", "2024-10-03T23:59:59Z", true, ""),
                       entry("b1", "Bob", "bob@shop.test", "cashier", "", false, ""),
                       entry("z1", "Zoe Adams", "zoe@shop.test", "cashier", "", false, ""),
                   }));
  // The serialised list carries no hash text at all.
  EXPECT_THAT(dumpJson(*list), Not(HasSubstr("argon2")));

  // Nobody is signed in at this window, so PIN unlock is neither offered nor accepted.
  EXPECT_EQ(*app.call(ctx, "PinUnlockAvailable", Json::array()), Json(false));
  EXPECT_THAT(app.call(ctx, "UnlockWithPin", Json::array({"111111"})),
              HasError(std::string(session::kNoOneSignedIn)));
  // No online sign-in ever happened here.
  EXPECT_THAT(app.call(ctx, "SignInWithPin", Json::array({"z1", "111111"})),
              HasError(std::string(session::kNoCachedBootstrap)));
  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // The count message uses "argument" in the singular for one, as in "takes 1 argument".
  const Case cases[] = {
      {"SignInWithPin", Json::array({"z1"}), "SignInWithPin takes 2 arguments, got 1"},
      {"SignInWithPin", Json::array({"z1", 111111}), "argument 2 of SignInWithPin: expected text"},
      {"UnlockWithPin", Json::array(), "UnlockWithPin takes 1 argument, got 0"},
      {"OfflineCashiers", Json::array({"z1"}), "OfflineCashiers takes 0 arguments, got 1"},
  };
  for (const Case& c : cases) EXPECT_THAT(app.call(ctx, c.op, c.args), HasError(c.error)) << c.op;
  (void)app.shutdown();
}

}  // namespace
}  // namespace ledgerfoil::app
