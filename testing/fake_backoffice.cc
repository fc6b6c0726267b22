/*
 * Runs an in-process HTTP server on a loopback port whose answers tests script through route
 * handles. One catch-all handler serves every method: it records each request under the shared
 * lock, picks the newest matching route, asks the gate, then the route's handler or fixed response
 * for an answer, applies any delay, and either replies or shuts the connection down. Each route is
 * a shared Data record referenced by both the routes list and its Route handles, so a handle's
 * setters change what server threads read, under the same mutex. The destructor wakes delayed
 * requests, stops the server and cuts open connections before joining the listener thread.
 */
#include "testing/fake_backoffice.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace ledgerfoil::testing {

// One route's matching key and scripted answer; a non-null handler supersedes `response`, whose
// delay and headers are still added on top.
struct FakeBackOffice::Route::Data {
  std::string method;
  std::string path;
  bool pattern = false;  // `path` holds wildcards
  FakeResponse response;
  std::function<FakeResponse(const FakeRequest&)> handler;
};

namespace {

// cpp-httplib listens with a backlog of 5; a burst of new connections beyond it loses SYNs, which
// the client resends only after a second. The listening socket is reachable from a subclass.
class Server : public httplib::Server {
 public:
  // Called after bind and before accepting starts; listen() on a socket that is already listening
  // only updates its backlog.
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

}  // namespace

// Server threads reach this through a raw pointer, so the destructor joins the listener thread
// before state_ can be released.
struct FakeBackOffice::State {
  Server server;
  int port = 0;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable changed;              // a request was recorded, or stopping
  std::vector<std::shared_ptr<Route::Data>> routes;     // guarded by mu; later ones win
  std::vector<FakeRequest> requests;                    // guarded by mu
  // A set, so many requests over one kept-alive connection count once.
  std::set<int> connections;                            // guarded by mu; remote ports seen
  bool stopping = false;                                // guarded by mu
  std::function<std::optional<FakeResponse>(const FakeRequest&)> gate;  // guarded by mu
};

namespace {

// A delayed request blocks its pool thread for the whole delay, so this bounds how many requests
// can wait at once.
constexpr int kServerThreads = 32;

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char cast keeps negative char values away from tolower, where they are undefined.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '+' becomes a space and %XX a byte; a malformed escape such as "%4" or "%zz" is copied
// literally. Example: "a%2Fb+c" gives "a/b c".
std::string formDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Names and values are decoded after splitting, so an encoded '=' or '&' stays data. Example:
// "a=1&&b&c=x%3Dy" gives (a,"1"), (b,""), (c,"x=y"); the empty pair is skipped.
FakeHeaders parseQuery(std::string_view query) {
  FakeHeaders out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(formDecode(pair), "");
    } else {
      out.emplace_back(formDecode(pair.substr(0, eq)), formDecode(pair.substr(eq + 1)));
    }
  }
  return out;
}

// Returns -1 when the call fails (the fd is not a socket) or the address family is neither IPv4
// nor IPv6.
int socketPort(int fd, bool peer) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) return -1;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return -1;
}

// cpp-httplib gives handlers no socket, so a connection is found by its two ports: this server's
// and the client's (the client end in this same process has them the other way round).
// remotePort 0 means every connection accepted on localPort.
void shutdownConnections(int localPort, int remotePort) {
  std::error_code ec;
  // Scans every open descriptor of this process; non-numeric entries are skipped, and an
  // unreadable directory leaves the loop empty.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    // Server-side sockets have the fake's port as their local port; client ends in this process
    // have it as their peer and are skipped.
    if (socketPort(fd, false) != localPort) continue;
    const int peer = socketPort(fd, true);
    if (peer <= 0) continue;  // the listening socket
    // shutdown rather than close: the descriptor stays owned by cpp-httplib, which closes it
    // itself, while both ends see the connection end.
    if (remotePort == 0 || peer == remotePort) ::shutdown(fd, SHUT_RDWR);
    // One connection has a single server-side socket, so the scan ends once it is found.
    if (remotePort != 0 && peer == remotePort) return;
  }
}

