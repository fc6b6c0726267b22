/*
 * Implements the scan command. It parses one CODE and an optional --rules FILE, normalises the
 * code, and prints one JSON line holding the normalised code, whether it is a valid EAN-13, its
 * canonical PLU and any scale-label reading. Scale rules are read from the file, converted, and
 * filtered down to the active ones before they reach the barcode parser. Without --rules the
 * parser gets an empty list. Usage mistakes and an unusable rules file both exit with kExitUsage
 * and write nothing to standard output.
 */
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/strings.h"
#include "orm/domain/inventory/pos_scale_rule.h"
#include "orm/domain/inventory/scale.h"
#include "orm/domain/inventory/scan_code.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {

namespace {

namespace inv = orm::inventory;

constexpr std::string_view kName = "scan";

// Each step returns early with its error, so a missing file, malformed JSON and a badly typed
// record all reach the caller as one failed Result. Only records the active filter keeps are
// returned, so an inactive rule listed first cannot win.
Result<std::vector<inv::ScaleRule>> loadRules(const std::string& path) {
  LF_ASSIGN_OR_RETURN(auto text, readFile(path));
  LF_ASSIGN_OR_RETURN(auto json, parseJson(text));
  LF_ASSIGN_OR_RETURN(auto records, inv::posScaleRulesFromJson(json));
  return inv::activeScaleRules(records);
}

// No reading becomes JSON null, which is what callers see when no rule reads the code.
Json scaleJson(const std::optional<inv::ScaleRead>& read) {
  if (!read) return nullptr;
  Json j = Json::object();
  j["plu"] = read->Plu;
  j["value_type"] = read->ValueType;
  j["value"] = decimalToJson(read->Value);
  j["unit"] = read->Unit;
  return j;
}

}  // namespace

int runScan(Args args, Io& io) {
  std::optional<std::string> code;
  std::optional<std::string> rulesPath;
  // Once "--" is seen, every later argument, even "--rules" or "--help", is taken as the CODE.
  bool optionsDone = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!optionsDone && (a == "--help" || a == "-h")) {
      printCommandUsage(io.out, kName);
      return kExitOk;
    }
    if (!optionsDone && a == "--") {
      optionsDone = true;
    } else if (!optionsDone && a == "--rules") {
      // When --rules is the last argument there is no FILE to take; otherwise the next argument is
      // consumed by pre-incrementing i.
      if (i + 1 == args.size()) return usageError(io, kName, "--rules needs a FILE");
      rulesPath = args[++i];
    } else if (!optionsDone && a.starts_with("--rules=")) {
      rulesPath = a.substr(std::string_view("--rules=").size());
    } else if (!optionsDone && a.starts_with("--")) {
      return usageError(io, kName, "unknown option " + quote(a));
    } else if (code) {
      return usageError(io, kName, "expected one CODE");
    } else {
      code = a;
    }
  }
  if (!code) return usageError(io, kName, "missing CODE");

  std::vector<inv::ScaleRule> rules;
  if (rulesPath) {
    auto loaded = loadRules(*rulesPath);
    if (!loaded.ok()) {
      // Rules-file errors name the path rather than the command, and use the usage exit code
      // because the input was bad.
      io.err << "ledgerfoil: " << *rulesPath << ": " << loaded.error().message() << "\n";
      return kExitUsage;
    }
    rules = std::move(loaded).value();
  }

  // Every output field is derived from the normalised form. For example, " 012345678905 " becomes
  // "0012345678905", and its PLU is "12345678905".
  const std::string normalised = inv::NormaliseScanCode(*code);
  Json out = Json::object();
  out["code"] = normalised;
  out["valid_ean13"] = inv::ValidEan13(normalised);
  out["plu"] = inv::CanonicalPlu(normalised);
  out["scale"] = scaleJson(inv::ParseScaleBarcode(normalised, rules));
  io.out << dumpJson(out) << "\n";
  return kExitOk;
}

}  // namespace ledgerfoil::cli
