#include "pos/shell/browser_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "pos/shell/browser_shell_test_util.h"
#include "pos/shell/termination_signals.h"

namespace ledgerfoil::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using testing::bearer;
using testing::EventStream;
using testing::FakeService;

constexpr std::string_view kPage = "<!doctype html><title>till</title>";
constexpr std::string_view kScript = "console.log('till')";

std::vector<Asset> sampleAssets() {
  return {{"/index.html", "text/html; charset=utf-8", kPage},
          {"/assets/app-1a2b.js", "text/javascript; charset=utf-8", kScript}};
}

WindowOptions tillWindow(std::string id) {
  WindowOptions o;
  o.name = "till-" + id;
  o.title = "Ledgerfoil POS";
  return o;
}

Json bodyOf(const httplib::Result& res) {
  auto j = parseJson(res->body);
  return j.ok() ? *j : Json("<not json: " + res->body + ">");
}

// A started shell with windows "till-1" and "till-2" and a client for it.
class BrowserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BrowserShellOptions options;
    options.announce = &announced_;
    shell_ = std::make_unique<BrowserShell>(sampleAssets(), options);
    ASSERT_TRUE(shell_->start(service_).ok());
    w1_ = shell_->createWindow(tillWindow("1")).value();
    w2_ = shell_->createWindow(tillWindow("2")).value();
    auto secrets = testing::announcedSecrets(announced_.str());
    secret1_ = secrets[w1_];
    secret2_ = secrets[w2_];
    client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->port());
  }
  void TearDown() override { shell_->stop(); }

  httplib::Result post(std::string_view operation, const std::string& secret, std::string body = "[]") {
    return client_->Post(fmt::format("/api/call/{}", operation).c_str(), bearer(secret), body, "application/json");
  }

  std::ostringstream announced_;
  FakeService service_;
  std::unique_ptr<BrowserShell> shell_;
  std::unique_ptr<httplib::Client> client_;
  WindowId w1_ = 0, w2_ = 0;
  std::string secret1_, secret2_;
};

TEST_F(BrowserShellTest, AnnouncesEachWindowWithItsOwnAddressAndSecret) {
  const std::string port = std::to_string(shell_->port());
  EXPECT_NE(shell_->port(), 0);
  EXPECT_THAT(announced_.str(),
              MatchesRegex("till 1: http://127\\.0\\.0\\.1:" + port + "/\\?window=1&token=[A-Za-z0-9_-]{43}\n" +
                           "till 2: http://127\\.0\\.0\\.1:" + port + "/\\?window=2&token=[A-Za-z0-9_-]{43}\n"));
  EXPECT_NE(secret1_, secret2_);
}

TEST_F(BrowserShellTest, CallRunsTheOperationForTheWindowTheSecretBelongsTo) {
  auto res = post("Echo", secret2_, R"([1, "a", {"b": null}])");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_THAT(res->get_header_value("Content-Type"), HasSubstr("application/json"));
  EXPECT_EQ(bodyOf(res), (Json{{"window", w2_}, {"args", Json::parse(R"([1, "a", {"b": null}])")}}));
}

