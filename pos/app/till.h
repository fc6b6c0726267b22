// One till station: the object behind one till window.
//
// A `Till` owns its local database and background loops for its whole life: created by the `App`,
// started once, shut down once. Work that later subsystems add (the back-office client, the network
// monitor's probing, sign-in, the upload pass) reaches it through `TillEnv`, so the lifecycle here does
// not change when they arrive.
//
// Thread safety: every public method may be called from any thread. `mu_` guards the session and the
// settings; `housekeepMu_` serialises housekeeping passes with removal and reset; `localMu_` guards
// the local-storage handles (database and catalogue syncer), which are fixed after `start`.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "base/wake_signal.h"
#include "orm/domain/inventory/scale.h"
#include "orm/domain/quantity/quantity.h"
#include "pos/app/local_carts.h"
#include "pos/app/scanning.h"
#include "pos/catalog/syncer.h"
#include "pos/credentials/credential_store.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/client.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/gateway/products.h"
#include "pos/shell/window_shell.h"
#include "pos/store/store.h"

namespace ledgerfoil::app {

class Till;

// A place on this computer where a till lives: "1" in the data root, extra tills in <root>/tills/<id>.
struct TillSlot {
  std::string Id;
  std::filesystem::path Dir;
};

// "" for till "1", ":" + id for every other till; appended to credential account names.
std::string credentialSuffix(std::string_view tillId);

// The till's view of the network monitor. The back-office transport provides the real one; until a
// till has one it stays "checking".
class NetworkMonitor {
 public:
  virtual ~NetworkMonitor() = default;
  // "checking", "online", "degraded" or "offline".
  virtual std::string state() const = 0;
  // The status record the front-end receives.
  virtual Json status() const = 0;
  // Probes once now and answers the new status; returns early when `stop` is requested.
  virtual Json check(std::stop_token stop) = 0;
  // Hears whether a back-office request got an answer.
  virtual void observe(bool reachable) = 0;
  // Runs the probe loop until `stop`; calls the change handler after every recorded probe.
  virtual void run(std::stop_token stop) = 0;
  virtual void setChangeHandler(std::function<void(const Json& status, const std::string& state)> handler) = 0;
  virtual void setIntervals(std::chrono::seconds check, std::chrono::seconds retry) = 0;
};

// Who is signed in. All empty when nobody is.
struct TillSession {
  std::string ProfileId;
  std::string Name;
  std::string Project;
  bool Manager = false;
  bool Offline = false;
};

// The settings in force. Defaults are those of a new till.
struct TillSettings {
  std::string Mode = "standard";  // "standard" or "offline"
  int NetworkCheckSeconds = 60;
  int NetworkRetrySeconds = 30;
  int CatalogRefreshMinutes = 30;
  int SyncMinutes = 5;  // the upload interval
  std::string Density = "auto";
};

// What a till gets from the process. Every member has a working default.
struct TillEnv {
  Clock* clock = nullptr;  // null means the system clock
  // The back office; empty means TOLVEN_API_BASE_URL or the build setting.
  std::string baseUrl;
  std::shared_ptr<credentials::CredentialStore> credentials;
  // Makes the till's network monitor; null gives the real one, probing the back office.
  std::function<std::unique_ptr<NetworkMonitor>(Till&)> makeMonitor;
  // Whether this till is registered with the back office for the workspace; a pass without a session
  // token (a PIN sign-in) signs its requests with the till key and needs it. Null means not registered.
  std::function<bool(Till&, const std::string& project)> tillRegistered;
  // The work of a housekeeping pass once its gates are passed (the upload pass and config pull).
  std::function<void(Till&)> housekeepingWork;
  // Settles the till before it is removed or reset (open shifts closed, the outbox flushed); runs with
  // the housekeeping lock held. `label` is "removing".
  std::function<Status(Till&, std::string_view label)> settle;
};

class Till {
 public:
  // Creates the till; nothing runs until `start`. Loads a stored session token.
  Till(TillSlot slot, TillEnv env);
  ~Till();  // shuts down if still running
  Till(const Till&) = delete;
  Till& operator=(const Till&) = delete;

  const TillSlot& slot() const { return slot_; }
  const std::string& id() const { return slot_.Id; }

  // The window is set by the App before `start` (and kept across a reset).
  void setWindow(shell::WindowShell* shell, std::optional<shell::WindowId> window);
  std::optional<shell::WindowId> window() const;

  // Opens local storage and starts the background loops. Never fails: a local storage failure is
  // logged and kept (`localError`).
  void start();
  // Stops the loops, waits for them and closes the database; the close error is returned. Later calls
  // do nothing and return success.
  Status shutdown();

  // Sends an event to the till's own window: null data for none; nothing happens without a window.
  void emit(std::string_view name, const Json& data = Json());

  // "Ledgerfoil POS · Till <id>", with the workspace name when the till is bound to one.
  std::string title() const;
  void retitle();

