/*
 * Implements the syncfile command with two subcommands. inspect reads a sync file and prints its
 * decoded header with byte counts. export opens a till's stored data locally and writes a sync
 * file to the given path. Both print one JSON line on success. Usage mistakes and an unreadable
 * input file exit with kExitUsage, and other failures go through failed, which prefixes the
 * message with the command name and returns kExitFailed.
 */
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/app/till.h"
#include "pos/credentials/credential_store.h"
#include "pos/store/store.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {
namespace {

constexpr std::string_view kName = "syncfile";

int failed(Io& io, std::string_view message) {
  io.err << "ledgerfoil: syncfile: " << message << "\n";
  return kExitFailed;
}

int inspect(Args args, Io& io) {
  // Exactly one argument is taken, and a leading '-' is refused so that an option is never read as
  // a file name.
  if (args.size() != 1 || args[0].empty() || args[0].front() == '-') {
    return usageError(io, kName, "inspect needs one FILE");
  }
  auto text = readFile(args[0]);
  if (!text.ok()) {
    io.err << "ledgerfoil: syncfile: " << text.error().message() << "\n";
    return kExitUsage;
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text->data()), text->size());
  // The size limit is checked before any decoding.
  if (bytes.size() > orm::offline::kMaxSyncFileBytes) return failed(io, orm::offline::kSyncFileTooLarge);
  auto prefix = orm::offline::decodePrefix(bytes);
  if (!prefix.ok()) return failed(io, prefix.error().message());
  Json line = prefix->header.toJson();
  const auto size = static_cast<int64_t>(bytes.size());
  const auto prefixBytes = static_cast<int64_t>(prefix->length);
  // The sizes come from the decoded prefix length. For example, a 1000-byte file with a 100-byte
  // prefix reports header_bytes 89, prefix_bytes 100, sealed_bytes 900 and file_bytes 1000.
  line["header_bytes"] = prefixBytes - 11;
  line["prefix_bytes"] = prefixBytes;
  line["sealed_bytes"] = size - prefixBytes;
  line["file_bytes"] = size;
  io.out << dumpJson(line) << "\n";
  return kExitOk;
}

int exportFile(Args args, Io& io) {
  std::vector<std::string> rest;
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    // --out may appear anywhere; every other argument is passed on to tillArgument.
    if (args[i] == "--out") {
      // An empty PATH after --out is refused just like a missing one.
      if (i + 1 >= args.size() || args[i + 1].empty()) return usageError(io, kName, "--out needs a PATH");
      out = args[++i];
    } else {
      rest.push_back(args[i]);
    }
  }
  auto arg = tillArgument(rest, io, kName);
  // tillArgument gives either an exit status to return or the till name, so its errors are
  // reported before a missing --out.
  if (const int* status = std::get_if<int>(&arg)) return *status;
  if (out.empty()) return usageError(io, kName, "export needs --out PATH");
  const std::string till = std::get<std::string>(arg);

  auto root = store::DataDir();
  if (!root.ok()) return failed(io, root.error().message());
  // Till "1" keeps its data in the root itself; any other till lives under tills/NAME, so till "2"
  // uses ROOT/tills/2.
  const std::filesystem::path dir = till == "1" ? *root : *root / "tills" / till;
  // A till without a database file is refused before anything is opened.
  if (!std::filesystem::exists(dir / store::kDatabaseFile)) return failed(io, "till " + till + " has no local data here");
  app::TillEnv env;
  env.credentials = credentials::platformCredentialStore(*root);
  app::Till t(app::TillSlot{till, dir}, std::move(env));
  // The till is opened local-only, so the export works from what is stored here.
  if (Status st = t.openLocalOnly(); !st.ok()) return failed(io, "till " + till + ": " + st.error().message());
  // The callback answers the export's request for a destination with the --out path.
  auto result = t.exchange().exportFile([&]() -> Result<std::optional<std::string>> { return std::optional(out); });
  // Shutdown runs whether or not the export succeeded, and an export error is reported ahead of a
  // shutdown error.
  const Status closed = t.shutdown();
  if (!result.ok()) return failed(io, "till " + till + ": " + result.error().message());
  if (!closed.ok()) return failed(io, "till " + till + ": " + closed.error().message());
  io.out << dumpJson((*result)->toJson()) << "\n";
  return kExitOk;
}

}  // namespace

int runSyncFile(Args args, Io& io) {
  // The subcommand is the first argument, and the rest are passed on as a subspan without it.
  if (args.empty()) return usageError(io, kName, "needs inspect or export");
  if (args[0] == "--help" || args[0] == "-h") {
    printCommandUsage(io.out, kName);
    return kExitOk;
  }
  if (args[0] == "inspect") return inspect(args.subspan(1), io);
  if (args[0] == "export") return exportFile(args.subspan(1), io);
  return usageError(io, kName, "unknown subcommand \"" + args[0] + "\"");
}

}  // namespace ledgerfoil::cli
