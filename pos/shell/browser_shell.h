// The browser shell: till windows as pages of an ordinary browser, served on loopback.
//
// Used by `ledgerfoil serve` and the end-to-end tests, where there is no desktop. Each window is an
// address with its own secret; the page calls operations and reads its events over HTTP on
// 127.0.0.1 (docs/bridge-protocol.md). There is no desktop, so windows cannot really be shown,
// focused or closed by the shell: "focused" is the window that was last heard from, and closing a
// window revokes its secret and ends its event stream. Nor are there file dialogs: files pass
// through a folder of the shell's, uploaded to it and downloaded from it by the page.
//
// Thread safety: every method may be called from any thread. Bridge calls run on the server's
// threads, several at once, with no shell lock held; so do closing callbacks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string_view>
#include <memory>
#include <vector>

#include "base/result.h"
#include "pos/bridge/bridge.h"
#include "pos/bridge/window_shell.h"
#include "pos/shell/asset.h"

namespace ledgerfoil::shell {

using bridge::Menu;
using bridge::MenuItem;
using bridge::OpenDialogOptions;
using bridge::SaveDialogOptions;
using bridge::Submenu;
using bridge::WindowId;
using bridge::WindowOptions;
using bridge::WindowShell;

// The largest upload: one byte over the largest sync file, so that the till's reader, not the
// shell, tells the person that a file is too large.
inline constexpr uint64_t kMaxUploadBytes = 268'435'457;
// Sent to a window once its save dialog has answered: {"name": <file name>, "url": <GET address>}.
inline constexpr std::string_view kFileDownloadEvent = "file:download";

struct BrowserShellOptions {
  int port = 0;  // 0: any free port
  // Where each new window's address is announced, one line per window, flushed.
  std::ostream* announce = nullptr;  // nullptr: standard output
  // Whether run() also ends on SIGINT and SIGTERM.
  bool handleSignals = true;
  // Server threads. Each open event stream holds one, so a share is kept back for calls.
  int serverThreads = 32;
  // Where the file dialogs keep files; created owner-only when first needed. Empty: the dialogs fail.
  std::filesystem::path filesFolder = {};
};

class BrowserShell final : public WindowShell {
 public:
  explicit BrowserShell(std::vector<Asset> assets, BrowserShellOptions options = {});
  ~BrowserShell() override;  // stops serving
  BrowserShell(const BrowserShell&) = delete;
  BrowserShell& operator=(const BrowserShell&) = delete;

  // Binds 127.0.0.1 and serves in the background, dispatching calls to `service` (which must outlive
  // serving). Fails when the port cannot be bound. Does not call the service's hooks.
  Status start(bridge::Service& service);
  // Ends every event stream, stops serving and waits for the calls in progress. Idempotent.
  void stop();

  // start(), service.startup(*this), serve until quit() (or a stop signal), stop(), then
  // service.shutdown(), whose status it returns. Blocks.
  Status run(bridge::Service& service);

  // The bound port once started.
  int port() const;

  // WindowShell. createWindow fails before start(); it announces
  //   till <id>: http://127.0.0.1:<port>/?window=<window id>&token=<secret>
  // where <id> is the window name without "till-".
  Result<WindowId> createWindow(const WindowOptions& options) override;
  void show(WindowId id) override;   // nothing to do without a desktop
  void focus(WindowId id) override;  // records the window as focused
  void close(WindowId id) override;
  void setTitle(WindowId id, std::string_view title) override;  // also sends "window:title"
  void emit(WindowId id, std::string_view name, const Json& data) override;
  void emitAll(std::string_view name, const Json& data) override;
  std::optional<WindowId> focusedWindow() override;
  // Logged, and sent to every window as "app:error" {"title", "message"}.
  void errorBox(std::string_view title, std::string_view message) override;
  // Answers with the suggested name in the files folder and sends the window kFileDownloadEvent, so the
  // page can offer the file for download once the till has written it. A suggested name that is not
  // a plain file name is an error.
  Result<std::optional<std::string>> saveFileDialog(WindowId id, const SaveDialogOptions& options) override;
  // Answers with the file the window uploaded last (and forgets it), or cancels when there is none.
  Result<std::optional<std::string>> openFileDialog(WindowId id, const OpenDialogOptions& options) override;
  void onWindowClosing(WindowId id, std::function<void()> callback) override;
  // Kept but not shown: a browser page has no application menu.
  void setMenu(Menu menu) override;
  void quit() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ledgerfoil::shell