  // Wakes the housekeeping loop without waiting; wakes before a pass coalesce into one pass.
  void wakeHousekeeping();
  // Tells the housekeeping loop that the settings changed.
  void signalSettingsChanged();
  // One housekeeping pass (also run directly by sign-out).
  void housekeeping();

  // True when the network monitor says "online" or "degraded".
  bool reachable() const;
  NetworkMonitor& monitor() { return *monitor_; }
  gateway::Client& gateway() { return *gateway_; }

  // The bridge operations of the network monitor.
  Json NetworkStatus() const;
  // Probes at once (a shutdown cuts it short) and answers the new status.
  Json CheckNetwork();

  // The catalogue syncer; null when local storage failed to open (or before start).
  std::shared_ptr<catalog::Syncer> catalog() const;
  // The bridge operations of the catalogue: the status of the active register, and a sync of it by
  // hand (housekeeping is woken first; the sync gives up after kSyncByHandLimit). Without local
  // storage both fail with kNoLocalStorage.
  Result<Json> CatalogStatus() const;
  Result<Json> SyncCatalog();

  // Remove/reset readiness: a register manager signed in online, then the till settled with the
  // housekeeping lock held. On success the returned lock must be held until the till is shut down so
  // nothing new is queued in between.
  Result<std::unique_lock<std::mutex>> readyToReset(std::string_view action);

  // Deletes the session token and install identity from the credential store (missing entries are no
  // failure). Used by removal and reset after shutdown.
  Status forgetCredentials();

  // Local storage; null when it failed to open (or before start).
  std::shared_ptr<store::Store> store() const;
  std::optional<Error> localError() const;

  TillSession session() const;
  void setSession(TillSession s);  // sign-in; clearing also drops any grant
  TillSettings settings() const;
  void applySettings(TillSettings s);
  bool authenticated() const;

  // Payments in progress; a restart for an update waits while it is above zero.
  std::atomic<int32_t>& paying() { return paying_; }

  // For tests: passes that got past their gates, and passes started.
  int housekeepingPassesRun() const { return passesRun_.load(); }
  // Times the housekeeping loop has woken and handled what woke it.
  int housekeepingLoopTurns() const { return loopTurns_.load(); }


  // ---- selling mode and local carts (local_carts.cc) -------------------------------------------
  //
  // Local cart edits run read → edit → price → save under `cartMu_`, re-reading the cart after
  // taking it, so two edits of one cart cannot lose each other and a checkout (which takes the same
  // lock) cannot be undone by an edit saved after it.

  // True when the till must not count on the back office for selling.
  bool sellingOffline() const;
  // True when carts of the register live on this till.
  bool sellsLocally(std::string_view registerId) const;

  Result<gateway::OfflinePricing> pricingContext(std::string_view registerId) const;
  // The local cart with this id, or none (a read error is logged and answers none).
  std::optional<store::Cart> localCart(std::string_view cartId) const;
  // The views of the register's local carts, oldest first.
  Result<std::vector<gateway::Cart>> localCarts(std::string_view registerId);
  Result<gateway::Cart> openLocalCart(std::string_view registerId);
  // The edit cycle: `edit` changes the (re-read) cart in place; nothing is saved on any error.
  using CartEdit = std::function<Status(store::Cart&)>;
  Result<gateway::Cart> updateLocalCart(const store::Cart& cart, const CartEdit& edit);
  Result<gateway::Cart> addLocalVariant(const store::Cart& cart, std::string_view variantId, std::string_view packId,
                                        const orm::quantity::Quantity& quantity,
                                        const std::optional<Decimal>& price);
  Result<gateway::Cart> setLocalQuantity(const store::Cart& cart, std::string_view lineId,
                                         const orm::quantity::Quantity& quantity);
  Result<gateway::Cart> applyLocalCode(const store::Cart& cart, std::string_view code);
  Result<PricedCart> priceCart(const store::Cart& cart) const;
  Result<gateway::Cart> viewCart(const store::Cart& cart) const;

  // Stock left per tracked variant until the next catalogue sync; see withStockLeft.
  std::map<std::string, orm::quantity::Quantity> stockLeft(std::string_view registerId,
                                                           const std::vector<store::Product>& products) const;
  // The rows with each tracked product's available quantity replaced by its stock left (≥ 0).
  std::vector<store::Product> withStockLeft(std::string_view registerId, std::vector<store::Product> products) const;
  // Refuses a cart that holds more of the product than this till may still sell.
  Status checkLocalStock(const store::Cart& cart, const store::Product& product) const;
  std::vector<store::SoldLine> soldLines(std::string_view registerId) const;

  // Held across a local cart's edit cycle; checkout takes it too.
  std::mutex& cartLock() const { return cartMu_; }

  // ---- scanning and product lookup (scanning.cc) -----------------------------------------------