// "*" matches one or more characters other than '/', "**" any text; backtracks, which is fine
// for test paths.
bool globMatch(std::string_view pattern, std::string_view path, std::vector<std::string>* captures) {
  if (pattern.empty()) return path.empty();
  if (pattern.substr(0, 2) == "**") {
    for (size_t n = path.size() + 1; n-- > 0;) {
      captures->emplace_back(path.substr(0, n));
      if (globMatch(pattern.substr(2), path.substr(n), captures)) return true;
      captures->pop_back();
    }
    return false;
  }
  if (pattern[0] == '*') {
    // Without a '/' find gives npos and the limit clamps to the path's length; a limit of 0 (empty
    // path or a leading '/') means '*' cannot match.
    const size_t limit = std::min(path.find('/'), path.size());
    for (size_t n = limit; n >= 1; --n) {
      captures->emplace_back(path.substr(0, n));
      if (globMatch(pattern.substr(1), path.substr(n), captures)) return true;
      captures->pop_back();
    }
    return false;
  }
  return !path.empty() && pattern[0] == path[0] && globMatch(pattern.substr(1), path.substr(1), captures);
}

FakeRequest recordOf(const httplib::Request& req) {
  FakeRequest r;
  r.method = req.method;
  std::string_view target = req.target;
  // Split at the first '?'; the path keeps its percent-encoding.
  size_t q = target.find('?');
  r.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(target.substr(q + 1));
  r.params = parseQuery(r.query);
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds the socket's addresses as pseudo headers.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  r.remotePort = req.remote_port;
  return r;
}

}  // namespace

// Both sides are lowercased; with duplicate headers the first value wins.
std::string FakeRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [n, v] : headers)
    if (lower(n) == want) return v;
  return {};
}

bool FakeRequest::hasHeader(std::string_view name) const {
  const std::string want = lower(name);
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == want; });
}

// Unlike header(), the name comparison is case-sensitive.
std::string FakeRequest::param(std::string_view name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  return {};
}

Json envelope(const Json& data, std::string_view message, bool status, const Json& lastId) {
  Json out = Json::object();
  out["data"] = data;
  out["message"] = std::string(message);
  out["status"] = status;
  out["error_code"] = "";
  out["last_id"] = lastId;
  return out;
}

