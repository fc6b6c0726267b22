/*
 * Turns defaults, an optional JSON settings file, the environment and a few command-line flags
 * into one Settings value, checking every value as it arrives. A single table of entries ties each
 * setting's file key to its environment variable, its help text, a setter that validates text
 * before storing it and a printer for its default. The file reader, the environment pass, the
 * flags and the help text all walk that same table. parseCommand applies the layers in a fixed
 * order (file, then environment, then flags), so a later layer overwrites an earlier one, and only
 * then fills in the data folder if nothing set it.
 */
#include "tools/demo-backoffice/settings.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/strings.h"

namespace ledgerfoil::demo {
namespace {

// One setting: its file key, its environment variable and how a text sets it.
struct Entry {
  // Matched exactly against JSON object keys, and for --port, --data and --host against the flag
  // name with its two dashes removed.
  std::string_view key;
  // Looked up through the EnvLookup on every parse; each entry's variable is tried.
  std::string_view env;
  std::string_view meaning;
  // Takes the raw text from any layer. Each setter validates first and assigns only on success, so
  // a refused value never reaches the field.
  std::function<Status(Settings&, const std::string&)> set;
  std::function<std::string(const Settings&)> shown;  // the default as --help prints it
};

// Accepts the whole text as a base-10 integer within [min, max] and nothing else. Leading spaces,
// a '+' sign, trailing characters or values outside int all fail: "70x" stops before the x, and
// "70000" with max 65535 is out of range. The refused text is quoted in the message.
Result<int> parseInt(std::string_view text, int min, int max) {
  int v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return Error(fmt::format("expected a whole number from {} to {}, got {}", min, max, quote(text)));
  }
  return v;
}

// Whitespace-only text still passes; only the empty string is refused.
Status nonEmpty(std::string_view text) {
  if (text.empty()) return Error("must not be empty");
  return okStatus();
}

// Built on the first call and never destroyed, so the returned reference and the Entry pointers
// from entryByKey stay valid for the whole process. Table order is the order of the environment
// pass and of the --help listing.
const std::vector<Entry>& entries() {
  static const auto* table = new std::vector<Entry>{
      {"host", "LEDGERFOIL_DEMO_HOST", "address to listen on (loopback only)",
       [](Settings& s, const std::string& v) -> Status {
         // The host is checked before it is stored, so no layer can set a non-loopback address.
         LF_RETURN_IF_ERROR(checkLoopback(v));
         s.host = v;
         return okStatus();
       },
       [](const Settings& s) { return s.host; }},
      {"port", "LEDGERFOIL_DEMO_PORT", "port; 0 picks a free one",
       [](Settings& s, const std::string& v) -> Status {
         // Port 0 is accepted and means a free port is picked at bind time.
         LF_ASSIGN_OR_RETURN(s.port, parseInt(v, 0, 65535));
         return okStatus();
       },
       [](const Settings& s) { return std::to_string(s.port); }},
      {"data", "LEDGERFOIL_DEMO_DATA", "data folder holding backoffice.db",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(nonEmpty(v));
         s.data = v;
         return okStatus();
       },
       [](const Settings&) { return std::string("$XDG_DATA_HOME/ledgerfoil-demo (~/.local/share/ledgerfoil-demo)"); }},
      {"password", "LEDGERFOIL_DEMO_PASSWORD", "password of every demo account",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(nonEmpty(v));
         s.password = v;
         return okStatus();
       },
       [](const Settings& s) { return s.password; }},
      {"otp_code", "LEDGERFOIL_DEMO_OTP_CODE", "one-time code the manager is asked for",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(nonEmpty(v));
         s.otpCode = v;
         return okStatus();
       },
       [](const Settings& s) { return s.otpCode; }},
      {"totp_code", "LEDGERFOIL_DEMO_TOTP_CODE", "authenticator code of the authenticator account",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(nonEmpty(v));
         s.totpCode = v;
         return okStatus();
       },
       [](const Settings& s) { return s.totpCode; }},
      {"token_minutes", "LEDGERFOIL_DEMO_TOKEN_MINUTES", "lifetime of an access token in minutes",
       [](Settings& s, const std::string& v) -> Status {
         // Any lifetime from 1 to 525600 minutes is taken; zero is refused.
         LF_ASSIGN_OR_RETURN(s.tokenMinutes, parseInt(v, 1, 525600));
         return okStatus();
       },
       [](const Settings& s) { return std::to_string(s.tokenMinutes); }},
      {"products", "LEDGERFOIL_DEMO_PRODUCTS", "catalogue size when seeding",
       [](Settings& s, const std::string& v) -> Status {
         // A catalogue below 100 products is refused: "5" fails with "expected a whole number from
         // 100 to 1000000".
         LF_ASSIGN_OR_RETURN(s.products, parseInt(v, 100, 1000000));
         return okStatus();
       },
       [](const Settings& s) { return std::to_string(s.products); }},
      {"delay_ms", "LEDGERFOIL_DEMO_DELAY_MS", "milliseconds waited before every answer",
       [](Settings& s, const std::string& v) -> Status {
         // The wait before each answer is capped at 60000 ms.
         LF_ASSIGN_OR_RETURN(s.delayMs, parseInt(v, 0, 60000));
         return okStatus();
       },
       [](const Settings& s) { return std::to_string(s.delayMs); }},
      {"authority_key_file", "LEDGERFOIL_DEMO_AUTHORITY_KEY_FILE",
       "authority key file (owner-only JSON); made in the data folder when unset",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(nonEmpty(v));
         s.authorityKeyFile = v;
         return okStatus();
       },
       [](const Settings&) { return std::string("DIR/authority-key.json"); }},
      {"challenge_seconds", "LEDGERFOIL_DEMO_CHALLENGE_SECONDS", "lifetime of a till challenge in seconds",
       [](Settings& s, const std::string& v) -> Status {
         // Zero is refused, so a challenge always lives at least one second.
         LF_ASSIGN_OR_RETURN(s.challengeSeconds, parseInt(v, 1, 86400));
         return okStatus();
       },
       [](const Settings& s) { return std::to_string(s.challengeSeconds); }},
      {"pin_hash", "LEDGERFOIL_DEMO_PIN_HASH", "Argon2id parameters of offline PIN hashes",
       [](Settings& s, const std::string& v) -> Status {
         // The text is parsed here only to validate it; the string itself is stored and parsed
         // again in refreshCashierHashes when hashes are made.
         LF_RETURN_IF_ERROR(parsePinHashParams(v));
         s.pinHash = v;
         return okStatus();
       },
       [](const Settings& s) { return s.pinHash; }},
      {"config_catalog", "LEDGERFOIL_DEMO_CONFIG_CATALOG", "1: till configurations carry the catalogue",
       [](Settings& s, const std::string& v) -> Status {
         // Only 0 or 1. As a file value it must be a JSON integer or a string, so a JSON true is
         // refused by applyFile.
         LF_ASSIGN_OR_RETURN(int on, parseInt(v, 0, 1));
         s.configCatalog = on == 1;
         return okStatus();
       },
       [](const Settings& s) { return std::string(s.configCatalog ? "1" : "0"); }},
      {"verdict", "LEDGERFOIL_DEMO_VERDICT", "uploaded sales: accept, or quote (paid later)",
       [](Settings& s, const std::string& v) -> Status {
         // These two values are also the only ones setVerdict accepts at run time.
         if (v != "accept" && v != "quote") return Error(fmt::format("expected accept or quote, got {}", quote(v)));
         s.verdict = v;
         return okStatus();
       },
       [](const Settings& s) { return s.verdict; }},
      {"manager_pin", "LEDGERFOIL_DEMO_MANAGER_PIN", "offline PIN of the first register manager",
       [](Settings& s, const std::string& v) -> Status {
         // All four PIN entries go through checkPin, whose message never contains the PIN.
         LF_RETURN_IF_ERROR(checkPin(v));
         s.managerPin = v;
         return okStatus();
       },
       [](const Settings& s) { return s.managerPin; }},
      {"supervisor_pin", "LEDGERFOIL_DEMO_SUPERVISOR_PIN", "offline PIN of the second register manager",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(checkPin(v));
         s.supervisorPin = v;
         return okStatus();
       },
       [](const Settings& s) { return s.supervisorPin; }},
      {"cashier_pin", "LEDGERFOIL_DEMO_CASHIER_PIN", "offline PIN of the cashier",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(checkPin(v));
         s.cashierPin = v;
         return okStatus();
       },
       [](const Settings& s) { return s.cashierPin; }},
      {"expired_pin", "LEDGERFOIL_DEMO_EXPIRED_PIN", "offline PIN of the cashier whose PIN has expired",
       [](Settings& s, const std::string& v) -> Status {
         LF_RETURN_IF_ERROR(checkPin(v));
         s.expiredPin = v;
         return okStatus();
       },
       [](const Settings& s) { return s.expiredPin; }},
  };
  return *table;
}

