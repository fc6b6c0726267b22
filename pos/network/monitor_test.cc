/*
 * Tests the back-office connection monitor: the JSON form of its status, how the health URL is
 * built from a base, the state machine that turns probe results into online, degraded and offline,
 * when the change handler runs, and how the background loop schedules probes. A Rig ties a
 * recording clock, a scripted probe and a monitor together. Tests script the outcomes, start the
 * loop, then block on awaitWaits, awaitProbes or awaitParked to read the deadlines and probe times
 * the loop produced. The last tests run the real health probe against a fake back office over
 * loopback HTTP.
 */
#include "pos/network/monitor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pos/network/monitor_testing.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::network {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::down;
using testing::RecordingClock;
using testing::ScriptedProbe;
using testing::up;
using testing::wallAt;
using ::testing::ElementsAre;

// The trailing slash matters: the health URL drops it, but the status Endpoint keeps the base
// exactly as given.
constexpr char kBase[] = "https://bo.example/api/";

// A monitor on a recording manual clock with a scripted probe; the loop runs only after start().
struct Rig {
  RecordingClock clock;
  ScriptedProbe probe{clock};
  Monitor monitor{kBase, clock, probe.fn()};
  std::mutex mu;
  std::vector<Status> seen;  // guarded by mu: every status the handler received
  std::jthread loop;         // last, so it stops before the rest goes away

  Rig() {
    // The handler runs on whichever thread recorded the probe, the loop or a Check caller, so seen
    // is only touched under mu.
    monitor.OnChange([this](const Status& s) {
      std::lock_guard lock(mu);
      seen.push_back(s);
    });
  }
  void start() {
    // Until this runs, the only probes are those the test makes itself through Check; Start
    // returns once the jthread's stop is requested.
    loop = std::jthread([this](std::stop_token stop) { monitor.Start(stop); });
  }
  std::vector<Status> handled() {
    std::lock_guard lock(mu);
    return seen;
  }
};

// kStart carries 0.750 s, yet the JSON shows 09:30:15Z, so times are cut to whole seconds. Before
// any probe, checked_at and last_online_at are empty while changed_at is the construction time.
TEST(NetworkStatus, JsonKeepsKeyOrderAndWholeSecondTimes) {
  RecordingClock clock;
  ScriptedProbe probe(clock);
  Monitor m(kBase, clock, probe.fn());
  EXPECT_EQ(dumpJson(m.Status().toJson()),
            R"({"state":"checking","latency_ms":0,"failures":0,"endpoint":"https://bo.example/api/",)"
            R"("checked_at":"","changed_at":"2024-05-01T09:30:15Z","last_online_at":""})");

  probe.script({up(1250ms)});
  clock.advance(1s);
  // 1250 ms is at or above the 1200 ms line, so even a first success reads degraded.
  Status s = m.Check({});
  EXPECT_EQ(dumpJson(s.toJson()),
            R"({"state":"degraded","latency_ms":1250,"failures":0,"endpoint":"https://bo.example/api/",)"
            R"("checked_at":"2024-05-01T09:30:16Z","changed_at":"2024-05-01T09:30:16Z",)"
            R"("last_online_at":"2024-05-01T09:30:16Z"})");
}

