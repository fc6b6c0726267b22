#include "pos/gateway/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/random.h"
#include "orm/domain/offline/keys.h"
#include "testing/fake_backoffice.h"
#include "testing/result_matchers.h"
#include "testing/till_signatures.h"

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::FakeBackOffice;
using ::ledgerfoil::testing::FakeRequest;
using ::ledgerfoil::testing::FakeResponse;
using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::HasKind;
using ::ledgerfoil::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using std::chrono::milliseconds;

constexpr milliseconds kWait{5000};

ClientOptions options(std::string baseUrl, milliseconds timeout = milliseconds(15000), Clock* clock = nullptr) {
  ClientOptions o;
  o.baseUrl = std::move(baseUrl);
  o.timeout = timeout;
  o.clock = clock;
  return o;
}

MATCHER_P2(HasApiError, status, message, "fails with APIError " + std::to_string(status) + " \"" + message + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  const APIError* api = arg.error().template find<APIError>();
  if (!api) {
    *result_listener << "plain error: " << arg.error().message();
    return false;
  }
  *result_listener << "APIError " << api->status() << " \"" << api->message() << "\"";
  return api->status() == status && api->message() == message && arg.error().message() == message;
}

// Collects what the client reports to the network monitor.
class ReachabilityLog {
 public:
  std::function<void(bool)> callback() {
    return [this](bool reachable) {
      std::lock_guard lock(mu_);
      seen_.push_back(reachable);
    };
  }
  std::vector<bool> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<bool> seen_;
};

class GatewayTest : public ::testing::Test {
 protected:
  GatewayTest() { makeClient({}); }

  void makeClient(ClientOptions options) {
    if (options.baseUrl.empty()) options.baseUrl = fake_.baseUrl();
    if (options.appVersion.empty()) options.appVersion = "9.9.9";
    client_ = std::make_unique<Client>(std::move(options));
    client_->onReachability(reach_.callback());
  }

  void signIn(std::string token = "tok-1") {
    client_->setToken(std::move(token));
    client_->setScope("org-1", "ws-1");
  }

  FakeBackOffice fake_;
  ReachabilityLog reach_;
  std::unique_ptr<Client> client_;  // after fake_: closes its connections before the fake stops
};

// ---- Base URL ----------------------------------------------------------------------------------

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(GatewayTest, BaseUrlComesFromTheEnvironmentUnlessEmpty) {
  {
    ScopedEnv env("TOLVEN_API_BASE_URL", fake_.baseUrl().c_str());
    Client fromEnv;
    EXPECT_EQ(fromEnv.baseUrl(), fake_.baseUrl());
    fake_.onEnvelope("GET", "/health-check", Json{{"ok", true}});
    EXPECT_THAT(fromEnv.get("/health-check"), IsOk());
    EXPECT_EQ(fake_.requests("GET", "/health-check").size(), 1u);
  }
  {
    ScopedEnv env("TOLVEN_API_BASE_URL", "");
    EXPECT_EQ(Client().baseUrl(), defaultBaseUrl());
  }
  {
    ScopedEnv env("TOLVEN_API_BASE_URL", nullptr);
    EXPECT_EQ(Client().baseUrl(), defaultBaseUrl());
  }
}

TEST_F(GatewayTest, RequestUrlIsTheBaseUrlFollowedDirectlyByThePath) {
  makeClient(options(fake_.baseUrl() + "/api"));
  fake_.onEnvelope("GET", "/api/v1/x", nullptr);
  EXPECT_THAT(client_->get("/v1/x"), IsOk());
}

TEST(AllowedUrl, PlainHttpOnlyToLoopback) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.example.com", true},
      {"https://10.0.0.1:8443/base", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.45.6.7", true},
      {"http://localhost:3000", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:9000", true},
      {"http://api.example.com", false},
      {"http://10.0.0.1", false},
      {"http://128.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example.com", false},
      {"https://user:secret@api.example.com", false},  // credentials would end up in logs and proxies
      {"http://user@127.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},
      {"127.0.0.1:8080", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isAllowedUrl(c.url), c.allowed) << c.url;
}

TEST_F(GatewayTest, PlainHttpToAnotherHostIsRefusedAndEveryRequestFailsAsUnreachable) {
  ScopedLogCapture log;
  makeClient(options("http://192.0.2.10:8080"));
  EXPECT_FALSE(client_->baseUrlAllowed());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("gateway: "));
  EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("192.0.2.10")));

  signIn();
  EXPECT_THAT(client_->scoped("GET", "/commerce-service/commerce/pos/access"),
              HasApiError(0, std::string(kUnreachableMessage)));
  EXPECT_THAT(reach_.seen(), ElementsAre(false));
}

