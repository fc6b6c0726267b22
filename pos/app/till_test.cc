/*
 * Exercises the till's lifecycle against the fixture's fake clock, credential store, scripted
 * network monitors and housekeeping work counter (`work_`): opening local storage and failing to,
 * the install identity and till-signed requests, sign-in from a stored token, one-time shutdown,
 * events to the till's own window, housekeeping gates and coalesced wakes, the upload ticker,
 * come-back wakes from the monitor, the title, reset readiness and outbox flushing. Most tests
 * build a till with `makeTill` or `readyTill`, start it, drive it through its public methods or
 * the scripted monitor, and shut it down. Timing tests pair each clock move with `settle` so no
 * loop misses a move.
 */
#include "pos/app/till.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/random.h"
#include "pos/app/app_test_util.h"
#include "pos/session/registration.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::IsOk;

class TillTest : public AppFixture {
 protected:
  // Every till made here gets `root()` as its directory whatever its id, so only the id tells
  // tills apart, for example in credential account names ("install_identity:2" for till "2").
  std::unique_ptr<Till> makeTill(const std::string& id = "1") {
    return std::make_unique<Till>(TillSlot{id, root()}, env());
  }

  // A till whose housekeeping gates are all open: local storage, a signed-in workspace with a
  // session token, online.
  std::unique_ptr<Till> readyTill() {
    // The token has to be stored before the till is made, because the constructor is where a
    // stored session token is loaded.
    storeToken("1");
    auto till = makeTill();
    till->start();
    signInManager(*till);
    // Recorded last because the monitor starts out "checking", which is itself a closed gate.
    monitor("1")->record("online");
    return till;
  }

  // Lets the loops park on the clock before time moves, so a move is never missed: the network
  // monitor, housekeeping and (with local storage) the catalogue syncer.
  void settle() { ASSERT_TRUE(clock_.waitForWaiters(3, 5s)); }

  // Runs `signal` and waits until the housekeeping loop has handled it and parked again.
  void signalAndSettle(Till& till, const std::function<void()>& signal) {
    // The count is read before signalling so that a turn already taken cannot pass for the turn
    // the signal causes.
    const int before = till.housekeepingLoopTurns();
    signal();
    // Polls for about five seconds at most (5000 sleeps of 1ms) before the assertion below fails.
    for (int i = 0; i < 5000 && till.housekeepingLoopTurns() == before; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_GT(till.housekeepingLoopTurns(), before);
    // After the turn the loop parks again on a new wait; settling here means the next clock move
    // reaches that wait and not the old one.
    settle();
  }
};

TEST_F(TillTest, AnUnreadableOrDamagedIdentityLeavesTheTillWithoutLocalStorage) {
  // Every read of till 1's install identity account fails, so opening local storage stops at the
  // identity; the error text below is that read failure, wrapped.
  credentials_->failReads("install_identity");
  auto till = makeTill();
  till->start();
  EXPECT_EQ(till->store(), nullptr);
  EXPECT_EQ(till->identity(), nullptr);
  ASSERT_TRUE(till->localError().has_value());
  EXPECT_EQ(till->localError()->message(), "read install identity: the credential manager is locked");
  // The till still runs and shuts down cleanly.
  EXPECT_THAT(till->shutdown(), IsOk());

  // A 31-byte key is damaged, and nothing overwrites it.
  const std::string damaged = R"({"id":"6f0c1b8e-2d4a-4c7e-9b1f-3a5d7e9c0b2a","key":")" +
                              base64Encode(std::vector<uint8_t>(31, 7)) + R"(","created_at":"2024-01-01T00:00:00Z"})";
  // "install_identity:2" is "install_identity" plus till 2's credential suffix ":2"; the record
  // holds a 31-byte key, one byte short.
  ASSERT_TRUE(credentials_->put(credentials::kService, "install_identity:2", damaged).ok());
  auto two = makeTill("2");
  two->start();
  EXPECT_EQ(two->store(), nullptr);
  ASSERT_TRUE(two->localError().has_value());
  EXPECT_EQ(two->localError()->message(), "install identity is corrupted");
  // The damaged record is left exactly as it was, not replaced by fresh keys.
  EXPECT_EQ(credentials_->get(credentials::kService, "install_identity:2").value(), damaged);
  EXPECT_THAT(two->shutdown(), IsOk());
}

