/*
 * Runs one till slot. The constructor wires the gateway client, network monitor, sign-in, selling,
 * shifts, approvals, settings editor and sync exchange, most of them with the Till as their
 * context. start() runs once: it opens local storage, applies the stored settings and launches the
 * background loops on threads that share one stop source. shutdown() stops and joins those threads
 * and then closes the store. The store, identity and catalogue sit behind localMu_ and are handed
 * out as shared pointers. Session, grant, settings and the signed-in flag sit behind mu_, while
 * housekeeping passes and key replacement take turns on housekeepMu_.
 */
#include "pos/app/till.h"

#include <fmt/format.h>

#include "base/log.h"
#include "base/random.h"
#include "pos/session/registration.h"
#include "pos/network/monitor.h"

namespace ledgerfoil::app {

namespace {

constexpr std::string_view kTitle = "Ledgerfoil POS";

// The network monitor that probes the back office's health endpoint.
class ProbingMonitor final : public NetworkMonitor {
 public:
  ProbingMonitor(const std::string& baseUrl, Clock& clock) : monitor_(baseUrl, clock) {}
  std::string state() const override { return std::string(network::stateText(monitor_.Status().State)); }
  Json status() const override { return monitor_.Status().toJson(); }
  Json check(std::stop_token stop) override { return monitor_.Check(stop).toJson(); }
  void observe(bool reachable) override { monitor_.Observe(reachable); }
  void run(std::stop_token stop) override { monitor_.Start(stop); }
  void setChangeHandler(std::function<void(const Json&, const std::string&)> handler) override {
    // The handler is moved into the closure, which turns each status into JSON and state text
    // before calling it.
    monitor_.OnChange([handler = std::move(handler)](const network::Status& s) {
      handler(s.toJson(), std::string(network::stateText(s.State)));
    });
  }
  void setIntervals(std::chrono::seconds check, std::chrono::seconds retry) override {
    monitor_.SetIntervals(check, retry);
  }

