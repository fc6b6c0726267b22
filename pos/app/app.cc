/*
 * Manages till slot folders under the data root and the App service that runs one Till per open
 * window. The App keeps open tills by id and by window under mu_, opens each with its own window,
 * and sends every bridge call to the calling window's till. Removal and reset follow one order:
 * readyToReset takes the till's lock, and the till is unlinked and marked retiring under mu_. It
 * is then shut down outside mu_, the lock is released and its credentials are forgotten. Its data
 * is erased only when nothingOwed finds no pending outbox records, and then the retiring mark is
 * cleared.
 */
#include "pos/app/app.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "base/log.h"
#include "base/strings.h"
#include "pos/app/operations.h"

namespace ledgerfoil::app {
namespace fs = std::filesystem;

namespace {

// Only canonical decimal names count as extra tills ("02" and "+3" do not).
std::optional<long> slotNumber(const std::string& name) {
  // The nine-digit cap keeps the value within the range of long. A leading '0' is refused so "02"
  // cannot alias "2", and n <= 1 refuses "0" and "1" because till 1 lives at the root itself. With
  // only digits and at most nine of them, from_chars cannot fail.
  if (name.empty() || name.size() > 9 || name[0] == '0') return std::nullopt;
  if (!std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  long n = 0;
  std::from_chars(name.data(), name.data() + name.size(), n);
  if (n <= 1) return std::nullopt;
  return n;
}

// Entries are separated by newlines, with none after the last one.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

// An error in the data root passes through unchanged, and a missing "tills" folder yields only
// till 1. Entries that are not directories, or whose type cannot be read, are skipped. Ids sort as
// numbers, so "10" follows "9".
Result<std::vector<TillSlot>> tillSlots(const Result<fs::path>& dataRoot) {
  if (!dataRoot.ok()) return dataRoot.error();
  const fs::path& root = *dataRoot;
  std::vector<TillSlot> slots{{"1", root}};
  std::error_code ec;
  fs::directory_iterator it(root / "tills", ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return slots;
    return Error("list tills on this computer: " + systemMessage(ec));
  }
  std::vector<long> ids;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error("list tills on this computer: " + systemMessage(ec));
    std::error_code dec;
    if (!it->is_directory(dec)) continue;
    if (auto n = slotNumber(it->path().filename().string())) ids.push_back(*n);
  }
  std::sort(ids.begin(), ids.end());
  for (long id : ids) slots.push_back({std::to_string(id), root / "tills" / std::to_string(id)});
  return slots;
}

// The new id is the last slot's id plus 1, so slots must be in numeric order. With slots 1, 2 and
// 5 this gives 6, so gaps are not reused. An empty list gives "2".
Result<TillSlot> addSlot(const fs::path& dataRoot, const std::vector<TillSlot>& slots) {
  long last = 1;
  if (!slots.empty()) last = std::stol(slots.back().Id);
  TillSlot slot{std::to_string(last + 1), dataRoot / "tills" / std::to_string(last + 1)};
  std::error_code ec;
  // Existence is checked before creation, so only a "tills" folder made by this call gets its
  // permissions replaced.
  const bool firstExtra = !fs::exists(dataRoot / "tills", ec);
  if (!ec) fs::create_directories(slot.Dir, ec);
  // The folder of extra tills is as private as each till's own.
  if (!ec && firstExtra) fs::permissions(dataRoot / "tills", fs::perms::owner_all, fs::perm_options::replace, ec);
  // Each step runs only while ec is clear, so the first failure is the one reported.
  if (!ec) fs::permissions(slot.Dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return Error("add a till on this computer: " + systemMessage(ec));
  return slot;
}

// Nothing can be queued once a till is ready to retire; its data is still erased only when a count
// made after it shut down agrees, because a record the back office never got outweighs a tidy disk.
Status nothingOwed(const TillSlot& slot) {
  std::error_code ec;
  // Without a folder or a database file there is nothing to queue, so this counts as nothing owed.
  // The count picks a singular or plural message.
  if (slot.Dir.empty() || !fs::exists(slot.Dir / store::kDatabaseFile, ec)) return {};
  auto n = store::CountPendingOutbox(slot.Dir);
  if (!n.ok()) return Error::wrap("count the records still waiting to sync, so its data was kept", n.error());
  if (*n == 1) return Error("1 record was still waiting to sync, so its data was kept");
  if (*n > 0) return Error(fmt::format("{} records were still waiting to sync, so its data was kept", *n));
  return {};
}

// Both paths are compared lexically, without touching the disk: "root/tills/./3" matches. The
// folder must sit directly in root/tills and be named after the slot id.
Status removeSlot(const fs::path& dataRoot, const TillSlot& slot) {
  const fs::path tills = (dataRoot / "tills").lexically_normal();
  const fs::path dir = slot.Dir.lexically_normal();
  if (slot.Id == "1" || dataRoot.empty() || dir.parent_path() != tills || dir.filename() != slot.Id) {
    return Error(fmt::format("till {} isn't stored with this computer's extra tills", slot.Id));
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return Error(fmt::format("delete till {} data: {}", slot.Id, systemMessage(ec)));
  return {};
}

// A database that fails to open is logged and counts as not set up. An error from Close is
// ignored.
bool slotSetUp(const TillSlot& slot) {
  auto db = store::Open(slot.Dir);
  if (!db.ok()) {
    logf("tills: open till {}: {}", slot.Id, db.error().message());
    return false;
  }
  auto value = (*db)->Value("workspace");
  (void)(*db)->Close();
  return value.ok() && !value->empty();
}

// An injected credential store wins; otherwise the platform store is used, under the data root or
// under an empty path when the root is unknown. It is written back into tillEnv so every till made
// later shares it.
App::App(AppOptions options) : options_(std::move(options)) {
  credentials_ = options_.tillEnv.credentials;
  if (!credentials_) {
    credentials_ = credentials::platformCredentialStore(options_.dataRoot.ok() ? *options_.dataRoot : fs::path());
  }
  options_.tillEnv.credentials = credentials_;
}

// Shutdown errors are discarded here.
App::~App() { (void)shutdown(); }

std::shared_ptr<Till> App::makeTill(const TillSlot& slot) { return std::make_shared<Till>(slot, options_.tillEnv); }

// shell_ is set before anything opens, so openSlot and OpenTillWindow stop refusing from here on.
// If listing fails, only till 1 opens, with an empty folder. Extra slots without a workspace
// binding are skipped, while till 1 always opens.
void App::startup(bridge::WindowShell& shell) {
  {
    std::lock_guard lock(mu_);
    shell_ = &shell;
  }
  shell.setMenu(menu());
  auto slots = tillSlots(options_.dataRoot);
  if (!slots.ok()) {
    logf("tills: {}", slots.error().message());
    slots = std::vector<TillSlot>{{"1", fs::path()}};
  }
  for (const auto& slot : *slots) {
    if (slot.Id != "1" && !slotSetUp(slot)) continue;
    std::lock_guard lock(mu_);
    if (Status st = open(slot); !st.ok()) logf("tills: open till {}: {}", slot.Id, st.error().message());
  }
}

Status App::openSlot(const TillSlot& slot) {
  std::lock_guard lock(mu_);
  if (!shell_) return Error("the till windows are not ready yet");
  return open(slot);
}

// The till is entered in both maps before start(), so bridge calls from its window find it. The
// closing callback routes a window close to close(id).
Status App::open(const TillSlot& slot) {
  if (stopped_) return Error("the tills are shutting down");
  if (auto it = tills_.find(slot.Id); it != tills_.end()) {
    if (auto w = it->second->window()) {
      shell_->show(*w);
      shell_->focus(*w);
    }
    return {};
  }
  // Its keys and folder are about to go: a till opened now would lose them under it.
  if (retiring_.contains(slot.Id)) {
    return Error(fmt::format("till {} is being removed or reset; try again in a moment", slot.Id));
  }
  auto till = makeTill(slot);
  bridge::WindowOptions options;
  options.name = "till-" + slot.Id;
  options.title = "Ledgerfoil POS";
  auto window = shell_->createWindow(options);
  if (!window.ok()) return window.error();
  till->setWindow(shell_, *window);
  tills_[slot.Id] = till;
  windows_[*window] = till;
  till->start();
  till->retitle();
  bridge::WindowId id = *window;
  shell_->onWindowClosing(id, [this, id] { close(id); });
  return {};
}

// The window entry is removed under the lock and the till is shut down outside it. Its tills_
// entry goes only if it still holds this same till, because a reset may have put a fresh till
// under that id meanwhile. A window already unlinked by a removal or reset returns at once.
void App::close(bridge::WindowId window) {
  std::shared_ptr<Till> till;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(window);
    if (it == windows_.end()) return;
    till = it->second;
    windows_.erase(it);
  }
  if (Status st = till->shutdown(); !st.ok()) logf("tills: close till {}: {}", till->id(), st.error().message());
  std::lock_guard lock(mu_);
  if (auto it = tills_.find(till->id()); it != tills_.end() && it->second == till) tills_.erase(it);
}

// stopped_ and the swap happen under one lock, so no open or reset can add a till after this
// point. Each failure takes one line of the returned error.
Status App::shutdown() {
  std::map<std::string, std::shared_ptr<Till>> taken;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    taken.swap(tills_);
    windows_.clear();
  }
  std::vector<std::string> failures;
  for (auto& [id, till] : taken) {
    if (Status st = till->shutdown(); !st.ok()) failures.push_back(fmt::format("close till {}: {}", id, st.error().message()));
  }
  if (failures.empty()) return {};
  return Error(joinLines(failures));
}

// The first slot that is neither open nor retiring is reused; otherwise a new slot is numbered
// after the highest listed or retiring id. With 1 and 2 open and 3 retiring, its folder gone, the
// new slot is 4. Dereferencing dataRoot is sound here because tillSlots already returned its error
// when it was missing.
Status App::OpenTillWindow() {
  std::lock_guard lock(mu_);
  if (!shell_) return Error("the till windows are not ready yet");
  // Listed under the lock, so a removal that ended meanwhile has taken its folder off the list.
  auto slots = tillSlots(options_.dataRoot);
  if (!slots.ok()) return slots.error();
  for (const auto& slot : *slots) {
    if (!tills_.contains(slot.Id) && !retiring_.contains(slot.Id)) return open(slot);
  }
  // A retiring slot whose folder is already gone keeps its number until its removal ends.
  std::vector<TillSlot> taken = *slots;
  for (const std::string& id : retiring_) taken.push_back({id, fs::path()});
  // addSlot reads the last id, so the merged list is sorted numerically.
  std::sort(taken.begin(), taken.end(),
            [](const TillSlot& a, const TillSlot& b) { return std::stol(a.Id) < std::stol(b.Id); });
  auto added = addSlot(*options_.dataRoot, taken);
  if (!added.ok()) return added.error();
  return open(*added);
}

// Calls with no window, or from a window not in windows_, get kNoTill.
Result<std::shared_ptr<Till>> App::till(const bridge::CallContext& ctx) {
  if (!ctx.window) return Error(std::string(kNoTill));
  std::lock_guard lock(mu_);
  auto it = windows_.find(*ctx.window);
  if (it == windows_.end()) return Error(std::string(kNoTill));
  return it->second;
}

std::shared_ptr<Till> App::openTill(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = tills_.find(std::string(id));
  return it == tills_.end() ? nullptr : it->second;
}

std::vector<std::string> App::openTillIds() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, _] : tills_) ids.push_back(id);
  return ids;
}

