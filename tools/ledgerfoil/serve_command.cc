#include <charconv>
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

std::optional<int> parsePort(std::string_view text) {
  int port = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

int runServe(Args args, Io& io) {
  shell::BrowserShellOptions options;
  options.announce = &io.out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string_view value;
    if (a == "--help" || a == "-h") {
      printCommandUsage(io.out, kName);
      return kExitOk;
    } else if (a == "--port") {
      if (i + 1 >= args.size()) return usageError(io, kName, "--port needs a number");
      value = args[++i];
    } else if (a.starts_with("--port=")) {
      value = std::string_view(a).substr(7);
    } else {
      return usageError(io, kName, "unexpected argument \"" + a + "\"");
    }
    auto port = parsePort(value);
    if (!port) return usageError(io, kName, "--port needs a number from 0 to 65535");
    options.port = *port;
  }

  app::AppOptions appOptions;
  appOptions.dataRoot = store::DataDir();
  app::App service(std::move(appOptions));
  shell::BrowserShell browser(frontend::embeddedAssets(), options);
  Status st = browser.run(service);
  if (!st.ok()) {
    io.err << "ledgerfoil: serve: " << st.error().message() << "\n";
    return kExitFailed;
  }
  return kExitOk;
}

}  // namespace ledgerfoil::cli
