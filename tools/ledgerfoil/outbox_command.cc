/*
 * Lists one till's outbox rows as JSON lines. tillArgument picks the till, the data root locates
 * its folder, and store::ReadOutbox reads the rows. Each row is printed with its derived state but
 * without its payload. A data root or outbox that cannot be read goes to err with status 1, before
 * anything is written to out.
 */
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

}  // namespace

int runOutbox(Args args, Io& io) {
  auto arg = tillArgument(args, io, kName);
  if (const int* status = std::get_if<int>(&arg)) return *status;
  const std::string till = std::get<std::string>(arg);
  auto root = store::DataDir();
  if (!root.ok()) {
    io.err << "ledgerfoil: outbox: " << root.error().message() << "\n";
    return kExitFailed;
  }
  // Till 1 lives directly in the data root; till 2 lives in ROOT/tills/2.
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
    // Nanosecond formatting keeps sub-second times: 1.5 s past midnight prints as 00:00:01.5Z,
    // while a whole second prints as 00:00:02Z.
    line["created_at"] = formatRfc3339Nano(e.created_at);
    line["state"] = std::string(e.state());
    line["attempts"] = e.attempts;
    line["last_error"] = e.last_error;
    io.out << dumpJson(line) << "\n";
  }
  return kExitOk;
}

}  // namespace ledgerfoil::cli
