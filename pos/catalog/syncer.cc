/*
 * Keeps a register's stored catalogue current by downloading it from the back office and writing
 * it to the store. Sync claims the register in `running_`, publishes a "syncing" status, and calls
 * pull. Pull picks a full or a delta download, or the older search-based download when the back
 * office lacks the offline catalogue endpoint, and then fetches pricing. Start's loop calls Sync
 * in the background only when due() finds the stored stamps old enough. SyncWithin wraps a by-hand
 * Sync with a timer thread that stops it. Callers of the same register coordinate through
 * `running_` and `changed_`, and failures are stored so that both due() and Status() see them.
 */
#include "pos/catalog/syncer.h"

#include <fmt/format.h>

#include <atomic>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "pos/catalog/convert.h"
#include "pos/gateway/offline_pricing.h"

namespace ledgerfoil::catalog {
namespace {

Error stoppedError() { return Error(std::string(kStopped), ErrorKind::kCancelled); }

// A bare status with zero counts and an empty `synced_at`, used when the store's state cannot be
// read.
catalog::Status statusOf(std::string registerId, std::string state = "idle") {
  catalog::Status s;
  s.register_id = std::move(registerId);
  s.state = std::move(state);
  return s;
}

// How long ago a stored stamp was. One later than now means the computer's clock was set back
// after it was written: its age is unknown, so it counts as old rather than holding refreshes back
// until the clock catches up (the sync that follows stamps the new time).
std::chrono::nanoseconds ageOf(TimePoint stamp, TimePoint now) {
  // nanoseconds::max() is never below the refresh or retry limits, so a stamp in the future always
  // reads as due.
  return stamp > now ? std::chrono::nanoseconds::max() : now - stamp;
}

// A zero cursor becomes no cursor. Pull then has nothing to build a delta from, so the next
// background sync downloads in full.
std::optional<TimePoint> unlessZero(TimePoint t) {
  if (isZeroTime(t)) return std::nullopt;
  return t;
}

// Shared by both download paths, which take their category fields from different source types.
store::Category toCategory(std::string_view registerId, std::string id, std::string name,
                           std::optional<std::string> image, int64_t productCount) {
  store::Category c;
  c.register_id = std::string(registerId);
  c.id = std::move(id);
  c.name = std::move(name);
  c.image = std::move(image);
  c.product_count = productCount;
  return c;
}

}  // namespace

Json Status::toJson() const {
  Json j = Json::object();
  j["register_id"] = register_id;
  j["state"] = state;
  j["synced_at"] = synced_at;
  j["products"] = products;
  j["categories"] = categories;
  j["error"] = error;
  return j;
}

// Both tests are needed. A 404 carrying any other message is returned as an ordinary error and
// does not switch to the older download.
bool missingEndpoint(const Error& e) {
  const auto* api = e.find<gateway::APIError>();
  return api != nullptr && api->status() == 404 && api->message() == gateway::kServerErrorMessage;
}

Syncer::Syncer(gateway::Client& client, std::shared_ptr<store::Store> store, Clock& clock)
    : client_(client), store_(std::move(store)), clock_(clock) {}

void Syncer::OnChange(std::function<void(const catalog::Status&)> callback) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(callback);
}

// The floor is applied before storing, so Schedule reports the raised value: Configure(10min, …)
// stores 30 minutes. The notify happens after the lock is released.
void Syncer::Configure(std::chrono::minutes refresh, bool automatic) {
  {
    std::lock_guard lock(mu_);
    refresh_ = std::max(refresh, std::chrono::minutes(kMinRefresh));
    automatic_ = automatic;
  }
  wake_.notify();
}

std::pair<std::chrono::minutes, bool> Syncer::Schedule() const {
  std::lock_guard lock(mu_);
  return {std::chrono::duration_cast<std::chrono::minutes>(refresh_), automatic_};
}

