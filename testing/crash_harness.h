// Crash tests: a child process works on a real till data folder and reports each result the moment
// it is committed; the harness kills it with SIGKILL at a random point, and the test then reopens
// the folder and checks that what was reported is there and nothing is half written.
//
//   CrashHarness harness;
//   auto run = harness.runAndKill([&](CrashReporter& report) {
//     ... open the till in `dir` ...
//     report.committed("ready");            // the first line: start-up is done
//     for (;;) { ... report.committed("sale " + id); }
//   }, randomDelay);
//   // run->lines: every line reported before the kill
//
// The child is a fork of the test process (no exec: a test binary under the sanitizers takes longer
// to load than a kill point is worth), so it must only use what it opens itself, never a database
// connection or thread of the parent. It ends with _exit, never running the parent's exit handlers.
// A line is written with one write(2) and no buffering, so a line reported is never lost by the
// kill.
//
// POSIX only. Thread safety: a harness is used by one thread, which must be the process's only
// thread when it forks.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ledgerfoil::testing {

// How the child reports.
class CrashReporter {
 public:
  explicit CrashReporter(int fd) : fd_(fd) {}
  // Writes `line` and a newline at once; a child that cannot report ends at once.
  void committed(std::string_view line);

 private:
  int fd_;
};

struct CrashRun {
  std::vector<std::string> lines;  // in the order reported
  bool killed = false;             // false when the child ended on its own first
  int exitCode = 0;                // when it ended on its own: 0 after the body returned, 4 if it threw
};

// A whole number from the environment, or `fallback` when unset or unreadable.
int64_t envNumber(const char* name, int64_t fallback);

class CrashHarness {
 public:
  using Child = std::function<void(CrashReporter&)>;

  // Forks `child`, waits until it reports its first line (or `startLimit` passes), lets `delay`
  // more pass, kills it with SIGKILL and collects every whole line it reported. Fails when the
  // child cannot be started.
  Result<CrashRun> runAndKill(const Child& child, std::chrono::microseconds delay,
                              std::chrono::milliseconds startLimit = std::chrono::seconds(30));
};

}  // namespace ledgerfoil::testing
