// The window shell: what the till process needs from the desktop (or browser) that shows its windows.
//
// The `App` talks to windows only through this interface, so the same tills run behind the Qt desktop
// shell, the browser shell of `ledgerfoil serve` and the in-memory shell of the tests.
//
// Thread safety: every method may be called from any thread (bridge calls and background loops emit
// events concurrently). Callbacks registered here (window closing, menu actions) run on a shell thread
// with no shell lock held, so they may call back into the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::bridge {

using WindowId = uint64_t;

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowOptions {
  std::string name;   // "till-" + till id
  std::string title;
  int width = 1280;
  int height = 800;
  int minWidth = 1024;
  int minHeight = 768;
  std::string url = "/";
  Rgba background{245, 240, 232, 255};
  bool showMenu = true;
};

// One entry of a submenu. A separator has only `separator` set; a standard item has a `role`
// ("close-window", "actual-size", "zoom-in", "zoom-out", "toggle-fullscreen") the shell implements.
struct MenuItem {
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+N", "F10", "Shift+F11"; empty for none
  std::function<void()> action;
  bool separator = false;
  std::string role;
};

struct Submenu {
  std::string label;
  std::vector<MenuItem> items;
};

using Menu = std::vector<Submenu>;

// One filter of a file dialog: "Ledgerfoil sync file" with "*.lfsync".
struct FileFilter {
  std::string name;
  std::string pattern;
};

struct SaveDialogOptions {
  std::string title;
  std::string suggestedName;  // a file name, no folder
  std::vector<FileFilter> filters;
  bool canCreateFolders = true;
};

// Files only, one file.
struct OpenDialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
};

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  // Creates a window and returns its id (ids are never reused within a process).
  virtual Result<WindowId> createWindow(const WindowOptions& options) = 0;
  virtual void show(WindowId id) = 0;
  virtual void focus(WindowId id) = 0;
  // Closes the window; its closing callback runs.
  virtual void close(WindowId id) = 0;
  virtual void setTitle(WindowId id, std::string_view title) = 0;
  // Sends a named event with a JSON payload to one window; a window that is gone drops it quietly.
  virtual void emit(WindowId id, std::string_view name, const Json& data) = 0;
  virtual void emitAll(std::string_view name, const Json& data) = 0;
  // The window that has the focus, if it is one of this shell's windows.
  virtual std::optional<WindowId> focusedWindow() = 0;
  virtual void errorBox(std::string_view title, std::string_view message) = 0;
  // The system's file dialogs over one window: the chosen path, none when the person cancels, an
  // error when the dialog cannot be shown. They block the calling (bridge) thread until answered.
  virtual Result<std::optional<std::string>> saveFileDialog(WindowId id, const SaveDialogOptions& options) = 0;
  virtual Result<std::optional<std::string>> openFileDialog(WindowId id, const OpenDialogOptions& options) = 0;
  // Runs `callback` once when the window is closing (by the user or by `close`).
  virtual void onWindowClosing(WindowId id, std::function<void()> callback) = 0;
  virtual void setMenu(Menu menu) = 0;
  // Ends the shell's run loop.
  virtual void quit() = 0;
};

}  // namespace ledgerfoil::bridge