// Activating the same register again sends no wake-up. Switching to another register does, so the
// new one is checked without waiting for the next tick.
void Syncer::Activate(std::string_view registerId) {
  if (registerId.empty()) return;
  bool changed;
  {
    std::lock_guard lock(mu_);
    changed = active_ != registerId;
    active_ = std::string(registerId);
  }
  if (changed) wake_.notify();
}

// No wake-up is sent: the loop skips while `active_` is empty, and a sync already running carries
// on.
void Syncer::Deactivate() {
  std::lock_guard lock(mu_);
  active_.clear();
}

std::string Syncer::Active() const {
  std::lock_guard lock(mu_);
  return active_;
}

void Syncer::Nudge() { wake_.notify(); }

bool Syncer::Running(std::string_view registerId) const {
  std::lock_guard lock(mu_);
  return running_.find(registerId) != running_.end();
}

// Ticks are kept on the monotonic clock, so changing the wall clock does not move them. Each pass
// copies the settings under the lock and syncs without holding it.
void Syncer::Start(std::stop_token stop, std::function<bool()> maySync) {
  MonoTime nextTick = clock_.monotonic() + kTick;
  for (;;) {
    const Clock::Wake woke = clock_.waitUntil(stop, &wake_, nextTick);
    if (woke == Clock::Wake::kStopped) return;
    if (woke == Clock::Wake::kDeadline) {
      // A wake-up leaves `nextTick` unchanged. For example, a 150-second sync started at the 60 s
      // tick ends at 210 s; 120 ≤ 210, so the next tick becomes 270 s.
      nextTick += kTick;
      // A sync that overran drops the ticks it missed, as a ticker does.
      if (nextTick <= clock_.monotonic()) nextTick = clock_.monotonic() + kTick;
    }
    std::string active;
    bool automatic;
    {
      std::lock_guard lock(mu_);
      active = active_;
      automatic = automatic_;
    }
    // An empty `maySync` counts as allowing. due() reads the store, so it runs after the cheap
    // checks. The result is dropped because Sync already logs, records and publishes a failure.
    if (!active.empty() && automatic && (!maySync || maySync()) && due(active)) (void)Sync(stop, active, false);
    {
      std::lock_guard lock(mu_);
      // `turns_` counts every pass, whether or not it synced. `changed_` is shared with the
      // waiters in Sync, which recheck their own predicate.
      ++turns_;
    }
    changed_.notify_all();
  }
}

size_t Syncer::Waiters() const {
  std::lock_guard lock(mu_);
  return waiters_;
}

uint64_t Syncer::LoopTurns() const {
  std::lock_guard lock(mu_);
  return turns_;
}

bool Syncer::WaitForLoopTurns(uint64_t n, std::chrono::milliseconds realTimeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, realTimeout, [&] { return turns_ >= n; });
}

// The order matters: a recent failure holds a retry back even before any success. For example, a
// failure at 08:00 gives false at 08:04 and passes at 08:05. A store read error is logged and
// counts as not due.
bool Syncer::due(std::string_view registerId) const {
  auto state = store_->CatalogState(registerId);
  if (!state.ok()) {
    logf("catalog: read sync state: {}", state.error().message());
    return false;
  }
  if (!state->has_value()) return true;
  const store::CatalogState& s = **state;
  const TimePoint now = clock_.now();
  if (!s.last_error.empty() && s.attempted_at && ageOf(*s.attempted_at, now) < kRetryAfterFailure) return false;
  if (!s.synced_at) return true;
  std::chrono::minutes refresh;
  {
    std::lock_guard lock(mu_);
    refresh = refresh_;
  }
  return ageOf(*s.synced_at, now) >= refresh;
}

