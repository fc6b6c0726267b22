/*
 * Checks the log's single-threaded behaviour. Captures receive unstamped messages in order, and
 * embedded breaks become spaces. Nested captures each get every line logged while they are alive.
 * With no capture, lines go to standard error with the stamp.
 */
#include "base/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ledgerfoil {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

TEST(Log, CaptureCollectsMessagesWithoutTheStamp) {
  ScopedLogCapture capture;
  logLine("tills: opened till 2");
  logf("catalog: refreshed {} registers in {} ms", 3, 41);
  EXPECT_THAT(capture.lines(), ElementsAre("tills: opened till 2", "catalog: refreshed 3 registers in 41 ms"));
  EXPECT_TRUE(capture.contains("3 registers"));
  EXPECT_FALSE(capture.contains("till 3"));
  capture.clear();
  EXPECT_TRUE(capture.lines().empty());
}

TEST(Log, AMessageIsAlwaysOneLine) {
  ScopedLogCapture capture;
  logLine("gateway: bad answer\nforged: line\r\n");
  // The inner "\n" becomes a space, and the trailing "\r\n" is removed entirely.
  EXPECT_THAT(capture.lines(), ElementsAre("gateway: bad answer forged: line"));
}

TEST(Log, NestedCapturesEachSeeEveryLine) {
  ScopedLogCapture outer;
  logLine("one");
  {
    ScopedLogCapture inner;
    logLine("two");
    EXPECT_THAT(inner.lines(), ElementsAre("two"));
  }
  // After inner is destroyed only outer remains, so it alone gets "three".
  logLine("three");
  EXPECT_THAT(outer.lines(), ElementsAre("one", "two", "three"));
}

TEST(Log, WritesStampedLinesToStandardError) {
  ::testing::internal::CaptureStderr();
  logLine("session: signed out");
  logf("shifts: {} waiting", 2);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Each line must match stamp, message and newline exactly, so nothing else was written between
  // them.
  EXPECT_THAT(err, MatchesRegex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} session: signed out\n"
                                "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} shifts: 2 waiting\n"));
}

}  // namespace
}  // namespace ledgerfoil