Status App::RemoveTill(const bridge::CallContext& ctx) {
  LF_ASSIGN_OR_RETURN(auto till, till(ctx));
  if (till->id() == "1") return Error("this is the main till on this computer, so it can't be removed");
  // The housekeeping lock stays held until the till is shut down, so nothing is queued after the
  // outbox was flushed.
  LF_ASSIGN_OR_RETURN(auto ready, till->readyToReset("remove"));
  // The window is read before mu_ is taken, and linked() then checks that it still shows this
  // till.
  std::optional<bridge::WindowId> window = till->window();
  size_t remaining;
  {
    std::lock_guard lock(mu_);
    // A window that closed while the till settled has shut it down, and its slot may be open again.
    if (!linked(window, till)) return Error(std::string(kNoTill));
    if (window) windows_.erase(*window);
    if (auto it = tills_.find(till->id()); it != tills_.end() && it->second == till) tills_.erase(it);
    retiring_.insert(till->id());
    // The number of tills still open after this one left, used below to keep one window open.
    remaining = tills_.size();
  }
  if (Status st = till->shutdown(); !st.ok()) logf("tills: close till {}: {}", till->id(), st.error().message());
  ready.unlock();

  // Failures from here on are only logged; the call still succeeds once the till has left the
  // maps.
  std::vector<std::string> failures;
  if (Status st = till->forgetCredentials(); !st.ok()) failures.push_back(st.error().message());
  // The folder is deleted only when nothing is owed and the data root is known.
  if (Status owed = nothingOwed(till->slot()); !owed.ok()) {
    failures.push_back(owed.error().message());
  } else if (options_.dataRoot.ok()) {
    if (Status st = removeSlot(*options_.dataRoot, till->slot()); !st.ok()) failures.push_back(st.error().message());
  }
  if (!failures.empty()) logf("tills: remove till {}: {}", till->id(), joinLines(failures));
  {
    std::lock_guard lock(mu_);
    // The retiring mark is cleared only after the folder is gone, so OpenTillWindow cannot reuse
    // the number while its data remains.
    retiring_.erase(till->id());
  }

  // When the last open till was removed, the first listed slot, normally till 1, is reopened so
  // the application keeps a window. If listing fails, it falls back to till 1 at the root.
  if (remaining == 0) {
    auto slots = tillSlots(options_.dataRoot);
    TillSlot first{"1", options_.dataRoot.ok() ? *options_.dataRoot : fs::path()};
    if (!slots.ok()) {
      logf("tills: {}", slots.error().message());
    } else {
      first = slots->front();
    }
    std::lock_guard lock(mu_);
    if (Status st = open(first); !st.ok()) logf("tills: open till {}: {}", first.Id, st.error().message());
  }
  // The window closes last, after it has left windows_, so close() finds nothing and returns.
  if (auto* shell = currentShell(); shell && window) shell->close(*window);
  return {};
}

