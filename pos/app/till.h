// One till station: the object behind one till window, and the composition root of its subsystems.
//
// A `Till` owns its slot, clock, local database, back-office client, network monitor, window, loops,
// events, and the session and settings state, for its whole life: created by the `App`, started once,
// shut down once. It makes one object per subsystem (local carts, scanning, ...) in dependency order
// and destroys them in reverse; each sees the till only through `context::TillContext`, which the
// `Till` implements. The till itself holds no subsystem's logic: the bridge reaches a subsystem's
// operations through the accessors below. Work not built here yet (the upload pass, settling before
// removal) reaches it through `TillEnv`.
//
// Thread safety: every public method may be called from any thread. `mu_` guards the session, the
// approval grant and the settings; `housekeepMu_` serialises housekeeping passes with removal and
// reset; `localMu_` guards the local-storage handles (database, install identity and catalogue syncer), which are fixed after
// `start` except the identity, which a key replacement swaps whole.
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
#include "pos/app/settings.h"
#include "pos/app/local_data.h"
#include "pos/app/workspace.h"
#include "pos/bridge/window_shell.h"
#include "pos/catalog/syncer.h"
#include "pos/context/till_context.h"
#include "pos/credentials/credential_store.h"
#include "pos/gateway/client.h"
#include "pos/selling/cart_operations.h"
#include "pos/selling/checkout.h"
#include "pos/selling/local_carts.h"
#include "pos/selling/scanning.h"
#include "pos/session/approvals.h"
#include "pos/session/authority.h"
#include "pos/session/sign_in.h"
#include "pos/shifts/shifts.h"
#include "pos/store/store.h"
#include "pos/sync/exchange.h"
#include "pos/sync/upload.h"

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

using context::TillSession;
using context::TillSettings;

// What a till gets from the process. Every member has a working default.
struct TillEnv {
  Clock* clock = nullptr;  // null means the system clock
  // The back office; empty means TOLVEN_API_BASE_URL or the build setting.
  std::string baseUrl;
  std::shared_ptr<credentials::CredentialStore> credentials;
  // Makes the till's network monitor; null gives the real one, probing the back office.
  std::function<std::unique_ptr<NetworkMonitor>(Till&)> makeMonitor;
  // The back office's built-in authority key; unset means the build's own (its build settings).
  std::optional<Result<orm::offline::AuthorityKey>> builtInAuthority;
  // The work of a housekeeping pass once its gates are passed, in place of the till's own config
  // pull and upload passes.
  std::function<void(Till&)> housekeepingWork;
  // Settles the till before it is removed or reset (open shifts closed, the outbox flushed); runs with
  // the housekeeping lock held. `label` is "removing".
  std::function<Status(Till&, std::string_view label)> settle;
  // One upload pass of the outbox for a flush, in place of the till's own: true when another pass
  // straight away is worthwhile.
  std::function<Result<bool>(Till&)> uploadPass;
};

class Till final : public context::TillContext, public session::SessionHost, public session::GrantHolder {
 public:
  // Creates the till; nothing runs until `start`. Loads a stored session token.
  Till(TillSlot slot, TillEnv env);
  ~Till() override;  // shuts down if still running
  Till(const Till&) = delete;
  Till& operator=(const Till&) = delete;

  const TillSlot& slot() const { return slot_; }
  const std::string& id() const override { return slot_.Id; }
  Clock& clock() const override { return *clock_; }

  // The window is set by the App before `start` (and kept across a reset).
  void setWindow(bridge::WindowShell* shell, std::optional<bridge::WindowId> window);
  std::optional<bridge::WindowId> window() const;

  // Opens local storage and starts the background loops. Never fails: a local storage failure is
  // logged and kept (`localError`).
  void start();
  // Opens local storage and loads the keys without starting any loop: for a command that works on a
  // till's data while its window is closed. The local storage error, if any.
  Status openLocalOnly();
  // Stops the loops, waits for them and closes the database; the close error is returned. Later calls
  // do nothing and return success.
  Status shutdown();

