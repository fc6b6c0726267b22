/*
 * Implements the network Monitor. Check runs one probe, either the injected function or
 * probeHealth on the health URL, and record folds the outcome into the shared status under the
 * lock, keeping at most three successful latencies. Start alternates Check and wait, choosing the
 * next interval from the latest state. Observe wakes that wait through nudge_, and wait refuses to
 * end earlier than kNudgeSpacing after it began. The change handler is copied under the lock and
 * called only after the lock is released.
 */
#include "pos/network/monitor.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <utility>

#include "base/time.h"
#include "pos/gateway/http.h"

namespace ledgerfoil::network {
namespace {

using namespace std::chrono_literals;

constexpr size_t kSampleCount = 3;
// An average at or above this makes a success "degraded": for samples of 1000, 1300 and 1400 ms
// the average is 1233 ms, so the state is degraded.
constexpr std::chrono::nanoseconds kDegradedAverage = 1200ms;
// Statuses from 502 up mean a proxy answered for a back office it could not reach.
constexpr int kFirstUnreachableStatus = 502;

// kZeroTime, meaning unset, gives empty text.
std::string timeText(TimePoint t) { return isZeroTime(t) ? std::string() : formatRfc3339Seconds(t); }

}  // namespace

std::string_view stateText(State s) {
  switch (s) {
    case State::kChecking:
      return "checking";
    case State::kOnline:
      return "online";
    case State::kDegraded:
      return "degraded";
    case State::kOffline:
      return "offline";
  }
  // Reached only for a value outside the enumerators; it falls back to "checking".
  return "checking";
}

Json Status::toJson() const {
  Json j = Json::object();
  j["state"] = stateText(State);
  j["latency_ms"] = LatencyMs;
  j["failures"] = Failures;
  j["endpoint"] = Endpoint;
  j["checked_at"] = timeText(CheckedAt);
  j["changed_at"] = timeText(ChangedAt);
  j["last_online_at"] = timeText(LastOnlineAt);
  return j;
}

std::string healthUrl(std::string_view baseUrl) {
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
  std::string url(baseUrl);
  url += "/health";
  return url;
}

ProbeResult probeHealth(const std::string& url, std::stop_token stop, std::chrono::milliseconds timeout) {
  // The body is only read so the connection can be reused; the limit keeps an endless answer from
  // holding the loop.
  auto response = gateway::httpGet(url, timeout, std::move(stop), kProbeBodyLimit);
  // Any failure to get an answer becomes the default result: not ok, with zero latency.
  if (!response.ok()) return {};
  // Any answer below 502 counts as reachable, so a 404 or 500 still means the back office was
  // reached.
  return {response->status < kFirstUnreachableStatus, response->elapsed};
}

Monitor::Monitor(std::string baseUrl, Clock& clock, Probe probe)
    : endpoint_(healthUrl(baseUrl)), clock_(clock), probe_(std::move(probe)) {
  // Status shows the base URL as given, while endpoint_ holds the derived health URL.
  status_.Endpoint = std::move(baseUrl);
  status_.ChangedAt = clock_.now();
}

void Monitor::OnChange(ChangeHandler handler) {
  std::unique_lock lock(mu_);
  onChange_ = std::move(handler);
}

void Monitor::SetIntervals(std::chrono::nanoseconds check, std::chrono::nanoseconds retry) {
  std::unique_lock lock(mu_);
  // Smaller values are raised to the defaults, so 10 s for `check` becomes 60 s.
  check_ = std::max<std::chrono::nanoseconds>(check, kDefaultCheckInterval);
  retry_ = std::max<std::chrono::nanoseconds>(retry, kDefaultRetryInterval);
}

network::Status Monitor::Status() const {
  std::shared_lock lock(mu_);
  return status_;
}

network::Status Monitor::Check(std::stop_token stop) {
  // With no injected probe, the real probe asks the health URL.
  ProbeResult r = probe_ ? probe_(stop) : probeHealth(endpoint_, stop);
  // A failure caused by stopping is not recorded, and the current status is returned unchanged.
  if (!r.ok && stop.stop_requested()) return Status();
  return record(r.latency, r.ok);
}

void Monitor::Start(std::stop_token stop) {
  // The first probe runs at once, with no initial wait.
  for (;;) {
    (void)Check(stop);
    if (stop.stop_requested()) return;
    std::chrono::nanoseconds d;
    {
      // The latest state, which a concurrent Check may have moved since this probe.
      std::shared_lock lock(mu_);
      d = status_.State == State::kOnline ? check_ : retry_;
    }
    // wait returns false only when stop was requested, which ends the loop.
    if (!wait(stop, d)) return;
  }
}

void Monitor::Observe(bool reachable) {
  // A success while online changes nothing. A failure, or a success while in any other state,
  // wakes the loop so the state is rechecked sooner.
  if (reachable) {
    std::shared_lock lock(mu_);
    if (status_.State == State::kOnline) return;
  }
  nudge_.notify();
}

network::Status Monitor::record(std::chrono::nanoseconds latency, bool ok) {
  network::Status next;
  ChangeHandler handler;
  {
    std::unique_lock lock(mu_);
    // The work is done on a copy, which also becomes the snapshot passed to the handler.
    next = status_;
    const State previous = next.State;
    const TimePoint now = clock_.now();
    next.CheckedAt = now;
    if (ok) {
      next.Failures = 0;
      samples_.push_back(latency);
      while (samples_.size() > kSampleCount) samples_.pop_front();
      const auto sum = std::accumulate(samples_.begin(), samples_.end(), std::chrono::nanoseconds{0});
      // Example: kept samples of 900, 1200 and 1500 ms average 1200 ms, so LatencyMs is 1200 and
      // the state is degraded.
      const auto average = sum / static_cast<int64_t>(samples_.size());
      next.LatencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(average).count();
      next.LastOnlineAt = now;
      next.State = average >= kDegradedAverage ? State::kDegraded : State::kOnline;
    } else {
      next.Failures++;
      // Clearing the samples makes the next success start a fresh average rather than mix with
      // round trips from before the failure.
      samples_.clear();
      next.LatencyMs = 0;
      const bool wasUnreachable = previous == State::kChecking || previous == State::kOffline;
      // Example: online, then one failure gives Failures = 1 and the state degraded, and a second
      // failure gives offline. From checking or offline, a single failure gives offline.
      next.State = next.Failures >= 2 || wasUnreachable ? State::kOffline : State::kDegraded;
    }
    // ChangedAt moves only when the state changes, not on every probe.
    if (next.State != previous) next.ChangedAt = now;
    status_ = next;
    handler = onChange_;
  }
  // Calling the handler outside the lock lets it call Status() without deadlocking.
  if (handler) handler(next);
  return next;
}

bool Monitor::wait(std::stop_token stop, std::chrono::nanoseconds d) {
  const MonoTime began = clock_.monotonic();
  // Measured on the monotonic clock, so changing the wall clock never shifts the wait.
  const MonoTime earliest = began + kNudgeSpacing;
  MonoTime deadline = began + d;
  for (;;) {
    switch (clock_.waitUntil(stop, &nudge_, deadline)) {
      case Clock::Wake::kStopped:
        return false;
      case Clock::Wake::kDeadline:
        return true;
      case Clock::Wake::kSignalled:
        // A nudge after the spacing ends the wait at once. An earlier nudge pulls the deadline in
        // to `earliest`: a 60 s wait nudged at 3 s ends at 10 s. A deadline already sooner than
        // `earliest` is left as it is.
        if (clock_.monotonic() >= earliest) return true;
        if (earliest < deadline) deadline = earliest;
        break;
    }
  }
}

}  // namespace ledgerfoil::network