TEST_F(TillTest, TheIdentityComesWithLocalStorageAndSignsTokenlessRequests) {
  auto till = makeTill();
  // Before `start` there is no identity yet, so the client cannot sign requests as the till.
  EXPECT_FALSE(till->gateway().tillSigned());
  till->start();
  ASSERT_NE(till->identity(), nullptr);
  EXPECT_TRUE(till->gateway().tillSigned());  // no session token yet
  // A restart keeps the identity.
  const std::string fingerprint = till->identity()->Fingerprint();
  ASSERT_THAT(till->shutdown(), IsOk());
  auto again = makeTill();
  again->start();
  EXPECT_EQ(again->identity()->Fingerprint(), fingerprint);
  EXPECT_THAT(again->shutdown(), IsOk());
}

TEST_F(TillTest, StoredTokenSignsTheTillIn) {
  // Each till here is a temporary that is never started and is destroyed at the end of its
  // statement; only the constructor's token load is tested.
  EXPECT_FALSE(makeTill("2")->authenticated());
  storeToken("2");
  EXPECT_TRUE(makeTill("2")->authenticated());
  // Till "1" reads the account with no suffix, so till 2's token (account suffixed ":2") is not
  // seen.
  EXPECT_FALSE(makeTill("1")->authenticated());  // another till's token is not this one's
}

TEST_F(TillTest, ShutdownTwiceClosesOnce) {
  auto till = makeTill();
  till->start();
  auto db = till->store();
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(till->shutdown(), IsOk());
  // The second call does nothing and still reports success.
  EXPECT_THAT(till->shutdown(), IsOk());
  // A call that still holds the store gets an error, not a crash.
  auto v = db->Value("anything");
  ASSERT_FALSE(v.ok());
  EXPECT_TRUE(v.error().is(ErrorKind::kClosed));
}

TEST_F(TillTest, EmitWithoutAWindowDoesNothing) {
  auto till = makeTill();
  // No window is set, so both calls return without sending anything; the test only needs them not
  // to crash.
  till->emit("network:status", Json::object());
  till->retitle();
  SUCCEED();
}

TEST_F(TillTest, EmitSendsToItsOwnWindow) {
  ledgerfoil::testing::MemoryShell shell;
  auto w = shell.createWindow({}).value();
  auto other = shell.createWindow({}).value();
  auto till = makeTill();
  till->setWindow(&shell, w);
  // With no data argument the event carries null, as the first event's check shows.
  till->emit("settings:changed");
  till->emit("menu:action", Json("lock"));
  auto events = shell.events(w);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "settings:changed");
  EXPECT_TRUE(events[0].data.is_null());
  EXPECT_EQ(events[1].data, Json("lock"));
  // The till sends only to the window it was given, never to other windows of the same shell.
  EXPECT_TRUE(shell.events(other).empty());
}

TEST_F(TillTest, TenWakesDuringAPassGiveOneMorePass) {
  auto till = readyTill();
  // Holding the work blocks the first pass inside it, so the ten wakes below all land while a pass
  // is running.
  work_.hold();
  till->wakeHousekeeping();
  ASSERT_TRUE(work_.waitForRuns(1));
  // Each wake only sets the one pending flag again, so ten wakes leave a single pending request.
  for (int i = 0; i < 10; ++i) till->wakeHousekeeping();
  work_.release();
  ASSERT_TRUE(work_.waitForRuns(2));
  // The loop parks again with nothing pending: no third pass.
  settle();
  // Two runs: the held pass, plus the one pass that the ten coalesced wakes asked for.
  EXPECT_EQ(work_.runs(), 2);
  EXPECT_THAT(till->shutdown(), IsOk());
}

