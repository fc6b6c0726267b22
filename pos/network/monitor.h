// The network monitor: decides whether the back office can be reached and how well, by probing its
// health endpoint on a schedule and by hearing how the till's ordinary requests went.
//
// The state machine: "checking" until the first probe; a success gives "online", or "degraded" when
// the average of the last 3 successful round trips is 1.2 s or more; a failure gives "offline"
// before any success, after another failure or while offline, and "degraded" as the first failure
// after being reachable. The loop probes every `check` (60 s) while online and every `retry` (30 s)
// otherwise; a nudge from Observe brings the next probe forward, but never sooner than 10 s after
// the current wait began.
//
// All timing comes from the injected Clock, and the probe is a replaceable function, so the state
// machine and the waits can be driven by a manual clock and scripted outcomes. Waits run on the
// clock's monotonic face and the status's times on its wall face, so setting the computer's clock
// changes the times shown but never when the next probe comes.
//
// Thread safety: every member may be called from any thread at the same time (the loop, bridge
// calls to Check, Observe from every back-office request). The change handler runs after the lock
// is released, so it may call Status(). The Monitor must outlive any running Start() or Check().
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json.h"
#include "base/time.h"
#include "base/wake_signal.h"

namespace ledgerfoil::network {

enum class State { kChecking, kOnline, kDegraded, kOffline };

// "checking", "online", "degraded", "offline".
std::string_view stateText(State s);

// The record given to the till and the front-end. Times are kZeroTime while unset.
struct Status {
  network::State State = network::State::kChecking;
  int64_t LatencyMs = 0;  // whole-ms average of the kept successful round trips; 0 after a failure
  int Failures = 0;       // consecutive failed probes
  std::string Endpoint;   // the base URL as given, not the health URL
  TimePoint CheckedAt = kZeroTime;
  TimePoint ChangedAt = kZeroTime;
  TimePoint LastOnlineAt = kZeroTime;

  // {"state", "latency_ms", "failures", "endpoint", "checked_at", "changed_at", "last_online_at"};
  // times as RFC 3339 whole seconds in UTC, "" when unset.
  Json toJson() const;

  bool operator==(const Status&) const = default;
};

inline constexpr std::chrono::seconds kProbeTimeout{6};
inline constexpr size_t kProbeBodyLimit = 4096;
inline constexpr std::chrono::seconds kDefaultCheckInterval{60};  // also the floor
inline constexpr std::chrono::seconds kDefaultRetryInterval{30};  // also the floor
// A nudge never brings a probe closer than this to the start of the wait it interrupts.
inline constexpr std::chrono::seconds kNudgeSpacing{10};

// One probe's outcome. `latency` matters only when `ok`.
struct ProbeResult {
  bool ok = false;
  std::chrono::nanoseconds latency{0};
};

// Probes the back office once; must return soon after `stop` is requested.
using Probe = std::function<ProbeResult(std::stop_token stop)>;

// The base URL without its trailing "/" characters, followed by "/health".
std::string healthUrl(std::string_view baseUrl);

// The real probe: GET `url` with no extra headers, giving up after `timeout`; at most
// kProbeBodyLimit bytes of the body are read and dropped. Reachable when an answer arrives with a
// status below 502; the latency runs from just before sending to the answer. Blocks; never fails
// other than by returning ok = false.
ProbeResult probeHealth(const std::string& url, std::stop_token stop,
                        std::chrono::milliseconds timeout = kProbeTimeout);

class Monitor {
 public:
  using ChangeHandler = std::function<void(const network::Status&)>;

  // A monitor that has not probed yet: "checking", ChangedAt = clock.now(). `probe` defaults to
  // probeHealth on healthUrl(baseUrl). `clock` must outlive the monitor.
  Monitor(std::string baseUrl, Clock& clock, Probe probe = {});
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Installs the handler called after every recorded probe, replacing any earlier one.
  void OnChange(ChangeHandler handler);
  // Raises values below the floors (60 s and 30 s); applies from the loop's next wait.
  void SetIntervals(std::chrono::nanoseconds check, std::chrono::nanoseconds retry);
  network::Status Status() const;
  // The health URL the real probe asks.
  const std::string& endpoint() const { return endpoint_; }

  // Probes now, records the outcome and returns the new status. A probe that failed because
  // `stop` was requested is not recorded (it says nothing about the network); the current status
  // is returned then. Blocks for up to the probe's time-out.
  network::Status Check(std::stop_token stop);
  // The probe loop; blocks until `stop` is requested.
  void Start(std::stop_token stop);
  // Hears the outcome of a back-office request: reachable is false when no answer arrived, else
  // true when its status was below 502. Anything but a success while online nudges the loop.
  // Never blocks.
  void Observe(bool reachable);

 private:
  network::Status record(std::chrono::nanoseconds latency, bool ok);
  // False when the loop should stop.
  bool wait(std::stop_token stop, std::chrono::nanoseconds d);

  const std::string endpoint_;
  Clock& clock_;
  const Probe probe_;
  WakeSignal nudge_;

  mutable std::shared_mutex mu_;
  network::Status status_;                          // guarded by mu_
  std::deque<std::chrono::nanoseconds> samples_;    // guarded by mu_; oldest first, at most 3
  ChangeHandler onChange_;                          // guarded by mu_
  std::chrono::nanoseconds check_ = kDefaultCheckInterval;  // guarded by mu_
  std::chrono::nanoseconds retry_ = kDefaultRetryInterval;  // guarded by mu_
};

}  // namespace ledgerfoil::network