TEST_F(BrowserShellTest, CallWithoutTheWindowsSecretIsRefused) {
  const std::string other = std::string(secret1_.size(), 'A');
  struct Case {
    const char* label;
    httplib::Headers headers;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"no secret", {}, "/api/call/Echo"},
      {"wrong secret of the right length", bearer(other), "/api/call/Echo"},
      {"a prefix of the secret", bearer(secret1_.substr(0, 10)), "/api/call/Echo"},
      {"another scheme", {{"Authorization", "Basic " + secret1_}}, "/api/call/Echo"},
      {"secret in the query, which only the event stream takes", {}, "/api/call/Echo?token=" + secret1_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = client_->Post(c.target.c_str(), c.headers, "[]", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_TRUE(bodyOf(res).contains("error"));
  }
  EXPECT_EQ(service_.calls, 0);
}

TEST_F(BrowserShellTest, RequestsForAnotherHostAreRefusedBeforeAnythingElse) {
  const int port = shell_->port();
  const std::vector<std::pair<std::string, int>> hosts = {
      {fmt::format("evil.example:{}", port), 421},
      {fmt::format("127.0.0.1:{}", port + 1), 421},
      {"127.0.0.1", 421},
      {fmt::format("127.0.0.1.evil.example:{}", port), 421},
      {fmt::format("localhost:{}", port), 200},
      {fmt::format("LOCALHOST:{}", port), 200},
  };
  for (const auto& [host, want] : hosts) {
    SCOPED_TRACE(host);
    httplib::Headers headers = bearer(secret1_);
    headers.emplace("Host", host);
    auto call = client_->Post("/api/call/Echo", headers, "[]", "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, want);
    auto page = client_->Get("/", {{"Host", host}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, want);
  }
  EXPECT_EQ(service_.calls, 2);
}

TEST_F(BrowserShellTest, FailuresCarryTheErrorsSentence) {
  struct Case {
    const char* operation;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Fail", 400, "this register is not valid"},
      {"Missing", 400, "this cart was not found"},
      {"NoSuchThing", 404, "unknown operation: NoSuchThing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    auto res = post(c.operation, secret1_);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(bodyOf(res), (Json{{"error", c.error}}));
  }
}

TEST_F(BrowserShellTest, ArgumentsMustBeAJsonArray) {
  for (std::string body : {"", "{}", "\"Echo\"", "1", "[1,", "not json"}) {
    SCOPED_TRACE(body);
    auto res = post("Echo", secret1_, body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(bodyOf(res), (Json{{"error", "the arguments must be a JSON array"}}));
  }
  EXPECT_EQ(service_.calls, 0);
}

TEST_F(BrowserShellTest, WindowInfoFollowsTheTitle) {
  auto res = client_->Get("/api/window", bearer(secret2_));
  ASSERT_TRUE(res);
  EXPECT_EQ(bodyOf(res), (Json{{"window", w2_}, {"name", "till-2"}, {"title", "Ledgerfoil POS"}}));

  shell_->setTitle(w2_, "Ledgerfoil POS · Till 2");
  res = client_->Get("/api/window", bearer(secret2_));
  ASSERT_TRUE(res);
  EXPECT_EQ(bodyOf(res)["title"], "Ledgerfoil POS · Till 2");

  EXPECT_EQ(client_->Get("/api/window")->status, 401);
}

TEST_F(BrowserShellTest, ServesTheAssetsWithoutASecret) {
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, kPage);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_THAT(page->get_header_value("Content-Security-Policy"), HasSubstr("default-src 'self'"));
  EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");

  auto script = client_->Get("/assets/app-1a2b.js?v=1");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, kScript);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  for (const char* missing : {"/assets/none.js", "/api/unknown", "/index.htm"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(client_->Get(missing)->status, 404);
  }
}

TEST_F(BrowserShellTest, EventsReachTheirOwnWindowAndBroadcastsReachAll) {
  ScopedLogCapture log;
  EventStream one(shell_->port(), {}, "/api/events?token=" + secret1_);
  EventStream two(shell_->port(), bearer(secret2_));
  ASSERT_TRUE(one.waitFor(": subscribed"));
  ASSERT_TRUE(two.waitFor(": subscribed"));

  shell_->emit(w1_, "network:status", Json{{"state", "offline"}, {"failures", 1}});
  shell_->emitAll("updates:changed", Json{{"state", "idle"}});
  shell_->errorBox("New Till Window", "add a till on this computer: disk full");

  ASSERT_TRUE(one.waitFor("event: app:error\n"));
  ASSERT_TRUE(two.waitFor("event: app:error\n"));
  EXPECT_THAT(one.text(), HasSubstr("event: network:status\ndata: {\"state\":\"offline\",\"failures\":1}\n\n"
                                    "event: updates:changed\ndata: {\"state\":\"idle\"}\n\n"
                                    "event: app:error\ndata: {\"title\":\"New Till Window\","
                                    "\"message\":\"add a till on this computer: disk full\"}\n\n"));
  EXPECT_THAT(two.text(), HasSubstr("event: updates:changed\n"));
  EXPECT_THAT(two.text(), Not(HasSubstr("network:status")));
  EXPECT_TRUE(log.contains("New Till Window: add a till on this computer: disk full"));

  shell_->stop();
  EXPECT_TRUE(one.waitForEnd());
  EXPECT_TRUE(two.waitForEnd());
}

TEST_F(BrowserShellTest, EventStreamNeedsTheWindowsSecret) {
  EventStream none(shell_->port(), {});
  EventStream wrong(shell_->port(), {}, "/api/events?token=" + std::string(secret1_.size(), 'A'));
  ASSERT_TRUE(none.waitForEnd());
  ASSERT_TRUE(wrong.waitForEnd());
  EXPECT_EQ(none.status(), 401);
  EXPECT_EQ(wrong.status(), 401);
}

TEST_F(BrowserShellTest, ClosingAWindowRevokesItsSecretEndsItsStreamAndRunsItsCallbackOnce) {
  std::atomic<int> closing{0};
  shell_->onWindowClosing(w1_, [&] { ++closing; });
  EventStream stream(shell_->port(), bearer(secret1_));
  ASSERT_TRUE(stream.waitFor(": subscribed"));

  shell_->close(w1_);
  EXPECT_TRUE(stream.waitForEnd());
  EXPECT_EQ(closing, 1);
  shell_->close(w1_);
  EXPECT_EQ(closing, 1);

  EXPECT_EQ(post("Echo", secret1_)->status, 401);
  EXPECT_EQ(post("Echo", secret2_)->status, 200);
  shell_->emit(w1_, "network:status", Json::object());  // dropped quietly
  shell_->setTitle(w1_, "gone");
}

TEST_F(BrowserShellTest, FocusedWindowIsTheOneLastHeardFrom) {
  EXPECT_EQ(shell_->focusedWindow(), std::nullopt);
  ASSERT_EQ(post("Echo", secret2_)->status, 200);
  EXPECT_EQ(shell_->focusedWindow(), w2_);

  EventStream stream(shell_->port(), bearer(secret1_));
  ASSERT_TRUE(stream.waitFor(": subscribed"));
  EXPECT_EQ(shell_->focusedWindow(), w1_);

  ASSERT_EQ(post("Echo", "not-a-secret")->status, 401);
  EXPECT_EQ(shell_->focusedWindow(), w1_);

  shell_->close(w1_);
  EXPECT_EQ(shell_->focusedWindow(), std::nullopt);
}

TEST(BrowserShellLifecycleTest, WindowsNeedARunningServer) {
  std::ostringstream announced;
  BrowserShell shell(sampleAssets(), {.announce = &announced});
  auto before = shell.createWindow(tillWindow("1"));
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind(), ErrorKind::kClosed);
  EXPECT_EQ(announced.str(), "");
}

TEST(BrowserShellLifecycleTest, PortInUseIsAnError) {
  FakeService service;
  BrowserShell first(sampleAssets());
  ASSERT_TRUE(first.start(service).ok());
  BrowserShell second(sampleAssets(), {.port = first.port()});
  Status s = second.start(service);
  ASSERT_FALSE(s.ok());
  EXPECT_THAT(s.error().message(), HasSubstr(std::to_string(first.port())));
}

// run() in the background; the service's startup opens a window, as the App's does.
struct RunningShell {
  explicit RunningShell(BrowserShellOptions options) : shell(sampleAssets(), withAnnounce(options)) {
    service.onStartup = [this](WindowShell& s) {
      window = s.createWindow(tillWindow("1")).value();
      started.set_value();
    };
    service.shutdownStatus = Error("close till 1: database is locked");
    result = std::async(std::launch::async, [this] { return shell.run(service); });
  }
  ~RunningShell() {
    shell.quit();
    if (result.valid()) result.wait();
  }
  BrowserShellOptions withAnnounce(BrowserShellOptions o) {
    o.announce = &announced;
    return o;
  }

  std::ostringstream announced;
  FakeService service;
  BrowserShell shell;
  WindowId window = 0;
  std::promise<void> started;
  std::future<Status> result;
};

TEST(BrowserShellRunTest, ServesUntilQuitThenReturnsTheServicesShutdownStatus) {
  RunningShell r({.handleSignals = false});
  r.started.get_future().wait();
  EventStream stream(r.shell.port(), bearer(testing::announcedSecrets(r.announced.str())[r.window]));
  ASSERT_TRUE(stream.waitFor(": subscribed"));

  r.shell.quit();
  Status s = r.result.get();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "close till 1: database is locked");
  EXPECT_EQ(r.service.startups, 1);
  EXPECT_EQ(r.service.shutdowns, 1);
  EXPECT_TRUE(stream.waitForEnd());
}

TEST(BrowserShellRunTest, StopSignalEndsTheRunAndRestoresTheHandlers) {
  ScopedLogCapture log;
  RunningShell r({});
  r.started.get_future().wait();
  // While run() watches the signals, nobody else may.
  EXPECT_FALSE(TerminationSignals::install().ok());

  std::raise(SIGTERM);
  EXPECT_FALSE(r.result.get().ok());
  EXPECT_EQ(r.service.shutdowns, 1);
  EXPECT_TRUE(log.contains("stop signal"));

  struct sigaction now {};
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
  auto again = TerminationSignals::install();
  EXPECT_TRUE(again.ok());
}

}  // namespace
}  // namespace ledgerfoil::shell
