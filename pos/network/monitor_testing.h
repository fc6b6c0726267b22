// Test helpers for the monitor: a manual clock that records every wait a loop starts, and a
// scripted probe that records when it ran.
//
// Thread safety: both may be driven from the monitor's threads and inspected from the test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <ostream>
#include <stop_token>
#include <vector>

#include "base/clock.h"
#include "pos/network/monitor.h"

namespace ledgerfoil::network {

inline void PrintTo(const Status& s, std::ostream* os) { *os << dumpJson(s.toJson()); }
inline void PrintTo(State s, std::ostream* os) { *os << stateText(s); }

}  // namespace ledgerfoil::network

namespace ledgerfoil::network::testing {

using namespace std::chrono_literals;

inline constexpr std::chrono::seconds kRealTimeout{10};

// 2024-05-01T09:30:15.750Z on the wall clock: a fraction, so whole-second formatting shows.
inline const TimePoint kStart = TimePoint{} + 1'714'555'815s + 750ms;

// A moment on the loop's (monotonic) clock, and the wall time the status shows for it while
// nobody sets the wall clock.
inline MonoTime at(std::chrono::nanoseconds sinceStart) { return MonoTime{} + sinceStart; }
inline TimePoint wallAt(std::chrono::nanoseconds sinceStart) { return kStart + sinceStart; }

inline ProbeResult up(std::chrono::milliseconds latency = 100ms) { return {true, latency}; }
inline ProbeResult down() { return {false, 0ns}; }

// A ManualClock that remembers the deadline of every waitUntil call, in order.
class RecordingClock final : public Clock {
 public:
  RecordingClock() : manual_(kStart, at(0s)) {}

  TimePoint now() const override { return manual_.now(); }
  MonoTime monotonic() const override { return manual_.monotonic(); }
  Wake waitUntil(std::stop_token stop, WakeSignal* signal, MonoTime deadline) override {
    {
      std::lock_guard lock(mu_);
      deadlines_.push_back(deadline);
    }
    changed_.notify_all();
    return manual_.waitUntil(std::move(stop), signal, deadline);
  }

  void advance(std::chrono::nanoseconds d) { manual_.advance(d); }
  void advanceTo(MonoTime t) { manual_.advance(t - manual_.monotonic()); }
  // Sets the wall clock only, as a person setting the computer's clock would.
  void setWall(TimePoint t) { manual_.set(t); }

  // Blocks until `n` waits have begun; returns every deadline so far.
  std::vector<MonoTime> awaitWaits(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(changed_.wait_for(lock, kRealTimeout, [&] { return deadlines_.size() >= n; }))
        << "waited for wait " << n;
    return deadlines_;
  }
  // Blocks until a thread is parked. Only meaningful when no earlier wait may still be unwinding.
  std::vector<MonoTime> awaitParked() {
    EXPECT_TRUE(manual_.waitForWaiters(1, kRealTimeout));
    std::lock_guard lock(mu_);
    return deadlines_;
  }

 private:
  ManualClock manual_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<MonoTime> deadlines_;  // guarded by mu_
};

// Answers probes from a script (then `fallback` for ever) and notes the monotonic time of each.
class ScriptedProbe {
 public:
  explicit ScriptedProbe(Clock& clock) : clock_(clock) {}

  void script(std::vector<ProbeResult> outcomes) {
    std::lock_guard lock(mu_);
    script_.insert(script_.end(), outcomes.begin(), outcomes.end());
  }
  void setFallback(ProbeResult r) {
    std::lock_guard lock(mu_);
    fallback_ = r;
  }
  // While held, probes block until released or stopped (a stopped probe fails).
  void hold(bool on) {
    {
      std::lock_guard lock(mu_);
      held_ = on;
    }
    changed_.notify_all();
  }

  Probe fn() {
    return [this](std::stop_token stop) { return run(stop); };
  }

  // Blocks until `n` probes have started; returns their monotonic times.
  std::vector<MonoTime> awaitProbes(size_t n) {
    std::unique_lock lock(mu_);
    EXPECT_TRUE(changed_.wait_for(lock, kRealTimeout, [&] { return times_.size() >= n; }))
        << "waited for probe " << n;
    return times_;
  }
  std::vector<MonoTime> times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  ProbeResult run(std::stop_token stop) {
    // Registered before taking mu_: a stop already requested runs the callback right here.
    std::stop_callback wakeOnStop(stop, [this] {
      std::lock_guard l(mu_);
      changed_.notify_all();
    });
    std::unique_lock lock(mu_);
    times_.push_back(clock_.monotonic());
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_ || stop.stop_requested(); });
    if (held_) return down();
    if (script_.empty()) return fallback_;
    ProbeResult r = script_.front();
    script_.pop_front();
    return r;
  }

  Clock& clock_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::deque<ProbeResult> script_;  // guarded by mu_
  ProbeResult fallback_ = up();     // guarded by mu_
  bool held_ = false;               // guarded by mu_
  std::vector<MonoTime> times_;     // guarded by mu_
};

}  // namespace ledgerfoil::network::testing
