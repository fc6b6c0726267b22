// An in-memory window shell for tests of the App: it records what the App asks of its windows
// (options, titles, shows, focus, closes, events, message boxes, the menu) and lets a test act as
// the user (focus a window, close it, pick a menu item) or fail window creation on cue.
//
// Thread safety: every method may be called from any thread. Closing callbacks and menu actions run
// on the calling thread with no shell lock held, as a real shell would run them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/bridge/window_shell.h"

namespace ledgerfoil::testing {

struct RecordedEvent {
  std::string name;
  Json data;
  bool operator==(const RecordedEvent&) const = default;
};

struct RecordedWindow {
  bridge::WindowId id = 0;
  bridge::WindowOptions options;  // as created
  std::string title;             // current
  int showCalls = 0;
  int focusCalls = 0;
  int closeCalls = 0;  // close() by the App, not the user
  bool closed = false;
  std::vector<RecordedEvent> events;  // own and broadcast, in order of arrival while open
};

// A file dialog the App showed, with the options it gave.
struct RecordedDialog {
  bridge::WindowId window = 0;
  bool save = false;
  std::string title;
  std::string suggestedName;  // save dialogs only
  std::vector<bridge::FileFilter> filters;
};

// The scripted answer to the next file dialog: a path, a cancel (none) or an error.
using DialogAnswer = Result<std::optional<std::string>>;

struct RecordedMessageBox {
  std::string title;
  std::string message;
  bool operator==(const RecordedMessageBox&) const = default;
};

class MemoryShell final : public bridge::WindowShell {
 public:
  // WindowShell. Ids start at 1. Events to a closed or unknown window are dropped.
  Result<bridge::WindowId> createWindow(const bridge::WindowOptions& options) override;
  void show(bridge::WindowId id) override;
  void focus(bridge::WindowId id) override;  // also makes it the focused window
  void close(bridge::WindowId id) override;
  void setTitle(bridge::WindowId id, std::string_view title) override;
  void emit(bridge::WindowId id, std::string_view name, const Json& data) override;
  void emitAll(std::string_view name, const Json& data) override;
  std::optional<bridge::WindowId> focusedWindow() override;
  void errorBox(std::string_view title, std::string_view message) override;
  // Answer from the script in order; an empty script cancels.
  Result<std::optional<std::string>> saveFileDialog(bridge::WindowId id,
                                                    const bridge::SaveDialogOptions& options) override;
  Result<std::optional<std::string>> openFileDialog(bridge::WindowId id,
                                                    const bridge::OpenDialogOptions& options) override;
  void onWindowClosing(bridge::WindowId id, std::function<void()> callback) override;
  void setMenu(bridge::Menu menu) override;
  void quit() override;

  // What happened (copies).
  std::vector<RecordedWindow> windows() const;
  std::optional<RecordedWindow> window(bridge::WindowId id) const;
  // The most recently created window with this name that is still open.
  std::optional<RecordedWindow> openWindowNamed(std::string_view name) const;
  std::vector<RecordedEvent> events(bridge::WindowId id) const;
  std::vector<RecordedEvent> broadcasts() const;
  std::vector<RecordedMessageBox> messageBoxes() const;
  std::vector<RecordedDialog> dialogs() const;
  std::vector<std::string> menuLabels(std::string_view submenu) const;  // "-" for separators
  bridge::Menu menu() const;
  int quitCalls() const;

  // Acting as the user.
  void setFocusedWindow(std::optional<bridge::WindowId> id);
  // The user closes the window: its closing callbacks run once and it is closed.
  void fireClosing(bridge::WindowId id);
  // Runs the action of the first menu item with this label (in any submenu). False when there is
  // none or it has no action (a role or a separator).
  bool triggerMenuItem(std::string_view label);

  // The answers the next save (or open) dialogs give, in order.
  void answerSaveDialog(DialogAnswer answer);
  void answerOpenDialog(DialogAnswer answer);

  // Fault seam: the next createWindow calls fail with this error (until cleared with nullopt).
  void failCreateWindow(std::optional<Error> error);

  // Waits until the window has received an event with this name; false after `timeout`.
  bool waitForEvent(bridge::WindowId id, std::string_view name,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  struct Entry {
    RecordedWindow record;
    std::vector<std::function<void()>> closing;
  };
  void closeWindow(bridge::WindowId id, bool byApp);

  mutable std::mutex mu_;
  std::condition_variable eventsCv_;           // on mu_: an event was recorded
  std::map<bridge::WindowId, Entry> windows_;   // guarded by mu_; closed windows stay
  bridge::WindowId nextId_ = 1;                 // guarded by mu_
  std::optional<bridge::WindowId> focused_;     // guarded by mu_
  std::vector<RecordedEvent> broadcasts_;      // guarded by mu_
  std::vector<RecordedMessageBox> boxes_;      // guarded by mu_
  std::vector<RecordedDialog> dialogs_;        // guarded by mu_
  std::deque<DialogAnswer> saveAnswers_;       // guarded by mu_
  std::deque<DialogAnswer> openAnswers_;       // guarded by mu_
  bridge::Menu menu_;                           // guarded by mu_
  int quitCalls_ = 0;                          // guarded by mu_
  std::optional<Error> createError_;           // guarded by mu_
};

}  // namespace ledgerfoil::testing
