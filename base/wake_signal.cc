/*
 * A WakeSignal keeps one pending flag, which notify sets and consume takes, and it passes each
 * notify to every attached WakeWaiter. Each waiter keeps its own woken flag under its own mutex. A
 * wake that comes before wait() or waitUntil() is therefore kept, and a successful wait clears it,
 * so one wake ends only one wait.
 */
#include "base/wake_signal.h"

#include <algorithm>

namespace ledgerfoil {

void WakeWaiter::wake() {
  {
    std::lock_guard lock(mu_);
    woken_ = true;
  }
  cv_.notify_one();
}

void WakeWaiter::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return woken_; });
  woken_ = false;
}

bool WakeWaiter::waitUntil(MonoTime realDeadline) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, realDeadline, [&] { return woken_; })) return false;
  woken_ = false;
  return true;
}

void WakeSignal::notify() {
  std::lock_guard lock(mu_);
  pending_ = true;
  // Woken under mu_ so that detach() cannot return while a waiter is being touched.
  for (WakeWaiter* w : waiters_) w->wake();
}

bool WakeSignal::consume() {
  std::lock_guard lock(mu_);
  return std::exchange(pending_, false);
}

void WakeSignal::attach(WakeWaiter* w) {
  std::lock_guard lock(mu_);
  waiters_.push_back(w);
}

void WakeSignal::detach(WakeWaiter* w) {
  std::lock_guard lock(mu_);
  std::erase(waiters_, w);
}

}  // namespace ledgerfoil
