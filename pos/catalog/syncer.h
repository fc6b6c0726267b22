// The catalogue syncer: keeps the local copy of a register's catalogue (store.h, "catalogue"
// section) and its offline pricing rules fresh. In the background it refreshes the active
// register when due; by hand it downloads in full at once. A download goes page by page, as a full
// copy or as the changes since the last cursor, and is applied in one transaction, so a failure
// leaves the previous catalogue untouched. Back offices without the offline catalogue get the
// older download (categories plus the paged product search).
//
// Thread safety: every member may be called from any thread. `mu_` guards the active register,
// the running syncs, the callback and the refresh settings; it is never held across a request, a
// store write or the callback. Only one sync per register runs at a time: later callers wait for
// it. The status callback runs on the syncing thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "base/wake_signal.h"
#include "pos/gateway/client.h"
#include "pos/store/store.h"

namespace ledgerfoil::catalog {

// What the front-end is told about a register's catalogue.
struct Status {
  std::string register_id;
  std::string state = "idle";  // "idle", "syncing" or "failed"
  std::string synced_at;       // RFC 3339 in UTC to the second; "" before the first sync
  int64_t products = 0;        // stored after the last successful sync
  int64_t categories = 0;
  std::string error;  // the last failure while "failed", else ""

  // {"register_id", "state", "synced_at", "products", "categories", "error"}.
  Json toJson() const;
  bool operator==(const Status&) const = default;
};

// A sync's outcome: the status after it, and its error (none on success).
struct SyncResult {
  catalog::Status Status;
  std::optional<Error> Err;
};

inline constexpr std::chrono::seconds kTick{60};
inline constexpr std::chrono::minutes kMinRefresh{30};
// Automatic retries wait this long after a failed attempt.
inline constexpr std::chrono::minutes kRetryAfterFailure{5};
// A delta is allowed while the last full download is younger than this.
inline constexpr std::chrono::hours kFullEvery{24};
// A delta asks from this long before the cursor, so changes made during the last download count.
inline constexpr std::chrono::minutes kCursorOverlap{5};
inline constexpr int kPageSize = 500;
inline constexpr int kOlderPageSize = 200;
inline constexpr int kMaxPages = 1000;

inline constexpr std::string_view kNoRegister = "open a register to sync its catalog";
inline constexpr std::string_view kTooLarge = "catalog is larger than the sync limit";
inline constexpr std::string_view kStopped = "catalog sync was stopped";

class Syncer {
 public:
  // `client`, `store` and `clock` must outlive the syncer and every call into it.
  Syncer(gateway::Client& client, std::shared_ptr<store::Store> store, Clock& clock);
  Syncer(const Syncer&) = delete;
  Syncer& operator=(const Syncer&) = delete;

  // The status callback (replacing any earlier one); runs outside the lock on the syncing thread.
  void OnChange(std::function<void(const catalog::Status&)> callback);
  // The background refresh interval (raised to 30 minutes when shorter) and whether background
  // syncing runs at all; wakes the loop.
  void Configure(std::chrono::minutes refresh, bool automatic);
  // What Configure set: the refresh interval, and whether background syncing runs.
  std::pair<std::chrono::minutes, bool> Schedule() const;
  // Makes the register the one synced in the background; wakes the loop when it changed. An empty
  // id is ignored.
  void Activate(std::string_view registerId);
  void Deactivate();
  std::string Active() const;
  // Wakes the loop without waiting; many nudges before it looks give one wake-up.
  void Nudge();

  // The background loop, until `stop`: every minute and on every wake-up, syncs the active
  // register when background syncing is on, `maySync()` holds and the register is due. The minute
  // is on the monotonic clock; "due" compares the stored wall stamps with now(), and a stamp later
  // than now (the clock was set back) counts as old. Blocks.
  void Start(std::stop_token stop, std::function<bool()> maySync);

  // Syncs a register now. By hand always downloads the whole catalogue; in the background a delta
  // is used when the last full download is under 24 hours old. A sync running for the register is
  // waited for: the background then answers its status without syncing again, by hand runs its own
  // afterwards. Errors: kNoRegister, kStopped (when `stop` ends a wait or a download), "load
  // catalog: %w", "load categories: %w", "load products: %w", kTooLarge, the store's errors, and
  // the status read's error. Blocks for the whole download.
  SyncResult Sync(std::stop_token stop, std::string_view registerId, bool byHand);
  // Sync by hand, stopped after `limit` has passed on the monotonic clock (or when `stop` ends).
  SyncResult SyncWithin(std::stop_token stop, std::string_view registerId, std::chrono::nanoseconds limit);

  // The register's status ("idle" for an empty id); the store's read error is returned.
  Result<catalog::Status> Status(std::string_view registerId) const;

  // For tests: true when a sync of the register is running now.
  bool Running(std::string_view registerId) const;
  // For tests: calls of Sync waiting for another sync of their register to end.
  size_t Waiters() const;
  // For tests: the loop's wake-up, to see whether a call sent one.
  WakeSignal& wakeSignal() { return wake_; }
  // For tests: loop turns finished (a tick or wake-up handled), and a wait for `n` of them that
  // gives up after `realTimeout` of real time (false then).
  uint64_t LoopTurns() const;
  bool WaitForLoopTurns(uint64_t n, std::chrono::milliseconds realTimeout) const;

 private:
  struct Run {};  // identity of one running sync

  bool due(std::string_view registerId) const;
  std::optional<Error> pull(std::stop_token stop, const std::string& registerId, bool byHand);
  std::optional<Error> download(std::stop_token stop, const std::string& registerId, std::optional<TimePoint> since,
                                bool delta);
  std::optional<Error> olderDownload(std::stop_token stop, const std::string& registerId);
  void fetchPricing(std::stop_token stop, const std::string& registerId);
  void publish(const catalog::Status& status);

  gateway::Client& client_;
  const std::shared_ptr<store::Store> store_;
  Clock& clock_;
  WakeSignal wake_;

  mutable std::mutex mu_;
  mutable std::condition_variable_any changed_;  // notified whenever a run ends or a loop turn does
  std::string active_;                    // guarded by mu_
  std::map<std::string, std::shared_ptr<Run>, std::less<>> running_;  // guarded by mu_
  std::function<void(const catalog::Status&)> onChange_;           // guarded by mu_
  std::chrono::minutes refresh_{kMinRefresh};                       // guarded by mu_
  bool automatic_ = true;                                           // guarded by mu_
  uint64_t turns_ = 0;                                              // guarded by mu_
  size_t waiters_ = 0;                                              // guarded by mu_
};

// True when `e` is the back office's 404 without a usable body: the endpoint does not exist there.
bool missingEndpoint(const Error& e);

}  // namespace ledgerfoil::catalog
