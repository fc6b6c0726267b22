/*
 * Exercises the fake back office through the real HTTP transport. Each test scripts routes on a
 * FakeBackOffice, then sends requests with the call helper to the fake's base URL. It checks both
 * the answers and the fake's record of what arrived. The cases are two routes that match the same
 * request, wildcard captures, the 404 for an unmatched request, a dropped connection, and stopping
 * the fake while an answer is still delayed.
 */
#include "testing/fake_backoffice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pos/gateway/http.h"

namespace ledgerfoil::testing {
namespace {

using gateway::HttpRequest;
using gateway::HttpTransport;
using std::chrono::milliseconds;

// Builds a request from the fake's base URL plus the target, which may carry a query. It adds an
// X-Probe header that the first test reads back and performs the request with a 5-second limit.
// The body defaults to empty for GET and DELETE.
Result<gateway::HttpResponse> call(const HttpTransport& http, const FakeBackOffice& fake, std::string method,
                                   std::string target, std::string body = "") {
  HttpRequest r;
  r.method = std::move(method);
  r.url = fake.baseUrl() + target;
  r.body = std::move(body);
  r.headers = {{"X-Probe", "yes"}};
  r.timeout = milliseconds(5000);
  return http.perform(r, {});
}

TEST(FakeBackOffice, LatestMatchingRouteAnswersAndEveryRequestIsRecorded) {
  FakeBackOffice fake;
  HttpTransport http;
  // Two routes share a method and path, and the checks below expect the 201 reply, so the later
  // route answers.
  fake.on("GET", "/a").reply(200, R"({"first":true})");
  fake.on("GET", "/a").reply(201, R"({"second":true})");
  // "*" matches one path segment and hands it to the handler in captures[0], still percent-encoded
  // as the check on "c%201" shows. The handler echoes the capture together with the body.
  fake.onPattern("POST", "/carts/*/items").handle([](const FakeRequest& r) {
    FakeResponse answer;
    answer.status = 202;
    answer.body = r.captures.at(0) + ":" + r.body;
    return answer;
  });
  // "**" may span several segments, so captures[0] holds the whole remainder, such as "x/y.txt".
  fake.onPattern("GET", "/files/**").handle([](const FakeRequest& r) {
    FakeResponse answer;
    answer.body = r.captures.at(0);
    return answer;
  });

  // The query repeats "a" and uses '+' and %2F, so the recorded params show the decoding: "x+y"
  // becomes "x y" and "%2F" becomes "/".
  auto a = call(http, fake, "GET", "/a?b=2&a=x+y&a=%2F");
  ASSERT_TRUE(a.ok()) << a.error().message();
  EXPECT_EQ(a->status, 201);
  EXPECT_EQ(a->body, R"({"second":true})");

  auto b = call(http, fake, "POST", "/carts/c%201/items", "payload");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->status, 202);
  EXPECT_EQ(b->body, "c%201:payload");

  // No route exists for DELETE, so the fake still answers, with 404, and the transport call itself
  // succeeds.
  auto c = call(http, fake, "DELETE", "/nowhere");
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->status, 404);

  // "*" stops at a '/', so a deeper path finds no route.
  auto d = call(http, fake, "POST", "/carts/a/b/items");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->status, 404);
  auto e = call(http, fake, "GET", "/files/x/y.txt");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->body, "x/y.txt");

  // Five requests were sent, the two 404s among them, and every one is recorded in the order sent.
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0].path, "/a");
  EXPECT_EQ(seen[0].query, "b=2&a=x+y&a=%2F");
  EXPECT_THAT(seen[0].params, ::testing::ElementsAre(std::pair<std::string, std::string>("b", "2"),
                                                     std::pair<std::string, std::string>("a", "x y"),
                                                     std::pair<std::string, std::string>("a", "/")));
  // When a name repeats, param gives the first value, here "x y" and not "/".
  EXPECT_EQ(seen[0].param("a"), "x y");
  // Header lookup ignores case: the header was sent as X-Probe and is found as x-probe.
  EXPECT_EQ(seen[0].header("x-probe"), "yes");
  EXPECT_FALSE(seen[0].hasHeader("REMOTE_ADDR"));
  EXPECT_EQ(seen[1].body, "payload");
  // The filtered lookup matches the raw, still-encoded path.
  EXPECT_EQ(fake.requests("POST", "/carts/c%201/items").size(), 1u);
}

TEST(FakeBackOffice, DropClosesTheConnectionWithoutAnAnswer) {
  FakeBackOffice fake;
  HttpTransport http;
  // drop closes the connection without a response, which the transport reports as kUnreachable.
  // The count check requires at least one request and allows more.
  fake.on("GET", "/gone").drop();
  auto r = call(http, fake, "GET", "/gone");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kUnreachable)) << r.error().message();
  EXPECT_GE(fake.requestCount(), 1u);
}

TEST(FakeBackOffice, StoppingEndsDelayedAnswersAndOpenConnections) {
  // Neither the delay nor the client's limit would end this within the test run: if stopping did
  // not cut both short, the destructor or the join below would hang and the run would time out.
  HttpTransport http;
  // Held in a unique_ptr so that reset destroys the fake while the caller thread is still blocked
  // on the one-hour delay.
  auto fake = std::make_unique<FakeBackOffice>();
  fake->on("GET", "/slow").delay(std::chrono::hours(1));
  std::string base = fake->baseUrl();
  std::thread caller([&] {
    HttpRequest r;
    r.url = base + "/slow";
    r.timeout = std::chrono::hours(1);
    (void)http.perform(r, {});
  });
  // Waits until the request has reached the fake, so the stop happens during the delayed answer
  // and not before the request arrives.
  EXPECT_TRUE(fake->waitForRequests(1, milliseconds(5000)));
  fake.reset();
  caller.join();
}

}  // namespace
}  // namespace ledgerfoil::testing
