/*
 * Exercises the browser shell over real loopback HTTP: the announce lines and their secrets,
 * bearer-checked calls and their error statuses, the Host check, the assets, event streams for one
 * window and for all, closing and focus, and the file dialogs with their uploads and downloads in
 * the files folder. Most tests use a fixture with two started windows whose secrets are parsed
 * back from the announce output. The rest build their own shell to test a missing files folder,
 * the lifecycle, a port conflict and run() with its signal handling. rawExchange sends
 * hand-written requests, so limits can be checked from headers alone.
 */
#include "pos/shell/browser_shell.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/random.h"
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

// The page and a script, used to check exact path matching and the content types.
std::vector<Asset> sampleAssets() {
  return {{"/index.html", "text/html; charset=utf-8", kPage},
          {"/assets/app-1a2b.js", "text/javascript; charset=utf-8", kScript}};
}

// Names take the "till-" form, which the announce line strips to give the till's id.
WindowOptions tillWindow(std::string id) {
  WindowOptions o;
  o.name = "till-" + id;
  o.title = "Ledgerfoil POS";
  return o;
}

// A body that is not JSON becomes a string holding the raw text, so a failed comparison shows what
// came back instead of throwing; the result must be valid.
Json bodyOf(const httplib::Result& res) {
  auto j = parseJson(res->body);
  return j.ok() ? *j : Json("<not json: " + res->body + ">");
}

// Reads the whole file as bytes; a missing file yields an empty string.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::filesystem::perms permsOf(const std::filesystem::path& path) {
  // Masks off the set-uid, set-gid and sticky bits, so comparisons see only the nine permission
  // bits.
  return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
}

// Sends `request` exactly as written and reads the answer: up to the end of its body, the server
// closing, or a generous guard.
std::string rawExchange(int port, std::string_view request) {
  // Socket and connect are not checked one by one: any failure leaves the answer empty, which the
  // caller's expectations then reject.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // Waits up to 20 seconds for each chunk, so a silent server ends the read instead of hanging
      // the test.
      if (::poll(&p, 1, 20'000) <= 0) break;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      answer.append(buf, static_cast<size_t>(n));
      // Stops once the headers are complete and the body has reached its declared length: with the
      // blank line found at offset 100 and "Content-Length: 40", reading stops at 144 bytes. The
      // header name is matched exactly, and an answer without it is read until the server closes
      // or the guard fires.
      const size_t end = answer.find("\r\n\r\n");
      const size_t length = answer.find("Content-Length: ");
      if (end != std::string::npos && length != std::string::npos && length < end &&
          answer.size() >= end + 4 + std::stoul(answer.substr(length + 16)))
        break;
    }
  }
  ::close(fd);
  return answer;
}

// A started shell with windows "till-1" and "till-2", a files folder (not yet made) and a client.
class BrowserShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each test its own root folder.
    root_ = std::filesystem::temp_directory_path() / ("ledgerfoil-shell-" + randomUrlSafeBase64(9));
    // The files folder sits two levels under the root and is not created here; the shell makes it
    // when it first needs it, which lets tests check that it is owner-only or still absent.
    files_ = root_ / "data" / "sync-files";
    BrowserShellOptions options;
    options.announce = &announced_;
    options.filesFolder = files_;
    shell_ = std::make_unique<BrowserShell>(sampleAssets(), options);
    // The fake service's Open and Save operations answer through this shell's dialogs, as the file
    // tests show, so the service needs the shell.
    service_.shell = shell_.get();
    ASSERT_TRUE(shell_->start(service_).ok());
    w1_ = shell_->createWindow(tillWindow("1")).value();
    w2_ = shell_->createWindow(tillWindow("2")).value();
    // The secrets are only given out in the announce output, so they are parsed back out of it.
    auto secrets = testing::announcedSecrets(announced_.str());
    secret1_ = secrets[w1_];
    secret2_ = secrets[w2_];
    client_ = std::make_unique<httplib::Client>("127.0.0.1", shell_->port());
  }
  // Stopping first ends the streams and waits for the calls in progress, so nothing is still using
  // the folder when it is removed.
  void TearDown() override {
    shell_->stop();
    std::filesystem::remove_all(root_);
  }

  // The body defaults to an empty array, the one shape every call's arguments must have.
  httplib::Result post(std::string_view operation, const std::string& secret, std::string body = "[]") {
    return client_->Post(fmt::format("/api/call/{}", operation).c_str(), bearer(secret), body, "application/json");
  }

  // Uploads go to /api/files as raw bytes, not JSON.
  httplib::Result upload(const std::string& secret, const std::string& bytes) {
    return client_->Post("/api/files", bearer(secret), bytes, "application/octet-stream");
  }

  std::filesystem::path root_, files_;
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
  // Each token is 43 URL-safe characters, the unpadded base64 length of 32 bytes. Here the ids
  // after "till " and the window ids in the addresses are both 1 and 2.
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
  // A string of 'A's as long as a real secret checks that matching the length alone does not pass.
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
  // No refused request reaches the service.
  EXPECT_EQ(service_.calls, 0);
}

