/*
 * Implements the real clock and the manual clock over one shared way of waiting. A wait returns at
 * once if it is already settled; otherwise it registers a WakeWaiter with the signal and the stop
 * token through WaitScope, checks again and blocks. SystemClock blocks on the waiter until a
 * deadline measured on steady_clock. ManualClock blocks with no real deadline: it puts the waiter
 * and its deadline in a list guarded by mu_, and advance() scans that list to wake the waiters
 * that are due. waitFor turns a duration into a monotonic deadline and calls the subclass's
 * waitUntil.
 */
#include "base/clock.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <optional>

namespace ledgerfoil {
namespace {

// Registers one wait with everything that may end it, and unregisters in reverse on exit: the stop
// callback first (its destructor waits for a running callback), then the signal.
class WaitScope {
 public:
  WaitScope(const std::stop_token& stop, WakeSignal* signal, WakeWaiter& waiter)
      : signal_(signal), waiter_(waiter) {
    if (signal_) signal_->attach(&waiter_);
    // A stop_callback built on a token that is already stopped runs WakeOnStop at once, so the
    // waiter is woken before it blocks, and the settled() recheck then reports kStopped.
    onStop_.emplace(stop, WakeOnStop{&waiter_});
  }
  ~WaitScope() {
    // The stop callback is reset before the signal is detached. After the reset no other thread
    // can reach wake() through the callback, and the caller's waiter is destroyed right after this
    // scope ends.
    onStop_.reset();
    if (signal_) signal_->detach(&waiter_);
  }
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  struct WakeOnStop {
    WakeWaiter* waiter;
    void operator()() const { waiter->wake(); }
  };

  WakeSignal* signal_;
  WakeWaiter& waiter_;
  // It is optional so the destructor can end the callback at a chosen point, before the signal is
  // detached.
  std::optional<std::stop_callback<WakeOnStop>> onStop_;
};

// The order every wait decides in: stop, then a notify, then the deadline.
std::optional<Clock::Wake> settled(const std::stop_token& stop, WakeSignal* signal, MonoTime now,
                                   MonoTime deadline) {
  if (stop.stop_requested()) return Clock::Wake::kStopped;
  // consume() clears the pending notify, so it is reported once. When a stop wins, the notify
  // stays pending for a later wait.
  if (signal && signal->consume()) return Clock::Wake::kSignalled;
  if (now >= deadline) return Clock::Wake::kDeadline;
  return std::nullopt;
}

class SystemClock final : public Clock {
 public:
  TimePoint now() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  }

  MonoTime monotonic() const override {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now());
  }

  Wake waitUntil(std::stop_token stop, WakeSignal* signal, MonoTime deadline) override {
    // This fast path returns a settled wait without registering anything.
    if (auto w = settled(stop, signal, monotonic(), deadline)) return *w;
    WakeWaiter waiter;
    WaitScope scope(stop, signal, waiter);
    for (;;) {
      // Checked after registering, so a notify or stop that slipped in before is not missed.
      if (auto w = settled(stop, signal, monotonic(), deadline)) return *w;
      // Whatever ends the block, the next settled() check decides what it meant. A return with
      // nothing settled just blocks again.
      waiter.waitUntil(deadline);
    }
  }
};

}  // namespace

Clock::~Clock() = default;

Clock::Wake Clock::waitFor(std::stop_token stop, WakeSignal* signal, std::chrono::nanoseconds d) {
  MonoTime start = monotonic();
  MonoTime deadline;
  // The deadline is clamped instead of added when start + d would leave the range. For example, a
  // start of max − 1 s with d = nanoseconds::max() gives max, not a wrapped value.
  if (d.count() > 0 && start > MonoTime::max() - d)
    deadline = MonoTime::max();
  else if (d.count() < 0 && start < MonoTime::min() - d)
    deadline = MonoTime::min();
  else
    deadline = start + d;
  return waitUntil(std::move(stop), signal, deadline);
}

Clock& systemClock() {
  // This function-local static is initialised once, even when the first calls come from several
  // threads, and every call returns the same object.
  static SystemClock clock;
  return clock;
}

ManualClock::ManualClock(TimePoint wall, MonoTime monotonic) : now_(wall), monotonic_(monotonic) {}

ManualClock::~ManualClock() {
  std::lock_guard lock(mu_);
  assert(parked_.empty() && "ManualClock destroyed while a thread waits on it");
}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mu_);
  return now_;
}

MonoTime ManualClock::monotonic() const {
  std::lock_guard lock(mu_);
  return monotonic_;
}

Clock::Wake ManualClock::waitUntil(std::stop_token stop, WakeSignal* signal, MonoTime deadline) {
  if (auto w = settled(stop, signal, monotonic(), deadline)) return *w;
  WakeWaiter waiter;
  WaitScope scope(stop, signal, waiter);
  {
    std::lock_guard lock(mu_);
    // The waiter is parked only after WaitScope has registered it, so advance() can wake it. The
    // entry points at a stack waiter and is erased before this function returns.
    parked_.push_back({&waiter, deadline});
  }
  // The notify happens after mu_ is released; it lets waitForWaiters see the new count.
  waitersChanged_.notify_all();
  std::optional<Wake> result;
  for (;;) {
    // The time is read after registering, so an advance that races with the check still wakes us.
    if ((result = settled(stop, signal, monotonic(), deadline))) break;
    // This wait has no real deadline: only advance(), a notify or a stop can end it.
    waiter.wait();
  }
  {
    std::lock_guard lock(mu_);
    // Entries are matched by waiter address because several may share a deadline. The erase must
    // happen before the waiter goes out of scope, since advance() dereferences the stored pointer.
    std::erase_if(parked_, [&](const Parked& p) { return p.waiter == &waiter; });
  }
  return *result;
}

void ManualClock::advance(std::chrono::nanoseconds d) {
  assert(d.count() >= 0 && "the monotonic clock never moves back; set() the wall clock instead");
  std::lock_guard lock(mu_);
  now_ += d;
  monotonic_ += d;
  // Waiters are woken while mu_ is held, so no entry can be erased and destroyed between the check
  // and wake(). Entries stay in the list; each woken thread removes its own.
  for (const Parked& p : parked_)
    if (p.deadline <= monotonic_) p.waiter->wake();
}

void ManualClock::set(TimePoint t) {
  std::lock_guard lock(mu_);
  now_ = t;
}

size_t ManualClock::waiters() const {
  std::lock_guard lock(mu_);
  return parked_.size();
}

bool ManualClock::waitForWaiters(size_t n, std::chrono::milliseconds realTimeout) {
  std::unique_lock lock(mu_);
  // The predicate is checked before any waiting, so n = 0 returns true at once, even with a zero
  // timeout.
  return waitersChanged_.wait_for(lock, realTimeout, [&] { return parked_.size() >= n; });
}

}  // namespace ledgerfoil