// Follows RemoveTill's order, but store::Erase clears the slot's data in place and a fresh Till
// for the same slot takes over the same window. Unlike removal, the old till stays in tills_ until
// the fresh one replaces it.
Status App::ResetTill(const bridge::CallContext& ctx) {
  LF_ASSIGN_OR_RETURN(auto old, till(ctx));
  LF_ASSIGN_OR_RETURN(auto ready, old->readyToReset("remove"));
  std::optional<bridge::WindowId> window = old->window();
  {
    std::lock_guard lock(mu_);
    if (!linked(window, old)) return Error(std::string(kNoTill));
    if (window) windows_.erase(*window);
    // The till stays listed, but the App shutting down meanwhile takes it off the list.
    retiring_.insert(old->id());
  }
  if (Status st = old->shutdown(); !st.ok()) logf("tills: close till {}: {}", old->id(), st.error().message());
  ready.unlock();

  std::vector<std::string> failures;
  if (Status st = old->forgetCredentials(); !st.ok()) failures.push_back(st.error().message());
  if (Status owed = nothingOwed(old->slot()); !owed.ok()) {
    failures.push_back(owed.error().message());
  } else if (!old->slot().Dir.empty()) {
    if (Status st = store::Erase(old->slot().Dir); !st.ok()) failures.push_back(st.error().message());
  }

  // The fresh till is built outside mu_ and only put in place under it.
  auto fresh = makeTill(old->slot());
  bool started = false;
  {
    std::lock_guard lock(mu_);
    retiring_.erase(old->id());
    // The App shut down meanwhile: a till started now would outlive it.
    if (!stopped_) {
      fresh->setWindow(shell_, window);
      tills_[old->id()] = fresh;
      if (window) windows_[*window] = fresh;
      fresh->start();
      started = true;
    }
  }
  // Retitling runs outside mu_, after the fresh till is in the maps.
  if (started) fresh->retitle();
  // Unlike RemoveTill, failures to clear data are returned to the caller, even though the fresh
  // till is already running.
  if (!failures.empty()) {
    logf("tills: reset till {}: {}", old->id(), joinLines(failures));
    return Error("some of this till's saved data couldn't be cleared. Sign in and remove the till again");
  }
  return {};
}

