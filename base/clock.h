// Injectable time for everything that reads "now" or waits: the real clock in the till, a manual
// clock in tests whose advance() wakes waiting loops at once (tests never sleep).
//
// A background loop waits on its stop token, its WakeSignal and a deadline in one call:
//
//   while (clock.waitUntil(stop, &wake, clock.now() + interval) != Clock::Wake::kStopped) work();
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
  virtual TimePoint now() const = 0;

  enum class Wake { kStopped, kSignalled, kDeadline };

  // Waits until `deadline`, a notify on `signal` (may be null) or a stop request, whichever comes
  // first. A stop already requested returns kStopped, then a pending notify is consumed and returns
  // kSignalled, then a deadline already passed returns kDeadline, all without blocking.
  virtual Wake waitUntil(std::stop_token stop, WakeSignal* signal, TimePoint deadline) = 0;

  // waitUntil(now() + d); saturates instead of overflowing.
  Wake waitFor(std::stop_token stop, WakeSignal* signal, std::chrono::nanoseconds d);
};

// The real clock (std::chrono::system_clock). Lives for the whole process.
Clock& systemClock();

// A clock for tests: time moves only when the test moves it.
class ManualClock : public Clock {
 public:
  explicit ManualClock(TimePoint start);
  ~ManualClock() override;  // no thread may still be waiting

  TimePoint now() const override;
  Wake waitUntil(std::stop_token stop, WakeSignal* signal, TimePoint deadline) override;

  // Move time (backwards too) and wake every waiter whose deadline has now passed.
  void advance(std::chrono::nanoseconds d);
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
    TimePoint deadline;
  };

  mutable std::mutex mu_;
  std::condition_variable waitersChanged_;  // signalled when parked_ grows
  TimePoint now_;                           // guarded by mu_
  std::vector<Parked> parked_;              // guarded by mu_; woken while mu_ is held
};

}  // namespace ledgerfoil
