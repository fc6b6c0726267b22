/*
 * Prices a cart described in JSON. The arguments name one file, or - for standard input. The text
 * is parsed into a pricing::Input, Compute prices it, and the result is printed as one JSON line.
 * Reading, parsing and field errors go to err with status 2. A failure of the pricing itself is an
 * answer, printed on out as an error object with status 1.
 */
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"
#include "base/strings.h"
#include "orm/domain/pricing/pricing.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {

namespace {

namespace pricing = orm::pricing;

constexpr std::string_view kName = "price";

}  // namespace

int runPrice(Args args, Io& io) {
  std::optional<std::string> source;
  bool optionsDone = false;
  // Arguments are taken in order, so --help answers only if no earlier argument has failed. After
  // --, every argument is a file, even one starting with -. A lone - is never an option, so it
  // reaches the file branch.
  for (const std::string& a : args) {
    if (!optionsDone && (a == "--help" || a == "-h")) {
      printCommandUsage(io.out, kName);
      return kExitOk;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a.size() > 1 && a.starts_with("-")) {
      return usageError(io, kName, "unknown option " + quote(a));
    } else if (source) {
      return usageError(io, kName, "expected one FILE");
    } else {
      source = a;
    }
  }
  if (!source) return usageError(io, kName, "missing FILE (- reads standard input)");

  const bool fromStdin = *source == "-";
  // Every reading or parsing failure gets the same prefix naming its source, e.g. "ledgerfoil:
  // price: standard input: invalid JSON at byte ...", and status 2.
  auto unreadable = [&](const Error& e) {
    io.err << "ledgerfoil: " << kName << ": " << (fromStdin ? "standard input" : *source) << ": " << e.message()
           << "\n";
    return kExitUsage;
  };
  std::string text;
  if (fromStdin) {
    text.assign(std::istreambuf_iterator<char>(io.in), std::istreambuf_iterator<char>());
    // Only a bad stream counts as unreadable here; text that is empty or not JSON is left to the
    // parser below.
    if (io.in.bad()) return unreadable(Error("cannot read standard input", ErrorKind::kInvalidInput));
  } else {
    auto read = readFile(*source);
    if (!read.ok()) return unreadable(read.error());
    text = std::move(read).value();
  }
  auto json = parseJson(text);
  if (!json.ok()) return unreadable(json.error());
  auto input = pricing::Input::fromJson(*json);
  if (!input.ok()) return unreadable(input.error());

  auto priced = pricing::Compute(*input);
  // Pricing failures are part of the answer, so they go to out as JSON rather than to err.
  if (!priced.ok()) {
    Json err = Json::object();
    err["error"] = priced.error().message();
    io.out << dumpJson(err) << "\n";
    return kExitFailed;
  }
  io.out << dumpJson(priced->toJson()) << "\n";
  return kExitOk;
}

}  // namespace ledgerfoil::cli