// ---- Statuses and the envelope -----------------------------------------------------------------

TEST_F(GatewayTest, AnswersAreDecodedByStatusAndEnvelope) {
  struct Case {
    const char* label;
    int status;
    std::string body;
    int wantStatus;  // -1: success
    std::string wantMessage;
    bool reachable;
  };
  const std::string generic(kServerErrorMessage);
  const Case cases[] = {
      {"success", 200, R"({"data":{"id":"c1"},"message":"","status":true})", -1, "", true},
      {"2xx whose envelope says false", 200, R"({"data":null,"message":"cart is closed","status":false})", 200,
       "cart is closed", true},
      {"2xx without status", 201, R"({"data":{},"message":"odd"})", 201, "odd", true},
      {"not found", 404, R"({"message":"no product matches","status":false})", 404, "no product matches", true},
      {"conflict", 409, R"({"message":"already exists","status":false})", 409, "already exists", true},
      {"401 without a token", 401, R"({"message":"sign in first","status":false})", 401, "sign in first", true},
      {"4xx without a message", 400, R"({"status":false})", 400, generic, true},
      {"500 hides the back office's text", 500, R"({"message":"db exploded","status":false})", 500, generic, true},
      {"502", 502, R"({"message":"bad gateway","status":false})", 502, generic, false},
      {"503", 503, R"({"message":"maintenance","status":false})", 503, generic, false},
      {"504 with a proxy's HTML", 504, "<html>timeout</html>", 504, generic, false},
      {"body that is not JSON", 200, "<html>hello</html>", 200, generic, true},
      {"empty body", 200, "", 200, generic, true},
      {"a list instead of an envelope", 200, R"([1,2])", 200, generic, true},
      {"status of the wrong type", 200, R"({"data":{},"status":"true"})", 200, generic, true},
      {"message of the wrong type", 404, R"({"message":7,"status":false})", 404, generic, true},
      {"truncated JSON", 200, R"({"data":{"id":"c1")", 200, generic, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_.on("GET", "/v1/thing").reply(c.status, c.body);
    ReachabilityLog reach;
    client_->onReachability(reach.callback());
    auto r = client_->get("/v1/thing");
    if (c.wantStatus < 0) {
      ASSERT_THAT(r, IsOk());
      EXPECT_EQ(*r, Json({{"id", "c1"}}));
    } else {
      EXPECT_THAT(r, HasApiError(c.wantStatus, c.wantMessage));
    }
    EXPECT_THAT(reach.seen(), ElementsAre(c.reachable));
  }
}

TEST_F(GatewayTest, StatusesMapToErrorKinds) {
  fake_.on("GET", "/404").fail(404, "none");
  fake_.on("GET", "/409").fail(409, "twice");
  EXPECT_THAT(client_->get("/404"), HasKind(ErrorKind::kNotFound));
  EXPECT_THAT(client_->get("/409"), HasKind(ErrorKind::kConflict));
  auto wrapped = Error::wrap("read shift", client_->get("/404").error());
  EXPECT_EQ(apiStatus(wrapped), 404);
  EXPECT_FALSE(isUnreachable(wrapped));
}

TEST_F(GatewayTest, FailureLogLinesNameThePathAndNeverQuoteTheBody) {
  ScopedLogCapture log;
  fake_.on("GET", "/v1/broken").reply(200, R"({"data":"SECRET-BODY-TEXT")");
  fake_.on("GET", "/v1/crash").fail(500, "stack trace here");
  EXPECT_THAT(client_->get("/v1/broken"), HasApiError(200, std::string(kServerErrorMessage)));
  EXPECT_THAT(client_->get("/v1/crash"), HasApiError(500, std::string(kServerErrorMessage)));
  // A customer search by phone or e-mail rides in the query; the log keeps the path only.
  EXPECT_THAT(client_->get("/v1/crash?phone=%2B3161234&email=ann%40example.com"),
              HasApiError(500, std::string(kServerErrorMessage)));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("gateway: decode response from /v1/broken (status 200): "));
  EXPECT_THAT(lines[0], ::testing::Not(::testing::HasSubstr("SECRET")));
  EXPECT_EQ(lines[1], "gateway: request to /v1/crash failed with status 500: stack trace here");
  EXPECT_EQ(lines[2], "gateway: request to /v1/crash failed with status 500: stack trace here");
}

