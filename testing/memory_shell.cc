/*
 * Implements the in-memory WindowShell. Each call takes mu_, finds the window's Entry in windows_
 * and records the request in its RecordedWindow; requests for a closed or unknown id are ignored
 * by show, focus, setTitle, emit and onWindowClosing. Closed windows stay in the map, so tests can
 * still read them. Closing and menu triggering copy their callbacks under the lock and run them
 * after releasing it, so a callback may call the shell again. Events wake waitForEvent through
 * eventsCv_, and file dialogs pop answers queued earlier by answerSaveDialog and answerOpenDialog.
 */
#include "testing/memory_shell.h"

#include <utility>

namespace ledgerfoil::testing {

Result<bridge::WindowId> MemoryShell::createWindow(const bridge::WindowOptions& options) {
  std::lock_guard lock(mu_);
  // createError_ stays set until failCreateWindow(nullopt), so every call fails until then; a
  // failed call neither advances nextId_ nor adds an entry.
  if (createError_) return *createError_;
  const bridge::WindowId id = nextId_++;
  Entry& e = windows_[id];
  e.record.id = id;
  e.record.options = options;
  // Only record.title changes later through setTitle; options keeps the title the window was
  // created with.
  e.record.title = options.title;
  return id;
}

void MemoryShell::show(bridge::WindowId id) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  if (it != windows_.end() && !it->second.record.closed) ++it->second.record.showCalls;
}

void MemoryShell::focus(bridge::WindowId id) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  if (it == windows_.end() || it->second.record.closed) return;
  ++it->second.record.focusCalls;
  // focused_ follows the last focus call, and closeWindow clears it when that window closes.
  focused_ = id;
}

void MemoryShell::close(bridge::WindowId id) { closeWindow(id, true); }

void MemoryShell::fireClosing(bridge::WindowId id) { closeWindow(id, false); }

// Shared by close (byApp true) and fireClosing (false). closeCalls is counted before the closed
// check, so every close by the App counts, but the callbacks run only on the first close of either
// kind.
void MemoryShell::closeWindow(bridge::WindowId id, bool byApp) {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    if (byApp) ++it->second.record.closeCalls;
    if (it->second.record.closed) return;
    it->second.record.closed = true;
    // Emptying the list makes the callbacks run at most once, and onWindowClosing adds nothing to
    // a closed window.
    callbacks = std::exchange(it->second.closing, {});
    // This is cleared before the callbacks run, so a handler already sees focusedWindow() as
    // nullopt.
    if (focused_ == id) focused_.reset();
  }
  // The lock is released here; mu_ is a plain mutex, so a callback that calls the shell while it
  // was held would deadlock.
  for (auto& callback : callbacks) callback();
}

void MemoryShell::setTitle(bridge::WindowId id, std::string_view title) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  if (it != windows_.end() && !it->second.record.closed) it->second.record.title = std::string(title);
}

void MemoryShell::emit(bridge::WindowId id, std::string_view name, const Json& data) {
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(id);
    if (it == windows_.end() || it->second.record.closed) return;
    it->second.record.events.push_back({std::string(name), data});
  }
  eventsCv_.notify_all();
}

void MemoryShell::emitAll(std::string_view name, const Json& data) {
  {
    std::lock_guard lock(mu_);
    broadcasts_.push_back({std::string(name), data});
    // broadcasts_ keeps each emitAll even with no open window; each open window also gets a copy,
    // interleaved with its own emits in order of arrival.
    for (auto& [id, e] : windows_)
      if (!e.record.closed) e.record.events.push_back({std::string(name), data});
  }
  eventsCv_.notify_all();
}

std::optional<bridge::WindowId> MemoryShell::focusedWindow() {
  std::lock_guard lock(mu_);
  return focused_;
}

void MemoryShell::errorBox(std::string_view title, std::string_view message) {
  std::lock_guard lock(mu_);
  boxes_.push_back({std::string(title), std::string(message)});
}

Result<std::optional<std::string>> MemoryShell::saveFileDialog(bridge::WindowId id,
                                                              const bridge::SaveDialogOptions& options) {
  std::lock_guard lock(mu_);
  // The dialog is recorded before it is answered, so cancelled and failed dialogs still show in
  // dialogs(); open dialogs record an empty suggestedName.
  dialogs_.push_back({id, true, options.title, options.suggestedName, options.filters});
  // With no scripted answer the dialog cancels: an ok Result holding nullopt.
  if (saveAnswers_.empty()) return std::optional<std::string>();
  DialogAnswer answer = std::move(saveAnswers_.front());
  saveAnswers_.pop_front();
  return answer;
}

