/*
 * Tests the clocks in cases that need no second thread. They cover WakeSignal's collapsing of
 * notifies, the priority order of waits that are already settled on both clock kinds, and
 * waitFor's saturation at the ends of MonoTime. They also cover ManualClock's two faces under
 * advance() and set(), and SystemClock's reads plus one short real wait.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

namespace ledgerfoil {
namespace {

using namespace std::chrono_literals;
using Wake = Clock::Wake;

const TimePoint kStart = TimePoint{} + 1'714'555'815s;  // 2024-05-01T09:30:15Z

// Several notifies before one consume() give a single true. The next consume() is false until
// another notify arrives.
TEST(WakeSignal, ManyNotifiesGiveOneWakeUp) {
  WakeSignal s;
  EXPECT_FALSE(s.consume());
  s.notify();
  s.notify();
  s.notify();
  EXPECT_TRUE(s.consume());
  EXPECT_FALSE(s.consume());
  s.notify();
  EXPECT_TRUE(s.consume());
}

// Every case returns without blocking: a wrong answer or a hang both show the fault.
TEST(ClockWait, SettledWaitsReturnAtOnceInPriorityOrder) {
  struct Case {
    const char* label;
    bool stopped;
    bool notified;
    std::chrono::nanoseconds deadlineFromNow;
    Wake want;
    bool notifyLeft;  // whether the wake-up is still pending afterwards
  };
  // Each row sets the stop, the pending notify and the deadline before the call, so every wait
  // settles on entry. The first row shows that a stop leaves the notify unconsumed, because
  // settled() returns before consume() runs.
  const Case cases[] = {
      {"stop beats everything", true, true, -1s, Wake::kStopped, true},
      {"stop with a future deadline", true, false, 1h, Wake::kStopped, false},
      {"notify beats a passed deadline", false, true, -1s, Wake::kSignalled, false},
      {"notify with a future deadline", false, true, 1h, Wake::kSignalled, false},
      {"deadline now", false, false, 0s, Wake::kDeadline, false},
      {"deadline passed", false, false, -1s, Wake::kDeadline, false},
  };
  // Null selects the manual clock, which is built fresh on each pass of this loop; the real clock
  // is shared.
  for (Clock* clock : {static_cast<Clock*>(nullptr), &systemClock()}) {
    ManualClock manual(kStart);
    Clock& c = clock ? *clock : manual;
    for (const auto& tc : cases) {
      SCOPED_TRACE(std::string(clock ? "system: " : "manual: ") + tc.label);
      // A fresh stop source and signal for each row keep one row's state out of the next.
      std::stop_source stop;
      if (tc.stopped) stop.request_stop();
      WakeSignal signal;
      if (tc.notified) signal.notify();
      // For the real clock a "now" deadline is already past by the time it is checked.
      EXPECT_EQ(c.waitUntil(stop.get_token(), &signal, c.monotonic() + tc.deadlineFromNow), tc.want);
      // This checks whether the wait consumed the notify: the notify is left only where a stop won
      // before consume() ran.
      EXPECT_EQ(signal.consume(), tc.notifyLeft);
    }
  }
}

TEST(ClockWait, WorksWithoutASignal) {
  ManualClock clock(kStart);
  std::stop_source stop;
  // With a null signal, only a stop or the deadline can end the wait. A deadline equal to
  // monotonic() counts as passed because the check uses >=.
  EXPECT_EQ(clock.waitUntil(stop.get_token(), nullptr, clock.monotonic()), Wake::kDeadline);
  stop.request_stop();
  EXPECT_EQ(clock.waitUntil(stop.get_token(), nullptr, clock.monotonic() + 1h), Wake::kStopped);
}

TEST(ClockWait, WaitForSaturatesInsteadOfOverflowing) {
  std::stop_source stop;
  stop.request_stop();
  // Starting 1 s below MonoTime::max, adding nanoseconds::max would overflow, so waitFor clamps
  // the deadline to max. The stop is requested first so the call returns instead of blocking on a
  // deadline that never comes.
  ManualClock late(kStart, MonoTime::max() - 1s);
  EXPECT_EQ(late.waitFor(stop.get_token(), nullptr, std::chrono::nanoseconds::max()), Wake::kStopped);
  ManualClock early(kStart, MonoTime::min() + 1s);
  // nanoseconds::min from 1 s above MonoTime::min clamps to MonoTime::min, a deadline already
  // past. A plain negative duration is past as well.
  EXPECT_EQ(early.waitFor(std::stop_token(), nullptr, std::chrono::nanoseconds::min()), Wake::kDeadline);
  EXPECT_EQ(early.waitFor(std::stop_token(), nullptr, -1s), Wake::kDeadline);
}

TEST(ManualClock, AdvanceMovesBothFacesAndSettingTheWallClockOnlyTheWall) {
  const MonoTime mono = MonoTime{} + 5h;
  ManualClock clock(kStart, mono);
  EXPECT_EQ(clock.now(), kStart);
  EXPECT_EQ(clock.monotonic(), mono);
  clock.advance(90s);
  EXPECT_EQ(clock.now(), kStart + 90s);
  EXPECT_EQ(clock.monotonic(), mono + 90s);
  clock.set(kStart - 1h);
  EXPECT_EQ(clock.now(), kStart - 1h);
  EXPECT_EQ(clock.monotonic(), mono + 90s);
  clock.set(kStart + 1h);
  EXPECT_EQ(clock.monotonic(), mono + 90s);
  clock.advance(30s);
  EXPECT_EQ(clock.now(), kStart + 1h + 30s);
  // mono + 90 s + 30 s = mono + 2 min; the two set() calls in between left it untouched.
  EXPECT_EQ(clock.monotonic(), mono + 2min);
  EXPECT_EQ(clock.waiters(), 0u);
  // With nothing parked, waiting for one waiter times out after 1 ms, while waiting for zero
  // succeeds at once.
  EXPECT_FALSE(clock.waitForWaiters(1, 1ms));
  EXPECT_TRUE(clock.waitForWaiters(0, 0ms));
}

TEST(SystemClock, ReadsTheRealTimeAndTheSteadyClock) {
  auto before = std::chrono::system_clock::now();
  TimePoint now = systemClock().now();
  auto after = std::chrono::system_clock::now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);

  auto steadyBefore = std::chrono::steady_clock::now();
  MonoTime mono = systemClock().monotonic();
  auto steadyAfter = std::chrono::steady_clock::now();
  EXPECT_LE(steadyBefore, mono);
  EXPECT_LE(mono, steadyAfter);
  // Both calls return one shared instance.
  EXPECT_EQ(&systemClock(), &systemClock());
}

TEST(SystemClock, WaitsUntilTheDeadlineOnTheSteadyClock) {
  MonoTime deadline = systemClock().monotonic() + 20ms;
  EXPECT_EQ(systemClock().waitUntil(std::stop_token(), nullptr, deadline), Wake::kDeadline);
  // kDeadline alone could also come from the first check. This line confirms the real steady clock
  // had reached the deadline before the call returned.
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

}  // namespace
}  // namespace ledgerfoil
