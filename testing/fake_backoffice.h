// A fake back office for tests: an HTTP server on 127.0.0.1 (ephemeral port) whose routes each test
// scripts, and which records every request it receives.
//
//   FakeBackOffice fake;
//   fake.on("GET", "/health").reply(200, "{}");
//   fake.onEnvelope("GET", "/v1/registers", Json::array());
//   fake.onPattern("POST", "/v1/carts/*/lines").fail(409, "line already exists");
//   fake.on("GET", "/slow").delay(std::chrono::milliseconds(500)).reply(200, "{}");
//   fake.on("GET", "/gone").drop();                    // close the socket, no answer at all
//   ... client.get(fake.baseUrl() ...) ...
//   ASSERT_TRUE(fake.waitForRequests(1, std::chrono::seconds(5)));
//   EXPECT_EQ(fake.requests()[0].header("Authorization"), "Bearer t");
//
// Routing: the most recently added route whose method and path match answers, so a test can
// override a fixture's default. Paths are matched raw (still percent-encoded, without the query).
// A request no route matches gets 404 with an envelope whose message is "no route".
//
// A dropped request shuts the connection down before any byte of an answer; an HTTP client that
// had reused a kept-alive connection may retry it once on a fresh one, so such a route can see the
// request twice.
//
// Thread safety: every member may be called from any thread while requests are being served.
// Route handles must not outlive their FakeBackOffice. Handlers given to handle() run on server
// threads, without the fake's lock held.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::testing {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string path;    // raw, still percent-encoded, without the query
  std::string query;   // raw text after '?', empty when none
  FakeHeaders params;  // the query's name/value pairs, decoded, in the order sent
  FakeHeaders headers; // as received
  std::string body;
  std::vector<std::string> captures;  // what a pattern route's wildcards matched
  int remotePort = 0;                 // tells connections apart

  // Header value by case-insensitive name; empty when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // First decoded query value under `name`; empty when absent.
  std::string param(std::string_view name) const;
  Result<Json> json() const { return parseJson(body); }
};

struct FakeResponse {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  FakeHeaders headers;
  std::chrono::milliseconds delay{0};  // waited before answering (cut short when the fake stops)
  bool drop = false;                   // close the connection without answering
};

// The back office's response envelope: {"data":…,"message":…,"status":…,"error_code":"","last_id":…}.
// A null `lastId` is written as null.
Json envelope(const Json& data, std::string_view message = "", bool status = true,
              const Json& lastId = nullptr);

class FakeBackOffice {
 public:
  class Route;

  // Starts serving at once; fails the current test when no port can be bound.
  FakeBackOffice();
  // Stops serving; waiting delays are cut short.
  ~FakeBackOffice();
  FakeBackOffice(const FakeBackOffice&) = delete;
  FakeBackOffice& operator=(const FakeBackOffice&) = delete;

  // "http://127.0.0.1:<port>"
  std::string baseUrl() const;
  int port() const;

  // A route for one method and exact raw path. It answers 200 "{}" until told otherwise.
  Route on(std::string method, std::string path);
  // A route whose raw path matches `pattern`, where "*" stands for one or more characters other
  // than '/' and "**" for any text (possibly empty); what they matched goes to captures.
  Route onPattern(std::string method, std::string pattern);
  // Shorthand: on(method, path) answering `status` with envelope(data).
  Route onEnvelope(std::string method, std::string path, const Json& data, int status = 200);
  void clearRoutes();
  // Consulted before the routes for every request (on the server thread): an answer it gives is
  // sent instead of the route's. Null removes it. Requests are recorded either way.
  void setGate(std::function<std::optional<FakeResponse>(const FakeRequest&)> gate);

  std::vector<FakeRequest> requests() const;
  // Only those with this method and raw path.
  std::vector<FakeRequest> requests(std::string_view method, std::string_view path) const;
  size_t requestCount() const;
  // Blocks until at least `n` requests have been recorded (false when `timeout` passes first).
  bool waitForRequests(size_t n, std::chrono::milliseconds timeout) const;
  void clearRequests();
  // Distinct client connections seen since the start (or the last clearRequests).
  size_t connectionCount() const;

  struct State;  // shared with route handles and server threads

 private:
  std::shared_ptr<State> state_;
};

// A handle on one route; each call replaces how the route answers (the latest call wins for the
// reply; delay and headers add to it).
class FakeBackOffice::Route {
 public:
  // Answer `status` with `body` as it stands (Content-Type application/json).
  Route& reply(int status, std::string body);
  Route& replyJson(int status, const Json& body);
  // Answer `status` with envelope(data).
  Route& replyEnvelope(const Json& data, int status = 200);
  // Answer `status` with an envelope whose status is false and message is `message`.
  Route& fail(int status, std::string_view message);
  Route& contentType(std::string type);
  Route& header(std::string name, std::string value);
  Route& delay(std::chrono::milliseconds d);
  // Close the connection without answering.
  Route& drop();
  // Compute each answer (runs on the server thread; the route's delay applies on top).
  Route& handle(std::function<FakeResponse(const FakeRequest&)> fn);

  struct Data;  // internal

 private:
  friend class FakeBackOffice;
  Route(std::shared_ptr<State> state, std::shared_ptr<Data> data)
      : state_(std::move(state)), data_(std::move(data)) {}
  std::shared_ptr<State> state_;
  std::shared_ptr<Data> data_;
};

}  // namespace ledgerfoil::testing
