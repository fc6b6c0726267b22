/*
 * Turns SIGINT and SIGTERM into a byte on a non-blocking pipe. install claims the single global
 * write slot by compare-exchange, then installs the handler while keeping the previous actions;
 * the destructor restores those, clears the slot and closes both ends. received polls the read end
 * without blocking or draining it.
 */
#include "pos/shell/termination_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace ledgerfoil::shell {
namespace {

// The write end of the live instance's pipe, or -1. Lock-free, so the handler may read it.
std::atomic<int> gWriteFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onTerminationSignal(int) {
  // errno is saved and restored so that a failed write inside the handler does not disturb the
  // interrupted code.
  const int saved = errno;
  const int fd = gWriteFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already says "a signal arrived"; nothing else to do.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

Result<std::unique_ptr<TerminationSignals>> TerminationSignals::install() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return Error(fmt::format("watch for stop signals: {}", std::strerror(errno)));
  int expected = -1;
  // Only an empty slot (-1) can be claimed, so a second live instance fails here.
  if (!gWriteFd.compare_exchange_strong(expected, fds[1])) {
    ::close(fds[0]);
    ::close(fds[1]);
    return Error("watch for stop signals: already watched");
  }
  std::unique_ptr<TerminationSignals> self(new TerminationSignals(fds[0], fds[1]));
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &self->oldInt_);
  ::sigaction(SIGTERM, &action, &self->oldTerm_);
  return self;
}

TerminationSignals::~TerminationSignals() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  gWriteFd.store(-1);
  ::close(writeFd_);
  ::close(readFd_);
}

bool TerminationSignals::received() const {
  pollfd p{readFd_, POLLIN, 0};
  // A zero timeout answers at once, and the byte stays unread, so later calls keep returning true.
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

}  // namespace ledgerfoil::shell