FakeBackOffice::FakeBackOffice() : state_(std::make_shared<State>()) {
  // A dropped connection makes the server's own write fail; that must not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);

  State& s = *state_;
  // A pool of kServerThreads threads replaces cpp-httplib's default task queue.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  // A huge per-connection request limit keeps the server from closing a kept-alive connection
  // after a fixed count, which would otherwise inflate connectionCount.
  s.server.set_keep_alive_max_count(1'000'000);
  s.server.set_tcp_nodelay(true);
  // Short, so stopping never waits long for a client that keeps an idle connection open.
  s.server.set_keep_alive_timeout(1);

  // A raw pointer, not state_, avoids a cycle: State owns the server, which owns this handler.
  auto serve = [state = state_.get()](const httplib::Request& req, httplib::Response& res) {
    FakeRequest record = recordOf(req);
    std::shared_ptr<Route::Data> route;
    std::function<std::optional<FakeResponse>(const FakeRequest&)> gate;
    {
      // Routes are scanned newest first and the first match ends the loop. The request is recorded
      // before any gate, handler or delay, so waitForRequests sees it at once, and unmatched or
      // dropped requests are recorded too.
      std::lock_guard lock(state->mu);
      gate = state->gate;
      for (auto it = state->routes.rbegin(); it != state->routes.rend() && !route; ++it) {
        const Route::Data& r = **it;
        if (r.method != record.method) continue;
        if (r.pattern) {
          std::vector<std::string> captures;
          if (globMatch(r.path, record.path, &captures)) {
            route = *it;
            record.captures = std::move(captures);
          }
        } else if (r.path == record.path) {
          route = *it;
        }
      }
      state->requests.push_back(record);
      state->connections.insert(record.remotePort);
    }
    state->changed.notify_all();

    FakeResponse answer;
    // The gate and handler run without the lock, so they may call back into the fake (requests(),
    // for instance) without deadlocking on the non-recursive mutex.
    std::optional<FakeResponse> gated = gate ? gate(record) : std::nullopt;
    if (gated) {
      answer = std::move(*gated);
    } else if (!route) {
      answer.status = 404;
      answer.body = dumpJson(envelope(nullptr, "no route", false));
    } else {
      std::function<FakeResponse(const FakeRequest&)> handler;
      FakeResponse base;
      {
        // Handler and response are re-read under the lock because a test may change the route
        // between matching and answering.
        std::lock_guard lock(state->mu);
        handler = route->handler;
        base = route->response;
      }
      if (handler) {
        // The route's delay is added to the handler's (route 100 ms plus handler 50 ms waits 150
        // ms), and the route's headers go before the handler's.
        answer = handler(record);
        answer.delay += base.delay;
        answer.headers.insert(answer.headers.begin(), base.headers.begin(), base.headers.end());
      } else {
        answer = std::move(base);
      }
    }

    if (answer.delay.count() > 0) {
      std::unique_lock lock(state->mu);
      // The predicate makes notifications for new requests keep waiting; only the destructor's
      // stopping flag ends the wait early.
      state->changed.wait_for(lock, answer.delay, [state] { return state->stopping; });
    }
    if (answer.drop) {
      // Only this request's connection is cut, found by the client's port; returning without
      // content sends no response bytes.
      shutdownConnections(state->port, req.remote_port);
      return;
    }
    res.status = answer.status;
    for (const auto& [name, value] : answer.headers) res.set_header(name, value);
    res.set_content(answer.body, answer.contentType);
  };
  // The ".*" pattern hands every path to serve, which does its own routing.
  s.server.Get(".*", serve);
  s.server.Post(".*", serve);
  s.server.Put(".*", serve);
  s.server.Patch(".*", serve);
  s.server.Delete(".*", serve);
  s.server.Options(".*", serve);

  s.port = s.server.bind_to_any_port("127.0.0.1");
  // On failure no thread is started, so the destructor's join is skipped.
  if (s.port <= 0) {
    ADD_FAILURE() << "fake back office: cannot bind a loopback port";
    return;
  }
  s.server.widenBacklog();
  s.thread = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
  // stop() is ignored by a server that has not begun accepting yet, so the destructor could hang.
  for (int i = 0; i < 10'000 && !s.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!s.server.is_running()) ADD_FAILURE() << "fake back office: the server did not start";
}

FakeBackOffice::~FakeBackOffice() {
  {
    std::lock_guard lock(state_->mu);
    // Order matters: waking delayed requests first lets their threads finish, stop() ends the
    // accept loop, cutting every connection ends keep-alive waits, and only then can the join
    // return promptly.
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  // The server's threads wait on idle kept-alive connections until the keep-alive time-out, and
  // joining waits for them; a client that outlives the fake (a process-wide pool) would make every
  // test wait that long.
  shutdownConnections(state_->port, 0);
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeBackOffice::baseUrl() const { return "http://127.0.0.1:" + std::to_string(state_->port); }
int FakeBackOffice::port() const { return state_->port; }

// The new route goes last, so it beats earlier routes with the same key; shadowed ones stay in the
// list until clearRoutes. Status 200 comes from FakeResponse's default.
FakeBackOffice::Route FakeBackOffice::on(std::string method, std::string path) {
  auto data = std::make_shared<Route::Data>();
  data->method = std::move(method);
  data->path = std::move(path);
  data->response.body = "{}";
  {
    std::lock_guard lock(state_->mu);
    state_->routes.push_back(data);
  }
  return Route(state_, data);
}

FakeBackOffice::Route FakeBackOffice::onPattern(std::string method, std::string pattern) {
  auto data = std::make_shared<Route::Data>();
  data->method = std::move(method);
  data->path = std::move(pattern);
  data->pattern = true;
  data->response.body = "{}";
  {
    std::lock_guard lock(state_->mu);
    state_->routes.push_back(data);
  }
  return Route(state_, data);
}

FakeBackOffice::Route FakeBackOffice::onEnvelope(std::string method, std::string path, const Json& data,
                                                 int status) {
  Route route = on(std::move(method), std::move(path));
  route.replyEnvelope(data, status);
  return route;
}

void FakeBackOffice::setGate(std::function<std::optional<FakeResponse>(const FakeRequest&)> gate) {
  std::lock_guard lock(state_->mu);
  // serve copies the gate per request, so a request already running keeps the previous one.
  state_->gate = std::move(gate);
}

void FakeBackOffice::clearRoutes() {
  std::lock_guard lock(state_->mu);
  // Existing Route handles still hold their Data, but changes through them no longer affect
  // routing.
  state_->routes.clear();
}

std::vector<FakeRequest> FakeBackOffice::requests() const {
  std::lock_guard lock(state_->mu);
  // A copy, so a test can read it while serving continues.
  return state_->requests;
}

// Compares the exact raw path; wildcard patterns are not applied here.
std::vector<FakeRequest> FakeBackOffice::requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(state_->mu);
  std::vector<FakeRequest> out;
  for (const auto& r : state_->requests)
    if (r.method == method && r.path == path) out.push_back(r);
  return out;
}

size_t FakeBackOffice::requestCount() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

bool FakeBackOffice::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The predicate is checked first, so enough requests already recorded return true at once.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= n; });
}

