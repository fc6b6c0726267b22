#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "pos/network/monitor.h"
#include "pos/network/monitor_testing.h"

namespace ledgerfoil::network {
namespace {

using namespace std::chrono_literals;
using testing::kStart;

// The status the handler last received on this thread: a Check's handler call runs on its caller.
thread_local std::optional<Status> handledHere;

// What every recorded status must satisfy, whatever order the probes landed in.
void expectConsistent(const Status& s) {
  if (s.State == State::kChecking) {
    EXPECT_EQ(s.Failures, 0);
    EXPECT_TRUE(isZeroTime(s.CheckedAt));
  } else if (s.Failures > 0) {
    EXPECT_EQ(s.LatencyMs, 0);
    EXPECT_TRUE(s.State == State::kDegraded || s.State == State::kOffline) << stateText(s.State);
    if (s.Failures >= 2) {
      EXPECT_EQ(s.State, State::kOffline);
    }
  } else {
    EXPECT_EQ(s.LastOnlineAt, s.CheckedAt);
    EXPECT_EQ(s.State, s.LatencyMs >= 1200 ? State::kDegraded : State::kOnline);
  }
}

TEST(MonitorConcurrency, LoopChecksAndObservesRunTogether) {
  ManualClock clock(kStart);
  std::atomic<int> probes{0};
  // Mostly fast successes, a slow one now and then, and failures in runs of two.
  Probe probe = [&](std::stop_token) -> ProbeResult {
    int n = probes.fetch_add(1);
    if (n % 7 == 5 || n % 7 == 6) return {false, 0ns};
    return {true, n % 5 == 0 ? 2500ms : 80ms};
  };
  Monitor monitor("http://127.0.0.1:1", clock, probe);
  std::atomic<int> handled{0};
  monitor.OnChange([&](const Status& s) {
    handledHere = s;
    handled.fetch_add(1);
    expectConsistent(s);
    (void)monitor.Status();
  });

  std::atomic<bool> checkersDone{false};
  {
    std::jthread loop([&](std::stop_token stop) { monitor.Start(stop); });
    std::vector<std::jthread> others;
    others.emplace_back([&](std::stop_token stop) {
      while (!stop.stop_requested() && !checkersDone) {
        clock.advance(3s);
        std::this_thread::yield();
      }
    });
    for (int t = 0; t < 2; ++t) {
      others.emplace_back([&, t](std::stop_token stop) {
        for (int i = 0; i < 300 && !stop.stop_requested(); ++i) {
          monitor.Observe((i + t) % 2 == 0);
          expectConsistent(monitor.Status());
          if (i % 50 == 0) monitor.SetIntervals(60s + std::chrono::seconds(i), 30s);
        }
      });
    }
    std::vector<std::jthread> checkers;
    for (int t = 0; t < 2; ++t) {
      checkers.emplace_back([&] {
        for (int i = 0; i < 200; ++i) {
          Status s = monitor.Check({});
          ASSERT_TRUE(handledHere.has_value());
          EXPECT_EQ(*handledHere, s);
        }
      });
    }
    for (auto& c : checkers) c.join();
    checkersDone = true;
  }  // the loop and the helpers stop and join here

  EXPECT_GE(handled.load(), 400);
  // Every probe was recorded and reported, but for a loop probe that failed as the stop came.
  EXPECT_LE(handled.load(), probes.load());
  EXPECT_GE(handled.load(), probes.load() - 1);
}

TEST(MonitorConcurrency, SimultaneousProbesAreRecordedOneAfterAnother) {
  ManualClock clock(kStart);
  Monitor monitor("http://127.0.0.1:1", clock, [](std::stop_token) { return ProbeResult{}; });
  std::mutex mu;
  std::multiset<int> failureCounts;  // guarded by mu
  monitor.OnChange([&](const Status& s) {
    std::lock_guard lock(mu);
    failureCounts.insert(s.Failures);
  });

  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < kEach; ++i) (void)monitor.Check({});
      });
  }
  // No update was lost, and each handler call saw the count its own probe produced.
  EXPECT_EQ(monitor.Status().Failures, kThreads * kEach);
  std::multiset<int> want;
  for (int i = 1; i <= kThreads * kEach; ++i) want.insert(i);
  EXPECT_EQ(failureCounts, want);
}

}  // namespace
}  // namespace ledgerfoil::network
