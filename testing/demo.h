// The demo back office for integration tests: starts the ledgerfoil-demo program on an ephemeral
// loopback port with its data in a temporary folder of its own, reads the address and the sign-in
// it prints, and drives its test controls.
//
//   DemoBackOffice demo;                       // seeded, listening
//   gateway::Client client({.baseUrl = demo.baseUrl()});
//   demo.stop(); ... demo.start();             // an outage; the same port and data afterwards
//   demo.failNextConfirmation();
//   demo.revokeTill(fingerprint); demo.setVerdict("quote"); demo.ingested();
//
// Thread safety: none; use from the test's thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::testing {

struct DemoOptions {
  int products = 0;                    // 0: the program's default
  std::vector<std::string> extraArgs;  // more flags for the program
};

class DemoBackOffice {
 public:
  // Starts it; fails the current test when it does not come up.
  explicit DemoBackOffice(DemoOptions options = {});
  // Stops it and removes its folder.
  ~DemoBackOffice();
  DemoBackOffice(const DemoBackOffice&) = delete;
  DemoBackOffice& operator=(const DemoBackOffice&) = delete;

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  int port() const { return port_; }
  const std::filesystem::path& dataFolder() const { return dir_; }
  bool running() const { return pid_ > 0; }

  // What it printed for signing in.
  const std::string& email() const { return email_; }
  const std::string& password() const { return password_; }
  const std::string& code() const { return code_; }

  // Stops the program (SIGTERM, then waits); its data stays.
  void stop();
  // Starts it again on the same port with the same data (the first start picks the port).
  Status start();

  // Test controls (POST /_demo/...).
  Status expireSessions();
  Status delayAnswers(int milliseconds);
  Status failNextConfirmation();
  Status reset();
  // Till keys and offline uploads.
  Status revokeTill(const std::string& fingerprint);
  Status reissueConfig(const std::string& fingerprint);
  Status rotateAuthority();
  Status setVerdict(const std::string& mode);  // "accept" or "quote"
  // The records ingested so far, oldest first (record_id, kind, status, quote_id, ...).
  Result<Json> ingested();
  // A sync file a till exported, carried by hand: answers the upload's IngestResult.
  Result<Json> ingestFile(const std::string& bytes);

 private:
  Status launch(int port);
  Status control(const std::string& path, const Json& body = Json::object());
  // The answer's data; any status but 200 fails with the demo's message.
  Result<Json> controlData(const std::string& path, const std::string& body, const std::string& contentType);

  DemoOptions options_;
  std::filesystem::path dir_;
  std::string controlToken_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string email_;
  std::string password_;
  std::string code_;
};

}  // namespace ledgerfoil::testing
