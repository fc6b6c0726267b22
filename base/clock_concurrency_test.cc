#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace ledgerfoil {
namespace {

using namespace std::chrono_literals;
using Wake = Clock::Wake;

const TimePoint kStart = TimePoint{} + 1'714'555'815s;
// Only a guard against a hung test; every wake-up here is expected promptly.
constexpr auto kGuard = 10s;

// A background loop like the till's: waits on stop, its signal and an interval, and records why
// each wait ended.
class RecordingLoop {
 public:
  RecordingLoop(Clock& clock, WakeSignal* signal, std::chrono::nanoseconds interval)
      : thread_([this, &clock, signal, interval](std::stop_token stop) {
          for (;;) {
            Wake w = clock.waitFor(stop, signal, interval);
            {
              std::lock_guard lock(mu_);
              results_.push_back(w);
            }
            cv_.notify_all();
            if (w == Wake::kStopped) return;
          }
        }) {}

  // The reason the next wait ended, or nullopt when none ended within the guard time.
  std::optional<Wake> next() {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, kGuard, [&] { return !results_.empty(); })) return std::nullopt;
    Wake w = results_.front();
    results_.pop_front();
    return w;
  }

  void stop() { thread_.request_stop(); }
  void join() { thread_.join(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Wake> results_;  // guarded by mu_
  std::jthread thread_;       // last: started after the members it uses exist
};

TEST(ManualClockLoops, AdvanceWakesALoopAtItsDeadlineAndNotBefore) {
  ManualClock clock(kStart);
  WakeSignal signal;
  RecordingLoop loop(clock, &signal, 60s);
  ASSERT_TRUE(clock.waitForWaiters(1, kGuard));

  clock.advance(59s);
  // Had 59 s ended the wait, its kDeadline would come before this notify's kSignalled.
  signal.notify();
  EXPECT_EQ(loop.next(), Wake::kSignalled);

  ASSERT_TRUE(clock.waitForWaiters(1, kGuard));  // parked again until 59 s + 60 s
  clock.advance(60s);
  EXPECT_EQ(loop.next(), Wake::kDeadline);

  ASSERT_TRUE(clock.waitForWaiters(1, kGuard));
  clock.advance(1h);
  EXPECT_EQ(loop.next(), Wake::kDeadline);

  loop.stop();
  EXPECT_EQ(loop.next(), Wake::kStopped);
  loop.join();
  EXPECT_EQ(clock.waiters(), 0u);
}

// A person setting the computer's clock moves neither deadline: the wait ends after its interval
// of elapsed time, whichever way the wall clock went meanwhile.
TEST(ManualClockLoops, SettingTheWallClockNeitherEndsNorStretchesAWait) {
  ManualClock clock(kStart);
  WakeSignal signal;
  RecordingLoop loop(clock, &signal, 60s);
  ASSERT_TRUE(clock.waitForWaiters(1, kGuard));

  clock.set(kStart + 1h);  // forward past the deadline
  clock.advance(59s);
  signal.notify();  // had the jump ended the wait, its kDeadline would come first
  EXPECT_EQ(loop.next(), Wake::kSignalled);

  ASSERT_TRUE(clock.waitForWaiters(1, kGuard));  // 60 s from here
  clock.set(kStart - 1h);  // back, far behind where the wait began
  clock.advance(60s);
  EXPECT_EQ(loop.next(), Wake::kDeadline);

  loop.stop();
  EXPECT_EQ(loop.next(), Wake::kStopped);
}

TEST(ManualClockLoops, AdvanceWakesOnlyTheWaitersWhoseDeadlinePassed) {
  ManualClock clock(kStart);
  WakeSignal shortSignal, longSignal;
  RecordingLoop shortLoop(clock, &shortSignal, 10s);
  RecordingLoop longLoop(clock, &longSignal, 60s);
  ASSERT_TRUE(clock.waitForWaiters(2, kGuard));

  for (int i = 0; i < 5; ++i) {
    clock.advance(10s);
    EXPECT_EQ(shortLoop.next(), Wake::kDeadline);
    ASSERT_TRUE(clock.waitForWaiters(2, kGuard));
  }
  longSignal.notify();
  EXPECT_EQ(longLoop.next(), Wake::kSignalled) << "the 60 s loop woke before its deadline";

  shortLoop.stop();
  longLoop.stop();
  EXPECT_EQ(shortLoop.next(), Wake::kStopped);
  EXPECT_EQ(longLoop.next(), Wake::kStopped);
}

TEST(ManualClockLoops, ManyLoopsFollowManyAdvances) {
  ManualClock clock(kStart);
  std::vector<std::unique_ptr<RecordingLoop>> loops;
  for (int i = 0; i < 4; ++i) loops.push_back(std::make_unique<RecordingLoop>(clock, nullptr, 1s));
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(clock.waitForWaiters(loops.size(), kGuard));
    clock.advance(1s);
    for (auto& l : loops) ASSERT_EQ(l->next(), Wake::kDeadline) << "round " << round;
  }
  for (auto& l : loops) l->stop();
  for (auto& l : loops) EXPECT_EQ(l->next(), Wake::kStopped);
}

// Each clock kind ends a long wait on stop and on notify.
class AnyClockLoops : public ::testing::TestWithParam<bool> {
 protected:
  Clock& clock() { return GetParam() ? systemClock() : manual_; }
  void parked() {
    if (!GetParam()) {
      ASSERT_TRUE(manual_.waitForWaiters(1, kGuard));
    }
  }

 private:
  ManualClock manual_{kStart};
};

TEST_P(AnyClockLoops, StopInterruptsAWait) {
  WakeSignal signal;
  RecordingLoop loop(clock(), &signal, 1h);
  parked();
  loop.stop();
  EXPECT_EQ(loop.next(), Wake::kStopped);
  loop.join();
}

TEST_P(AnyClockLoops, EveryNotifyWakesTheLoopWhetherItCameBeforeOrDuringTheWait) {
  WakeSignal signal;
  RecordingLoop loop(clock(), &signal, 1h);
  for (int i = 0; i < 200; ++i) {
    signal.notify();
    ASSERT_EQ(loop.next(), Wake::kSignalled) << "round " << i;
  }
  loop.stop();
  EXPECT_EQ(loop.next(), Wake::kStopped);
}

TEST_P(AnyClockLoops, BurstsFromManySendersCollapse) {
  WakeSignal signal;
  RecordingLoop loop(clock(), &signal, 1h);
  constexpr int kSenders = 4, kEach = 500;
  {
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) signal.notify();
      });
    }
  }
  ASSERT_EQ(loop.next(), Wake::kSignalled);
  loop.stop();
  int wakes = 1;
  for (;;) {
    auto w = loop.next();
    ASSERT_TRUE(w.has_value());
    if (*w == Wake::kStopped) break;
    EXPECT_EQ(*w, Wake::kSignalled);
    ++wakes;
  }
  EXPECT_LE(wakes, kSenders * kEach);
}

INSTANTIATE_TEST_SUITE_P(Clocks, AnyClockLoops, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "System" : "Manual"; });

}  // namespace
}  // namespace ledgerfoil
