// ledgerfoil-demo: the demo back office. Exit status 0 after a clean stop, 1 when it cannot start,
// 2 for bad usage.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <thread>

#include "base/clock.h"
#include "tools/demo-backoffice/backoffice.h"
#include "tools/demo-backoffice/seed.h"
#include "tools/demo-backoffice/server.h"
#include "tools/demo-backoffice/settings.h"

int main(int argc, char** argv) {
  using namespace ledgerfoil;
  // argv[0] is the program name and is skipped.
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto cmd = demo::parseCommand(args, demo::processEnv);
  if (!cmd.ok()) {
    std::cerr << "ledgerfoil-demo: " << cmd.error().message() << "\n";
    return 2;
  }
  if (cmd->help) {
    std::cout << demo::helpText();
    return 0;
  }
  const demo::Settings& settings = cmd->settings;
  // A host that checkLoopback rejects counts as bad usage and exits with 2.
  if (auto st = demo::checkLoopback(settings.host); !st.ok()) {
    std::cerr << "ledgerfoil-demo: " << st.error().message() << "\n";
    return 2;
  }

  // SIGINT and SIGTERM are waited for on this thread; the server's threads never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // The mask is set before any thread exists, so later threads inherit it and only the sigwait
  // below receives the stop signals.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, writing to a socket whose peer has closed fails with an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  auto backOffice = demo::BackOffice::open(settings, systemClock());
  if (!backOffice.ok()) {
    std::cerr << "ledgerfoil-demo: " << backOffice.error().message() << "\n";
    return 1;
  }
  demo::Server server(**backOffice);
  auto port = server.bind(settings.host, settings.port);
  if (!port.ok()) {
    std::cerr << "ledgerfoil-demo: " << port.error().message() << "\n";
    return 1;
  }
  // listen runs until server.stop is called, and this thread is joined before server and
  // backOffice are destroyed.
  std::thread serving([&] { server.listen(); });
  std::printf("demo back office: http://%s:%d\n", settings.host.c_str(), *port);
  // The flush makes the address show at once even when stdout is a pipe.
  std::fflush(stdout);
  std::printf("demo sign-in: %s %s %s\n", std::string(demo::kManagerEmail).c_str(), settings.password.c_str(),
              settings.otpCode.c_str());
  std::fflush(stdout);

  int signal = 0;
  // Blocks until SIGINT or SIGTERM arrives, then stops the server and waits for its thread.
  sigwait(&stopSignals, &signal);
  server.stop();
  serving.join();
  return 0;
}
