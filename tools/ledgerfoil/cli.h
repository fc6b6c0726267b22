// The `ledgerfoil` command-line companion: subcommand dispatch and the helpers commands share.
//
// Each subcommand is a function of its arguments and an `Io` that returns the exit status, so tests
// call it directly with string streams. A subcommand is one row of the table in cli.cc.
// Exit status: 0 success, 1 the operation failed, 2 bad usage or unreadable input.
//
// Thread safety: none needed; a command runs on the calling thread and touches only its `Io`.
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace ledgerfoil::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

// A command's arguments, without the program and command names.
using Args = std::span<const std::string>;

struct Command {
  std::string_view name;
  std::string_view synopsis;  // arguments after the name: "CODE [--rules FILE]"
  std::string_view summary;   // one line for the overview
  int (*run)(Args args, Io& io);
};

// Every subcommand, in the order the overview lists them.
std::span<const Command> commands();

// Runs `ledgerfoil ARGS...` (ARGS without the program name). No arguments or an unknown command
// print the overview on stderr with status 2; --help, -h and `help` print it on stdout with 0.
// Never throws: an exception from a command is reported as a failure.
int run(Args args, Io& io);

// Reports bad usage of a command: "ledgerfoil: NAME: MESSAGE" and the command's usage on stderr.
// Returns kExitUsage.
int usageError(Io& io, std::string_view command, std::string_view message);
// Prints "usage: ledgerfoil NAME SYNOPSIS" to `out`.
void printCommandUsage(std::ostream& out, std::string_view command);

// The till a command names with "[--till N]" (default "1"), or the exit status to return at once:
// kExitOk after printing the usage for --help, kExitUsage after reporting anything else.
std::variant<std::string, int> tillArgument(Args args, Io& io, std::string_view command);

// The whole content of a file. Fails with "cannot read the file: <reason>".
Result<std::string> readFile(const std::string& path);

}  // namespace ledgerfoil::cli