// The Host header is checked before the secret or the route. Another name, another port, a missing
// port and a longer name that starts with the address are all 421, while localhost with the bound
// port is accepted in any case.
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
  // Only the two localhost cases reached the service, one call each, because a 421 answer stops
  // before dispatch.
  EXPECT_EQ(service_.calls, 2);
}

// An operation's error is a 400 carrying its sentence, whether it failed or found nothing; an
// unknown operation name is a 404.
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

// Empty bodies, bodies that are not JSON, and JSON that is not an array all get the same 400
// before the service is called.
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

// The window info follows setTitle at once, and like any other API route it needs the secret.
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

// Assets need no secret. "/" serves "/index.html", a query string is ignored when matching, and
// names must match exactly, so "/index.htm" is not found.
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
  // The first stream sends its secret in the query and the second in the header, since the event
  // stream takes either form.
  EventStream one(shell_->port(), {}, "/api/events?token=" + secret1_);
  EventStream two(shell_->port(), bearer(secret2_));
  ASSERT_TRUE(one.waitFor(": subscribed"));
  ASSERT_TRUE(two.waitFor(": subscribed"));

  shell_->emit(w1_, "network:status", Json{{"state", "offline"}, {"failures", 1}});
  shell_->emitAll("updates:changed", Json{{"state", "idle"}});
  shell_->errorBox("New Till Window", "add a till on this computer: disk full");

  ASSERT_TRUE(one.waitFor("event: app:error\n"));
  ASSERT_TRUE(two.waitFor("event: app:error\n"));
  // The first window sees its own event, the broadcast and the error box in the order they were
  // emitted; the second sees only what went to all windows.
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

// Without a valid secret the stream is answered 401 and ended at once instead of being held open.
TEST_F(BrowserShellTest, EventStreamNeedsTheWindowsSecret) {
  EventStream none(shell_->port(), {});
  EventStream wrong(shell_->port(), {}, "/api/events?token=" + std::string(secret1_.size(), 'A'));
  ASSERT_TRUE(none.waitForEnd());
  ASSERT_TRUE(wrong.waitForEnd());
  EXPECT_EQ(none.status(), 401);
  EXPECT_EQ(wrong.status(), 401);
}

// Closing revokes only that window's secret, and a second close neither runs the callback again
// nor fails. Emitting to a closed window, or giving it a title, is ignored.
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

// A valid call and an opened event stream both mark their window as focused; a refused request
// does not, and closing the focused window leaves no window focused.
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

// Uploads are kept per window, and Open answers only with the latest one, then forgets it.
TEST_F(BrowserShellTest, OpenDialogAnswersWithTheFileTheWindowUploadedJustBefore) {
  // Nothing uploaded yet: the dialog is cancelled, as when a person closes it.
  EXPECT_EQ(bodyOf(post("Open", secret1_)), Json());

  // Binary bytes, among them a zero byte and a high byte, must round-trip unchanged; the explicit
  // length keeps the zero byte in the string.
  const std::string first("LFSY\0\x01 first\xff", 13);
  // Nine MiB is above the 8 MiB limit that calls are held to, so this upload shows that uploads
  // have their own, larger limit.
  const std::string second = std::string(9 * 1024 * 1024, 'x') + "second";  // above the calls' limit
  auto one = upload(secret1_, first);
  ASSERT_TRUE(one);
  ASSERT_EQ(one->status, 200) << one->body;
  const std::string firstName = bodyOf(one)["name"];
  // The shell makes the upload names: "upload-", then 16 URL-safe characters, then the ".lfsync"
  // extension.
  EXPECT_THAT(firstName, MatchesRegex("upload-[A-Za-z0-9_-]{16}\\.lfsync"));
  auto two = upload(secret1_, second);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->status, 200) << two->body;
  const std::string secondName = bodyOf(two)["name"];
  EXPECT_NE(secondName, firstName);

  // The later upload is the one chosen; the earlier stays on disk, and each answers once.
  EXPECT_EQ(bodyOf(post("Open", secret2_)), Json());
  // Open answers with the file's path in the files folder and its byte count.
  EXPECT_EQ(bodyOf(post("Open", secret1_)),
            (Json{{"path", (files_ / secondName).string()}, {"size", second.size()}}));
  EXPECT_EQ(bodyOf(post("Open", secret1_)), Json());
  EXPECT_EQ(readFile(files_ / firstName), first);
  EXPECT_EQ(readFile(files_ / secondName), second);

  // The folder and what the page sends are the till's data: owner only.
  using std::filesystem::perms;
  // The folder is 0700 and each uploaded file 0600.
  EXPECT_EQ(permsOf(files_), perms::owner_all);
  EXPECT_EQ(permsOf(files_ / firstName), perms::owner_read | perms::owner_write);
}