TEST_F(TillTest, PassesEndAtOnceWhenAGateIsClosed) {
  struct Case {
    const char* label;
    std::function<void(Till&, testing::ScriptedMonitor&)> close;
  };
  // Each case closes exactly one gate on an otherwise ready till, so a zero count can only come
  // from that gate.
  const Case cases[] = {
      {"offline mode",
       [](Till& t, testing::ScriptedMonitor&) {
         auto s = t.settings();
         s.Mode = "offline";
         t.applySettings(s);
       }},
      {"nobody signed in", [](Till& t, testing::ScriptedMonitor&) { t.setSession({}); }},
      {"no workspace",
       [](Till& t, testing::ScriptedMonitor&) {
         auto s = t.session();
         s.Project.clear();
         t.setSession(s);
       }},
      {"offline network", [](Till&, testing::ScriptedMonitor& m) { m.record("offline"); }},
      {"still checking", [](Till&, testing::ScriptedMonitor& m) { m.record("checking"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto till = readyTill();
    c.close(*till, *monitor("1"));
    // Called directly instead of by the loop; `housekeepingPassesRun` counts only passes that get
    // past every gate.
    till->housekeeping();
    EXPECT_EQ(till->housekeepingPassesRun(), 0);
    EXPECT_THAT(till->shutdown(), IsOk());
  }
  // And with every gate open, a pass runs.
  auto till = readyTill();
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), 1);
  // "degraded" still counts as reachable: the gate is closed only by "offline" and "checking".
  monitor("1")->record("degraded");
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), 2);
}

TEST_F(TillTest, PinSessionOnAnUnregisteredTillRunsNoPass) {
  // Without a stored token the manager is signed in by PIN only, and the till has not been
  // registered for the workspace.
  Till till(TillSlot{"1", root()}, env());  // no session token stored
  till.start();
  signInManager(till);
  monitor("1")->record("online");
  till.housekeeping();
  EXPECT_EQ(till.housekeepingPassesRun(), 0);
  // Registered for another workspace, or with keys it no longer has, is not registered.
  ASSERT_THAT(till.store()->SaveValue("till_registered:project-2", till.identity()->Fingerprint()), IsOk());
  ASSERT_THAT(till.store()->SaveValue("till_registered:project-1", "0000-0000-0000-0000"), IsOk());
  till.housekeeping();
  EXPECT_EQ(till.housekeepingPassesRun(), 0);
  ASSERT_THAT(till.store()->SaveValue("till_registered:project-1", till.identity()->Fingerprint()), IsOk());
  till.housekeeping();
  EXPECT_EQ(till.housekeepingPassesRun(), 1);
  EXPECT_THAT(till.shutdown(), IsOk());
}

TEST_F(TillTest, AManagersPassRegistersTheTillAndFetchesTheKeyAndARevokedTillStops) {
  ledgerfoil::testing::FakeBackOffice fake;
  const std::string api = "/commerce-service/commerce/pos";
  // The fake back office answers the access check, the till registration and the authority-key
  // fetch that a manager's pass makes.
  fake.onEnvelope("GET", api + "/access", Json{{"managed_register_ids", Json::array({"r-1"})}});
  fake.onEnvelope("POST", api + "/tills", Json{{"id", "t-1"}, {"name", "n"}, {"fingerprint", "f"}, {"status", "ACTIVE"}});
  fake.onEnvelope("GET", api + "/authority", Json{{"key", testing::testAuthorityKey().Record().toJson()}});
  TillEnv e = env();
  e.baseUrl = fake.baseUrl();
  // With no built-in key, the authority the till ends up holding can only have come from the
  // `/authority` answer.
  e.builtInAuthority = Error("no built-in key");
  storeToken("1");
  Till till(TillSlot{"1", root()}, e);
  till.start();
  signInManager(till);
  till.gateway().setScope("org-1", "project-1");
  monitor("1")->record("online");

  // This pass registers the till (the body carries its till code), fetches the authority key, and
  // then runs the housekeeping work once.
  till.housekeeping();
  EXPECT_EQ(work_.runs(), 1);
  ASSERT_EQ(fake.requests("POST", api + "/tills").size(), 1u);
  EXPECT_EQ(Json::parse(fake.requests("POST", api + "/tills")[0].body)["till_code"], till.identity()->TillCode());
  EXPECT_EQ(till.authority().current(), testing::testAuthorityKey());
  till.housekeeping();
  EXPECT_EQ(work_.runs(), 2);
  // The second pass runs the work again but does not post a second registration.
  EXPECT_EQ(fake.requests("POST", api + "/tills").size(), 1u);  // registered once

  // Marking the current fingerprint as revoked stops later passes before their gates: neither the
  // pass count nor the work count moves.
  ASSERT_THAT(till.store()->SaveValue("till_revoked", till.identity()->Fingerprint()), IsOk());
  const int passes = till.housekeepingPassesRun();
  till.housekeeping();
  EXPECT_EQ(till.housekeepingPassesRun(), passes);
  EXPECT_EQ(work_.runs(), 2);
  EXPECT_THAT(till.shutdown(), IsOk());
}

