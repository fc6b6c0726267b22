/*
 * Runs a crash-test child in a forked process and collects the lines it reports through a pipe.
 * The parent reads until the first whole line arrives or the start limit passes. It keeps draining
 * through the delay, sends SIGKILL if the pipe is still open, then reads to end of pipe. Only
 * whole lines are kept before the child is reaped and its end state recorded.
 */
#include "testing/crash_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace ledgerfoil::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Moves every whole line of `buffer` into `lines`.
void takeLines(std::string& buffer, std::vector<std::string>& lines) {
  size_t start = 0;
  // For example, the buffer "a\nb\nc" yields the lines "a" and "b" and keeps "c" as an unfinished
  // line.
  for (size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.emplace_back(buffer, start, nl - start);
  }
  buffer.erase(0, start);
}

// Reads what arrives within `wait` (negative: blocks). False once the pipe is at its end.
bool readSome(int fd, std::string& buffer, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  // An interrupted poll returns true so reading goes on. Any other poll error returns false, which
  // ends reading as if the pipe had closed.
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return true;
  char chunk[4096];
  const ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

}  // namespace

void CrashReporter::committed(std::string_view line) {
  std::string out = std::string(line) + "\n";
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::_exit(5);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int64_t envNumber(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr) return fallback;
  int64_t n = 0;
  const char* end = v + std::strlen(v);
  auto [ptr, ec] = std::from_chars(v, end, n);
  // The whole value must parse as a number, so "12x" or an empty value gives the fallback.
  return ec == std::errc() && ptr == end ? n : fallback;
}

Result<CrashRun> CrashHarness::runAndKill(const Child& child, std::chrono::microseconds delay,
                                          std::chrono::milliseconds startLimit) {
  int fds[2];
  // O_CLOEXEC keeps the pipe out of any program the child might exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error(fmt::format("pipe: {}", std::strerror(errno)));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return Error(fmt::format("fork: {}", std::strerror(err)));
  }
  if (pid == 0) {
    ::close(fds[0]);
    CrashReporter reporter(fds[1]);
    try {
      child(reporter);
    } catch (...) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(fds[1]);

  CrashRun run;
  std::string buffer;
  bool open = true;
  const auto startBy = Clock::now() + startLimit;
  // The wait for the first line is polled in 10ms slices until the start limit passes.
  while (open && buffer.find('\n') == std::string::npos && Clock::now() < startBy) {
    open = readSome(fds[0], buffer, std::chrono::milliseconds(10));
  }
  // Keep draining while the delay runs, so a full pipe never holds the child back.
  const auto killAt = Clock::now() + delay;
  while (open && Clock::now() < killAt) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(killAt - Clock::now());
    open = readSome(fds[0], buffer, std::max(left, std::chrono::milliseconds(0)));
  }
  // If the pipe already reached its end, the child has ended on its own and is not killed.
  if (open) ::kill(pid, SIGKILL);
  // A blocking read until end of pipe. The killed child's write end closes, so this loop finishes.
  while (readSome(fds[0], buffer, std::chrono::milliseconds(-1))) {
  }
  ::close(fds[0]);
  // Any unfinished final line is left in the buffer and dropped.
  takeLines(buffer, run.lines);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // killed is true only for death by SIGKILL. exitCode stays 0 unless the child exited normally.
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

}  // namespace ledgerfoil::testing