TEST_F(GatewayTest, RedirectsAreNeverFollowed) {
  fake_.on("GET", "/v1/moved").header("Location", fake_.baseUrl() + "/v1/elsewhere").reply(302, "");
  fake_.on("GET", "/v1/elsewhere").replyEnvelope(Json::object());
  EXPECT_THAT(client_->get("/v1/moved"), HasApiError(302, std::string(kServerErrorMessage)));
  EXPECT_TRUE(fake_.requests("GET", "/v1/elsewhere").empty());
}

TEST_F(GatewayTest, ScopedListAndEnvelopeKeepCursorMessageAndRawBytes) {
  signIn();
  fake_.on("GET", "/v1/shifts")
      .reply(200, R"({"data":[{"id":"a"},{"id":"b"}],"message":"","status":true,"last_id":"b"})");
  fake_.on("GET", "/v1/empty").reply(200, R"({"data":null,"status":true,"last_id":null})");
  fake_.on("GET", "/v1/notalist").reply(200, R"({"data":{"id":"a"},"status":true})");
  fake_.on("POST", "/v1/price").reply(200, R"({"data": {"price": 12.50, "big": 12345678901234567890.5},
                                                "message":"priced","status":true,"error_code":"","last_id":null})");

  auto list = client_->scopedList("/v1/shifts");
  ASSERT_THAT(list, IsOk());
  EXPECT_THAT(list->items, ElementsAre(Json({{"id", "a"}}), Json({{"id", "b"}})));
  EXPECT_EQ(list->lastId, "b");

  auto empty = client_->scopedList("/v1/empty");
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(empty->items, IsEmpty());
  EXPECT_EQ(empty->lastId, "");

  EXPECT_THAT(client_->scopedList("/v1/notalist"), HasApiError(200, std::string(kServerErrorMessage)));

  auto env = client_->scopedEnvelope("POST", "/v1/price", Json{{"q", 1}});
  ASSERT_THAT(env, IsOk());
  EXPECT_EQ(env->message, "priced");
  EXPECT_EQ(env->data.text(), R"({"price": 12.50, "big": 12345678901234567890.5})");
}

TEST_F(GatewayTest, MissingDataIsNull) {
  fake_.on("POST", "/v1/verify").reply(200, R"({"message":"","status":true})");
  auto r = client_->post("/v1/verify", Json{{"code", "123456"}});
  ASSERT_THAT(r, IsOk());
  EXPECT_TRUE(r->is_null());
}

// ---- No answer ----------------------------------------------------------------------------------

TEST_F(GatewayTest, NoAnswerIsTheUnreachableError) {
  makeClient(options("", milliseconds(200)));
  fake_.on("GET", "/dropped").drop();
  fake_.on("GET", "/slow").delay(milliseconds(3000));
  ScopedLogCapture log;

  for (const char* path : {"/dropped", "/slow"}) {
    SCOPED_TRACE(path);
    auto r = client_->get(path);
    EXPECT_THAT(r, HasApiError(0, std::string(kUnreachableMessage)));
    EXPECT_THAT(r, HasKind(ErrorKind::kUnreachable));
    EXPECT_TRUE(isUnreachable(r.error()));
    EXPECT_TRUE(log.contains(std::string("gateway: request to ") + path + " failed: "));
  }
  EXPECT_THAT(reach_.seen(), ElementsAre(false, false));
}