// The save dialog only names the file. The till writes it later, and the page can then fetch it
// from the address sent in the download event.
TEST_F(BrowserShellTest, SaveDialogAnswersInTheFilesFolderAndThePageDownloadsTheFile) {
  EventStream events(shell_->port(), bearer(secret1_));
  ASSERT_TRUE(events.waitFor(": subscribed"));
  const std::string name = "ledgerfoil-20240501-0930.lfsync";
  const std::string url = "/api/files/" + name;

  // The name is given out before the till writes the file; until then there is nothing to fetch.
  ASSERT_TRUE(shell_->saveFileDialog(w1_, {.title = "", .suggestedName = name, .filters = {}}).ok());
  // Before the file exists, its name is known but fetching it is a 404 with a sentence of its own.
  auto early = client_->Get(url.c_str(), bearer(secret1_));
  ASSERT_TRUE(early);
  EXPECT_EQ(early->status, 404);
  EXPECT_EQ(bodyOf(early), (Json{{"error", "this file has not been saved yet"}}));

  const std::string bytes("sealed\0records\x80", 15);
  // Save answers with the chosen path, and the test then writes the bytes to that path itself.
  auto saved = post("Save", secret1_, dumpJson(Json::array({name, "placeholder"})));
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  EXPECT_EQ(bodyOf(saved), Json((files_ / name).string()));
  std::ofstream(files_ / name, std::ios::binary | std::ios::trunc) << bytes;

  // The download event carries the file's name and its GET address.
  ASSERT_TRUE(events.waitFor("event: file:download\n"));
  EXPECT_THAT(events.text(), HasSubstr("event: file:download\ndata: " +
                                       dumpJson(Json{{"name", name}, {"url", url}}) + "\n\n"));
  auto got = client_->Get(url.c_str(), bearer(secret1_));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, bytes);
  // Downloads go out as opaque bytes, as an attachment under the saved name.
  EXPECT_EQ(got->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got->get_header_value("Content-Disposition"), "attachment; filename=\"" + name + "\"");

  // An upload can be fetched back by its window too.
  const std::string uploaded = bodyOf(upload(secret1_, "config"))["name"];
  EXPECT_EQ(client_->Get(("/api/files/" + uploaded).c_str(), bearer(secret1_))->body, "config");
  shell_->stop();  // ends the event stream
}

