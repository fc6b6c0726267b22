/*
 * Runs the demo back-office program as a child process for integration tests and drives its test
 * endpoints. The constructor picks a fresh temporary data folder and a random control token, then
 * launch spawns the program with its stdout piped back, reads two announcement lines against one
 * deadline, and parses the port and sign-in from them. stop sends SIGTERM and reaps the child, and
 * start relaunches on the port the first launch learned, so address and data survive an outage.
 * Each control call is a loopback POST that carries the token as a bearer header.
 */
#include "testing/demo.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "base/random.h"

// Passed to posix_spawn so the child inherits the test process's environment.
extern char** environ;

namespace ledgerfoil::testing {
namespace {

// One deadline covers both announcement lines together, not each read separately.
constexpr auto kStartLimit = std::chrono::seconds(60);

// Reads one line from `fd` within the time left; false at end of file or time-out.
bool readLine(int fd, std::string& buffer, std::string& line, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    // `buffer` keeps any bytes read past the returned line for the next call, so one chunk holding
    // both lines lets the second call return without touching the fd.
    if (auto nl = buffer.find('\n'); nl != std::string::npos) {
      line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return true;
    }
    // The remaining time is truncated to whole milliseconds; less than one counts as expired. Poll
    // failure, a read error or end of file (the child closed stdout or exited) also give false.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[512];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace

DemoBackOffice::DemoBackOffice(DemoOptions options) : options_(std::move(options)) {
  // Writing to a socket whose peer has gone, such as a stopped program, would otherwise raise
  // SIGPIPE and end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // A random suffix keeps concurrent test processes from sharing a data folder.
  dir_ = std::filesystem::temp_directory_path() / ("ledgerfoil-demo-" + randomUrlSafeBase64(9));
  std::filesystem::create_directories(dir_);
  controlToken_ = randomUrlSafeBase64(24);
  // Port 0 lets the program choose; the chosen port is read back from its output. A failed start
  // does not throw: the test is marked failed and the object stays with pid_ -1.
  if (Status st = launch(0); !st.ok()) ADD_FAILURE() << "demo back office: " << st.error().message();
}

DemoBackOffice::~DemoBackOffice() {
  // Stopping first means the program is no longer writing into the folder; the error_code overload
  // keeps remove_all from throwing out of the destructor.
  stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string DemoBackOffice::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

Status DemoBackOffice::launch(int port) {
  std::vector<std::string> args{LEDGERFOIL_DEMO_BINARY, "--port", std::to_string(port), "--data", dir_.string(),
                                "--control-token", controlToken_};
  // The settings file is written only for a positive count and is rewritten on every launch, so
  // start() after stop() passes the same configuration.
  if (options_.products > 0) {
    args.push_back("--config");
    const auto config = dir_ / "settings.json";
    std::ofstream(config) << "{\"products\": " << options_.products << "}";
    args.push_back(config.string());
  }
  for (const std::string& a : options_.extraArgs) args.push_back(a);
  std::vector<char*> argv;
  // argv points into the strings of `args`, which stay alive as locals until launch returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) return Error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout becomes the pipe's write end and its copy of the read end is closed; stderr
  // stays shared with the test.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // With the parent's write end closed, readLine sees end of file once the child exits instead of
  // waiting out the deadline. A spawn failure resets pid_ so running() and stop() treat it as
  // never started.
  if (rc != 0) {
    ::close(out[0]);
    pid_ = -1;
    return Error(std::string("cannot start ") + argv[0]);
  }
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string buffer, address, signIn;
  const bool read = readLine(out[0], buffer, address, deadline) && readLine(out[0], buffer, signIn, deadline);
  ::close(out[0]);
  constexpr std::string_view kAddress = "demo back office: http://127.0.0.1:";
  constexpr std::string_view kSignIn = "demo sign-in: ";
  // rfind(prefix, 0) == 0 is a starts-with test. On a mismatch the child is stopped so no process
  // outlives a failed launch.
  if (!read || address.rfind(kAddress, 0) != 0 || signIn.rfind(kSignIn, 0) != 0) {
    stop();
    return Error("it printed no address and sign-in: " + address);
  }
  port_ = std::stoi(address.substr(kAddress.size()));
  std::istringstream words(signIn.substr(kSignIn.size()));
  // The sign-in line holds three whitespace-separated words, taken as email, password and code in
  // that order.
  words >> email_ >> password_ >> code_;
  return okStatus();
}

void DemoBackOffice::stop() {
  // The guard makes stop repeatable and harmless after a failed start, and keeps kill from
  // receiving 0 or -1, which address a process group or every process.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

Status DemoBackOffice::start() {
  // Relaunching uses port_, the port from the first launch, or 0 (program's choice) if that launch
  // never came up.
  if (pid_ > 0) return okStatus();
  return launch(port_);
}

Status DemoBackOffice::control(const std::string& path, const Json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  auto res = client.Post(path, httplib::Headers{{"Authorization", "Bearer " + controlToken_}}, dumpJson(body),
                         "application/json");
  // No answer means the connection or the read failed; any status but 200 is an error and the body
  // is ignored.
  if (!res) return Error("demo control " + path + ": no answer");
  if (res->status != 200) return Error("demo control " + path + ": status " + std::to_string(res->status));
  return okStatus();
}

Result<Json> DemoBackOffice::controlData(const std::string& path, const std::string& body,
                                        const std::string& contentType) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(60));
  auto res = client.Post(path, httplib::Headers{{"Authorization", "Bearer " + controlToken_}}, body, contentType);
  if (!res) return Error("demo control " + path + ": no answer");
  // The body must parse as a JSON object; otherwise the error reports only the status code.
  auto j = parseJson(res->body);
  if (!j.ok() || !j->is_object()) return Error("demo control " + path + ": status " + std::to_string(res->status));
  if (res->status != 200) return Error("demo control " + path + ": " + j->value("message", ""));
  return (*j)["data"];
}

namespace {
// Keeps only success or the error of a Result, dropping its data.
Status done(const Result<Json>& r) {
  if (!r.ok()) return r.error();
  return okStatus();
}
}  // namespace

Status DemoBackOffice::revokeTill(const std::string& fingerprint) {
  return done(controlData("/_demo/tills/revoke", dumpJson(Json{{"fingerprint", fingerprint}}), "application/json"));
}
Status DemoBackOffice::reissueConfig(const std::string& fingerprint) {
  return done(
      controlData("/_demo/tills/reissue-config", dumpJson(Json{{"fingerprint", fingerprint}}), "application/json"));
}
Status DemoBackOffice::rotateAuthority() {
  return done(controlData("/_demo/authority/rotate", "{}", "application/json"));
}
Status DemoBackOffice::setVerdict(const std::string& mode) {
  return done(controlData("/_demo/verdict", dumpJson(Json{{"mode", mode}}), "application/json"));
}
Result<Json> DemoBackOffice::ingested() { return controlData("/_demo/ingested", "{}", "application/json"); }
Result<Json> DemoBackOffice::ingestFile(const std::string& bytes) {
  return controlData("/_demo/ingest", bytes, "application/octet-stream");
}

// These go through control(), which checks only the status; the calls above use controlData and so
// also need a JSON object answer.
Status DemoBackOffice::expireSessions() { return control("/_demo/expire-sessions"); }
Status DemoBackOffice::delayAnswers(int milliseconds) { return control("/_demo/delay", Json{{"ms", milliseconds}}); }
Status DemoBackOffice::failNextConfirmation() { return control("/_demo/fail-next-confirmation"); }
Status DemoBackOffice::reset() { return control("/_demo/reset"); }

}  // namespace ledgerfoil::testing