void FakeBackOffice::clearRequests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
  // Connections are forgotten too; an open kept-alive connection is counted again on its next
  // request.
  state_->connections.clear();
}

size_t FakeBackOffice::connectionCount() const {
  std::lock_guard lock(state_->mu);
  return state_->connections.size();
}

// Route setters take the fake's lock: server threads read routes while a test changes them.

FakeBackOffice::Route& FakeBackOffice::Route::reply(int status, std::string body) {
  // Clearing drop and the handler lets a later reply override an earlier drop() or handle();
  // delay, headers and content type are kept.
  std::lock_guard lock(state_->mu);
  data_->response.status = status;
  data_->response.body = std::move(body);
  data_->response.drop = false;
  data_->handler = nullptr;
  return *this;
}

FakeBackOffice::Route& FakeBackOffice::Route::replyJson(int status, const Json& body) {
  return reply(status, dumpJson(body));
}

FakeBackOffice::Route& FakeBackOffice::Route::replyEnvelope(const Json& data, int status) {
  return reply(status, dumpJson(envelope(data)));
}

FakeBackOffice::Route& FakeBackOffice::Route::fail(int status, std::string_view message) {
  return reply(status, dumpJson(envelope(nullptr, message, false)));
}

FakeBackOffice::Route& FakeBackOffice::Route::contentType(std::string type) {
  std::lock_guard lock(state_->mu);
  data_->response.contentType = std::move(type);
  return *this;
}

FakeBackOffice::Route& FakeBackOffice::Route::header(std::string name, std::string value) {
  std::lock_guard lock(state_->mu);
  // Appends, so repeated calls accumulate headers rather than replace them.
  data_->response.headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

FakeBackOffice::Route& FakeBackOffice::Route::delay(std::chrono::milliseconds d) {
  std::lock_guard lock(state_->mu);
  data_->response.delay = d;
  return *this;
}

FakeBackOffice::Route& FakeBackOffice::Route::drop() {
  std::lock_guard lock(state_->mu);
  // Clearing the handler lets drop() take over from handle(); any delay still runs before the
  // connection is cut.
  data_->response.drop = true;
  data_->handler = nullptr;
  return *this;
}

FakeBackOffice::Route& FakeBackOffice::Route::handle(std::function<FakeResponse(const FakeRequest&)> fn) {
  std::lock_guard lock(state_->mu);
  // The fixed status and body are kept but ignored while a handler is set.
  data_->handler = std::move(fn);
  data_->response.drop = false;
  return *this;
}

}  // namespace ledgerfoil::testing