  // Sends an event to the till's own window: null data for none; nothing happens without a window.
  void emit(std::string_view name, const Json& data = Json()) override;

  // "Ledgerfoil POS · Till <id>", with the workspace name when the till is bound to one.
  std::string title() const;
  void retitle() override;

  // Wakes the housekeeping loop without waiting; wakes before a pass coalesce into one pass.
  void wakeHousekeeping() override;
  // Tells the housekeeping loop that the settings changed.
  void signalSettingsChanged();
  // One housekeeping pass (also run directly by sign-out).
  void housekeeping() override;

  std::string networkState() const override;
  NetworkMonitor& monitor() { return *monitor_; }
  gateway::Client& gateway() override { return *gateway_; }

  // The bridge operations of the network monitor.
  Json NetworkStatus() const;
  // Probes at once (a shutdown cuts it short) and answers the new status.
  Json CheckNetwork();
  // Locking the screen is the front-end's; the till takes the moment for a housekeeping pass.
  void LockTill() { wakeHousekeeping(); }

  // The catalogue syncer; null when local storage failed to open (or before start).
  std::shared_ptr<catalog::Syncer> catalog() const;
  // The bridge operations of the catalogue: the status of the active register, and a sync of it by
  // hand (housekeeping is woken first; the sync gives up after kSyncByHandLimit). Without local
  // storage both fail with kNoLocalStorage.
  Result<Json> CatalogStatus() const;
  Result<Json> SyncCatalog();

  // Remove/reset readiness: a register manager signed in online, then the till settled with the
  // housekeeping lock held. On success the returned lock must be held until the till is shut down,
  // and from then on nothing more is queued: an outbox write fails with kRetiring.
  Result<std::unique_lock<std::mutex>> readyToReset(std::string_view action);
  static constexpr std::string_view kRetiring =
      "this till is being removed or reset; nothing more can be saved on it";

  // Before a reset, removal or move: nothing when the outbox has nothing pending; otherwise up to
  // three upload passes (while a pass leaves more to do), then how many records are still waiting,
  // as the cashier's sentence. Errors: "read waiting records: %w".
  Status flushOutbox();

  // The local data summary (local_data.cc).
  Result<LocalDataSummary> LocalData();
  // New till keys for a till the back office revoked, under a manager's "settings" approval; the
  // next housekeeping pass with a manager signed in online registers them. Answers LocalData.
  Result<LocalDataSummary> ReplaceTillKey();

  // Everything waiting in the outbox into a sync file where the person saves it; none when they
  // cancel the dialog.
  Result<std::optional<sync::SyncResult>> ExportSyncFile();
  // A sync file the back office made for this till, chosen by the person; none when they cancel.
  Result<std::optional<sync::SyncResult>> ImportSyncFile();
  sync::Exchange& exchange() { return *exchange_; }
  sync::Uploader& uploader() { return *uploader_; }

  // Deletes the session token and install identity from the credential store (missing entries are no
  // failure). Used by removal and reset after shutdown.
  Status forgetCredentials();

  // Local storage; null when it failed to open (or before start).
  std::shared_ptr<store::Store> store() const override;
  std::shared_ptr<const identity::Identity> identity() const override;
  // The back office's authority key as this till holds it.
  session::Authority& authority() { return *authority_; }
  std::optional<Error> localError() const;

  TillSession session() const override;
  void setSession(TillSession s) override;  // sign-in; clearing also drops any grant
  TillSettings settings() const override;
  // Puts settings in force: kept under the lock, then the monitor's intervals, the catalogue
  // syncer's refresh (automatic refresh off in full offline mode) and the housekeeping loop's period.
  void applySettings(TillSettings s);
  void withGrant(const std::function<void(std::optional<session::ApprovalGrant>&, const TillSession&)>& fn) override;
  // A session token is held (or a PIN sign-in stands in for one).
  bool authenticated() const override;
  void setAuthenticated() override;
  bool endSession() override;
  std::optional<TillSession> setManagerIf(std::string_view profileId, bool manager) override;
  void deactivateCatalog() override;

  // Payments in progress; a restart for an update waits while it is above zero.
  std::atomic<int32_t>& paying() { return paying_; }

