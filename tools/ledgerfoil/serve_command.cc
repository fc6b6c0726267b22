/*
 * Implements the serve command. It parses --port and --files, works out the folder for uploaded
 * and saved files, and then runs a browser shell over an App built on the default data directory.
 * The shell announces on the command's output stream. A failure from run is printed to standard
 * error and exits with kExitFailed, while argument errors exit through usageError. Unlike scan,
 * serve takes no positional arguments and no "--" separator.
 */
#include <charconv>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "base/log.h"
#include "pos/app/app.h"
#include "pos/frontend/embedded_assets.h"
#include "pos/shell/browser_shell.h"
#include "pos/store/store.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {

namespace {

constexpr std::string_view kName = "serve";
// Where browser pages' uploads and the tills' saved files go, in the data root unless --files says.
constexpr std::string_view kFilesFolder = "sync-files";

// Accepts only a whole decimal number from 0 to 65535. "80x" fails because from_chars stops before
// the x, "-1" parses but fails the range check, and "65536" fails it too.
std::optional<int> parsePort(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

int runServe(Args args, Io& io) {
  shell::BrowserShellOptions options;
  // The tests read the till addresses from this stream.
  options.announce = &io.out;
  std::optional<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      printCommandUsage(io.out, kName);
      return kExitOk;
    } else if (a == "--port" || a.starts_with("--port=")) {
      std::string_view value;
      if (a != "--port") {
        // 7 is the length of "--port=", so "--port=8080" leaves "8080".
        value = std::string_view(a).substr(7);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return usageError(io, kName, "--port needs a number");
      }
      auto port = parsePort(value);
      if (!port) return usageError(io, kName, "--port needs a number from 0 to 65535");
      options.port = *port;
    } else if (a == "--files" || a.starts_with("--files=")) {
      if (a != "--files") {
        // 8 is the length of "--files="; an empty value after it is refused just below.
        files = a.substr(8);
      } else if (i + 1 < args.size()) {
        files = args[++i];
      } else {
        return usageError(io, kName, "--files needs a folder");
      }
      if (files->empty()) return usageError(io, kName, "--files needs a folder");
    } else {
      return usageError(io, kName, "unexpected argument \"" + a + "\"");
    }
  }

  app::AppOptions appOptions;
  appOptions.dataRoot = store::DataDir();
  if (files) {
    // Absolute, so the paths the tills record for their files still lead there.
    std::error_code ec;
    options.filesFolder = std::filesystem::absolute(*files, ec);
    // If the conversion fails, the command ends as a usage error carrying the system's message.
    if (ec) return usageError(io, kName, "--files: " + ec.message());
  } else if (appOptions.dataRoot.ok()) {
    options.filesFolder = *appOptions.dataRoot / kFilesFolder;
  }
  // appOptions is moved only after its dataRoot has been read for the files folder.
  app::App service(std::move(appOptions));
  shell::BrowserShell browser(frontend::embeddedAssets(), options);
  // A failing run becomes kExitFailed, which is distinct from the usage exit code used for bad
  // arguments.
  Status st = browser.run(service);
  if (!st.ok()) {
    io.err << "ledgerfoil: serve: " << st.error().message() << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ledgerfoil::cli