// Each `running_` entry is a distinct Run pointer. This lets a waiter tell that the run it saw has
// ended, even if another caller has already claimed the register again.
SyncResult Syncer::Sync(std::stop_token stop, std::string_view registerId, bool byHand) {
  if (registerId.empty()) return {catalog::Status{}, Error(std::string(kNoRegister))};
  const std::string id(registerId);
  auto statusOrIdle = [&]() -> SyncResult {
    auto s = Status(id);
    if (!s.ok()) return {statusOf(id), s.error()};
    return {*s, std::nullopt};
  };
  {
    std::unique_lock lock(mu_);
    for (;;) {
      auto it = running_.find(id);
      if (it == running_.end()) break;
      const std::shared_ptr<Run> theirs = it->second;
      ++waiters_;
      // With a stop token, this wait returns false when stop is requested before the predicate
      // holds.
      const bool ended = changed_.wait(lock, stop, [&] {
        auto now = running_.find(id);
        return now == running_.end() || now->second != theirs;
      });
      --waiters_;
      if (!ended) {
        lock.unlock();
        SyncResult r = statusOrIdle();
        r.Err = stoppedError();
        return r;
      }
      // A background caller answers with the finished run's status. A by-hand caller loops,
      // because someone may have claimed the register meanwhile, and then claims it itself.
      if (!byHand) {
        lock.unlock();
        return statusOrIdle();
      }
    }
    // The claim is made before the lock is released, so no other caller can start this register
    // between the check and the claim.
    running_.emplace(id, std::make_shared<Run>());
  }
  // Running now sees the claim, so Status reports "syncing". The fallback reports the same when
  // the store read fails.
  if (auto s = Status(id); s.ok()) {
    publish(*s);
  } else {
    publish(statusOf(id, "syncing"));
  }

  std::optional<Error> err = pull(stop, id, byHand);
  if (err) {
    logf("catalog: sync register {}: {}", id, err->message());
    // Storing the error lets due() delay retries and Status() show "failed". A failed write of it
    // is only logged, and the sync's own error is still returned.
    if (auto recorded = store_->RecordCatalogFailure(id, err->message()); !recorded.ok()) {
      logf("catalog: record failure: {}", recorded.error().message());
    }
  }
  {
    // The claim is dropped after success and failure alike, before waiters are woken.
    std::lock_guard lock(mu_);
    running_.erase(id);
  }
  changed_.notify_all();

  // The status is read again after the claim is gone, so it shows idle or failed. A read error
  // here takes the place of the sync's error.
  auto s = Status(id);
  if (!s.ok()) return {statusOf(id), s.error()};
  publish(*s);
  return {*s, std::move(err)};
}

// `limited` lets the timer stop this sync without touching the caller's token, and the
// stop_callback forwards the caller's stop into it. The timer waits for a monotonic deadline and
// leaves early once its own jthread is asked to stop.
SyncResult Syncer::SyncWithin(std::stop_token stop, std::string_view registerId, std::chrono::nanoseconds limit) {
  std::stop_source limited;
  std::stop_callback forward(stop, [&limited] { limited.request_stop(); });
  const MonoTime deadline = clock_.monotonic() + limit;
  std::atomic<bool> timedOut{false};
  std::jthread timer([this, &limited, &timedOut, deadline](std::stop_token done) {
    if (clock_.waitUntil(done, nullptr, deadline) == Clock::Wake::kDeadline) {
      timedOut.store(true);
      limited.request_stop();
    }
  });
  SyncResult r = Sync(limited.get_token(), registerId, true);
  // The timer is joined before the result is read, so `timedOut` is final and the timer no longer
  // uses these locals.
  timer.request_stop();
  timer.join();
  // The cashier asked for this sync: "request cancelled" would not tell them what happened.
  if (r.Err && timedOut.load() && !stop.stop_requested()) {
    r.Err = Error(fmt::format("syncing the catalog took more than {} minutes, so it was stopped; check the "
                              "connection and sync again",
                              std::chrono::duration_cast<std::chrono::minutes>(limit).count()),
                  ErrorKind::kCancelled);
  }
  return r;
}

