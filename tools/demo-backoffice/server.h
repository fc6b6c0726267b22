// The demo back office's HTTP side: routes every endpoint to the back office, checks the bearer
// token and the workspace headers, wraps answers in the envelope, applies the answer delay and
// serves the test controls under /_demo/ (only with a control token).
//
// Thread safety: requests are served on a pool of threads; stop() may be called from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/result.h"
#include "tools/demo-backoffice/backoffice.h"

namespace ledgerfoil::demo {

class Server {
 public:
  explicit Server(BackOffice& backOffice);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (0 picks a free port) and answers the port bound.
  Result<int> bind(const std::string& host, int port);
  // Serves until stop(); blocks.
  void listen();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ledgerfoil::demo
