/*
 * Tests pin-check in process and as the built program. For a range of inputs against one fixed
 * hash, it checks each verdict and its status. It checks that extra arguments and empty input are
 * refused without echoing anything. It also checks that the real binary reads the PIN from a pipe
 * on its standard input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "tools/ledgerfoil/cli.h"
#include "tools/ledgerfoil/command_testing.h"

namespace ledgerfoil::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::Outcome;

// "123456", made with an independent Argon2id implementation (64 KiB, three passes, four lanes).
constexpr const char* kHash123456 =
    "$argon2id$v=19$m=64,t=3,p=4$MDEyMzQ1Njc4OWFiY2RlZg$JvIPGlHFcYa97RsXeS0iykOYN/LULY2XOrqgbCH/gKo";

class PinCheckCommand : public testing::CommandTest {};

TEST_F(PinCheckCommand, AnswersMatchMismatchOrMalformed) {
  struct Case {
    const char* label;
    std::string hash;
    std::string input;
    const char* result;
    int status;
  };
  // Only the first line is read and only one trailing carriage return is dropped, so a trailing
  // space, five or seven digits or an empty line mismatch rather than fail. The same hash with
  // another version field is malformed, not compared.
  const Case cases[] = {
      {"the PIN, with its newline", kHash123456, "123456\n", "match", kExitOk},
      {"without a newline", kHash123456, "123456", "match", kExitOk},
      {"a Windows line end", kHash123456, "123456\r\n", "match", kExitOk},
      {"another PIN", kHash123456, "123457\n", "mismatch", kExitFailed},
      {"only the first line counts", kHash123456, "123457\n123456\n", "mismatch", kExitFailed},
      {"five digits", kHash123456, "12345\n", "mismatch", kExitFailed},
      {"seven digits", kHash123456, "1234567\n", "mismatch", kExitFailed},
      {"a trailing space", kHash123456, "123456 \n", "mismatch", kExitFailed},
      {"an empty line", kHash123456, "\n", "mismatch", kExitFailed},
      {"version 16", "$argon2id$v=16$m=64,t=3,p=4$MDEyMzQ1Njc4OWFiY2RlZg$JvIPGlHFcYa97RsXeS0iykOYN/LULY2XOrqgbCH/gKo",
       "123456\n", "malformed", kExitUsage},
      {"not a hash at all", "123456", "123456\n", "malformed", kExitUsage},
  };
  // Every case, malformed included, leaves err empty, because verdicts are answers on out rather
  // than errors.
  for (const Case& c : cases) {
    const Outcome o = invoke({"pin-check", c.hash}, c.input);
    EXPECT_EQ(o.out, std::string(R"({"result":")") + c.result + "\"}\n") << c.label;
    EXPECT_EQ(o.status, c.status) << c.label;
    EXPECT_THAT(o.err, IsEmpty()) << c.label;
  }
}

TEST_F(PinCheckCommand, NeverTakesThePinFromTheCommandLine) {
  // The stray argument stands for a PIN typed on the command line. The command refuses it before
  // reading stdin and must not repeat it anywhere.
  const Outcome extra = invoke({"pin-check", kHash123456, "987654"}, "123456\n");
  EXPECT_EQ(extra.status, kExitUsage);
  EXPECT_THAT(extra.out, IsEmpty());
  EXPECT_THAT(extra.err, HasSubstr("the PIN is read from standard input"));
  EXPECT_THAT(extra.err, Not(HasSubstr("987654")));

  // An empty stdin has no first line, which is bad usage; a lone newline, by contrast, is a
  // mismatch.
  const Outcome none = invoke({"pin-check", kHash123456}, "");
  EXPECT_EQ(none.status, kExitUsage);
  EXPECT_THAT(none.out, IsEmpty());
  EXPECT_THAT(none.err, HasSubstr("no PIN on standard input"));

  // No hash at all is also bad usage.
  EXPECT_EQ(invoke({"pin-check"}).status, kExitUsage);
}

TEST_F(PinCheckCommand, TheProgramReadsThePinFromItsStandardInput) {
  // The shell pipes the PIN into the program named by LEDGERFOIL_BIN; the hash is single-quoted so
  // the shell leaves its dollar signs alone.
  const std::string command = std::string("printf '123456\\n' | ") + LEDGERFOIL_BIN + " pin-check '" + kHash123456 + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // pclose returns a wait status, so the exit code is read through WIFEXITED and WEXITSTATUS.
  const int status = ::pclose(p);
  EXPECT_EQ(out, "{\"result\":\"match\"}\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitOk);
}

}  // namespace
}  // namespace ledgerfoil::cli
