/*
 * Checks how parseCommand layers defaults, file, environment and flags, and the text of its
 * refusals. Also checks which forms checkLoopback accepts and that the help text lists the
 * settings with their defaults. Environments are faked with envOf maps, so the real process
 * environment never takes part.
 */
#include "tools/demo-backoffice/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tools/demo-backoffice/backoffice_testing.h"

namespace ledgerfoil::demo {
namespace {

using ::testing::HasSubstr;

// Wraps a copy of the map as an EnvLookup. A name missing from the map reads as unset, never as
// empty.
EnvLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Port is set in all three layers, so the flag's 7003 must win. Products is set only in the file
// (300) and the environment (400), so 400 must win. Password and delay_ms come only from the file
// and must survive.
TEST(SettingsTest, DefaultsThenFileThenEnvironmentThenFlags) {
  testing::TempFolder dir;
  const auto file = dir.path() / "demo.json";
  std::ofstream(file) << R"({"port": 7001, "password": "from-file", "products": 300, "delay_ms": 5})";

  // No XDG_DATA_HOME here, so the data folder falls back to HOME/.local/share/ledgerfoil-demo.
  auto plain = parseCommand({}, envOf({{"HOME", "/home/u"}}));
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain->settings.port, 0);
  EXPECT_EQ(plain->settings.products, 2000);
  EXPECT_EQ(plain->settings.host, "127.0.0.1");
  EXPECT_EQ(plain->settings.data, "/home/u/.local/share/ledgerfoil-demo");

  auto layered = parseCommand({"--config", file.string(), "--port", "7003"},
                              envOf({{"LEDGERFOIL_DEMO_PORT", "7002"}, {"LEDGERFOIL_DEMO_PRODUCTS", "400"},
                                     {"XDG_DATA_HOME", "/xdg"}}));
  ASSERT_TRUE(layered.ok()) << layered.error().message();
  EXPECT_EQ(layered->settings.port, 7003);           // flag over environment over file
  EXPECT_EQ(layered->settings.products, 400);        // environment over file
  EXPECT_EQ(layered->settings.password, "from-file");
  EXPECT_EQ(layered->settings.delayMs, 5);
  // XDG_DATA_HOME gives the data folder, since no layer set data.
  EXPECT_EQ(layered->settings.data, "/xdg/ledgerfoil-demo");
}

// Every row must fail, and its message must contain the expected text, including the flag,
// variable or file key the bad value came from.
TEST(SettingsTest, BadValuesAreRefusedNamingWhere) {
  testing::TempFolder dir;
  const auto file = dir.path() / "demo.json";
  // colour is not a setting key, so applyFile refuses the file.
  std::ofstream(file) << R"({"colour": "red"})";
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } rows[] = {
      {{"--port", "seventy"}, {}, "--port: expected a whole number from 0 to 65535"},
      {{"--port"}, {}, "--port needs a value"},
      {{"--colour"}, {}, "unknown argument \"--colour\""},
      {{"--host", "0.0.0.0"}, {}, "\"0.0.0.0\" is not a loopback address"},
      {{}, {{"LEDGERFOIL_DEMO_HOST", "192.168.1.5"}}, "LEDGERFOIL_DEMO_HOST: the demo back office listens on loopback"},
      {{}, {{"LEDGERFOIL_DEMO_PRODUCTS", "5"}}, "LEDGERFOIL_DEMO_PRODUCTS: expected a whole number from 100"},
      {{}, {{"LEDGERFOIL_DEMO_PASSWORD", ""}}, "LEDGERFOIL_DEMO_PASSWORD: must not be empty"},
      {{}, {{"LEDGERFOIL_DEMO_CASHIER_PIN", "12345"}}, "LEDGERFOIL_DEMO_CASHIER_PIN: a PIN is exactly six digits"},
      {{}, {{"LEDGERFOIL_DEMO_MANAGER_PIN", "12345x"}}, "LEDGERFOIL_DEMO_MANAGER_PIN: a PIN is exactly six digits"},
      {{}, {{"LEDGERFOIL_DEMO_PIN_HASH", "m=4,t=1,p=1"}}, "LEDGERFOIL_DEMO_PIN_HASH: expected m=<KiB>,t=<passes>,p=<lanes>"},
      {{}, {{"LEDGERFOIL_DEMO_PIN_HASH", "m=64,t=9,p=1"}}, "LEDGERFOIL_DEMO_PIN_HASH: expected"},
      {{}, {{"LEDGERFOIL_DEMO_PIN_HASH", "m=64,t=1,p=1,x"}}, "LEDGERFOIL_DEMO_PIN_HASH: expected"},
      {{}, {{"LEDGERFOIL_DEMO_VERDICT", "maybe"}}, "LEDGERFOIL_DEMO_VERDICT: expected accept or quote"},
      {{}, {{"LEDGERFOIL_DEMO_CHALLENGE_SECONDS", "0"}}, "LEDGERFOIL_DEMO_CHALLENGE_SECONDS: expected a whole number"},
      {{"--config", file.string()}, {}, "unknown key \"colour\""},
      {{"--config", (dir.path() / "missing.json").string()}, {}, "cannot be read"},
  };
  for (const auto& row : rows) {
    auto cmd = parseCommand(row.args, envOf(row.env));
    ASSERT_FALSE(cmd.ok()) << row.message;
    EXPECT_THAT(cmd.error().message(), HasSubstr(row.message));
    // A refused PIN is never repeated back.
    EXPECT_THAT(cmd.error().message(), ::testing::Not(HasSubstr("12345")));
  }
}

TEST(SettingsTest, OnlyLoopbackAddressesAreAccepted) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1"}) EXPECT_TRUE(checkLoopback(host).ok()) << host;
  for (const char* host : {"0.0.0.0", "10.0.0.1", "127.0.0", "127.0.0.256", "example.com", "127.0.0.1.5", ""}) {
    EXPECT_FALSE(checkLoopback(host).ok()) << host;
  }
}

// Looks for variable names and printed defaults, then checks that --help parses with an empty
// environment.
TEST(SettingsTest, HelpListsEverySettingWithItsDefault) {
  const std::string help = helpText();
  for (const char* text : {"LEDGERFOIL_DEMO_PORT", "LEDGERFOIL_DEMO_DATA", "LEDGERFOIL_DEMO_PASSWORD",
                           "LEDGERFOIL_DEMO_OTP_CODE", "LEDGERFOIL_DEMO_TOTP_CODE", "LEDGERFOIL_DEMO_TOKEN_MINUTES",
                           "LEDGERFOIL_DEMO_PRODUCTS", "LEDGERFOIL_DEMO_DELAY_MS", "default: 2000", "default: 720",
                           "LEDGERFOIL_DEMO_AUTHORITY_KEY_FILE", "LEDGERFOIL_DEMO_CHALLENGE_SECONDS", "default: 300",
                           "LEDGERFOIL_DEMO_PIN_HASH", "default: m=19456,t=2,p=1", "LEDGERFOIL_DEMO_CONFIG_CATALOG",
                           "LEDGERFOIL_DEMO_VERDICT", "default: accept", "LEDGERFOIL_DEMO_CASHIER_PIN",
                           "default: 333333", "LEDGERFOIL_DEMO_EXPIRED_PIN",
                           "--control-token", "--reset"}) {
    EXPECT_THAT(help, HasSubstr(text));
  }
  auto cmd = parseCommand({"--help"}, envOf({}));
  ASSERT_TRUE(cmd.ok());
  EXPECT_TRUE(cmd->help);
}

}  // namespace
}  // namespace ledgerfoil::demo
