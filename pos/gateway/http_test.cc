/*
 * Tests httpGet and HttpTransport against a FakeBackOffice that replies, delays or drops per
 * method and path. httpGet yields a result with status, body, a truncated flag and bodyError. Any
 * HTTP status counts as a result. A reply slower than the timeout, a dropped connection, a stop
 * request or a refused address are errors. HttpTransport::perform is checked to send the method,
 * body and headers exactly as given, with no Content-Type or Expect header of its own.
 */
#include "pos/gateway/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backoffice.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::FakeBackOffice;
using ::ledgerfoil::testing::HasKind;
using ::ledgerfoil::testing::IsOk;
using std::chrono::milliseconds;

TEST(HttpGet, AnswersStatusAndBodyForEveryStatus) {
  FakeBackOffice fake;
  fake.on("GET", "/health").reply(200, R"({"ok":true})");
  fake.on("GET", "/down").reply(503, "maintenance");
  // The third argument is a default-constructed stop token, which can never report a stop request,
  // so only the 6000 ms timeout can end the call early.
  auto ok = httpGet(fake.baseUrl() + "/health", milliseconds(6000), {});
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"ok":true})");
  EXPECT_FALSE(ok->truncated);
  EXPECT_EQ(ok->bodyError, "");

  // A response of any status is a response: only the caller decides what 503 means.
  auto down = httpGet(fake.baseUrl() + "/down", milliseconds(6000), {});
  ASSERT_THAT(down, IsOk());
  EXPECT_EQ(down->status, 503);
}

TEST(HttpGet, StopsReadingAtTheBodyLimitAndSaysSo) {
  FakeBackOffice fake;
  fake.on("GET", "/big").reply(200, std::string(100'000, 'x'));
  // The fourth argument caps the body in bytes: the 100,000-byte reply is cut to exactly 4096 and
  // flagged truncated, while the status still reads as 200.
  auto r = httpGet(fake.baseUrl() + "/big", milliseconds(6000), {}, 4096);
  ASSERT_THAT(r, IsOk());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body.size(), 4096u);
  EXPECT_TRUE(r->truncated);
}

TEST(HttpGet, NoResponseAndCancellationAreErrors) {
  FakeBackOffice fake;
  // The 5000 ms delay is longer than the 200 ms timeout passed below, so the reply comes too late
  // and reports kUnreachable, the same kind as a dropped connection.
  fake.on("GET", "/slow").delay(milliseconds(5000));
  fake.on("GET", "/gone").drop();
  EXPECT_THAT(httpGet(fake.baseUrl() + "/slow", milliseconds(200), {}), HasKind(ErrorKind::kUnreachable));
  EXPECT_THAT(httpGet(fake.baseUrl() + "/gone", milliseconds(6000), {}), HasKind(ErrorKind::kUnreachable));

  std::stop_source stopped;
  // The stop is requested before the call, so httpGet must report kCancelled rather than try the
  // request.
  stopped.request_stop();
  EXPECT_THAT(httpGet(fake.baseUrl() + "/health", milliseconds(6000), stopped.get_token()),
              HasKind(ErrorKind::kCancelled));

  // Refused before any connection is tried.
  const size_t before = fake.requestCount();
  EXPECT_THAT(httpGet("http://192.0.2.1/health", milliseconds(6000), {}), HasKind(ErrorKind::kUnreachable));
  EXPECT_EQ(fake.requestCount(), before);
}

TEST(HttpTransport, SendsMethodHeadersAndBodyAsGiven) {
  FakeBackOffice fake;
  HttpTransport http;
  struct Case {
    const char* method;
    const char* body;
  };
  // Two of the methods carry an empty body, which checks that an empty body arrives as empty
  // rather than being filled in.
  for (const Case& c : {Case{"PUT", "{\"a\":1}"}, Case{"PATCH", "{}"}, Case{"DELETE", ""}, Case{"POST", ""}}) {
    SCOPED_TRACE(c.method);
    // Clearing first means seen holds only this iteration's request, so the size check of 1 holds
    // on every pass.
    fake.clearRequests();
    fake.on(c.method, "/x").reply(200, "{}");
    HttpRequest request;
    request.method = c.method;
    request.url = fake.baseUrl() + "/x";
    request.body = c.body;
    request.headers = {{"X-One", "1"}};
    ASSERT_THAT(http.perform(request, {}), IsOk());
    auto seen = fake.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body);
    EXPECT_EQ(seen[0].header("X-One"), "1");
    // No content type unless the caller gives one (curl would add a form type to bodies).
    EXPECT_FALSE(seen[0].hasHeader("Content-Type"));
    EXPECT_FALSE(seen[0].hasHeader("Expect"));
  }
}

}  // namespace
}  // namespace ledgerfoil::gateway
