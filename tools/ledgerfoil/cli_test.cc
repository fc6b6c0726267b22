/*
 * Tests the dispatcher through run with string streams. It checks which stream the overview lands
 * on, and the status, for no arguments, the three help spellings and an unknown command. It checks
 * that every row of the command table answers --help under its own name, and how readFile reports
 * a missing path and a directory.
 */
#include "tools/ledgerfoil/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace ledgerfoil::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Outcome {
  int status;
  std::string out, err;
};

// Each call gets a fresh Io with empty stdin and its own captured out and err, so no output from
// one case leaks into the next.
Outcome runWith(std::vector<std::string> args) {
  std::istringstream in;
  std::ostringstream out, err;
  Io io{in, out, err};
  const int status = run(args, io);
  return {status, out.str(), err.str()};
}

TEST(CliDispatch, UsageAndHelp) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int status;
    bool overviewOnStdout;
  };
  const Case cases[] = {
      {"no arguments", {}, kExitUsage, false},
      {"--help", {"--help"}, kExitOk, true},
      {"-h", {"-h"}, kExitOk, true},
      {"help", {"help"}, kExitOk, true},
      {"unknown command", {"frobnicate"}, kExitUsage, false},
  };
  for (const Case& c : cases) {
    const Outcome o = runWith(c.args);
    EXPECT_EQ(o.status, c.status) << c.label;
    // Help requests put the overview on stdout, while usage errors put it on stderr, so the stream
    // checked follows the case.
    const std::string& overview = c.overviewOnStdout ? o.out : o.err;
    EXPECT_THAT(overview, HasSubstr("usage: ledgerfoil COMMAND")) << c.label;
    EXPECT_THAT(overview, HasSubstr("scan CODE [--rules FILE]")) << c.label;
    // Only help cases require an empty err; the usage cases write the overview there.
    if (c.overviewOnStdout) {
      EXPECT_THAT(o.err, IsEmpty()) << c.label;
    }
  }
  EXPECT_THAT(runWith({"frobnicate"}).err, HasSubstr("unknown command \"frobnicate\""));
}

// Walks the command table itself, so a row added to it is covered without editing this test.
TEST(CliDispatch, EveryCommandIsReachableByName) {
  for (const Command& c : commands()) {
    const Outcome o = runWith({std::string(c.name), "--help"});
    EXPECT_EQ(o.status, kExitOk) << c.name;
    EXPECT_THAT(o.out, HasSubstr("usage: ledgerfoil " + std::string(c.name))) << c.name;
  }
}

TEST(CliReadFile, MissingFileAndDirectoryAreErrors) {
  auto missing = readFile("/nonexistent/ledgerfoil/rules.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "cannot read the file: no such file or directory");

  // Unlike the missing file, whose whole sentence is pinned, the directory case checks only the
  // shared prefix.
  auto dir = readFile("/");
  ASSERT_FALSE(dir.ok());
  EXPECT_THAT(dir.error().message(), HasSubstr("cannot read the file: "));
}

}  // namespace
}  // namespace ledgerfoil::cli