TEST_F(BrowserShellTest, SaveDialogRefusesSuggestedNamesThatAreNotPlainFileNames) {
  EventStream events(shell_->port(), bearer(secret1_));
  ASSERT_TRUE(events.waitFor(": subscribed"));
  // Empty and dot names, separators of either kind, absolute paths, double dots anywhere, line
  // breaks and quotes all fail with the same sentence, and none of them creates the folder.
  for (std::string name : {"", ".", "..", "../ledgerfoil.lfsync", "sub/ledgerfoil.lfsync", "sub\\ledgerfoil.lfsync",
                           "/etc/passwd", "a..lfsync", "two\nlines.lfsync", "quote\".lfsync"}) {
    SCOPED_TRACE(name);
    auto answer = shell_->saveFileDialog(w1_, {.title = "", .suggestedName = name, .filters = {}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message(), "\"" + name + "\" cannot be saved as a file name in the browser");
  }
  EXPECT_FALSE(std::filesystem::exists(files_));
  // The marker is emitted after every refusal, so once it arrives the stream has caught up and the
  // missing download event means something.
  shell_->emit(w1_, "marker", Json::object());
  ASSERT_TRUE(events.waitFor("event: marker\n"));
  EXPECT_THAT(events.text(), Not(HasSubstr("file:download")));
  shell_->stop();  // ends the event stream
}

// Only names the shell made for a window can be fetched, and only with that window's secret in the
// header. A missing or wrong secret is a 401, a name the window does not own is a 404, and any
// name with a path part, encoded or not, is a 400.
TEST_F(BrowserShellTest, DownloadsNeedTheWindowsKeyAndANameTheShellMadeForIt) {
  const std::string name = "ledgerfoil-20240501-0930.lfsync";
  ASSERT_EQ(post("Save", secret1_, dumpJson(Json::array({name, "till 1 records"})))->status, 200);
  // Files nobody may fetch: one beside the folder, one put in it by something else.
  std::ofstream(files_.parent_path() / "tolven.db") << "database";
  std::ofstream(files_ / "dropped.lfsync") << "dropped";

  struct Case {
    const char* label;
    httplib::Headers headers;
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"no key", {}, "/api/files/" + name, 401},
      {"a wrong key", bearer(std::string(secret1_.size(), 'A')), "/api/files/" + name, 401},
      {"the key in the query", {}, "/api/files/" + name + "?token=" + secret1_, 401},
      {"another window's key", bearer(secret2_), "/api/files/" + name, 404},
      {"a file the shell did not make", bearer(secret1_), "/api/files/dropped.lfsync", 404},
      {"an unknown name", bearer(secret1_), "/api/files/upload-none.lfsync", 404},
      {"a climb out of the folder", bearer(secret1_), "/api/files/../tolven.db", 400},
      {"an encoded climb", bearer(secret1_), "/api/files/..%2Ftolven.db", 400},
      {"encoded dots", bearer(secret1_), "/api/files/%2E%2E", 400},
      {"a folder part", bearer(secret1_), "/api/files/sync-files/" + name, 400},
      {"an absolute path", bearer(secret1_), "/api/files/%2Fetc%2Fpasswd", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto res = client_->Get(c.target.c_str(), c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_TRUE(bodyOf(res).contains("error")) << res->body;
  }
  EXPECT_EQ(client_->Get(("/api/files/" + name).c_str(), bearer(secret1_))->body, "till 1 records");
}

// Uploads are capped at kMaxUploadBytes and calls at 8 MiB, and a call that does not declare its
// size is answered 411; none of the refusals may store anything.
TEST_F(BrowserShellTest, UploadsNeedTheWindowsKeyAndKeepToTheLargestSyncFile) {
  ASSERT_EQ(upload(secret1_, "kept")->status, 200);
  struct Case {
    const char* label;
    std::string request;
    std::string status;
    std::string error;
  };
  // Declared sizes only: the server must answer from the header, before any of the body arrives.
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", shell_->port());
  const std::string key = "Authorization: Bearer " + secret1_ + "\r\n";
  const std::vector<Case> cases = {
      {"upload one byte over the limit",
       fmt::format("POST /api/files HTTP/1.1\r\n{}{}Content-Length: {}\r\n\r\n", host, key, kMaxUploadBytes + 1),
       "HTTP/1.1 413", "this file is larger than 268435457 bytes, which no sync file is"},
      {"upload of an absurd size",
       fmt::format("POST /api/files HTTP/1.1\r\n{}{}Content-Length: 99999999999999\r\n\r\n", host, key),
       "HTTP/1.1 413", "this file is larger than 268435457 bytes, which no sync file is"},
      {"upload without a key",
       fmt::format("POST /api/files HTTP/1.1\r\n{}Content-Length: 10\r\n\r\n", host), "HTTP/1.1 401",
       "this window's key is missing or not valid"},
      {"upload with a wrong key",
       fmt::format("POST /api/files HTTP/1.1\r\n{}Authorization: Bearer {}\r\nContent-Length: 10\r\n\r\n", host,
                   std::string(secret1_.size(), 'A')),
       "HTTP/1.1 401", "this window's key is missing or not valid"},
      {"a call over its own limit",
       fmt::format("POST /api/call/Echo HTTP/1.1\r\n{}{}Content-Length: {}\r\n\r\n", host, key, 8 * 1024 * 1024 + 1),
       "HTTP/1.1 413", "this request is too large"},
      {"a call whose size is not declared",
       fmt::format("POST /api/call/Echo HTTP/1.1\r\n{}{}Transfer-Encoding: chunked\r\n\r\n", host, key),
       "HTTP/1.1 411", "send this request with a Content-Length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string answer = rawExchange(shell_->port(), c.request);
    // Only the status line and the error body are checked, so the other headers may vary.
    EXPECT_THAT(answer, ::testing::StartsWith(c.status));
    EXPECT_THAT(answer, HasSubstr(dumpJson(Json{{"error", c.error}})));
  }
  // Nothing refused was stored, and the upload before still stands.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(files_), {}), 1);
  // The earlier four-byte "kept" upload is still the window's latest.
  EXPECT_EQ(bodyOf(post("Open", secret1_))["size"], 4);
}

// Once the window is closed, both dialogs fail with the closed kind, even with an upload still
// waiting for that window.
TEST_F(BrowserShellTest, DialogsOfAClosedWindowFail) {
  ASSERT_EQ(upload(secret1_, "kept")->status, 200);
  shell_->close(w1_);
  for (bool save : {true, false}) {
    auto answer = save ? shell_->saveFileDialog(w1_, {.title = "", .suggestedName = "a.lfsync", .filters = {}})
                       : shell_->openFileDialog(w1_, {});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().kind(), ErrorKind::kClosed);
  }
}

// Without a files folder, the save dialog fails and an upload is a 500, both with the same
// sentence naming the option.
TEST(BrowserShellFilesTest, WithoutAFilesFolderTheDialogsAndUploadsSaySo) {
  std::ostringstream announced;
  FakeService service;
  BrowserShell shell(sampleAssets(), {.announce = &announced});
  ASSERT_TRUE(shell.start(service).ok());
  const WindowId w = shell.createWindow(tillWindow("1")).value();
  const std::string secret = testing::announcedSecrets(announced.str())[w];

  auto save = shell.saveFileDialog(w, {.title = "", .suggestedName = "a.lfsync", .filters = {}});
  ASSERT_FALSE(save.ok());
  EXPECT_EQ(save.error().message(), "this till has no folder for files; start it with --files");
  httplib::Client client("127.0.0.1", shell.port());
  auto res = client.Post("/api/files", bearer(secret), "bytes", "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(bodyOf(res), (Json{{"error", "this till has no folder for files; start it with --files"}}));
  // Nothing was uploaded, so opening is a cancel rather than an error.
  EXPECT_EQ(shell.openFileDialog(w, {}).value(), std::nullopt);
}

// createWindow before start() fails with the closed kind and announces nothing.
TEST(BrowserShellLifecycleTest, WindowsNeedARunningServer) {
  std::ostringstream announced;
  BrowserShell shell(sampleAssets(), {.announce = &announced});
  auto before = shell.createWindow(tillWindow("1"));
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().kind(), ErrorKind::kClosed);
  EXPECT_EQ(announced.str(), "");
}

// The second shell asks for the port the first one bound, and its error names that port.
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
  // The options get the announce stream before the shell is built; announced is declared before
  // shell, so it already exists when the shell is constructed.
  explicit RunningShell(BrowserShellOptions options) : shell(sampleAssets(), withAnnounce(options)) {
    // startup runs on run()'s thread, so the promise tells the test when the window exists and its
    // secret has been announced.
    service.onStartup = [this](WindowShell& s) {
      window = s.createWindow(tillWindow("1")).value();
      started.set_value();
    };
    // A failing shutdown status lets the tests see that run() returns the service's status.
    service.shutdownStatus = Error("close till 1: database is locked");
    // run() blocks, so it runs on a thread of its own and its status arrives through the future.
    result = std::async(std::launch::async, [this] { return shell.run(service); });
  }
  // quit() ends a run the test left going, and the future is only waited while still valid, since
  // a test that called get() has already used it up.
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

// quit() ends serving; run() then stops, which ends the stream, calls shutdown once and returns
// its failing status.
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

// With handleSignals left on, run() holds the termination handlers, so a second install fails.
// SIGTERM ends the run, and afterwards the default handler is back and installing works again.
TEST(BrowserShellRunTest, StopSignalEndsTheRunAndRestoresTheHandlers) {
  ScopedLogCapture log;
  RunningShell r({});
  r.started.get_future().wait();
  // While run() watches the signals, nobody else may.
  EXPECT_FALSE(TerminationSignals::install().ok());

  // The handler installed by run() catches this signal, so it ends the run instead of the test
  // process.
  std::raise(SIGTERM);
  // The result is still the fake's failing shutdown status.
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