// Linear scan of the table. Gives nullptr for an unknown key, which applyFile turns into an error.
const Entry* entryByKey(std::string_view key) {
  for (const Entry& e : entries())
    if (e.key == key) return &e;
  return nullptr;
}

// Reads the whole file, requires a JSON object and feeds each member to its entry's setter in the
// object's iteration order. The first bad member stops the read with an error naming the file and
// key, and the whole parse then fails.
Status applyFile(Settings& s, const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return Error(fmt::format("settings file {}: cannot be read", quote(file.string())));
  std::stringstream text;
  text << in.rdbuf();
  auto j = parseJson(text.str());
  if (!j.ok()) return Error::wrap(fmt::format("settings file {}", quote(file.string())), j.error());
  if (!j->is_object()) return Error(fmt::format("settings file {}: expected a JSON object", quote(file.string())));
  for (const auto& [key, value] : j->items()) {
    const Entry* e = entryByKey(key);
    if (!e) return Error(fmt::format("settings file {}: unknown key {}", quote(file.string()), quote(key)));
    std::string v;
    // Strings pass through as they are. Integers become decimal text so they meet the same
    // parseInt range checks as environment values: {"port": 7001} becomes "7001". Floats,
    // booleans, null, arrays and objects are refused.
    if (value.is_string()) {
      v = value.get<std::string>();
    } else if (value.is_number_integer()) {
      v = std::to_string(value.get<int64_t>());
    } else {
      return Error(fmt::format("settings file {}: {}: expected text or a whole number", quote(file.string()), key));
    }
    // The setter's error is prefixed with the file and key, e.g. settings file "demo.json": port:
    // expected a whole number from 0 to 65535.
    if (Status st = e->set(s, v); !st.ok()) {
      return Error::wrap(fmt::format("settings file {}: {}", quote(file.string()), key), st.error());
    }
  }
  return okStatus();
}

}  // namespace

