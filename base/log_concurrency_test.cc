/*
 * Checks the log under several threads. Lines written to standard error must arrive whole, stamped
 * and each exactly once, and a capture must collect every line while it is being read at the same
 * time.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"

namespace ledgerfoil {
namespace {

// "YYYY/MM/DD HH:MM:SS "
bool hasStamp(const std::string& line) {
  const std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

TEST(LogThreads, LinesFromManyThreadsNeverInterleave) {
  // 4 threads times 200 lines makes 800 distinct messages, since each one carries its thread and
  // line number.
  constexpr int kThreads = 4, kEach = 200;
  // Long enough that a write split by another thread would show.
  const std::string filler(200, 'x');
  ::testing::internal::CaptureStderr();
  {
    // The jthreads join when this block ends, so all output is written before the stderr capture
    // stops.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) logf("test: thread {} line {} {}", t, i, filler);
      });
    }
  }
  std::istringstream err(::testing::internal::GetCapturedStderr());
  std::set<std::string> seen;
  for (std::string l; std::getline(err, l);) {
    ASSERT_TRUE(hasStamp(l)) << l;
    // The stamp "YYYY/MM/DD HH:MM:SS " is 20 characters, so the message starts at offset 20.
    std::string message = l.substr(20);
    ASSERT_TRUE(message.starts_with("test: thread ") && message.ends_with(" " + filler)) << l;
    ASSERT_TRUE(seen.insert(message).second) << "repeated: " << l;
  }
  EXPECT_EQ(seen.size(), size_t{kThreads * kEach});
}

TEST(LogThreads, CaptureReceivesEveryLine) {
  ScopedLogCapture capture;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 100; ++i) {
          // Calling contains here reads the capture while other threads append to it, which
          // exercises the shared lock.
          logLine("test: line");
          (void)capture.contains("line");
        }
      });
    }
  }
  // 4 threads times 100 lines each.
  EXPECT_EQ(capture.lines().size(), 400u);
}

}  // namespace
}  // namespace ledgerfoil