TEST(GatewayNoServer, RefusedConnectionIsUnreachable) {
  int port = 0;
  {
    FakeBackOffice gone;  // a port that surely was free, and is closed again now
    port = gone.port();
  }
  Client client(options("http://127.0.0.1:" + std::to_string(port), milliseconds(2000)));
  EXPECT_THAT(client.get("/health"), HasApiError(0, std::string(kUnreachableMessage)));
}

TEST_F(GatewayTest, StopRequestAbandonsTheRequestAtOnce) {
  // With the stop ignored, the request would end by the 15-second limit as unreachable instead.
  fake_.on("GET", "/slow").delay(milliseconds(30'000));
  std::stop_source stop;
  std::thread stopper([&] {
    if (fake_.waitForRequests(1, kWait)) stop.request_stop();
  });
  auto r = client_->get("/slow", {}, stop.get_token());
  stopper.join();
  EXPECT_THAT(r, HasKind(ErrorKind::kCancelled));
  EXPECT_FALSE(isUnreachable(r.error()));
  EXPECT_THAT(reach_.seen(), IsEmpty());
}

// ---- Headers, scope, paths and queries ---------------------------------------------------------

TEST_F(GatewayTest, ScopedRequestWithoutWorkspaceSendsNothing) {
  client_->setToken("tok");
  client_->setScope("org-1", "");
  EXPECT_THAT(client_->scoped("GET", "/v1/a"), HasError("no workspace selected"));
  EXPECT_THAT(client_->scopedList("/v1/a"), HasError("no workspace selected"));
  EXPECT_THAT(client_->scopedEnvelope("POST", "/v1/a", Json::object()), HasError("no workspace selected"));
  EXPECT_THAT(client_->scopedIn(Scope{"", "ws-2"}, "GET", "/v1/a"), HasError("no workspace selected"));
  EXPECT_EQ(fake_.requestCount(), 0u);
  EXPECT_THAT(reach_.seen(), IsEmpty());
}

// Header names must go out exactly as written, not merely case-insensitively equal.
std::string exactHeader(const FakeRequest& r, const std::string& name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<absent>";
}

TEST_F(GatewayTest, HeadersOfPlainScopedAndExplicitlyScopedRequests) {
  signIn("tok-abc");
  fake_.onEnvelope("GET", "/identity-service/profile", Json::object());
  fake_.onEnvelope("POST", "/commerce-service/commerce/carts", Json::object());
  fake_.onEnvelope("GET", "/commerce-service/commerce/pos/access", Json::object());

  ASSERT_THAT(client_->get("/identity-service/profile"), IsOk());
  ASSERT_THAT(client_->scoped("POST", "/commerce-service/commerce/carts", Json{{"register_id", "r1"}}), IsOk());
  ASSERT_THAT(client_->scopedIn(Scope{"org-2", "ws-2"}, "GET", "/commerce-service/commerce/pos/access"), IsOk());

  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& r : seen) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(exactHeader(r, "Authorization"), "Bearer tok-abc");
    EXPECT_EQ(exactHeader(r, "X-App-Version"), "9.9.9");
    EXPECT_EQ(exactHeader(r, "X-App-Platform"), "windows/amd64");
    EXPECT_FALSE(r.hasHeader("X-Till-Signature"));
  }
  EXPECT_FALSE(seen[0].hasHeader("Entity"));
  EXPECT_FALSE(seen[0].hasHeader("Project"));
  EXPECT_FALSE(seen[0].hasHeader("Content-Type"));

  EXPECT_EQ(exactHeader(seen[1], "Entity"), "org-1");
  EXPECT_EQ(exactHeader(seen[1], "Project"), "ws-1");
  EXPECT_EQ(exactHeader(seen[1], "Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"register_id":"r1"})");

  EXPECT_EQ(exactHeader(seen[2], "Entity"), "org-2");
  EXPECT_EQ(exactHeader(seen[2], "Project"), "ws-2");
  EXPECT_FALSE(seen[2].hasHeader("Content-Type"));
}

TEST_F(GatewayTest, ExtraHeadersAndBodylessMethods) {
  fake_.onEnvelope("GET", "/billing-service/billing", Json::object());
  fake_.onEnvelope("DELETE", "/v1/carts/c1", nullptr);
  fake_.onEnvelope("POST", "/v1/carts/c1/checkout", Json::object());
  client_->setScope("org-1", "ws-1");

  ASSERT_THAT(client_->get("/billing-service/billing", {{"Entity", "org-9"}}), IsOk());
  ASSERT_THAT(client_->scoped("DELETE", "/v1/carts/c1"), IsOk());
  ASSERT_THAT(client_->scoped("POST", "/v1/carts/c1/checkout"), IsOk());

  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(exactHeader(seen[0], "Entity"), "org-9");
  EXPECT_FALSE(seen[0].hasHeader("Authorization"));
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[2].body, "");
  EXPECT_FALSE(seen[2].hasHeader("Content-Type"));
}