bool App::linked(const std::optional<bridge::WindowId>& window, const std::shared_ptr<Till>& till) const {
  if (!window) return true;
  auto it = windows_.find(*window);
  return it != windows_.end() && it->second == till;
}

bridge::WindowShell* App::currentShell() {
  std::lock_guard lock(mu_);
  return shell_;
}

// paying() is read atomically, and ids sort as text, so "10" comes before "2".
std::vector<std::string> App::payingTills() {
  std::lock_guard lock(mu_);
  std::vector<std::string> ids;
  for (const auto& [id, till] : tills_)
    if (till->paying().load() > 0) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The focused window's till is found under mu_ and the action is emitted outside it. Without a
// shell, a focused window or a till behind that window, nothing happens.
void App::menuAction(std::string_view action) {
  std::shared_ptr<Till> till;
  {
    std::lock_guard lock(mu_);
    if (!shell_) return;
    auto focused = shell_->focusedWindow();
    if (!focused) return;
    auto it = windows_.find(*focused);
    if (it == windows_.end()) return;
    till = it->second;
  }
  till->emit("menu:action", Json(std::string(action)));
}

bridge::Menu App::menu() {
  using bridge::MenuItem;
  auto item = [](std::string label, std::string accel, std::function<void()> fn) {
    MenuItem m;
    m.label = std::move(label);
    m.accelerator = std::move(accel);
    m.action = std::move(fn);
    return m;
  };
  // Builds a callback that forwards the action name to the focused window's till.
  auto action = [this](std::string a) { return [this, a] { menuAction(a); }; };
  MenuItem sep;
  sep.separator = true;
  bridge::Submenu file{"File", {}};
  // A failure to open a window is shown in an error box instead of being dropped.
  file.items.push_back(item("New Till Window", "CmdOrCtrl+N", [this] {
                          if (Status st = OpenTillWindow(); !st.ok()) {
                            if (auto* shell = currentShell()) shell->errorBox("New Till Window", st.error().message());
                          }
                        }));
  file.items.push_back(sep);
  file.items.push_back(item("Lock Till", "F10", action("lock")));
  file.items.push_back(item("Sign Out", "", action("sign-out")));
  file.items.push_back(sep);
  file.items.push_back(item("Return\u2026", "F11", action("return")));
  file.items.push_back(item("Layaways\u2026", "Shift+F11", action("layaways")));
  file.items.push_back(sep);
  file.items.push_back(item("Dashboard", "", action("dashboard")));
  file.items.push_back(item("Scale & Lookup", "", action("stock")));
  file.items.push_back(item("Reports", "", action("reports")));
  file.items.push_back(item("Settings\u2026", "CmdOrCtrl+,", action("settings")));
  // Waking the updater joins this item once self-update exists; until then it opens settings.
  file.items.push_back(item("Check for Updates\u2026", "", action("settings")));
  file.items.push_back(sep);
  file.items.push_back(item("Sync Now", "", action("sync")));
  file.items.push_back(item("Export Sync File\u2026", "", action("export")));
  file.items.push_back(item("Import Sync File\u2026", "", action("import")));
  file.items.push_back(sep);
  MenuItem closeWindow;
  closeWindow.label = "Close Window";
  closeWindow.accelerator = "CmdOrCtrl+W";
  // Close Window and the View items carry shell roles instead of actions, so the shell performs
  // them.
  closeWindow.role = "close-window";
  file.items.push_back(closeWindow);
  file.items.push_back(item("Exit", "", [this] {
                          if (auto* shell = currentShell()) shell->quit();
                        }));

  bridge::Submenu view{"View", {}};
  auto role = [](std::string label, std::string accel, std::string r) {
    MenuItem m;
    m.label = std::move(label);
    m.accelerator = std::move(accel);
    m.role = std::move(r);
    return m;
  };
  view.items.push_back(role("Actual Size", "CmdOrCtrl+0", "actual-size"));
  view.items.push_back(role("Zoom In", "CmdOrCtrl+Plus", "zoom-in"));
  view.items.push_back(role("Zoom Out", "CmdOrCtrl+-", "zoom-out"));
  view.items.push_back(sep);
  view.items.push_back(role("Toggle Full Screen", "", "toggle-fullscreen"));
  return {file, view};
}

// Every bridge operation goes through dispatch with this App and the caller's context.
Result<Json> App::call(const bridge::CallContext& ctx, std::string_view operation, const Json& args) {
  return dispatch(*this, ctx, operation, args);
}

}  // namespace ledgerfoil::app