TEST_F(TillTest, LocalDataShowsTheIdentityTheKeyAndWhyLocalStorageIsMissing) {
  auto till = makeTill();
  till->start();
  auto data = till->LocalData();
  ASSERT_THAT(data, IsOk());
  EXPECT_TRUE(data->Ready);
  EXPECT_EQ(data->TillNumber, "1");
  EXPECT_TRUE(data->MainTill);
  EXPECT_EQ(data->InstallId, till->identity()->Id());
  EXPECT_EQ(data->Fingerprint, till->identity()->Fingerprint());
  EXPECT_EQ(data->TillCode, till->identity()->TillCode());
  EXPECT_TRUE(data->AuthorityReady);
  EXPECT_EQ(data->AuthorityKey, testing::testAuthorityKey().Id);
  // Removal needs a register manager signed in online; nobody is signed in here.
  EXPECT_FALSE(data->CanRemove);  // nobody signed in online
  const Json j = data->toJson();
  EXPECT_EQ(j["file_extension"], "lfsync");
  // The summary sent to the front-end never includes the identity's signing seed.
  EXPECT_EQ(j.dump().find("signing_seed"), std::string::npos);
  EXPECT_THAT(till->shutdown(), IsOk());

  // Without a key of its own, the till says how to get one.
  TillEnv e = env();
  // A till with no built-in authority key and none fetched yet reports why in `AuthorityIssue`
  // instead of a key.
  e.builtInAuthority = Error(std::string(session::kNoAuthorityKey));
  Till two(TillSlot{"2", root() / "tills" / "2"}, e);
  two.start();
  EXPECT_EQ(two.LocalData()->AuthorityIssue, session::kNoAuthorityKey);
  // Only till "1" is the main till.
  EXPECT_FALSE(two.LocalData()->MainTill);
  EXPECT_THAT(two.shutdown(), IsOk());

  // Only till 3's account fails, so tills 1 and 2 are unaffected; the summary still comes back,
  // with `Ready` false and the reason in `Issue`.
  credentials_->failReads("install_identity:3");
  Till three(TillSlot{"3", root() / "tills" / "3"}, env());
  three.start();
  auto broken = three.LocalData();
  ASSERT_THAT(broken, IsOk());
  EXPECT_FALSE(broken->Ready);
  EXPECT_EQ(broken->Issue, "read install identity: the credential manager is locked");
  EXPECT_EQ(broken->Fingerprint, "");
  EXPECT_THAT(three.shutdown(), IsOk());
}

