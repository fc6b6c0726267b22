/*
 * Dispatches the ledgerfoil command line. run looks up the first argument in a fixed command table
 * and calls that command's handler with the remaining arguments. It prints the overview when there
 * are no arguments, when help is asked for, or when the name is unknown. Handlers use the helpers
 * here to parse the optional --till flag, report usage errors with the command's synopsis, and
 * read whole files. Any exception a handler throws is caught in run and reported as an internal
 * error with the failure exit code.
 */
#include "tools/ledgerfoil/cli.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <ostream>
#include <string>

#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {

namespace {

// The table order is the order the overview lists commands in, and lookup returns the first entry
// with a matching name.
constexpr std::array kCommands = {
    Command{"identity", "[--till N]", "show a till's install id, fingerprint and till code (JSON)", runIdentity},
    Command{"outbox", "[--till N]", "list a till's outbox: what waits to sync, and why (JSON lines)", runOutbox},
    Command{"pin-check", "HASH", "check a PIN read from stdin against an offline cashier's PIN hash (JSON)",
            runPinCheck},
    Command{"price", "FILE|-", "price one cart: pricing input JSON in, pricing result JSON out", runPrice},
    Command{"scan", "CODE [--rules FILE]", "how the till reads a scanned code (EAN/UPC check, scale label)",
            runScan},
    Command{"syncfile", "inspect FILE | export [--till N] --out PATH",
            "look into a sync file's header, or export a till's waiting records to a sync file", runSyncFile},
    Command{"serve", "[--port N] [--files DIR]", "run the tills with the front-end served to a browser on 127.0.0.1",
            runServe},
};

// Pads every "name synopsis" head to the longest one so the summaries line up. For example, "price
// FILE|-" (12 characters) is padded to the 19 of "identity [--till N]".
void printOverview(std::ostream& out) {
  out << "usage: ledgerfoil COMMAND [ARGS...]\n\ncommands:\n";
  size_t width = 0;
  for (const Command& c : kCommands) width = std::max(width, c.name.size() + 1 + c.synopsis.size());
  for (const Command& c : kCommands) {
    std::string head = std::string(c.name) + " " + std::string(c.synopsis);
    head.resize(width, ' ');
    out << "  " << head << "  " << c.summary << "\n";
  }
  out << "\nRun 'ledgerfoil COMMAND --help' for one command's usage.\n";
}

const Command* findCommand(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// Lowers only an ASCII capital first letter so strerror text reads mid-sentence, for example "No
// such file" becomes "no such file".
std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

// With no arguments the overview goes to stderr with the usage exit code, while an explicit help
// request prints it to stdout and succeeds.
int run(Args args, Io& io) {
  if (args.empty()) {
    printOverview(io.err);
    return kExitUsage;
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    printOverview(io.out);
    return kExitOk;
  }
  const Command* command = findCommand(name);
  if (!command) {
    io.err << "ledgerfoil: unknown command \"" << name << "\"\n";
    printOverview(io.err);
    return kExitUsage;
  }
  try {
    // subspan(1) drops the command name, so each handler sees only its own arguments.
    return command->run(args.subspan(1), io);
  } catch (const std::exception& e) {
    io.err << "ledgerfoil: " << name << ": internal error: " << e.what() << "\n";
  } catch (...) {
    io.err << "ledgerfoil: " << name << ": internal error\n";
  }
  return kExitFailed;
}

void printCommandUsage(std::ostream& out, std::string_view command) {
  const Command* c = findCommand(command);
  out << "usage: ledgerfoil " << command;
  if (c && !c->synopsis.empty()) out << " " << c->synopsis;
  out << "\n";
}

int usageError(Io& io, std::string_view command, std::string_view message) {
  io.err << "ledgerfoil: " << command << ": " << message << "\n";
  printCommandUsage(io.err, command);
  return kExitUsage;
}

// Returns either the till id, "1" when no flag is given, or an exit code the caller should return
// as is; --help gives kExitOk after printing usage. When --till is repeated, the last value wins.
std::variant<std::string, int> tillArgument(Args args, Io& io, std::string_view command) {
  // A till id as the App numbers them: "1", "2", ...
  auto isTillId = [](std::string_view id) {
    unsigned long n = 0;
    auto [ptr, ec] = std::from_chars(id.data(), id.data() + id.size(), n);
    // Rejects empty text, a leading zero ("0", "01"), non-digits, trailing text ("2x") and values
    // too large for unsigned long.
    return !id.empty() && id.front() != '0' && ec == std::errc() && ptr == id.data() + id.size();
  };
  std::string till = "1";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      printCommandUsage(io.out, command);
      return kExitOk;
    }
    if (args[i] != "--till") return usageError(io, command, "unexpected argument \"" + args[i] + "\"");
    if (i + 1 >= args.size()) return usageError(io, command, "--till needs a till number");
    till = args[++i];
    if (!isTillId(till)) return usageError(io, command, "--till needs a till number, got \"" + till + "\"");
  }
  return till;
}

// Reads the whole file in 64 KiB chunks; a short read ends the loop, whether at end of file or on
// an error, and ferror then tells which it was.
Result<std::string> readFile(const std::string& path) {
  auto fail = [](int err) {
    return Error("cannot read the file: " + lowerFirst(std::strerror(err)), ErrorKind::kInvalidInput);
  };
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return fail(errno);
  std::string text;
  std::array<char, 64 * 1024> buf;
  // errno is cleared so a stale value is not reported; a read error that leaves it at zero falls
  // back to EIO below.
  errno = 0;
  while (true) {
    const size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    text.append(buf.data(), n);
    if (n < buf.size()) break;
  }
  // A directory opens fine on some systems and only fails on reading.
  if (std::ferror(f.get())) return fail(errno ? errno : EIO);
  return text;
}

}  // namespace ledgerfoil::cli