TEST(PathSegment, EscapesEverythingButUnreservedCharacters) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"3f2a1c4e-0000-4000-8000-000000000001", "3f2a1c4e-0000-4000-8000-000000000001"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a/b", "a%2Fb"},
      {"a b", "a%20b"},
      {"?#%&=+", "%3F%23%25%26%3D%2B"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"...", "..."},
      {"a..", "a.."},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pathSegment(c.in), c.out) << c.in;
}

TEST(Query, SortsNamesAndFormEncodes) {
  EXPECT_EQ(query({{"size", "20"}, {"last_id", "x y"}, {"a", "&=+/"}, {"register_id", "r1"}}),
            "a=%26%3D%2B%2F&last_id=x+y&register_id=r1&size=20");
  // Equal names keep their order; names sort by bytes.
  EXPECT_EQ(query({{"b", "2"}, {"B", "1"}, {"b", "1"}}), "B=1&b=2&b=1");
  EXPECT_EQ(query({}), "");
}

TEST_F(GatewayTest, EscapedPathsAndSortedQueriesReachTheServerIntact) {
  client_->setScope("org-1", "ws-1");
  fake_.onPattern("GET", "/v1/registers/*/products").replyEnvelope(Json::object());
  const std::string path =
      "/v1/registers/" + pathSegment("r 1/../x") + "/products?" + query({{"search", "milk & eggs"}, {"limit", "5"}});
  ASSERT_THAT(client_->scoped("GET", path), IsOk());
  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/registers/r%201%2F..%2Fx/products");
  EXPECT_EQ(seen[0].query, "limit=5&search=milk+%26+eggs");

  // An id of dots stays a segment of its own instead of climbing to another resource.
  ASSERT_THAT(client_->scoped("GET", "/v1/registers/" + pathSegment("..") + "/products"), IsOk());
  EXPECT_EQ(fake_.requests().back().path, "/v1/registers/%2E%2E/products");
  EXPECT_EQ(seen[0].param("search"), "milk & eggs");
}

TEST_F(GatewayTest, ConnectionsAreKeptAlive) {
  fake_.onEnvelope("GET", "/v1/ping", nullptr);
  for (int i = 0; i < 20; ++i) ASSERT_THAT(client_->get("/v1/ping"), IsOk());
  EXPECT_EQ(fake_.connectionCount(), 1u);
}

// ---- Token and session -------------------------------------------------------------------------

TEST_F(GatewayTest, TokenFingerprintAndClearToken) {
  EXPECT_EQ(client_->tokenFingerprint(), "");
  client_->setToken("abc");
  EXPECT_EQ(client_->tokenFingerprint(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  client_->setScope("org-1", "ws-1");
  client_->clearToken();
  EXPECT_EQ(client_->tokenFingerprint(), "");
  EXPECT_THAT(client_->scoped("GET", "/v1/a"), HasError("no workspace selected"));
}

TEST_F(GatewayTest, NoTokenOrBearerTextEverReachesTheLog) {
  const std::string token = "s3cr3t-token-value";
  signIn(token);
  ScopedLogCapture log;
  fake_.on("GET", "/v1/a").fail(500, "boom");
  fake_.on("GET", "/v1/b").reply(200, "not json");
  fake_.on("GET", "/v1/c").drop();
  fake_.on("GET", "/v1/d").fail(401, "expired");
  fake_.on("GET", "/identity-service/profile").reply(200, "{}");
  for (const char* p : {"/v1/a", "/v1/b", "/v1/c", "/v1/d"}) (void)client_->scoped("GET", p);
  ASSERT_FALSE(log.lines().empty());
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(token)));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("Bearer")));
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("org-1")));
  }
}