// A stored error shows only if no success is recorded or the last attempt is newer than the last
// success. An attempt at 09:00 followed by a success at 09:10 stays idle. A running sync overrides
// both.
Result<catalog::Status> Syncer::Status(std::string_view registerId) const {
  catalog::Status s;
  s.register_id = std::string(registerId);
  if (registerId.empty()) return s;
  LF_ASSIGN_OR_RETURN(auto row, store_->CatalogState(registerId));
  if (row) {
    s.products = row->products;
    s.categories = row->categories;
    if (row->synced_at) s.synced_at = formatRfc3339Seconds(*row->synced_at);
    const bool failedSince = !row->synced_at || (row->attempted_at && *row->attempted_at > *row->synced_at);
    if (!row->last_error.empty() && failedSince) {
      s.state = "failed";
      s.error = row->last_error;
    }
  }
  if (Running(registerId)) {
    s.state = "syncing";
    s.error.clear();
  }
  return s;
}

// The callback is copied under the lock and called after it is released. A callback that calls
// into the syncer therefore does not block on `mu_`.
void Syncer::publish(const catalog::Status& status) {
  std::function<void(const catalog::Status&)> callback;
  {
    std::lock_guard lock(mu_);
    callback = onChange_;
  }
  if (callback) callback(status);
}

// A delta needs a background caller, a stored cursor and `full_synced_at`, a full download younger
// than `kFullEvery`, and no looked-up products. For example, cursor 09:00 gives since 08:55.
std::optional<Error> Syncer::pull(std::stop_token stop, const std::string& registerId, bool byHand) {
  auto state = store_->CatalogState(registerId);
  if (!state.ok()) return state.error();
  std::optional<TimePoint> since;
  if (!byHand && *state && (*state)->cursor && (*state)->full_synced_at &&
      clock_.now() - *(*state)->full_synced_at < kFullEvery) {
    // Rows cached from lookups lack what a sync brings; a delta would leave the unchanged ones so.
    auto lookedUp = store_->HasLookedUpProducts(registerId);
    if (!lookedUp.ok()) return lookedUp.error();
    if (!*lookedUp) since = *(*state)->cursor - kCursorOverlap;
  }
  // Only a missing endpoint falls back to the older download, and that path returns without
  // fetching pricing. Pricing failures never fail the sync.
  if (auto err = download(stop, registerId, since, since.has_value())) {
    if (missingEndpoint(*err)) return olderDownload(stop, registerId);
    return err;
  }
  fetchPricing(stop, registerId);
  return std::nullopt;
}

// Every page is gathered in memory and written in one store call, so a stop or error midway
// returns before anything is written. `stamp` is taken before the first page is requested.
std::optional<Error> Syncer::download(std::stop_token stop, const std::string& registerId,
                                      std::optional<TimePoint> since, bool delta) {
  const TimePoint stamp = clock_.now();
  std::vector<store::Product> products;
  std::vector<store::Category> categories;
  std::vector<std::string> removed;
  std::optional<TimePoint> cursor;
  std::optional<std::string> after;
  for (int page = 0;; ++page) {
    if (stop.stop_requested()) return stoppedError();
    // With 500 per page and 1000 pages, a catalogue needing more than 500,000 products fails here.
    if (page >= kMaxPages) return Error(std::string(kTooLarge));
    auto got = client_.GetOfflineCatalog(registerId, kPageSize, since, after, stop);
    if (!got.ok()) {
      if (stop.stop_requested()) return stoppedError();
      return Error::wrap("load catalog", got.error());
    }
    orm::offline::OfflineCatalogPage& p = *got;
    // The cursor, removed ids and categories come from the first page only; later pages add
    // products alone.
    if (page == 0) {
      cursor = unlessZero(p.Cursor);
      removed = std::move(p.RemovedVariantIds);
      categories.reserve(p.Categories.size());
      for (auto& c : p.Categories) {
        categories.push_back(
            toCategory(registerId, std::move(c.Id), std::move(c.Name), std::move(c.Image), c.ProductCount));
      }
    }
    // No reserve per page: growing to the exact size each time would move every product
    // gathered so far once per page.
    for (auto& cp : p.Products) {
      products.push_back(FromCatalogProduct(std::move(cp)));
      products.back().register_id = registerId;
    }
    // An empty page ends the loop even when HasMore is set.
    if (!p.HasMore || !p.Next || p.Next->empty() || p.Products.empty()) break;
    after = std::move(p.Next);
  }
  // Only the full replacement passes `stamp`. The delta instead applies `removed` alongside the
  // new rows.
  ledgerfoil::Status written = delta ? store_->ApplyCatalogDelta(registerId, std::move(products), removed, std::move(categories),
                                                     cursor)
                         : store_->ReplaceCatalog(registerId, std::move(products), std::move(categories), stamp,
                                                  cursor);
  if (!written.ok()) return written.error();
  return std::nullopt;
}