 private:
  network::Monitor monitor_;
};

gateway::TillCredential tillCredential(std::shared_ptr<const identity::Identity> id) {
  const std::string fingerprint = id->Fingerprint();
  // The signer keeps its identity alive: a request signing while the key is replaced finishes with
  // the key it started with.
  return {fingerprint, [id = std::move(id)](std::string_view message) -> Result<std::string> {
            // The message is signed as raw bytes with the identity's seed, and the signature is
            // returned as base64.
            const auto bytes = std::span(reinterpret_cast<const uint8_t*>(message.data()), message.size());
            return base64Encode(orm::offline::Ed25519Sign(id->signingSeed(), bytes));
          }};
}

}  // namespace

// Till "1" uses unsuffixed credential names; any other id adds ":" and the id, so till "2" keeps
// its token under access_token:2.
std::string credentialSuffix(std::string_view tillId) {
  if (tillId == "1") return "";
  return ":" + std::string(tillId);
}

Till::Till(TillSlot slot, TillEnv env)
    : slot_(std::move(slot)), env_(std::move(env)), clock_(env_.clock ? env_.clock : &systemClock()) {
  if (!env_.credentials) env_.credentials = credentials::platformCredentialStore({});
  gateway::ClientOptions options;
  options.baseUrl = env_.baseUrl;
  options.clock = clock_;
  gateway_ = std::make_unique<gateway::Client>(options);
  // An environment can supply its own monitor; if it gives none or null, the probing monitor is
  // used.
  monitor_ = env_.makeMonitor ? env_.makeMonitor(*this) : nullptr;
  if (!monitor_) monitor_ = std::make_unique<ProbingMonitor>(gateway_->baseUrl(), *clock_);
  // Every reachability result the gateway sees is passed on to the monitor. The raw pointer stays
  // valid for as long as monitor_ owns the monitor.
  gateway_->onReachability([monitor = monitor_.get()](bool reachable) { monitor->observe(reachable); });
  // Installed with the monitor rather than at start, so every recorded probe reaches the window.
  lastState_ = monitor_->state();
  monitor_->setChangeHandler([this](const Json& status, const std::string& state) { onMonitorChange(status, state); });

  authority_ = std::make_unique<session::Authority>(
      *this, env_.builtInAuthority ? *env_.builtInAuthority : session::loadBuiltInKey());
  workspace_ = std::make_unique<Workspace>(*this);
  signIn_ = std::make_unique<session::SignIn>(
      *this, *this, *workspace_, session::TokenStore(env_.credentials, "access_token" + credentialSuffix(slot_.Id)));
  // When a request is refused as unauthorised, sign-in handles the expired session.
  gateway_->onUnauthorized([this] { signIn_->handleSessionExpired(); });
  // A missing or unreadable token leaves the till signed out.
  signIn_->loadToken();

  carts_ = std::make_unique<selling::LocalCarts>(*this);
  scanning_ = std::make_unique<selling::Scanning>(*this, *carts_, [this] { return catalog(); });
  shifts_ = std::make_unique<shifts::Shifts>(*this);
  approvals_ = std::make_unique<session::Approvals>(*this, *this);
  cartOperations_ = std::make_unique<selling::CartOperations>(*this, *carts_, *approvals_, [this] { return catalog(); });
  checkout_ = std::make_unique<selling::Checkout>(*this, *carts_, paying_);
  // The editor's apply callback is applySettings, so a saved change is put in force at once.
  settingsEditor_ = std::make_unique<SettingsEditor>(*this, *approvals_, [this](TillSettings s) { applySettings(std::move(s)); });
  exchange_ = std::make_unique<sync::Exchange>(*this, *authority_);
  uploader_ = std::make_unique<sync::Uploader>(*this, *authority_, *exchange_);
}

// shutdown runs its body once, so an earlier explicit shutdown makes this call only return the
// stored status.
Till::~Till() { (void)shutdown(); }

void Till::setWindow(bridge::WindowShell* shell, std::optional<bridge::WindowId> window) {
  std::lock_guard lock(windowMu_);
  shell_ = shell;
  window_ = window;
}

std::optional<bridge::WindowId> Till::window() const {
  std::lock_guard lock(windowMu_);
  return window_;
}

void Till::start() {
  // start and openLocalOnly share startOnce_, so whichever runs first wins and the other does
  // nothing. A storage failure is logged and kept in localErr_, but settings are still applied and
  // the loops still run.
  std::call_once(startOnce_, [this] {
    if (Status st = openLocal(); !st.ok()) {
      logf("offline: {}", st.error().message());
      std::unique_lock lock(localMu_);
      localErr_ = st.error();
    }
    // Settings are applied before the loops start, so the monitor and the housekeeping loop use
    // the stored intervals from their first turn.
    applySettings(loadSettings(*this));
    run([this](std::stop_token stop) { monitor_->run(stop); });
    run([this](std::stop_token stop) { housekeepingLoop(stop); });
    // The catalogue syncer exists only when local storage opened.
    if (auto syncer = catalog()) {
      syncer->OnChange([this](const catalog::Status& s) { emit("catalog:status", s.toJson()); });
      run([this, syncer](std::stop_token stop) { syncer->Start(stop, [this] { return reachable(); }); });
    }
  });
}

// Opens storage without applying settings or starting loops. If start already ran, the call does
// nothing and returns the default status.
Status Till::openLocalOnly() {
  Status result;
  std::call_once(startOnce_, [&] {
    result = openLocal();
    if (!result.ok()) {
      std::unique_lock lock(localMu_);
      localErr_ = result.error();
    }
  });
  return result;
}

Status Till::openLocal() {
  // The install identity must be readable before the till keeps anything locally; it is made on
  // first use.
  LF_ASSIGN_OR_RETURN(identity::Identity loaded, identity::Load(*env_.credentials, credentialSuffix(slot_.Id), *clock_));
  auto id = std::make_shared<const identity::Identity>(std::move(loaded));
  store::StoreOptions options;
  options.clock = clock_;
  // Each outbox write wakes housekeeping, so a new record can be uploaded without waiting for the
  // period to end.
  options.outboxWritten = [this] { wakeHousekeeping(); };
  auto db = store::Open(slot_.Dir, options);
  if (!db.ok()) return db.error();
  auto syncer = std::make_shared<catalog::Syncer>(*gateway_, *db, *clock_);
  {
    // The store, identity and syncer are published together under one lock, so a reader sees
    // either none of them or all three.
    std::unique_lock lock(localMu_);
    store_ = std::move(db).value();
    identity_ = id;
    catalog_ = std::move(syncer);
  }
  // Only once the identity is published does the gateway sign with it and the authority load.
  gateway_->setTill(tillCredential(id));
  authority_->load();
  return {};
}

void Till::run(std::function<void(std::stop_token)> task) {
  // Each task gets its own thread and the shared stop token; shutdown requests stop and joins
  // every one.
  loops_.emplace_back([task = std::move(task), stop = stop_.get_token()] { task(stop); });
}

Status Till::shutdown() {
  // Runs once, and later calls return the first close status. Stop is requested and loopWake_
  // notified so a waiting loop ends at once. The threads are joined before the store is closed, so
  // no loop can touch a closed store.
  std::call_once(closeOnce_, [this] {
    stop_.request_stop();
    loopWake_.notify();
    for (auto& t : loops_)
      if (t.joinable()) t.join();
    loops_.clear();
    std::shared_ptr<store::Store> db;
    {
      std::shared_lock lock(localMu_);
      db = store_;
    }
    if (db) closeStatus_ = db->Close();
  });
  return closeStatus_;
}

std::pair<bridge::WindowShell*, std::optional<bridge::WindowId>> Till::windowTarget() const {
  std::lock_guard lock(windowMu_);
  return {shell_, window_};
}

void Till::emit(std::string_view name, const Json& data) {
  auto [shell, window] = windowTarget();
  // With no shell or no window attached, the event is dropped.
  if (!shell || !window) return;
  shell->emit(*window, name, data);
}

// The bound workspace's name goes between the title and the till only when storage is open and a
// workspace is bound; otherwise the title is just the product name and "Till" with the id.
std::string Till::title() const {
  if (store()) {
    auto bound = workspace_->boundWorkspace();
    if (bound.ok() && *bound) return fmt::format("{} \u00b7 {} \u00b7 Till {}", kTitle, (*bound)->Name, slot_.Id);
  }
  return fmt::format("{} \u00b7 Till {}", kTitle, slot_.Id);
}

void Till::retitle() {
  auto [shell, window] = windowTarget();
  if (!shell || !window) return;
  shell->setTitle(*window, title());
}

// The flag is set before the notify, and the loop clears it with exchange, so several wakes before
// the loop turns give a single pass.
void Till::wakeHousekeeping() {
  wakePending_.store(true);
  loopWake_.notify();
}

void Till::signalSettingsChanged() {
  settingsPending_.store(true);
  loopWake_.notify();
}

std::string Till::networkState() const { return monitor_->state(); }

// cameBack is true only when the state moves out of "offline"; then the catalogue is nudged and a
// housekeeping pass requested. lastState_ is seeded in the constructor, so the first change is
// compared with the real starting state.
void Till::onMonitorChange(const Json& status, const std::string& state) {
  emit("network:status", status);
  bool cameBack;
  {
    std::lock_guard lock(stateMu_);
    cameBack = lastState_ == "offline" && state != "offline";
    lastState_ = state;
  }
  if (cameBack) {
    if (auto syncer = catalog()) syncer->Nudge();
    wakeHousekeeping();
  }
}

Json Till::NetworkStatus() const { return monitor_->status(); }

Json Till::CheckNetwork() { return monitor_->check(stop_.get_token()); }

// A settings wake re-reads SyncMinutes and restarts the countdown only if the period changed. For
// example, with a period of 5 and sync set to 10 at minute 3, next becomes minute 13.
void Till::housekeepingLoop(std::stop_token stop) {
  auto period = std::chrono::minutes(settings().SyncMinutes);
  MonoTime next = clock().monotonic() + period;
  for (;;) {
    auto woke = clock().waitUntil(stop, &loopWake_, next);
    if (woke == Clock::Wake::kStopped || stop.stop_requested()) return;
    if (settingsPending_.exchange(false)) {
      auto fresh = std::chrono::minutes(settings().SyncMinutes);
      if (fresh != period) {
        period = fresh;
        next = clock().monotonic() + period;
      }
    }
    bool pass = wakePending_.exchange(false);
    // A deadline wake runs a pass only once next has passed. For example, with period 5 and next
    // at 10, a pass ending at 17 makes next 15, which is not ahead of 17, so next becomes 22.
    if (woke == Clock::Wake::kDeadline && clock().monotonic() >= next) {
      pass = true;
      next += period;
      // A pass that overran drops the ticks it missed, as a ticker does.
      if (next <= clock().monotonic()) next = clock().monotonic() + period;
    }
    if (pass) housekeeping();
    loopTurns_.fetch_add(1);
  }
}

// Returns early without counting a pass when storage or identity is missing or no profile and
// project are signed in. It also stops when there is no token and the till is not registered, in
// offline mode, or when the network is unreachable.
void Till::housekeeping() {
  auto id = identity();
  if (!store() || !id) return;
  TillSession s = session();
  if (s.ProfileId.empty() || s.Project.empty()) return;
  // Without a session token (a PIN sign-in) requests are signed with the till key, which the back
  // office must know for this workspace.
  const bool token = !gateway_->tokenFingerprint().empty();
  if (!token && !session::tillRegistered(*this, s.Project, id->Fingerprint())) return;
  if (settings().Mode == "offline") return;
  if (!reachable()) return;
  // try_to_lock makes a second caller return at once instead of queueing behind a running pass or
  // a key replacement.
  std::unique_lock lock(housekeepMu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  // A key replacement may have finished while this pass waited to start.
  id = identity();
  if (session::tillRevoked(*this, id->Fingerprint())) return;
  passesRun_.fetch_add(1);
  // The manager flag is refreshed only with a token and a session that is not offline; a manager
  // then makes sure the till is registered.
  if (token && !s.Offline) s = signIn_->refreshManager(s);
  if (token && s.Manager) session::ensureTillRegistered(*this, *id, s.Project);
  authority_->refresh();
  if (!authority_->current()) return;
  if (env_.housekeepingWork) {
    env_.housekeepingWork(*this);
  } else {
    uploader_->run();
  }
}

// While records wait and an authority exists, runs up to kPassesPerRun upload passes, stopping at
// an error or when a pass reports nothing more. Whatever is still pending is then reported as a
// conflict.
Status Till::flushOutbox() {
  auto db = store();
  if (!db) return Error(std::string(kNoLocalStorage));
  auto pending = db->PendingOutbox();
  if (!pending.ok()) return Error::wrap("read waiting records", pending.error());
  if (!pending->empty() && authority_->current()) {
    for (int pass = 0; pass < sync::kPassesPerRun; ++pass) {
      auto more = env_.uploadPass ? env_.uploadPass(*this) : uploader_->uploadPass();
      if (!more.ok()) logf("tills: upload before flushing: {}", more.error().message());
      if (!more.ok() || !*more) break;
    }
    pending = db->PendingOutbox();
    if (!pending.ok()) return Error::wrap("read waiting records", pending.error());
  }
  // These two sentences start with a capital and are copied as they are written.
  if (pending->empty()) return okStatus();
  // The message takes the singular form for exactly one record and the plural form for more.
  if (pending->size() == 1) {
    return Error("1 record is still waiting to sync from this till. Try again once it has synced",
                 ErrorKind::kConflict);
  }
  return Error(fmt::format("{} records are still waiting to sync from this till. Try again once they have synced",
                           pending->size()),
               ErrorKind::kConflict);
}

Result<std::optional<sync::SyncResult>> Till::ExportSyncFile() {
  // The dialog callback runs only when the exchange asks for a path; without a window it fails
  // instead of showing a dialog.
  return exchange_->exportFile([this]() -> Result<std::optional<std::string>> {
    auto [shell, window] = windowTarget();
    if (!shell || !window) return Error("this till has no window to show the save dialog in");
    bridge::SaveDialogOptions options;
    // The suggested file name comes from the till's clock.
    options.suggestedName = sync::suggestedExportName(clock_->now());
    options.filters = {{std::string(sync::kSyncFilterName), std::string(sync::kSyncFilterPattern)}};
    options.canCreateFolders = true;
    return shell->saveFileDialog(*window, options);
  });
}

Result<std::optional<sync::SyncResult>> Till::ImportSyncFile() {
  return exchange_->importFile([this]() -> Result<std::optional<std::string>> {
    auto [shell, window] = windowTarget();
    if (!shell || !window) return Error("this till has no window to show the open dialog in");
    bridge::OpenDialogOptions options;
    options.title = std::string(sync::kImportTitle);
    options.filters = {{std::string(sync::kSyncFilterName), std::string(sync::kSyncFilterPattern)}};
    return shell->openFileDialog(*window, options);
  });
}

// Needs storage, a usable settings approval and a revoked key, checked in that order. The approval
// is finished only after the rotation succeeds.
Result<LocalDataSummary> Till::ReplaceTillKey() {
  auto current = identity();
  if (!store() || !current) return Error(std::string(kNoLocalStorage));
  auto use = approvals_->use(session::kSettingsAction, "");
  if (!use.ok()) return Error(std::string(kSettingsNotAllowed));
  if (!session::tillRevoked(*this, current->Fingerprint())) return Error(std::string(kNotRevoked));
  {
    // No upload pass signs with a half-changed key.
    std::lock_guard lock(housekeepMu_);
    // The identity is read again under the lock, since another rotation may have finished while
    // this call waited.
    current = identity();
    auto rotated = current->Rotate(*env_.credentials, *clock_);
    if (!rotated.ok()) return Error::wrap("make a new till key", rotated.error());
    auto next = std::make_shared<const identity::Identity>(std::move(rotated).value());
    {
      std::unique_lock local(localMu_);
      identity_ = next;
    }
    gateway_->setTill(tillCredential(next));
    // If the revoked flag cannot be cleared, that is only logged; the new key stays in force.
    if (Status st = session::clearRevoked(*this); !st.ok()) logf("offline: clear revoked till: {}", st.error().message());
  }
  orm::models::PosApprovalDetail detail;
  detail.Changes = {"Registered as a new till"};
  use->finish("", "", detail);
  wakeHousekeeping();
  return LocalData();
}

// Returns with housekeepMu_ held, so no housekeeping pass or key replacement can run until the
// caller releases the lock.
Result<std::unique_lock<std::mutex>> Till::readyToReset(std::string_view action) {
  LF_RETURN_IF_ERROR(workspace_->managerOnline(action));
  std::unique_lock lock(housekeepMu_);
  Status settled = env_.settle ? env_.settle(*this, "removing")
                               : sync::settle(*this, "removing", [this] { return flushOutbox(); });
  if (!settled.ok()) return settled.error();
  // A record queued while the outbox was being flushed is sent now; none can join it afterwards.
  // A closed store (its window closed meanwhile) queues nothing anyway.
  if (auto db = store(); db && db->RefuseOutbox(std::string(kRetiring)).ok()) {
    if (Status flushed = flushOutbox(); !flushed.ok()) {
      // If the final flush fails, the outbox is opened again so the till keeps queueing records.
      db->AllowOutbox();
      return flushed.error();
    }
  }
  return lock;
}

// A token that is already gone does not count as a failure. The session, grant and signed-in flag
// are cleared even when a removal fails, and any failures are joined into one message with
// newlines.
Status Till::forgetCredentials() {
  std::vector<std::string> failures;
  const std::string suffix = credentialSuffix(slot_.Id);
  if (Status st = env_.credentials->remove(credentials::kService, "access_token" + suffix);
      !st.ok() && st.error().kind() != ErrorKind::kNotFound) {
    failures.push_back("clear sign-in: " + st.error().message());
  }
  if (Status st = identity::Clear(*env_.credentials, suffix); !st.ok()) {
    failures.push_back("remove till key: " + st.error().message());
  }
  {
    std::unique_lock lock(mu_);
    authenticated_ = false;
    session_ = {};
    grant_.reset();
  }
  if (failures.empty()) return {};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "\n") + f;
  return Error(joined);
}

// The pointer is copied under the shared lock, so callers keep the store alive even if it is
// replaced.
std::shared_ptr<store::Store> Till::store() const {
  std::shared_lock lock(localMu_);
  return store_;
}

std::shared_ptr<const identity::Identity> Till::identity() const {
  std::shared_lock lock(localMu_);
  return identity_;
}

std::shared_ptr<catalog::Syncer> Till::catalog() const {
  std::shared_lock lock(localMu_);
  return catalog_;
}

Result<Json> Till::CatalogStatus() const {
  auto syncer = catalog();
  if (!syncer) return Error(std::string(kNoLocalStorage));
  LF_ASSIGN_OR_RETURN(catalog::Status s, syncer->Status(syncer->Active()));
  return s.toJson();
}

Result<Json> Till::SyncCatalog() {
  auto syncer = catalog();
  if (!syncer) return Error(std::string(kNoLocalStorage));
  wakeHousekeeping();
  catalog::SyncResult r = syncer->SyncWithin(stop_.get_token(), syncer->Active(), kSyncByHandLimit);
  if (r.Err) return *r.Err;
  return r.Status.toJson();
}

std::optional<Error> Till::localError() const {
  std::shared_lock lock(localMu_);
  return localErr_;
}

TillSession Till::session() const {
  std::shared_lock lock(mu_);
  return session_;
}

// Any new session, even for the same person, drops the approval grant.
void Till::setSession(TillSession s) {
  std::unique_lock lock(mu_);
  session_ = std::move(s);
  grant_.reset();
}

// fn runs while mu_ is held exclusively, so it must not call session(), settings() or anything
// else that locks mu_.
void Till::withGrant(const std::function<void(std::optional<session::ApprovalGrant>&, const TillSession&)>& fn) {
  std::unique_lock lock(mu_);
  fn(grant_, session_);
}

TillSettings Till::settings() const {
  std::shared_lock lock(mu_);
  return settings_;
}

// The settings are stored first, then the monitor intervals are set, and the catalogue keeps
// background refresh only when Mode is not "offline". Last, the housekeeping loop is signalled to
// re-read SyncMinutes.
void Till::applySettings(TillSettings s) {
  {
    std::unique_lock lock(mu_);
    settings_ = s;
  }
  monitor_->setIntervals(std::chrono::seconds(s.NetworkCheckSeconds), std::chrono::seconds(s.NetworkRetrySeconds));
  if (auto syncer = catalog()) syncer->Configure(std::chrono::minutes(s.CatalogRefreshMinutes), s.Mode != "offline");
  signalSettingsChanged();
}

bool Till::authenticated() const {
  std::shared_lock lock(mu_);
  return authenticated_;
}

void Till::setAuthenticated() {
  std::unique_lock lock(mu_);
  authenticated_ = true;
}

// Returns whether the till was signed in before this call.
bool Till::endSession() {
  std::unique_lock lock(mu_);
  const bool was = authenticated_;
  authenticated_ = false;
  session_ = {};
  grant_.reset();
  return was;
}

// Changes the manager flag only when the signed-in profile matches, and returns a copy of the
// updated session; otherwise it returns nullopt.
std::optional<TillSession> Till::setManagerIf(std::string_view profileId, bool manager) {
  std::unique_lock lock(mu_);
  if (session_.ProfileId.empty() || session_.ProfileId != profileId) return std::nullopt;
  session_.Manager = manager;
  return session_;
}

void Till::deactivateCatalog() {
  if (auto syncer = catalog()) syncer->Deactivate();
}

}  // namespace ledgerfoil::app
