// A wake-up of capacity one for background loops.
//
// `notify()` never waits for the receiver; any number of notifies before the receiver looks give
// one wake-up. A loop waits for it together with its stop token and a deadline through
// `Clock::waitUntil` (base/clock.h), which parks the thread on a `WakeWaiter` that the signal, the
// stop request and a manual clock all know how to wake.
//
// Thread safety: all members of both classes may be called from any thread.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/time.h"

namespace ledgerfoil {

// One parked thread inside a clock's wait. Whoever may end the wait calls `wake()`; a wake that
// arrives before the thread parks is kept, so none is lost.
class WakeWaiter {
 public:
  void wake();
  // Blocks until woken; clears the wake.
  void wait();
  // Blocks until woken (true, wake cleared) or until `realDeadline` on the steady clock (false).
  bool waitUntil(MonoTime realDeadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;  // guarded by mu_
};

class WakeSignal {
 public:
  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Marks a wake-up pending and wakes any attached waiter. Never blocks beyond a short lock.
  void notify();
  // Takes the pending wake-up without waiting: true when there was one.
  bool consume();

  // For Clock implementations: while attached, every notify() also wakes `w`. Detach before `w`
  // is destroyed; after detach() returns, no notify() touches `w` any more.
  void attach(WakeWaiter* w);
  void detach(WakeWaiter* w);

 private:
  std::mutex mu_;
  bool pending_ = false;               // guarded by mu_
  std::vector<WakeWaiter*> waiters_;   // guarded by mu_; woken while mu_ is held
};

}  // namespace ledgerfoil
