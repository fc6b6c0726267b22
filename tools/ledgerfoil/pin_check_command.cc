/*
 * Checks a PIN from standard input against the hash given as the one argument, and answers one
 * JSON line whose result decides the exit status. CheckPin does the comparison. The command only
 * reads the first line, drops one trailing carriage return, and blanks the PIN buffer before
 * answering.
 */
#include <istream>
#include <ostream>
#include <string>

#include "base/json.h"
#include "orm/domain/offline/pin.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {
namespace {

constexpr std::string_view kName = "pin-check";

// Every verdict, malformed included, has this one shape on out; the status is passed through so
// the caller can return it directly.
int answer(Io& io, std::string_view result, int status) {
  io.out << dumpJson(Json{{"result", result}}) << "\n";
  return status;
}

}  // namespace

int runPinCheck(Args args, Io& io) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    printCommandUsage(io.out, kName);
    return kExitOk;
  }
  // Extra arguments are not echoed: a PIN typed on the command line must not be repeated anywhere.
  if (args.size() != 1) {
    return usageError(io, kName, "takes the hash as its one argument; the PIN is read from standard input");
  }
  std::string pin;
  if (!std::getline(io.in, pin)) return usageError(io, kName, "no PIN on standard input");
  // Without this, a line ending in CRLF would leave a carriage return on a correct PIN and make it
  // mismatch.
  if (!pin.empty() && pin.back() == '\r') pin.pop_back();

  auto match = orm::offline::CheckPin(args[0], pin);
  // Overwrites the PIN's characters in place right after the check, keeping the string's length.
  pin.assign(pin.size(), '\0');
  if (!match.ok()) return answer(io, "malformed", kExitUsage);
  return *match ? answer(io, "match", kExitOk) : answer(io, "mismatch", kExitFailed);
}

}  // namespace ledgerfoil::cli