  Result<ScanResult> ScanItem(std::string_view cartId, std::string_view code, double quantity);
  Result<gateway::Product> LookupProduct(std::string_view registerId, std::string_view code);
  Result<gateway::ProductPage> SearchProducts(std::string_view registerId, std::string_view text,
                                              std::string_view categoryId, std::string_view kind, int offset);
  Result<std::vector<gateway::Category>> Categories(std::string_view registerId);
  Result<std::vector<std::string>> CatalogKinds(std::string_view registerId);
  Result<gateway::CatalogueLookup> LookupCatalogue(std::string_view registerId, std::string_view code);
  Result<gateway::Product> AddFromCatalogue(std::string_view registerId, const gateway::CatalogueProductInput& input);

  // The view of a local cart, else the back office's cart; "this cart is no longer available" when
  // the back office has none.
  Result<gateway::Cart> cartSnapshot(std::string_view cartId);
  // Whether lookups of the register are answered from the local catalogue.
  bool servesLocally(std::string_view registerId) const;
  // The register's active scale rules, in order; none when the pricing context cannot be read.
  std::vector<orm::inventory::ScaleRule> scaleRules(std::string_view registerId) const;
  Result<std::optional<store::CodeMatch>> matchCode(std::string_view registerId, std::string_view code) const;
  // The product view of a row, with stock left applied.
  gateway::Product gatewayProduct(std::string_view registerId, const store::Product& row) const;
  std::vector<gateway::Product> gatewayProducts(std::string_view registerId, std::vector<store::Product> rows) const;

  static constexpr std::string_view kNoLocalStorage = "local storage is not available on this till";
  static constexpr std::chrono::minutes kSyncByHandLimit{5};

 private:
  void run(std::function<void(std::stop_token)> task);
  // The shell and window to send to, read under windowMu_.
  std::pair<shell::WindowShell*, std::optional<shell::WindowId>> windowTarget() const;
  void housekeepingLoop(std::stop_token stop);
  void onMonitorChange(const Json& status, const std::string& state);
  Status openLocal();
  Clock& clock() const { return *clock_; }

  // ---- private helpers of local carts (local_carts.cc) ----
  // ---- private helpers of scanning (scanning.cc) ----
  // Settings mode not "offline" and the monitor "online" or "degraded".
  bool onlineCapable() const;
  // The question to put before a back-office cart scan (conditions, measure, price), or none.
  std::optional<ScanResult> askBeforeScan(std::string_view cartId, std::string_view code,
                                          const orm::quantity::Quantity& ordered);
  Result<ScanResult> scanLocal(const store::Cart& cart, std::string_view code,
                               const orm::quantity::Quantity& ordered);
  // `code` is trimmed and not empty.
  Result<gateway::Product> lookupProduct(std::string_view registerId, std::string_view code);
  void cacheProduct(std::string_view registerId, const gateway::Product& product);
  // The matched row's view with its condition variants' views as `conditions`.
  gateway::Product matchedProduct(std::string_view registerId, const store::CodeMatch& match) const;
  Result<std::vector<gateway::Category>> localCategories(std::string_view registerId) const;
  Result<gateway::ProductPage> localProducts(std::string_view registerId, std::string_view text,
                                             std::string_view categoryId, std::string_view kind, int offset) const;

  const TillSlot slot_;
  TillEnv env_;
  Clock* clock_;
  std::unique_ptr<gateway::Client> gateway_;
  std::unique_ptr<NetworkMonitor> monitor_;  // destroyed before the client that reports to it

  mutable std::mutex windowMu_;  // guards shell_, window_
  shell::WindowShell* shell_ = nullptr;
  std::optional<shell::WindowId> window_;

  std::stop_source stop_;
  std::vector<std::jthread> loops_;  // started by start(), joined by shutdown()
  std::once_flag startOnce_;
  std::once_flag closeOnce_;
  Status closeStatus_;

  mutable std::shared_mutex localMu_;  // guards store_, catalog_, localErr_
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<catalog::Syncer> catalog_;
  std::optional<Error> localErr_;

  mutable std::shared_mutex mu_;  // guards authenticated_, session_, settings_
  bool authenticated_ = false;
  TillSession session_;
  TillSettings settings_;

  std::mutex stateMu_;  // guards lastState_ (the monitor's remembered state)
  std::string lastState_ = "checking";

  // The housekeeping loop's one wake-up; the flags say why it was woken. Each flag holds at most one
  // pending request, so bursts collapse into one pass.
  WakeSignal loopWake_;
  std::atomic<bool> wakePending_{false};      // `housekeep`
  std::atomic<bool> settingsPending_{false};  // `housekeepReset`
  std::mutex housekeepMu_;  // held for a whole housekeeping pass, and by remove/reset readiness

  mutable std::mutex cartMu_;  // see cartLock()

  std::atomic<int32_t> paying_{0};
  std::atomic<int> passesRun_{0};
  std::atomic<int> loopTurns_{0};
};

}  // namespace ledgerfoil::app
