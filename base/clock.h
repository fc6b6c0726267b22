// Injectable time for everything that reads "now" or waits: the real clock in the till, a manual
// clock in tests whose advance() wakes waiting loops at once (tests never sleep).
//
// A clock has two faces. now() is the wall clock, for timestamps that are shown or stored; a person
// or the network may set it back or forward at any moment. monotonic() only ever moves forward at
// the pace of real time, and every wait, deadline and interval is measured on it, so setting the
// computer's clock never stalls or hurries a loop.
//
// A background loop waits on its stop token, its WakeSignal and a deadline in one call:
//
//   while (clock.waitFor(stop, &wake, interval) != Clock::Wake::kStopped) work();
//
// Thread safety: every member of every clock may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/time.h"
#include "base/wake_signal.h"

namespace ledgerfoil {

class Clock {
 public:
  virtual ~Clock();
  // The wall clock: for timestamps only.
  virtual TimePoint now() const = 0;
  // The steady clock: for waits and intervals.
  virtual MonoTime monotonic() const = 0;

  enum class Wake { kStopped, kSignalled, kDeadline };

  // Waits until `deadline` on the monotonic clock, a notify on `signal` (may be null) or a stop
  // request, whichever comes first. A stop already requested returns kStopped, then a pending
  // notify is consumed and returns kSignalled, then a deadline already passed returns kDeadline,
  // all without blocking.
  virtual Wake waitUntil(std::stop_token stop, WakeSignal* signal, MonoTime deadline) = 0;

  // waitUntil(monotonic() + d); saturates instead of overflowing.
  Wake waitFor(std::stop_token stop, WakeSignal* signal, std::chrono::nanoseconds d);
};

// The real clock: std::chrono::system_clock for now(), steady_clock for monotonic() and waits.
// Lives for the whole process.
Clock& systemClock();

// A clock for tests: time moves only when the test moves it.
class ManualClock : public Clock {
 public:
  // `wall` is now(); monotonic() starts at `monotonic`.
  explicit ManualClock(TimePoint wall, MonoTime monotonic = MonoTime{});
  ~ManualClock() override;  // no thread may still be waiting

  TimePoint now() const override;
  MonoTime monotonic() const override;
  Wake waitUntil(std::stop_token stop, WakeSignal* signal, MonoTime deadline) override;

  // Lets `d` (not negative) of time pass: both faces move, and every waiter whose deadline has
  // now passed wakes.
  void advance(std::chrono::nanoseconds d);
  // Sets the wall clock, as a person setting the computer's clock would (backwards too). The
  // monotonic clock stays, so no waiter wakes.
  void set(TimePoint t);

  // Threads inside waitUntil right now. A counted thread is registered for wake-ups, so a test may
  // advance as soon as the count is reached.
  size_t waiters() const;
  // Blocks until at least `n` threads are inside waitUntil, or `realTimeout` of real time passes
  // (returns false then).
  bool waitForWaiters(size_t n, std::chrono::milliseconds realTimeout);

 private:
  struct Parked {
    WakeWaiter* waiter;
    MonoTime deadline;
  };

  mutable std::mutex mu_;
  std::condition_variable waitersChanged_;  // signalled when parked_ grows
  TimePoint now_;                           // guarded by mu_
  MonoTime monotonic_;                      // guarded by mu_
  std::vector<Parked> parked_;              // guarded by mu_; woken while mu_ is held
};

}  // namespace ledgerfoil