class SessionTest : public GatewayTest {
 protected:
  SessionTest() {
    signIn("tok-1");
    client_->onUnauthorized([this] { ++expired_; });
  }
  std::atomic<int> expired_{0};
};

TEST_F(SessionTest, A401OnAnIdentityPathEndsTheSessionAtOnce) {
  fake_.on("GET", "/identity-service/profile/organisations").fail(401, "token expired");
  EXPECT_THAT(client_->get("/identity-service/profile/organisations"), HasError("gateway: session is no longer valid"));
  EXPECT_EQ(expired_, 1);
  EXPECT_THAT(fake_.requests("GET", "/identity-service/profile"), IsEmpty());
  EXPECT_THAT(reach_.seen(), ElementsAre(true));
}

TEST_F(SessionTest, A401ElsewhereEndsTheSessionOnlyWhenTheProfileCheckAgrees) {
  fake_.on("GET", "/commerce-service/commerce/carts").fail(401, "not your cart");

  fake_.on("GET", "/identity-service/profile").fail(401, "expired");
  EXPECT_THAT(client_->scoped("GET", "/commerce-service/commerce/carts"),
              HasError("gateway: session is no longer valid"));
  EXPECT_EQ(expired_, 1);
  auto checks = fake_.requests("GET", "/identity-service/profile");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(checks[0].header("X-App-Version"), "9.9.9");
  EXPECT_EQ(checks[0].header("X-App-Platform"), "windows/amd64");
  EXPECT_FALSE(checks[0].hasHeader("Entity"));
  EXPECT_THAT(reach_.seen(), ElementsAre(true));  // the profile check is not reported

  ScopedLogCapture log;
  fake_.on("GET", "/identity-service/profile").reply(200, R"({"data":{},"status":true})");
  EXPECT_THAT(client_->scoped("GET", "/commerce-service/commerce/carts"), HasApiError(401, "not your cart"));
  EXPECT_EQ(expired_, 1);
  EXPECT_TRUE(log.contains("gateway: kept session after 401 from /commerce-service/commerce/carts; profile check "
                           "returned 200"));

  fake_.on("GET", "/identity-service/profile").drop();
  EXPECT_THAT(client_->scoped("GET", "/commerce-service/commerce/carts"), HasApiError(401, "not your cart"));
  EXPECT_EQ(expired_, 1);
  EXPECT_TRUE(log.contains("gateway: confirm session after 401 from /commerce-service/commerce/carts: "));
}

// ---- Till signatures ---------------------------------------------------------------------------

TEST(TillRequestMessage, LayoutAndSignedTarget) {
  struct Case {
    const char* path;
    const char* target;
  };
  const Case cases[] = {
      {"/commerce-service/commerce/pos/tills/current/config?fingerprint=0A1B-2C3D-4E5F-6071",
       "/tills/current/config?fingerprint=0A1B-2C3D-4E5F-6071"},
      {"/commerce-service/commerce/pos/sales/offline", "/sales/offline"},
      {"/finance-service/quotes/q1/confirm", "/finance-service/quotes/q1/confirm"},
      {"/a/commerce/pos/b/commerce/pos/c", "/b/commerce/pos/c"},
  };
  for (const Case& c : cases) EXPECT_EQ(orm::offline::tillRequestTarget(c.path), c.target) << c.path;

  using namespace std::string_literals;
  const std::string emptySha =
      "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9\x24\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4\x95\x99\x1b"
      "\x78\x52\xb8\x55"s;
  const std::string want = "\0\0\0\x16tolven-till-request-v1"s + "\0\0\0\x03GET"s + "\0\0\0\x02/x"s +
                           "\0\0\0\x02" "ch"s + "\0\0\0\x20"s + emptySha;
  EXPECT_EQ(orm::offline::tillRequestMessage("GET", "/x", "ch", ""), want);
}

class SigningTest : public GatewayTest {
 protected:
  static constexpr const char* kUpload = "/commerce-service/commerce/pos/sales/offline";