TEST_F(TillTest, ARevokedTillGetsNewKeysUnderAManagersApproval) {
  auto till = makeTill();
  till->start();
  TillSession manager;
  manager.ProfileId = "0b7c3f1e-5d2a-4e8b-9c6d-1a2b3c4d5e6f";
  manager.Name = "Mona Manager";
  manager.Project = "project-1";
  manager.Manager = true;
  till->setSession(manager);
  // A till that has not been revoked is refused new keys, even for a manager.
  EXPECT_THAT(till->ReplaceTillKey(), testing::HasError(std::string(kNotRevoked)));

  const std::string old = till->identity()->Fingerprint();
  ASSERT_THAT(till->store()->SaveValue("till_revoked", old), IsOk());
  // Both the revocation mark and its issue text are stored, so the checks below can show that
  // replacement clears both.
  ASSERT_THAT(till->store()->SaveValue("till_issue", session::kRevokedIssue), IsOk());
  auto data = till->ReplaceTillKey();
  ASSERT_THAT(data, IsOk());
  EXPECT_NE(data->Fingerprint, old);
  EXPECT_EQ(data->Fingerprint, till->identity()->Fingerprint());
  EXPECT_FALSE(data->TillRevoked);
  EXPECT_EQ(data->TillIssue, "");
  EXPECT_EQ(data->InstallId, till->identity()->Id());
  // The new keys are the stored ones, and the manager's action is recorded.
  EXPECT_EQ(identity::Find(*credentials_, "").value()->Fingerprint(), data->Fingerprint);
  auto pending = till->store()->PendingOutbox();
  ASSERT_THAT(pending, IsOk());
  ASSERT_EQ(pending->size(), 1u);
  // The manager's action is queued as one "approval" record for the back office.
  EXPECT_EQ((*pending)[0].kind, "approval");
  EXPECT_TRUE((*pending)[0].payload.find("Registered as a new till") != std::string::npos);

  // A cashier without an approval may not.
  TillSession cashier = manager;
  cashier.Manager = false;
  till->setSession(cashier);
  // The new fingerprint is marked revoked again so that the refusal below can only come from the
  // missing approval.
  ASSERT_THAT(till->store()->SaveValue("till_revoked", data->Fingerprint), IsOk());
  EXPECT_THAT(till->ReplaceTillKey(), testing::HasError("only a register manager can change settings on this till"));
  EXPECT_THAT(till->shutdown(), IsOk());
}

TEST_F(TillTest, NoLocalStorageRunsNoPass) {
  // Without an identity there is no local storage, which closes the first gate even with a manager
  // signed in online.
  credentials_->failReads("install_identity");
  auto till = makeTill();
  till->start();
  signInManager(*till);
  monitor("1")->record("online");
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), 0);
}

TEST_F(TillTest, TickerRunsAPassEveryUploadInterval) {
  auto till = readyTill();
  settle();
  // At 4min59s no pass has come; one more second makes five minutes, when the first tick runs the
  // work.
  clock_.advance(4min + 59s);
  settle();
  EXPECT_EQ(work_.runs(), 0);
  clock_.advance(1s);
  ASSERT_TRUE(work_.waitForRuns(1));
  settle();
  clock_.advance(5min);
  ASSERT_TRUE(work_.waitForRuns(2));
}

// Someone sets the computer's clock an hour back: uploads still come every five minutes.
TEST_F(TillTest, SettingTheClockBackDoesNotDelayTheTicker) {
  auto till = readyTill();
  settle();
  clock_.advance(2min);
  // The wall reading goes back an hour between two advances; the pass still comes after 2min +
  // 2min59s + 1s = 5min of advancing, so the ticker counts elapsed time, not the clock's reading.
  clock_.set(clock_.now() - 1h);
  clock_.advance(2min + 59s);
  settle();
  EXPECT_EQ(work_.runs(), 0);
  clock_.advance(1s);
  ASSERT_TRUE(work_.waitForRuns(1));
  settle();
  clock_.advance(5min);
  ASSERT_TRUE(work_.waitForRuns(2));
}

