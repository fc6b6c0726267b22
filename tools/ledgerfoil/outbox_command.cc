#include <charconv>
#include <ostream>
#include <string>

#include "base/json.h"
#include "base/time.h"
#include "pos/store/outbox.h"
#include "pos/store/store.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {
namespace {

constexpr std::string_view kName = "outbox";

// A till id as the App numbers them: "1", "2", ...
bool isTillId(std::string_view id) {
  unsigned long n = 0;
  auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
  return !id.empty() && id.front() != '0' && ec == std::errc() && ptr == id.data() + id.size();
}

}  // namespace

int runOutbox(Args args, Io& io) {
  std::string till = "1";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      printCommandUsage(io.out, kName);
      return kExitOk;
    }
    if (args[i] != "--till") return usageError(io, kName, "unexpected argument \"" + args[i] + "\"");
    if (i + 1 >= args.size()) return usageError(io, kName, "--till needs a till number");
    till = args[++i];
    if (!isTillId(till)) return usageError(io, kName, "--till needs a till number, got \"" + till + "\"");
  }
  auto root = store::DataDir();
  if (!root.ok()) {
    io.err << "ledgerfoil: outbox: " << root.error().message() << "\n";
    return kExitFailed;
  }
  const std::filesystem::path dir = till == "1" ? *root : *root / "tills" / till;
  auto rows = store::ReadOutbox(dir);
  if (!rows.ok()) {
    io.err << "ledgerfoil: outbox: till " << till << ": " << rows.error().message() << "\n";
    return kExitFailed;
  }
  // The payload stays out: it holds what was sold, and the state is what the reader is after.
  for (const store::OutboxEntry& e : *rows) {
    Json line = Json::object();
    line["id"] = e.id;
    line["kind"] = e.kind;
    line["shift_id"] = e.shift_id;
    line["created_at"] = formatRfc3339Nano(e.created_at);
    line["state"] = std::string(e.state());
    line["attempts"] = e.attempts;
    line["last_error"] = e.last_error;
    io.out << dumpJson(line) << "\n";
  }
  return kExitOk;
}

}  // namespace ledgerfoil::cli