  SigningTest() : clock_(TimePoint(std::chrono::seconds(1'700'000'000))) {
    makeClient(options("", milliseconds(15000), &clock_));
    client_->setScope("org-1", "ws-1");
    client_->setTill(credential());
    fake_.onEnvelope("POST", kUpload, Json::object());
    challengeExpiresIn(std::chrono::minutes(5));
  }

  TillCredential credential(std::string fingerprint = "0A1B-2C3D-4E5F-6071") {
    return TillCredential{std::move(fingerprint), [this](std::string_view message) -> Result<std::string> {
                            std::lock_guard lock(mu_);
                            messages_.emplace_back(message);
                            return "sig-" + std::to_string(messages_.size());
                          }};
  }

  // Each challenge fetched is "ch-N", expiring `ttl` after the fake clock's now.
  void challengeExpiresIn(std::chrono::seconds ttl) {
    fake_.on("GET", std::string(kChallengePath)).handle([this, ttl](const FakeRequest&) {
      FakeResponse r;
      r.body = dumpJson(::ledgerfoil::testing::envelope(
          Json{{"challenge", "ch-" + std::to_string(++challenges_)},
               {"expires_at", formatRfc3339Nano(clock_.now() + ttl)}}));
      return r;
    });
  }

  ManualClock clock_;
  std::atomic<int> challenges_{0};
  std::mutex mu_;
  std::vector<std::string> messages_;
};

TEST_F(SigningTest, UnsignedWithoutTokenFetchesAChallengeAndSignsMethodTargetAndBody) {
  EXPECT_TRUE(client_->tillSigned());
  ASSERT_THAT(client_->scoped("POST", kUpload, Json{{"n", 1}}), IsOk());

  auto seen = fake_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, kChallengePath);
  EXPECT_FALSE(seen[0].hasHeader("X-Till-Signature"));
  EXPECT_EQ(seen[0].header("Entity"), "org-1");  // the same extra headers as the signed request
  EXPECT_EQ(seen[0].header("Project"), "ws-1");

  EXPECT_FALSE(seen[1].hasHeader("Authorization"));
  EXPECT_EQ(exactHeader(seen[1], "X-Till-Fingerprint"), "0A1B-2C3D-4E5F-6071");
  EXPECT_EQ(exactHeader(seen[1], "X-Till-Challenge"), "ch-1");
  EXPECT_EQ(exactHeader(seen[1], "X-Till-Signature"), "sig-1");
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], orm::offline::tillRequestMessage("POST", "/sales/offline", "ch-1", seen[1].body));
}

TEST_F(SigningTest, ChallengeIsCachedUntilThirtySecondsBeforeItExpires) {
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  clock_.advance(std::chrono::minutes(4));  // 60 s left: still used
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  EXPECT_EQ(challenges_, 1);
  clock_.advance(std::chrono::seconds(40));  // 20 s left: a new one first
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  EXPECT_EQ(challenges_, 2);
  EXPECT_EQ(fake_.requests("POST", kUpload).back().header("X-Till-Challenge"), "ch-2");
}

TEST_F(SigningTest, A401WithoutTokenOrANewCredentialForgetsTheChallenge) {
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  fake_.on("POST", kUpload).fail(401, "bad signature");
  EXPECT_THAT(client_->scoped("POST", kUpload, Json::object()), HasApiError(401, "bad signature"));
  EXPECT_EQ(challenges_, 1);
  EXPECT_THAT(fake_.requests("GET", "/identity-service/profile"), IsEmpty());

  fake_.onEnvelope("POST", kUpload, Json::object());
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  EXPECT_EQ(challenges_, 2);

  client_->setTill(credential("FFFF-FFFF-FFFF-FFFF"));
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  EXPECT_EQ(challenges_, 3);
  EXPECT_EQ(fake_.requests("POST", kUpload).back().header("X-Till-Fingerprint"), "FFFF-FFFF-FFFF-FFFF");
}