Result<std::optional<std::string>> MemoryShell::openFileDialog(bridge::WindowId id,
                                                              const bridge::OpenDialogOptions& options) {
  std::lock_guard lock(mu_);
  dialogs_.push_back({id, false, options.title, "", options.filters});
  if (openAnswers_.empty()) return std::optional<std::string>();
  DialogAnswer answer = std::move(openAnswers_.front());
  openAnswers_.pop_front();
  return answer;
}

void MemoryShell::answerSaveDialog(DialogAnswer answer) {
  std::lock_guard lock(mu_);
  saveAnswers_.push_back(std::move(answer));
}

void MemoryShell::answerOpenDialog(DialogAnswer answer) {
  std::lock_guard lock(mu_);
  openAnswers_.push_back(std::move(answer));
}

std::vector<RecordedDialog> MemoryShell::dialogs() const {
  std::lock_guard lock(mu_);
  return dialogs_;
}

void MemoryShell::onWindowClosing(bridge::WindowId id, std::function<void()> callback) {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  // A callback given for a closed or unknown window is dropped and never runs.
  if (it != windows_.end() && !it->second.record.closed) it->second.closing.push_back(std::move(callback));
}

void MemoryShell::setMenu(bridge::Menu menu) {
  std::lock_guard lock(mu_);
  menu_ = std::move(menu);
}

void MemoryShell::quit() {
  std::lock_guard lock(mu_);
  ++quitCalls_;
}

std::vector<RecordedWindow> MemoryShell::windows() const {
  std::lock_guard lock(mu_);
  std::vector<RecordedWindow> out;
  // The map is ordered by id, so the copies come in order of creation.
  for (const auto& [id, e] : windows_) out.push_back(e.record);
  return out;
}

std::optional<RecordedWindow> MemoryShell::window(bridge::WindowId id) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second.record;
}

std::optional<RecordedWindow> MemoryShell::openWindowNamed(std::string_view name) const {
  std::lock_guard lock(mu_);
  // Walking the id-ordered map backwards finds the most recently created open match first.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (!it->second.record.closed && it->second.record.options.name == name) return it->second.record;
  return std::nullopt;
}

std::vector<RecordedEvent> MemoryShell::events(bridge::WindowId id) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(id);
  if (it == windows_.end()) return {};
  return it->second.record.events;
}

std::vector<RecordedEvent> MemoryShell::broadcasts() const {
  std::lock_guard lock(mu_);
  return broadcasts_;
}

std::vector<RecordedMessageBox> MemoryShell::messageBoxes() const {
  std::lock_guard lock(mu_);
  return boxes_;
}

std::vector<std::string> MemoryShell::menuLabels(std::string_view submenu) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const bridge::Submenu& s : menu_) {
    if (s.label != submenu) continue;
    // If two submenus share the label, the items of both are listed.
    for (const bridge::MenuItem& item : s.items) out.push_back(item.separator ? "-" : item.label);
  }
  return out;
}

bridge::Menu MemoryShell::menu() const {
  std::lock_guard lock(mu_);
  return menu_;
}

int MemoryShell::quitCalls() const {
  std::lock_guard lock(mu_);
  return quitCalls_;
}

void MemoryShell::setFocusedWindow(std::optional<bridge::WindowId> id) {
  std::lock_guard lock(mu_);
  // Unlike focus, this accepts any id, even one that no window has, and counts no focusCalls.
  focused_ = id;
}

bool MemoryShell::triggerMenuItem(std::string_view label) {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    for (const bridge::Submenu& s : menu_) {
      for (const bridge::MenuItem& item : s.items) {
        if (!item.separator && item.label == label) {
          // The action is copied so it can run after the lock is released. A role item has an
          // empty action, which leaves action empty and gives false.
          action = item.action;
          break;
        }
      }
      if (action) break;
    }
  }
  if (!action) return false;
  action();
  return true;
}

void MemoryShell::failCreateWindow(std::optional<Error> error) {
  std::lock_guard lock(mu_);
  createError_ = std::move(error);
}

bool MemoryShell::waitForEvent(bridge::WindowId id, std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // The predicate is checked under the lock, once at the start and again on every wakeup, so an
  // event recorded before the call returns true at once. An unknown id waits out the whole
  // timeout.
  return eventsCv_.wait_for(lock, timeout, [&] {
    auto it = windows_.find(id);
    if (it == windows_.end()) return false;
    for (const RecordedEvent& e : it->second.record.events)
      if (e.name == name) return true;
    return false;
  });
}

}  // namespace ledgerfoil::testing
