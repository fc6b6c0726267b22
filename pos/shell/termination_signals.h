// SIGINT and SIGTERM as a readable file descriptor, so that a serving loop can wait for them with
// poll() next to its own wake-up, and shut down in order instead of dying mid-write.
//
// The handler only writes one byte to a pipe (async-signal-safe). Only one instance may be alive at
// a time; destroying it restores the previous handlers, so a second Ctrl-C during a slow shutdown
// ends the process the ordinary way.
//
// Thread safety: install and destroy from one thread; `fd()` may be polled from any thread.
#pragma once

#include <csignal>
#include <memory>

#include "base/result.h"

namespace ledgerfoil::shell {

class TerminationSignals {
 public:
  // Fails when another instance is alive or the pipe cannot be made.
  static Result<std::unique_ptr<TerminationSignals>> install();
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Readable once a signal has arrived.
  int fd() const { return readFd_; }
  // True when a signal arrived; reading does not consume it.
  bool received() const;

 private:
  TerminationSignals(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}

  int readFd_;
  int writeFd_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace ledgerfoil::shell