// Returns the values only after every range check passes.
Result<orm::offline::PinHashParams> parsePinHashParams(std::string_view text) {
  orm::offline::PinHashParams p;
  unsigned m = 0, t = 0, lanes = 0;
  char tail = 0;
  const std::string s(text);
  // The format needs all three numbers in this exact order. The %c catches any trailing character,
  // which makes the count 4 and refuses the text, as with "m=64,t=1,p=1,x". Memory must be at
  // least 8 KiB per lane, so "m=16,t=1,p=4" fails because 16 < 32.
  if (std::sscanf(s.c_str(), "m=%u,t=%u,p=%u%c", &m, &t, &lanes, &tail) != 3 || lanes < 1 || lanes > 4 ||
      m < 8 * lanes || m > 131072 || t < 1 || t > 8) {
    return Error(fmt::format("expected m=<KiB>,t=<passes>,p=<lanes> with KiB from 8 per lane to 131072, "
                             "passes 1 to 8 and lanes 1 to 4, got {}",
                             quote(text)));
  }
  p.MemoryKiB = m;
  p.Passes = t;
  p.Lanes = lanes;
  return p;
}

// Delegates the shape rule to PinShapeValid; the error never echoes the PIN.
Status checkPin(std::string_view pin) {
  if (!orm::offline::PinShapeValid(pin)) return Error("a PIN is exactly six digits");
  return okStatus();
}

// Copies the value out of getenv at once. An unset variable gives nullopt, while a set but empty
// one gives an empty string, which setters such as nonEmpty then refuse.
std::optional<std::string> processEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// An empty XDG_DATA_HOME or HOME counts as unset. With neither, the result is a relative path,
// resolved against the working directory.
std::filesystem::path defaultDataFolder(const EnvLookup& env) {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg) / "ledgerfoil-demo";
  if (auto home = env("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / "ledgerfoil-demo";
  }
  return "ledgerfoil-demo-data";
}

Status checkLoopback(std::string_view host) {
  // Only these exact spellings pass by name; there is no case folding and no other IPv6 form.
  if (host == "localhost" || host == "::1") return okStatus();
  // 127.a.b.c with four numbers of at most three digits each.
  if (host.substr(0, 4) == "127.") {
    int parts = 0;
    size_t at = 0;
    bool ok = true;
    // The loop stops at the first bad part, because ok is tested again before each part.
    while (ok && at <= host.size()) {
      size_t dot = host.find('.', at);
      std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
      ok = parseInt(part, 0, 255).ok() && !part.empty() && part.size() <= 3;
      ++parts;
      if (dot == std::string_view::npos) break;
      at = dot + 1;
    }
    if (ok && parts == 4) return okStatus();
  }
  return Error(fmt::format("the demo back office listens on loopback only; {} is not a loopback address", quote(host)));
}