TEST_F(TillTest, ChangingTheUploadIntervalResetsTheTicker) {
  auto till = readyTill();
  settle();
  clock_.advance(3min);
  settle();
  auto s = till->settings();
  s.SyncMinutes = 10;
  // The new 10-minute interval applied at minute 3 restarts the ticker from there, so the next
  // tick is due at 3 + 10 = 13 minutes.
  signalAndSettle(*till, [&] { till->applySettings(s); });  // next tick at 13 minutes
  clock_.advance(2min);  // 5 minutes in: the old tick is gone
  settle();
  EXPECT_EQ(work_.runs(), 0);
  // 5min + 7min59s = 12min59s, one second short of the new tick.
  clock_.advance(7min + 59s);
  settle();
  EXPECT_EQ(work_.runs(), 0);
  clock_.advance(1s);
  ASSERT_TRUE(work_.waitForRuns(1));
}

TEST_F(TillTest, ReapplyingTheSameIntervalKeepsTheTicker) {
  auto till = readyTill();
  settle();
  clock_.advance(3min);
  settle();
  // Applying unchanged settings wakes the loop but leaves the ticker alone, so the first pass
  // still comes at 3 + 2 = 5 minutes.
  signalAndSettle(*till, [&] { till->applySettings(till->settings()); });
  EXPECT_EQ(work_.runs(), 0);
  clock_.advance(2min);
  ASSERT_TRUE(work_.waitForRuns(1));
}

TEST_F(TillTest, ComingBackFromOfflineWakesHousekeepingOnce) {
  ledgerfoil::testing::MemoryShell shell;
  auto w = shell.createWindow({}).value();
  storeToken("1");
  auto till = makeTill();
  till->setWindow(&shell, w);
  till->start();
  signInManager(*till);
  auto* m = monitor("1");
  settle();
  const int startTurns = till->housekeepingLoopTurns();

  // Only a change from "offline" to a reachable state counts as coming back; "checking" to
  // "online" does not.
  m->record("online");  // checking → online: nothing to wake
  m->record("offline");
  EXPECT_EQ(till->housekeepingLoopTurns(), startTurns);
  m->record("degraded");  // offline → degraded: came back
  ASSERT_TRUE(work_.waitForRuns(1));
  const int turns = till->housekeepingLoopTurns();
  // Neither of these two changes leaves "offline" for a reachable state, so the loop takes no
  // further turn and the work stays at one run.
  m->record("online");  // degraded → online: not a come-back
  m->record("offline");
  EXPECT_EQ(work_.runs(), 1);
  EXPECT_EQ(till->housekeepingLoopTurns(), turns);

  // Every recorded probe reaches the window.
  int statuses = 0;
  for (const auto& e : shell.events(w)) statuses += e.name == "network:status";
  // Five probes were recorded, so five status events, whether or not the state changed.
  EXPECT_EQ(statuses, 5);
}

TEST_F(TillTest, CheckingToOfflineToDegradedWakesOnlyOnTheLastChange) {
  storeToken("1");
  auto till = makeTill();
  till->start();
  signInManager(*till);
  auto* m = monitor("1");
  settle();
  const int startTurns = till->housekeepingLoopTurns();
  // From "checking" straight to "offline" is no come-back, so only the later move to "degraded"
  // wakes housekeeping.
  m->record("offline");
  EXPECT_EQ(till->housekeepingLoopTurns(), startTurns);
  m->record("degraded");
  ASSERT_TRUE(work_.waitForRuns(1));
}

TEST_F(TillTest, TitleNamesTheWorkspaceOnceBound) {
  auto till = makeTill("4");
  EXPECT_EQ(till->title(), "Ledgerfoil POS \u00b7 Till 4");
  till->start();
  // A stored workspace with an empty project counts as unbound, so its name stays out of the
  // title.
  ASSERT_THAT(till->store()->SaveValue("workspace", R"({"project":"","name":"Nowhere"})"), IsOk());
  EXPECT_EQ(till->title(), "Ledgerfoil POS \u00b7 Till 4");
  ASSERT_THAT(till->store()->SaveValue("workspace", R"({"project":"p-9","name":"High Street"})"), IsOk());
  EXPECT_EQ(till->title(), "Ledgerfoil POS \u00b7 High Street \u00b7 Till 4");
}

