/*
 * Tests the scan command in process through the CommandTest fixture, checking the exit status,
 * standard output and standard error of each case. Table-driven cases cover plain codes without
 * rules, a label read with a rules file given in three argument positions and forms, unusable
 * rules files, usage mistakes and the "--" separator. Each loop tags failures with its case label,
 * so a failing row can be identified.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ledgerfoil/cli.h"
#include "tools/ledgerfoil/command_testing.h"
#include "tools/ledgerfoil/commands.h"

namespace ledgerfoil::cli {
namespace {

using testing::Outcome;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class ScanCommand : public testing::CommandTest {
 protected:
  // Forwards the argument list, command name first, to the fixture's invoke.
  static Outcome scan(std::vector<std::string> args) { return invoke(args); }
};

// Both rules share prefix and layout. The first is marked inactive; the second has no is_active
// field and is still used. The expected PRICE reading therefore shows that the inactive rule was
// dropped, not merely outranked.
constexpr const char* kRules = R"([
  {"id":"3f2b1c4e-8a5d-4b6f-9c1e-2d3a4b5c6d7e","prefix":"2","layout":"PIIIIIVVVVVVC","value_type":"WEIGHT",
   "decimals":3,"unit":"KG","is_active":false},
  {"prefix":"2","layout":"PIIIIIVVVVVVC","value_type":"PRICE","decimals":2,"unit":"KG"}
])";

TEST_F(ScanCommand, PlainCodes) {
  struct Case {
    const char* label;
    std::string code;
    std::string want;
  };
  // The last row is the same code the rules test reads, showing that scale stays null when no
  // rules are given.
  const Case cases[] = {
      {"UPC-A with spaces is widened", " 012345678905 ",
       R"({"code":"0012345678905","valid_ean13":true,"plu":"12345678905","scale":null})"},
      {"EAN-13 with a wrong check digit", "4006381333932",
       R"({"code":"4006381333932","valid_ean13":false,"plu":"4006381333932","scale":null})"},
      {"short PLU", "00420", R"({"code":"00420","valid_ean13":false,"plu":"420","scale":null})"},
      {"label-shaped code without rules", "2012340012504",
       R"({"code":"2012340012504","valid_ean13":true,"plu":"2012340012504","scale":null})"},
  };
  for (const Case& c : cases) {
    const Outcome o = scan({"scan", c.code});
    EXPECT_EQ(o.status, kExitOk) << c.label;
    EXPECT_EQ(o.out, c.want + "\n") << c.label;
    EXPECT_THAT(o.err, IsEmpty()) << c.label;
  }
}

TEST_F(ScanCommand, ReadsScaleLabelsWithTheActiveRules) {
  // write stores the text in the fixture's temporary folder and returns its path.
  const std::string rules = write("rules.json", kRules);
  // The inactive weight rule is listed first; only the price rule may read the label.
  const std::string want =
      R"({"code":"2012340012504","valid_ean13":true,"plu":"2012340012504",)"
      R"("scale":{"plu":"1234","value_type":"PRICE","value":"12.5","unit":"KG"}})"
      "\n";
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"scan", "2012340012504", "--rules", rules},
           {"scan", "--rules", rules, "2012340012504"},
           {"scan", "--rules=" + rules, "2012340012504"},
       }) {
    const Outcome o = scan(args);
    EXPECT_EQ(o.status, kExitOk) << args[2];
    EXPECT_EQ(o.out, want) << args[2];
  }
}

TEST_F(ScanCommand, UnusableRulesFileIsBadInput) {
  struct Case {
    const char* label;
    std::string content;  // empty: the file does not exist
    std::string wantAfterFile;
  };
  const Case cases[] = {
      {"missing file", "", "cannot read the file: no such file or directory"},
      {"malformed JSON", "[{\"prefix\":", "invalid JSON at byte"},
      {"not a list", "{}", "expected a list of scale rules"},
      {"wrong field type", R"([{"prefix":"2"},{"layout":13}])", R"(item 2: field "layout": expected a string)"},
  };
  for (const Case& c : cases) {
    // A row with empty content points at a path that is never written, to provoke the read error.
    const std::string path = c.content.empty() ? (dir_ / "absent.json").string() : write("rules.json", c.content);
    const Outcome o = scan({"scan", "2012340012504", "--rules", path});
    EXPECT_EQ(o.status, kExitUsage) << c.label;
    EXPECT_THAT(o.out, IsEmpty()) << c.label;
    // Only the start of the message is fixed, so the byte offset in the JSON error may vary. Items
    // are counted from 1, so the second record is reported as "item 2".
    EXPECT_THAT(o.err, StartsWith("ledgerfoil: " + path + ": " + c.wantAfterFile)) << c.label;
  }
}

TEST_F(ScanCommand, BadUsage) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string wantMessage;
  };
  const Case cases[] = {
      {"no code", {"scan"}, "missing CODE"},
      {"two codes", {"scan", "1", "2"}, "expected one CODE"},
      {"rules without a file", {"scan", "1", "--rules"}, "--rules needs a FILE"},
      {"unknown option", {"scan", "1", "--verbose"}, "unknown option \"--verbose\""},
  };
  for (const Case& c : cases) {
    const Outcome o = scan(c.args);
    EXPECT_EQ(o.status, kExitUsage) << c.label;
    EXPECT_THAT(o.out, IsEmpty()) << c.label;
    EXPECT_THAT(o.err, HasSubstr("ledgerfoil: scan: " + c.wantMessage)) << c.label;
    // Every usage error also prints the command's usage line to standard error.
    EXPECT_THAT(o.err, HasSubstr("usage: ledgerfoil scan CODE [--rules FILE]")) << c.label;
  }
}

TEST_F(ScanCommand, DoubleDashEndsOptions) {
  // After "--", "--rules" is the CODE, so it is echoed back instead of asking for a FILE.
  const Outcome o = scan({"scan", "--", "--rules"});
  EXPECT_EQ(o.status, kExitOk);
  EXPECT_THAT(o.out, StartsWith(R"({"code":"--rules",)"));
}

}  // namespace
}  // namespace ledgerfoil::cli