TEST_F(SigningTest, OnlyTokenlessRequestsUnderThePointOfSalePathAreSigned) {
  fake_.onEnvelope("GET", "/identity-service/profile", Json::object());
  fake_.onEnvelope("GET", "/finance-service/customers", Json::array());
  ASSERT_THAT(client_->get("/identity-service/profile"), IsOk());
  ASSERT_THAT(client_->scoped("GET", "/finance-service/customers"), IsOk());
  ASSERT_THAT(client_->scoped("GET", std::string(kChallengePath)), IsOk());
  client_->setToken("tok");
  EXPECT_FALSE(client_->tillSigned());
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());

  for (const auto& r : fake_.requests()) {
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(r.hasHeader("X-Till-Signature"));
    EXPECT_FALSE(r.hasHeader("X-Till-Fingerprint"));
  }
  EXPECT_EQ(challenges_, 1);  // only the explicit call
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SigningTest, SignerOrChallengeFailureFailsTheRequestUnsent) {
  client_->setTill(TillCredential{"0A1B-2C3D-4E5F-6071", [](std::string_view) -> Result<std::string> {
                                    return Error("sign till request: key unavailable");
                                  }});
  EXPECT_THAT(client_->scoped("POST", kUpload, Json::object()), HasError("sign till request: key unavailable"));
  EXPECT_THAT(fake_.requests("POST", kUpload), IsEmpty());

  client_->setTill(credential());
  fake_.on("GET", std::string(kChallengePath)).fail(503, "down");
  EXPECT_THAT(client_->scoped("POST", kUpload, Json::object()),
              HasApiError(503, std::string(kServerErrorMessage)));
  fake_.on("GET", std::string(kChallengePath)).replyEnvelope(Json{{"challenge", "c"}});  // no expiry
  EXPECT_THAT(client_->scoped("POST", kUpload, Json::object()),
              HasApiError(200, std::string(kServerErrorMessage)));
  EXPECT_THAT(fake_.requests("POST", kUpload), IsEmpty());
}

// With real keys, against the back office's own check of what arrives.
TEST_F(SigningTest, TheBackOfficeAcceptsARealSignatureAndRefusesAnythingChangedAfterSigning) {
  ::ledgerfoil::testing::TillSignatureCheck check(fake_, clock_);
  orm::offline::Key32 seed{}, encryption{};
  seed.fill(3);
  encryption.fill(4);
  const orm::offline::PublicKeys keys{orm::offline::X25519Public(encryption), orm::offline::Ed25519Public(seed)};
  check.trust(keys);
  const std::string fingerprint = orm::offline::Fingerprint(keys);
  auto signer = [seed](std::string_view message) -> Result<std::string> {
    return base64Encode(orm::offline::Ed25519Sign(
        seed, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(message.data()), message.size())));
  };
  client_->setTill(TillCredential{fingerprint, signer});
  const std::string config = "/commerce-service/commerce/pos/tills/current/config";
  fake_.on("GET", config).reply(200, "sealed");
  ASSERT_THAT(client_->scoped("POST", kUpload, Json{{"records", Json::array()}}), IsOk());
  ASSERT_THAT(client_->GetOwnTillConfig(fingerprint), IsOk());  // a query is part of what is signed
  EXPECT_EQ(check.accepted(), (std::vector<std::string>{fingerprint, fingerprint}));

  // A signature over another body (as if the body changed on the way) is refused.
  client_->setTill(TillCredential{fingerprint, [&](std::string_view message) -> Result<std::string> {
                                    std::string tampered(message);
                                    tampered.back() = static_cast<char>(tampered.back() ^ 1);
                                    return signer(tampered);
                                  }});
  EXPECT_THAT(client_->scoped("POST", kUpload, Json::object()), HasApiError(401, std::string(::ledgerfoil::testing::kTillSignatureRefused)));
  client_->setTill(TillCredential{fingerprint, signer});
  ASSERT_THAT(client_->scoped("POST", kUpload, Json::object()), IsOk());
  // An unknown till is refused too.
  client_->setTill(TillCredential{"0000-0000-0000-0000", signer});
  EXPECT_THAT(client_->scoped("POST", kUpload, Json::object()), HasApiError(401, std::string(::ledgerfoil::testing::kTillSignatureRefused)));
  EXPECT_EQ(check.refused(), 2);
}

}  // namespace
}  // namespace ledgerfoil::gateway
