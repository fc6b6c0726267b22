// The demo back office's settings, read in one place: each has a default, a JSON file
// (`--config FILE` or LEDGERFOIL_DEMO_CONFIG) may change it, the environment overrides the file and
// the command line overrides both. The passwords and codes are never logged.
//
// Thread safety: value types and pure functions.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "orm/domain/offline/pin.h"

namespace ledgerfoil::demo {

struct Settings {
  std::string host = "127.0.0.1";  // loopback only
  int port = 0;                    // 0: a free port
  std::filesystem::path data;      // the data folder; empty: defaultDataFolder()
  std::string password = "ledgerfoil-demo";  // every demo account's password
  std::string otpCode = "246810";            // the one-time code the manager is asked for
  std::string totpCode = "135791";           // the authenticator account's code
  int tokenMinutes = 720;                    // lifetime of an access token
  int products = 2000;                       // catalogue size when seeding
  int delayMs = 0;                           // waited before every answer
  std::string controlToken;                  // enables /_demo/ with this bearer; empty: off
  bool reset = false;                        // reseed even when the data folder has a database
  std::filesystem::path authorityKeyFile;    // the authority key; empty: DIR/authority-key.json, made once
  int challengeSeconds = 300;                // lifetime of a till challenge
  std::string pinHash = "m=19456,t=2,p=1";   // Argon2id parameters of offline PIN hashes
  bool configCatalog = false;                // till configurations carry the catalogue too
  std::string verdict = "accept";            // "accept" or "quote": how uploaded sales are answered
  // The seeded offline cashiers' PINs (six digits each).
  std::string managerPin = "111111";
  std::string supervisorPin = "222222";
  std::string cashierPin = "333333";
  std::string expiredPin = "444444";
};

// "m=<KiB>,t=<passes>,p=<lanes>" as the PIN hashing parameters, within what a till accepts.
Result<orm::offline::PinHashParams> parsePinHashParams(std::string_view text);
// Exactly six digits.
Status checkPin(std::string_view pin);

// What the command line asked for.
struct Command {
  Settings settings;
  bool help = false;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> processEnv(std::string_view name);

// $XDG_DATA_HOME/ledgerfoil-demo, else ~/.local/share/ledgerfoil-demo, else ./ledgerfoil-demo-data.
std::filesystem::path defaultDataFolder(const EnvLookup& env);

// Reads the settings. Errors name the flag, variable or key and what was wrong with it.
Result<Command> parseCommand(const std::vector<std::string>& args, const EnvLookup& env);

// Fails unless the host is a loopback address (127.0.0.0/8, ::1 or localhost).
Status checkLoopback(std::string_view host);

// The --help text: flags, environment variables, file keys and defaults.
std::string helpText();

}  // namespace ledgerfoil::demo