  // For tests: passes that got past their gates, and passes started.
  int housekeepingPassesRun() const { return passesRun_.load(); }
  // Times the housekeeping loop has woken and handled what woke it.
  int housekeepingLoopTurns() const { return loopTurns_.load(); }


  // ---- subsystems ----------------------------------------------------------------------------

  session::SignIn& signIn() { return *signIn_; }
  Workspace& workspace() { return *workspace_; }
  selling::LocalCarts& carts() { return *carts_; }
  selling::Scanning& scanning() { return *scanning_; }
  selling::CartOperations& cartOperations() { return *cartOperations_; }
  selling::Checkout& checkout() { return *checkout_; }
  shifts::Shifts& shifts() { return *shifts_; }
  session::Approvals& approvals() { return *approvals_; }
  SettingsEditor& settingsEditor() { return *settingsEditor_; }

  static constexpr std::string_view kNoLocalStorage = context::kNoLocalStorage;
  static constexpr std::chrono::minutes kSyncByHandLimit{5};

 private:
  void run(std::function<void(std::stop_token)> task);
  // The shell and window to send to, read under windowMu_.
  std::pair<bridge::WindowShell*, std::optional<bridge::WindowId>> windowTarget() const;
  void housekeepingLoop(std::stop_token stop);
  void onMonitorChange(const Json& status, const std::string& state);
  Status openLocal();

  const TillSlot slot_;
  TillEnv env_;
  Clock* clock_;
  std::unique_ptr<gateway::Client> gateway_;
  std::unique_ptr<NetworkMonitor> monitor_;  // destroyed before the client that reports to it

  mutable std::mutex windowMu_;  // guards shell_, window_
  bridge::WindowShell* shell_ = nullptr;
  std::optional<bridge::WindowId> window_;

  std::stop_source stop_;
  std::vector<std::jthread> loops_;  // started by start(), joined by shutdown()
  std::once_flag startOnce_;
  std::once_flag closeOnce_;
  Status closeStatus_;

  mutable std::shared_mutex localMu_;  // guards store_, identity_, catalog_, localErr_
  std::shared_ptr<store::Store> store_;
  std::shared_ptr<const identity::Identity> identity_;
  std::shared_ptr<catalog::Syncer> catalog_;
  std::optional<Error> localErr_;

  mutable std::shared_mutex mu_;  // guards authenticated_, session_, grant_, settings_
  bool authenticated_ = false;
  TillSession session_;
  std::optional<session::ApprovalGrant> grant_;
  TillSettings settings_;

  std::mutex stateMu_;  // guards lastState_ (the monitor's remembered state)
  std::string lastState_ = "checking";

  // The housekeeping loop's one wake-up; the flags say why it was woken. Each flag holds at most one
  // pending request, so bursts collapse into one pass.
  WakeSignal loopWake_;
  std::atomic<bool> wakePending_{false};      // `housekeep`
  std::atomic<bool> settingsPending_{false};  // `housekeepReset`
  std::mutex housekeepMu_;  // held for a whole housekeeping pass, and by remove/reset readiness

  // The subsystems, made in dependency order by the constructor and destroyed in reverse.
  std::unique_ptr<session::Authority> authority_;
  std::unique_ptr<Workspace> workspace_;
  std::unique_ptr<session::SignIn> signIn_;
  std::unique_ptr<selling::LocalCarts> carts_;
  std::unique_ptr<selling::Scanning> scanning_;
  std::unique_ptr<shifts::Shifts> shifts_;
  std::unique_ptr<session::Approvals> approvals_;
  std::unique_ptr<selling::CartOperations> cartOperations_;
  std::unique_ptr<selling::Checkout> checkout_;
  std::unique_ptr<SettingsEditor> settingsEditor_;
  std::unique_ptr<sync::Exchange> exchange_;
  std::unique_ptr<sync::Uploader> uploader_;

  std::atomic<int32_t> paying_{0};
  std::atomic<int> passesRun_{0};
  std::atomic<int> loopTurns_{0};
};

}  // namespace ledgerfoil::app