TEST(HealthUrl, DropsEveryTrailingSlashOfTheBase) {
  struct Case {
    const char* base;
    const char* want;
  } const cases[] = {
      {"https://bo.example", "https://bo.example/health"},
      {"https://bo.example/", "https://bo.example/health"},
      {"https://bo.example///", "https://bo.example/health"},
      {"https://bo.example/api/v1/", "https://bo.example/api/v1/health"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(healthUrl(c.base), c.want) << c.base;
    RecordingClock clock;
    EXPECT_EQ(Monitor(c.base, clock).endpoint(), c.want);
  }
}

// One probe outcome and the state, latency and failure count the status must show right after it.
struct Step {
  ProbeResult probe;
  State state;
  int64_t latencyMs;
  int failures;
};

// Latency is the average of the last three successes at most, cut to whole ms: 1000, 1300, 1400
// gives 3700 / 3 = 1233, which is degraded since 1200 ms or more is degraded. A failure empties
// the samples and shows latency 0; from online it degrades, from degraded it stays degraded, and a
// second failure in a row, or any failure before the first success, is offline.
TEST(MonitorRecord, StateMachine) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
  } const cases[] = {
      {"a failure before the first success is offline at once",
       {{down(), State::kOffline, 0, 1}, {down(), State::kOffline, 0, 2}}},
      {"online: first failure degrades, second goes offline",
       {{up(200ms), State::kOnline, 200, 0},
        {down(), State::kDegraded, 0, 1},
        {down(), State::kOffline, 0, 2},
        {down(), State::kOffline, 0, 3}}},
      {"slow degraded: first failure stays degraded",
       {{up(1500ms), State::kDegraded, 1500, 0}, {down(), State::kDegraded, 0, 1}}},
      {"checking, offline, degraded, online",
       {{down(), State::kOffline, 0, 1},
        {up(1500ms), State::kDegraded, 1500, 0},
        {up(200ms), State::kOnline, 850, 0}}},
      {"average of the last three; the oldest drops out",
       {{up(1000ms), State::kOnline, 1000, 0},
        {up(1300ms), State::kOnline, 1150, 0},
        {up(1400ms), State::kDegraded, 1233, 0},
        {up(100ms), State::kOnline, 933, 0}}},
      {"an average of exactly 1.2 s is degraded",
       {{up(1200ms), State::kDegraded, 1200, 0}}},
      {"just under 1.2 s is online; latency rounds down",
       {{ProbeResult{true, 1199999999ns}, State::kOnline, 1199, 0}}},
      {"a failure empties the samples, so the average starts afresh",
       {{up(1300ms), State::kDegraded, 1300, 0},
        {up(1400ms), State::kDegraded, 1350, 0},
        {down(), State::kDegraded, 0, 1},
        {up(100ms), State::kOnline, 100, 0}}},
      {"a success leaves offline at once",
       {{up(100ms), State::kOnline, 100, 0},
        {down(), State::kDegraded, 0, 1},
        {down(), State::kOffline, 0, 2},
        {up(2000ms), State::kDegraded, 2000, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingClock clock;
    ScriptedProbe probe(clock);
    // Each case starts from a fresh monitor in the checking state, with no loop, so only the
    // scripted Check calls move it.
    Monitor m(kBase, clock, probe.fn());
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      probe.script({step.probe});
      Status s = m.Check({});
      EXPECT_EQ(s.State, step.state) << "step " << i;
      EXPECT_EQ(s.LatencyMs, step.latencyMs) << "step " << i;
      EXPECT_EQ(s.Failures, step.failures) << "step " << i;
      // Check returns the same status the monitor now stores, so a later Status read agrees with
      // it.
      EXPECT_EQ(m.Status(), s) << "step " << i;
    }
  }
}

// CheckedAt moves on every probe, ChangedAt only when the state changes, and LastOnlineAt only on
// a success.
TEST(MonitorRecord, TimesMoveOnlyWhenTheirEventHappens) {
  RecordingClock clock;
  ScriptedProbe probe(clock);
  Monitor m(kBase, clock, probe.fn());
  probe.script({up(), up(), down(), down()});

  clock.advance(5s);
  Status s = m.Check({});  // checking -> online
  EXPECT_EQ(s.CheckedAt, wallAt(5s));
  EXPECT_EQ(s.ChangedAt, wallAt(5s));
  EXPECT_EQ(s.LastOnlineAt, wallAt(5s));

  clock.advance(5s);
  s = m.Check({});  // online again: only the check and the last success move
  EXPECT_EQ(s.CheckedAt, wallAt(10s));
  EXPECT_EQ(s.ChangedAt, wallAt(5s));
  EXPECT_EQ(s.LastOnlineAt, wallAt(10s));

  clock.advance(5s);
  s = m.Check({});  // degraded
  EXPECT_EQ(s.CheckedAt, wallAt(15s));
  EXPECT_EQ(s.ChangedAt, wallAt(15s));
  EXPECT_EQ(s.LastOnlineAt, wallAt(10s));

  clock.advance(5s);
  s = m.Check({});  // offline
  EXPECT_EQ(s.CheckedAt, wallAt(20s));
  EXPECT_EQ(s.ChangedAt, wallAt(20s));
  EXPECT_EQ(s.LastOnlineAt, wallAt(10s));
  EXPECT_EQ(s.Endpoint, kBase);
}

TEST(MonitorHandler, CalledAfterEveryProbeWithThatProbesStatus) {
  Rig rig;
  rig.probe.script({up(100ms), up(300ms), up(200ms)});
  // The loop is never started, so all three probes run through Check on the test thread.
  Status first = rig.monitor.Check({});
  rig.clock.advance(1s);
  Status second = rig.monitor.Check({});
  rig.clock.advance(1s);
  Status third = rig.monitor.Check({});
  // The state never changes, yet each probe reaches the handler with fresh times and latency.
  EXPECT_THAT(rig.handled(), ElementsAre(first, second, third));
  EXPECT_EQ(third.State, State::kOnline);
  EXPECT_EQ(third.CheckedAt, wallAt(2s));
  EXPECT_EQ(third.LatencyMs, 200);
}

TEST(MonitorHandler, MayReadTheStatusAndIsReplacedByTheNextOne) {
  RecordingClock clock;
  ScriptedProbe probe(clock);
  Monitor m(kBase, clock, probe.fn());
  std::optional<Status> readInside;
  int firstCalls = 0;
  m.OnChange([&](const Status&) { ++firstCalls; });
  (void)m.Check({});
  // Reading the status from inside the handler would deadlock if the lock were still held.
  m.OnChange([&](const Status&) { readInside = m.Status(); });
  Status s = m.Check({});
  // The second OnChange replaced the first handler rather than adding to it, so the first saw only
  // the earlier probe.
  EXPECT_EQ(firstCalls, 1);
  ASSERT_TRUE(readInside.has_value());
  EXPECT_EQ(*readInside, s);
}

TEST(MonitorCheck, AProbeCutShortByStopIsNotRecorded) {
  Rig rig;
  std::stop_source stop;
  stop.request_stop();
  rig.probe.script({down()});
  // The stop is already requested, so the probe's result is thrown away: the status stays
  // checking, with no failure counted and no handler call.
  Status s = rig.monitor.Check(stop.get_token());
  EXPECT_EQ(s.State, State::kChecking);
  EXPECT_EQ(s.Failures, 0);
  EXPECT_TRUE(rig.handled().empty());
}

// The first probe, at 0 s, fails before any success and goes offline at once, so the loop waits
// the 30 s used outside online.
TEST(MonitorLoop, StartingWithTheServerDownRetriesAfterThirtySeconds) {
  Rig rig;
  rig.probe.setFallback(down());
  rig.start();
  EXPECT_THAT(rig.clock.awaitWaits(1), ElementsAre(at(30s)));
  Status s = rig.monitor.Status();
  EXPECT_EQ(s.State, State::kOffline);
  EXPECT_EQ(s.Failures, 1);

  // Split in two so the clock passes through 29 s; the second probe's time still reads exactly 30
  // s, and the next deadline is 60 s.
  rig.clock.advance(29s);
  rig.clock.advance(1s);
  EXPECT_THAT(rig.probe.awaitProbes(2), ElementsAre(at(0s), at(30s)));
  EXPECT_THAT(rig.clock.awaitWaits(2), ElementsAre(at(30s), at(60s)));
  EXPECT_EQ(rig.monitor.Status().Failures, 2);
}

// Someone sets the computer's clock an hour back (or on) while the till is offline: the status
// shows the new wall time, and the next probe still comes 30 s after the last one.
TEST(MonitorLoop, SettingTheWallClockMovesNoProbe) {
  for (std::chrono::hours shift : {-1h, 1h}) {
    SCOPED_TRACE(shift.count());
    Rig rig;
    rig.probe.setFallback(down());
    rig.start();
    EXPECT_THAT(rig.clock.awaitWaits(1), ElementsAre(at(30s)));
    // Only the wall clock moves; the monotonic clock the loop waits on does not, so the deadlines
    // stay at 30 s and 60 s while CheckedAt shows the shifted time plus 30 s.
    rig.clock.setWall(wallAt(shift));
    rig.clock.advance(29s);
    rig.clock.advance(1s);
    EXPECT_THAT(rig.probe.awaitProbes(2), ElementsAre(at(0s), at(30s)));
    EXPECT_THAT(rig.clock.awaitWaits(2), ElementsAre(at(30s), at(60s)));
    EXPECT_EQ(rig.monitor.Status().CheckedAt, wallAt(shift + 30s));
  }
}

// Intervals are floored at 60 s online and 30 s otherwise. The first probe succeeds (online, wait
// online); the next two fail (degraded, then offline, each waiting other). Above the floors that
// gives deadlines of 90 s, 135 s and 180 s.
TEST(MonitorLoop, WaitsFollowTheStateAndTheFlooredIntervals) {
  struct Case {
    const char* label;
    std::optional<std::pair<std::chrono::seconds, std::chrono::seconds>> intervals;
    std::chrono::seconds online;
    std::chrono::seconds other;
  } const cases[] = {
      {"defaults", std::nullopt, 60s, 30s},
      {"below the floors", std::pair{20s, 10s}, 60s, 30s},
      {"zero and negative", std::pair{0s, -5s}, 60s, 30s},
      {"above the floors", std::pair{90s, 45s}, 90s, 45s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    if (c.intervals) rig.monitor.SetIntervals(c.intervals->first, c.intervals->second);
    rig.probe.script({up()});       // online
    rig.probe.setFallback(down());  // then degraded, then offline
    rig.start();
    MonoTime t = at(c.online);
    EXPECT_THAT(rig.clock.awaitWaits(1), ElementsAre(t));
    for (size_t probes = 2; probes <= 3; ++probes) {
      // Moving the monotonic clock exactly onto the pending deadline releases that wait.
      rig.clock.advanceTo(t);
      rig.probe.awaitProbes(probes);
      t += c.other;
      EXPECT_EQ(rig.clock.awaitWaits(probes).back(), t) << "after probe " << probes;
    }
  }
}

TEST(MonitorLoop, NewIntervalsApplyFromTheNextWait) {
  Rig rig;
  rig.start();
  EXPECT_THAT(rig.clock.awaitWaits(1), ElementsAre(at(60s)));
  // The wait already running keeps its 60 s deadline; the wait after the next probe uses 120 s, so
  // it ends at 60 + 120 = 180 s.
  rig.monitor.SetIntervals(120s, 30s);
  rig.clock.advance(60s);
  EXPECT_THAT(rig.probe.awaitProbes(2), ElementsAre(at(0s), at(60s)));
  EXPECT_THAT(rig.clock.awaitWaits(2), ElementsAre(at(60s), at(180s)));
}

// The wait began at 0 s, so the shortened deadline is 10 s; the early probe succeeds through the
// default fallback and the next wait ends at 10 + 60 = 70 s.
TEST(MonitorLoop, AFailedRequestEarlyInAWaitMovesTheProbeToTenSeconds) {
  Rig rig;
  rig.start();
  EXPECT_THAT(rig.clock.awaitWaits(1), ElementsAre(at(60s)));
  rig.clock.advance(3s);
  rig.monitor.Observe(false);
  // The loop waits on, now only until 10 s after its wait began.
  EXPECT_THAT(rig.clock.awaitWaits(2), ElementsAre(at(60s), at(10s)));
  rig.clock.advance(6s);
  rig.clock.advance(1s);
  EXPECT_THAT(rig.probe.awaitProbes(2), ElementsAre(at(0s), at(10s)));
  EXPECT_EQ(rig.clock.awaitWaits(3).back(), at(70s));
}

TEST(MonitorLoop, AFailedRequestLateInAWaitProbesAtOnce) {
  // By 10 s or more into the wait the shortened deadline has already passed, so the probe runs at
  // the moment of Observe and the next wait ends 60 s later.
  for (auto offset : {10s, 15s}) {
    SCOPED_TRACE(offset.count());
    Rig rig;
    rig.start();
    EXPECT_THAT(rig.clock.awaitWaits(1), ElementsAre(at(60s)));
    rig.clock.advance(offset);
    rig.monitor.Observe(false);
    EXPECT_THAT(rig.probe.awaitProbes(2), ElementsAre(at(0s), at(offset)));
    EXPECT_THAT(rig.clock.awaitWaits(2), ElementsAre(at(60s), at(offset + 60s)));
  }
}

TEST(MonitorLoop, NudgesWhileProbingGiveOneEarlyProbe) {
  Rig rig;
  // Holding the probe keeps the loop inside its first probe, so the three Observe calls land while
  // it is probing rather than waiting.
  rig.probe.hold(true);
  rig.start();
  rig.probe.awaitProbes(1);
  rig.monitor.Observe(false);
  rig.monitor.Observe(false);
  rig.monitor.Observe(false);
  rig.probe.hold(false);
  // The pending nudge is taken at once and shortens this wait; the others were absorbed by it.
  EXPECT_THAT(rig.clock.awaitParked(), ElementsAre(at(60s), at(10s)));
  rig.clock.advance(10s);
  EXPECT_THAT(rig.probe.awaitProbes(2), ElementsAre(at(0s), at(10s)));
  EXPECT_THAT(rig.clock.awaitWaits(3), ElementsAre(at(60s), at(10s), at(70s)));
}

// Observe leaves a pending nudge in every case but a success while online. The loop is not yet
// running, so the earlier outcomes go through Check and the nudge waits for the first wait.
TEST(MonitorObserve, NudgesUnlessASuccessArrivesWhileOnline) {
  struct Case {
    const char* label;
    std::vector<ProbeResult> before;  // probes recorded before Observe
    bool reachable;
    bool wantNudge;
  } const cases[] = {
      {"online, success", {up()}, true, false},
      {"online, failure", {up()}, false, true},
      {"checking, success", {}, true, true},
      {"checking, failure", {}, false, true},
      {"degraded, success", {up(1500ms)}, true, true},
      {"offline, success", {down()}, true, true},
      {"offline, failure", {down()}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    for (const ProbeResult& r : c.before) {
      rig.probe.script({r});
      (void)rig.monitor.Check({});
    }
    rig.monitor.Observe(c.reachable);
    // The loop's first probe succeeds, so the first wait is always the 60 s online one; with 1500
    // ms before it, (1500 + 100) / 2 = 800 ms stays online.
    rig.probe.setFallback(up());
    rig.start();
    // A pending nudge is taken as the first wait begins and cuts it to 10 s.
    std::vector<MonoTime> waits = rig.clock.awaitParked();
    if (c.wantNudge)
      EXPECT_THAT(waits, ElementsAre(at(60s), at(10s)));
    else
      EXPECT_THAT(waits, ElementsAre(at(60s)));
  }
}

// First block: a stop while parked ends the wait, with only the first probe run and reported.
// Second: a stop during a held probe makes it fail, and that failure is neither recorded nor
// passed to the handler.
TEST(MonitorLoop, StopEndsTheWaitAndAnInterruptedProbeIsNotRecorded) {
  {
    Rig rig;
    rig.start();
    rig.clock.awaitParked();
    rig.loop.request_stop();
    rig.loop.join();
    EXPECT_EQ(rig.probe.times().size(), 1u);
    EXPECT_EQ(rig.handled().size(), 1u);
  }
  {
    Rig rig;
    rig.probe.hold(true);
    rig.start();
    rig.probe.awaitProbes(1);
    rig.loop.request_stop();
    rig.loop.join();
    EXPECT_TRUE(rig.handled().empty());
    EXPECT_EQ(rig.monitor.Status().State, State::kChecking);
  }
}

// The real probe over loopback HTTP.

TEST(HealthProbe, ReachableBelow502) {
  ledgerfoil::testing::FakeBackOffice fake;
  // Any answer below 502 counts as reachable, 404 and 500 included; 502, 503 and 504 do not.
  for (int status : {200, 404, 500, 502, 503, 504}) {
    SCOPED_TRACE(status);
    fake.on("GET", "/health").reply(status, "{}");
    EXPECT_EQ(probeHealth(healthUrl(fake.baseUrl()), {}).ok, status < 502);
  }
}

// Three ways of getting no usable answer: a closed port, a dropped connection, and a reply slower
// than the 200 ms limit passed as the third argument.
TEST(HealthProbe, NoAnswerIsAFailure) {
  std::string refusedUrl;
  {
    // A port that answered a moment ago and is closed now.
    ledgerfoil::testing::FakeBackOffice gone;
    refusedUrl = healthUrl(gone.baseUrl());
    ASSERT_TRUE(probeHealth(refusedUrl, {}).ok);
  }
  EXPECT_FALSE(probeHealth(refusedUrl, {}).ok) << "refused port";

  ledgerfoil::testing::FakeBackOffice fake;
  fake.on("GET", "/health").drop();
  EXPECT_FALSE(probeHealth(healthUrl(fake.baseUrl()), {}).ok) << "dropped connection";

  fake.on("GET", "/health").delay(3s).reply(200, "{}");
  EXPECT_FALSE(probeHealth(healthUrl(fake.baseUrl()), {}, 200ms).ok) << "past the time limit";
}

TEST(HealthProbe, AHugeBodyDoesNotHoldTheProbe) {
  ledgerfoil::testing::FakeBackOffice fake;
  // An 8 MiB body still counts as a success.
  fake.on("GET", "/health").reply(200, std::string(8 << 20, 'x'));
  EXPECT_TRUE(probeHealth(healthUrl(fake.baseUrl()), {}).ok);
}

TEST(HealthProbe, MonitorAsksTheHealthPathWithoutCredentials) {
  ledgerfoil::testing::FakeBackOffice fake;
  fake.on("GET", "/health").delay(300ms).reply(200, R"({"ok":true})");
  RecordingClock clock;
  // Built without a probe, the monitor uses the real health probe, so the latency includes the 300
  // ms server delay.
  Monitor m(fake.baseUrl() + "/", clock);
  Status s = m.Check({});
  EXPECT_EQ(s.State, State::kOnline);
  EXPECT_GE(s.LatencyMs, 300);
  EXPECT_EQ(s.Endpoint, fake.baseUrl() + "/");
  ASSERT_EQ(fake.requests().size(), 1u);
  const auto request = fake.requests()[0];
  EXPECT_EQ(request.path, "/health");
  EXPECT_FALSE(request.hasHeader("Authorization"));
  EXPECT_TRUE(request.body.empty());
}

}  // namespace
}  // namespace ledgerfoil::network