TEST_F(TillTest, ReadinessHoldsTheHousekeepingLockUntilReleased) {
  auto till = readyTill();
  // On success the caller holds the housekeeping lock until it lets go.
  auto ready = till->readyToReset("remove");
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  // A pass while the lock is held is skipped, so nothing is queued before shutdown.
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), 0);
  ready->unlock();
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), 1);
}

TEST_F(TillTest, ReadinessWithoutLocalStorage) {
  credentials_->failReads("install_identity");
  storeToken("1");
  auto till = makeTill();
  till->start();
  signInManager(*till);
  // Readiness fails first on missing local storage, before any settling.
  auto ready = till->readyToReset("remove");
  ASSERT_FALSE(ready.ok());
  EXPECT_EQ(ready.error().message(), "local storage is not available on this till");
}

TEST_F(TillTest, FlushingCountsWhatIsLeftInTheCashiersSentence) {
  auto till = makeTill();
  till->start();
  auto db = till->store();
  ASSERT_NE(db, nullptr);
  auto queue = [&](const std::string& id) {
    store::OutboxEntry e;
    e.id = id;
    e.kind = "sale";
    e.payload = "{}";
    ASSERT_THAT(db->CreateOutbox(e), IsOk());
  };
  // An empty outbox flushes at once with success.
  EXPECT_THAT(till->flushOutbox(), IsOk());
  queue("a");
  // The sentence uses "record … it has" for one record and "records … they have" for more.
  EXPECT_THAT(till->flushOutbox(),
              testing::HasError("1 record is still waiting to sync from this till. Try again once it has synced"));
  queue("b");
  EXPECT_THAT(till->flushOutbox(), testing::HasError("2 records are still waiting to sync from this till. Try again "
                                                     "once they have synced"));
  // Rejected and synced records are not waiting.
  ASSERT_THAT(db->MarkOutboxFailed("a", "refused", true), IsOk());
  ASSERT_THAT(db->MarkOutboxSynced({"b"}), IsOk());
  EXPECT_THAT(till->flushOutbox(), IsOk());
  EXPECT_THAT(till->shutdown(), IsOk());
}

TEST_F(TillTest, FlushingRunsUploadPassesUntilOneHasNothingMoreToDo) {
  int passes = 0;
  bool always = false;
  std::shared_ptr<store::Store> db;
  auto env = this->env();
  // This stands in for the till's own upload pass; returning true asks for another pass straight
  // away.
  env.uploadPass = [&](Till&) -> Result<bool> {
    ++passes;
    if (always) return true;
    if (passes < 3) return true;
    EXPECT_THAT(db->MarkOutboxSynced({"a"}), IsOk());
    return false;
  };
  Till till(TillSlot{"1", root()}, env);
  till.start();
  db = till.store();
  ASSERT_NE(db, nullptr);
  EXPECT_THAT(till.flushOutbox(), IsOk());
  // Nothing was waiting, so no upload pass ran at all.
  EXPECT_EQ(passes, 0);  // nothing waiting, nothing run
  store::OutboxEntry e;
  e.id = "a";
  e.kind = "sale";
  ASSERT_THAT(db->CreateOutbox(e), IsOk());
  EXPECT_THAT(till.flushOutbox(), IsOk());
  // Passes 1 and 2 return true; pass 3 marks "a" synced and returns false, so flushing stops after
  // three passes with nothing left.
  EXPECT_EQ(passes, 3);

  // Three passes at most.
  e.id = "b";
  ASSERT_THAT(db->CreateOutbox(e), IsOk());
  passes = 0;
  always = true;
  // Every pass asks for more, but flushing stops after three passes and reports "b" as the one
  // record still waiting.
  EXPECT_THAT(till.flushOutbox(),
              testing::HasError("1 record is still waiting to sync from this till. Try again once it has synced"));
  EXPECT_EQ(passes, 3);
  EXPECT_THAT(till.shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::app