// Categories are fetched first, so their failure stops the download before any product page is
// requested. Products are read through the search with empty filters, and a variant without an id
// or already seen is skipped.
std::optional<Error> Syncer::olderDownload(std::stop_token stop, const std::string& registerId) {
  const TimePoint stamp = clock_.now();
  auto cats = client_.GetCategories(registerId, stop);
  if (!cats.ok()) {
    if (stop.stop_requested()) return stoppedError();
    return Error::wrap("load categories", cats.error());
  }
  std::vector<store::Product> products;
  std::set<std::string, std::less<>> seen;
  int offset = 0;
  for (int page = 0;; ++page) {
    if (stop.stop_requested()) return stoppedError();
    if (page >= kMaxPages) return Error(std::string(kTooLarge));
    auto got = client_.SearchProducts(registerId, "", "", "", kOlderPageSize, offset, stop);
    if (!got.ok()) {
      if (stop.stop_requested()) return stoppedError();
      return Error::wrap("load products", got.error());
    }
    for (const gateway::Product& p : got->Products) {
      if (p.VariantId.empty() || !seen.insert(p.VariantId).second) continue;
      products.push_back(FromGatewayProduct(registerId, p));
    }
    // The offset counts every returned row, skipped ones included: a 200-row page moves it from 0
    // to 200.
    offset += static_cast<int>(got->Products.size());
    if (!got->HasMore || got->Products.empty()) break;
  }
  std::vector<store::Category> categories;
  categories.reserve(cats->size());
  for (auto& c : *cats) {
    categories.push_back(toCategory(registerId, std::move(c.Id), std::move(c.Name), std::move(c.Image), c.ProductCount));
  }
  // No cursor: the next automatic sync downloads in full again.
  ledgerfoil::Status written = store_->ReplaceCatalog(registerId, std::move(products), std::move(categories), stamp, std::nullopt);
  if (!written.ok()) return written.error();
  return std::nullopt;
}

// Every failure here is only logged, and a missing endpoint is not logged at all. The raw JSON is
// saved under "pricing:" plus the register id.
void Syncer::fetchPricing(std::stop_token stop, const std::string& registerId) {
  auto pricing = client_.GetOfflinePricing(registerId, stop);
  if (!pricing.ok()) {
    if (!missingEndpoint(pricing.error())) {
      logf("catalog: load pricing for {}: {}", registerId, pricing.error().message());
    }
    return;
  }
  // Rules the till cannot read must not replace the ones it sells with.
  if (auto decoded = gateway::OfflinePricing::fromJson(*pricing); !decoded.ok()) {
    logf("catalog: load pricing for {}: {}", registerId, decoded.error().message());
    return;
  }
  if (auto saved = store_->SaveValue("pricing:" + registerId, dumpJson(*pricing)); !saved.ok()) {
    logf("catalog: save pricing for {}: {}", registerId, saved.error().message());
  }
}

}  // namespace ledgerfoil::catalog