// Returns early with help set before any file or environment value is read, so --help works even
// when a variable holds a bad value. LEDGERFOIL_DEMO_CONFIG names the file unless --config is
// given; an empty name means no file.
Result<Command> parseCommand(const std::vector<std::string>& args, const EnvLookup& env) {
  Command cmd;
  std::optional<std::string> configFile = env("LEDGERFOIL_DEMO_CONFIG");
  // Flags are read first but applied last, so they win over the file and the environment.
  std::vector<std::pair<const Entry*, std::string>> flags;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the flag's value by advancing i, so "--port 7003" uses two slots.
    // A flag at the end of the arguments fails with "needs a value".
    auto value = [&](std::string_view flag) -> Result<std::string> {
      if (i + 1 >= args.size()) return Error(fmt::format("{} needs a value", flag));
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      cmd.help = true;
    } else if (a == "--reset") {
      cmd.settings.reset = true;
    } else if (a == "--port" || a == "--data" || a == "--host") {
      LF_ASSIGN_OR_RETURN(std::string v, value(a));
      flags.emplace_back(entryByKey(a.substr(2)), v);
    } else if (a == "--config") {
      LF_ASSIGN_OR_RETURN(configFile, value(a));
    } else if (a == "--control-token") {
      LF_ASSIGN_OR_RETURN(cmd.settings.controlToken, value(a));
      if (cmd.settings.controlToken.empty()) return Error("--control-token must not be empty");
    } else {
      return Error(fmt::format("unknown argument {}; see --help", quote(a)));
    }
  }
  if (cmd.help) return cmd;
  if (configFile && !configFile->empty()) LF_RETURN_IF_ERROR(applyFile(cmd.settings, *configFile));
  // Each entry's environment variable is applied in table order, and any error is prefixed with
  // the variable's name.
  for (const Entry& e : entries()) {
    auto v = env(e.env);
    if (!v) continue;
    if (Status st = e.set(cmd.settings, *v); !st.ok()) return Error::wrap(std::string(e.env), st.error());
  }
  // Flags are applied last and in the order given, so when a flag repeats, its last value wins.
  for (const auto& [e, v] : flags) {
    if (Status st = e->set(cmd.settings, v); !st.ok()) return Error::wrap("--" + std::string(e->key), st.error());
  }
  // The data folder comes from XDG_DATA_HOME or HOME only when no layer set it.
  if (cmd.settings.data.empty()) cmd.settings.data = defaultDataFolder(env);
  return cmd;
}

// Defaults come from a default-constructed Settings through each entry's printer. The data and
// authority_key_file printers return fixed descriptions instead. Each setting takes two lines:
// first key, variable and meaning, then the default, padded by the same 14 and 30 columns.
std::string helpText() {
  const Settings defaults;
  std::string out =
      "usage: ledgerfoil-demo [--port N] [--data DIR] [--host ADDR] [--config FILE] [--reset]\n"
      "                       [--control-token TOKEN]\n"
      "\n"
      "A demo back office for Ledgerfoil POS on loopback: seeded on first start, kept across restarts in\n"
      "DIR/backoffice.db, reseeded by --reset. Prints its address and the manager's sign-in.\n"
      "\n"
      "  --control-token TOKEN  enables the test calls under /_demo/ for that bearer token\n"
      "  --config FILE          a JSON object of the settings below (also LEDGERFOIL_DEMO_CONFIG)\n"
      "\n"
      "Settings (file key, environment variable, default); the environment overrides the file and\n"
      "flags override both:\n";
  for (const Entry& e : entries()) {
    out += fmt::format("  {:<14} {:<30} {}\n  {:<14} {:<30} default: {}\n", e.key, e.env, e.meaning, "", "",
                       e.shown(defaults));
  }
  out +=
      "\nAccounts (all with the password above): manager@ledgerfoil.demo (asked for the one-time code),\n"
      "cashier@ledgerfoil.demo (no code), authenticator@ledgerfoil.demo (authenticator code),\n"
      "unverified@ledgerfoil.demo (e-mail not verified).\n"
      "Offline cashiers (PINs above, in every till configuration of the High Street shop): Alex Morgan\n"
      "and Dana Shaw (register managers), Sam Lee (cashier), Chris Hale (cashier, PIN expired).\n";
  return out;
}

}  // namespace ledgerfoil::demo
