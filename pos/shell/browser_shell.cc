#include "pos/shell/browser_shell.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/random.h"
#include "pos/shell/termination_signals.h"

namespace ledgerfoil::shell {
namespace {

constexpr size_t kSecretBytes = 32;
// Threads never given to event streams, so calls and page loads always find one.
constexpr int kThreadsKeptForCalls = 8;
// A stream this far behind belongs to a page that stopped reading; it is cut, and the page's
// EventSource reconnects and re-reads what it shows.
constexpr size_t kMaxPendingEvents = 256;
// Comment lines on an idle stream: the only way to notice that its page has gone away.
constexpr auto kHeartbeat = std::chrono::seconds(15);
// Idle keep-alive connections hold a server thread and delay stop() by up to this long.
constexpr time_t kKeepAliveSeconds = 1;
constexpr size_t kMaxBodyBytes = 8 * 1024 * 1024;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kPageSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

struct Subscriber {
  std::deque<std::string> pending;  // SSE frames; guarded by Impl::mu
  bool ended = false;               // guarded by Impl::mu
};

struct Window {
  std::string name;
  std::string title;
  std::string secret;
  std::vector<std::function<void()>> closing;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
};

std::string tillIdOf(std::string_view windowName) {
  constexpr std::string_view kPrefix = "till-";
  if (windowName.starts_with(kPrefix)) windowName.remove_prefix(kPrefix.size());
  return std::string(windowName);
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string sseFrame(std::string_view name, const Json& data) {
  std::string event(name);
  // A line break in the name would end the field and let the rest pose as another field.
  std::replace_if(event.begin(), event.end(), [](char c) { return c == '\n' || c == '\r'; }, '_');
  return fmt::format("event: {}\ndata: {}\n\n", event, dumpJson(data));
}

void setJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(dumpJson(body), std::string(kJsonType));
}

void setError(httplib::Response& res, int status, std::string_view message) {
  setJson(res, status, Json{{"error", message}});
}

// Exposes the listening socket, whose backlog httplib fixes at 5: a page load or a few windows
// connecting at once overflow that, and each dropped connection waits a second to retry.
class Server : public httplib::Server {
 public:
  void widenBacklog() { ::listen(svr_sock_, SOMAXCONN); }
};

void wipe(std::string& secret) {
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace

struct BrowserShell::Impl {
  Impl(std::vector<Asset> assetList, BrowserShellOptions opts) : options(std::move(opts)) {
    for (const Asset& a : assetList) assets.emplace(std::string(a.path), a);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      wakeRead = fds[0];
      wakeWrite = fds[1];
    }
    if (options.serverThreads < kThreadsKeptForCalls + 1) options.serverThreads = kThreadsKeptForCalls + 1;
  }

  ~Impl() {
    for (auto& [id, w] : windows) wipe(w.secret);
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }

  int maxStreams() const { return options.serverThreads - kThreadsKeptForCalls; }

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = lower(req.get_header_value("Host"));
    const std::string suffix = fmt::format(":{}", port.load());
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  // The window whose secret the request carries. Secrets are compared in constant time.
  std::optional<WindowId> authenticate(const httplib::Request& req, bool allowQueryToken) {
    std::string token;
    const std::string auth = req.get_header_value("Authorization");
    if (auth.size() > 7 && lower(auth.substr(0, 7)) == "bearer ") {
      token = auth.substr(7);
    } else if (allowQueryToken && req.has_param("token")) {
      token = req.get_param_value("token");
    }
    if (token.empty()) return std::nullopt;
    std::optional<WindowId> found;
    {
      std::lock_guard lock(mu);
      for (const auto& [id, w] : windows) {
        if (w.secret.size() == token.size() && CRYPTO_memcmp(w.secret.data(), token.data(), token.size()) == 0) {
          found = id;
          focused = id;  // the window last heard from stands for the focused one
          break;
        }
      }
    }
    wipe(token);
    return found;
  }

  void handleCall(const httplib::Request& req, httplib::Response& res) {
    const std::optional<WindowId> window = authenticate(req, false);
    if (!window) return setError(res, 401, "this window's key is missing or not valid");
    Result<Json> args = parseJson(req.body);
    if (!args.ok() || !args->is_array()) return setError(res, 400, "the arguments must be a JSON array");
    const std::string operation = req.matches[1];
    Result<Json> result = service->call(bridge::CallContext{window}, operation, *args);
    if (result.ok()) return setJson(res, 200, *result);
    const Error& e = result.error();
    const bool unknown = e.kind() == ErrorKind::kNotFound && e.message().starts_with(bridge::kUnknownOperation);
    setError(res, unknown ? 404 : 400, e.message());
  }

  void handleWindow(const httplib::Request& req, httplib::Response& res) {
    const std::optional<WindowId> window = authenticate(req, false);
    if (!window) return setError(res, 401, "this window's key is missing or not valid");
    Json body;
    {
      std::lock_guard lock(mu);
      auto it = windows.find(*window);
      if (it == windows.end()) return setError(res, 401, "this window's key is missing or not valid");
      body = Json{{"window", *window}, {"name", it->second.name}, {"title", it->second.title}};
    }
    setJson(res, 200, body);
  }

  void handleEvents(const httplib::Request& req, httplib::Response& res) {
    const std::optional<WindowId> window = authenticate(req, true);
    if (!window) return setError(res, 401, "this window's key is missing or not valid");
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu);
      auto it = windows.find(*window);
      if (it == windows.end()) return setError(res, 401, "this window's key is missing or not valid");
      if (stopping) return setError(res, 503, "the till is shutting down");
      if (openStreams >= maxStreams()) return setError(res, 503, "too many event streams are open");
      ++openStreams;
      // The first chunk makes the response start at once, so the page knows it is subscribed.
      sub->pending.push_back(": subscribed\n\n");
      it->second.subscribers.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sub](size_t, httplib::DataSink& sink) {
          std::string chunk;
          bool ended = false;
          {
            std::unique_lock lock(mu);
            eventsCv.wait_for(lock, kHeartbeat, [&] { return !sub->pending.empty() || sub->ended; });
            ended = sub->ended;
            if (ended) {
              sub->pending.clear();
            } else if (sub->pending.empty()) {
              chunk = ": ping\n\n";
            } else {
              for (const std::string& frame : sub->pending) chunk += frame;
              sub->pending.clear();
            }
          }
          if (ended) {
            sink.done();
            return true;
          }
          return sink.write(chunk.data(), chunk.size());
        },
        [this, windowId = *window, sub](bool) {
          std::lock_guard lock(mu);
          --openStreams;
          auto it = windows.find(windowId);
          if (it != windows.end()) std::erase(it->second.subscribers, sub);
        });
  }

  void handleAsset(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    auto it = assets.find(path);
    if (it == assets.end()) return setError(res, 404, "no such page");
    const Asset& a = it->second;
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    if (a.contentType.starts_with("text/html"))
      res.set_header("Content-Security-Policy", std::string(kPageSecurityPolicy));
    res.set_content(a.bytes.data(), a.bytes.size(), std::string(a.contentType));
  }

  // Queues one frame for every stream of the window; caller holds mu. Returns whether a stream
  // fell too far behind and was cut.
  bool queueLocked(Window& w, const std::string& frame) {
    bool cut = false;
    for (auto& sub : w.subscribers) {
      if (sub->ended) continue;
      if (sub->pending.size() >= kMaxPendingEvents) {
        sub->ended = true;
        cut = true;
        continue;
      }
      sub->pending.push_back(frame);
    }
    return cut;
  }

  void wake() {
    if (wakeWrite < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite, &byte, 1);
  }

  void drainWake() {
    char buf[64];
    while (::read(wakeRead, buf, sizeof buf) > 0) {
    }
  }

  BrowserShellOptions options;
  std::unordered_map<std::string, Asset> assets;  // by path; read-only after construction

  Server server;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  bridge::Service* service = nullptr;  // set before the listener starts
  std::atomic<int> port{0};
  int wakeRead = -1;
  int wakeWrite = -1;

  std::mutex announceMu;  // one announced line at a time

  std::mutex mu;
  std::condition_variable eventsCv;  // on mu: a stream's pending frames or `ended` changed
  std::map<WindowId, Window> windows;  // guarded by mu; open windows only
  WindowId nextId = 1;                 // guarded by mu
  std::optional<WindowId> focused;     // guarded by mu
  int openStreams = 0;                 // guarded by mu
  bool serving = false;                // guarded by mu
  bool stopping = false;               // guarded by mu
  bool quitRequested = false;          // guarded by mu
  Menu menu;                           // guarded by mu
};

BrowserShell::BrowserShell(std::vector<Asset> assets, BrowserShellOptions options)
    : impl_(std::make_unique<Impl>(std::move(assets), std::move(options))) {}

BrowserShell::~BrowserShell() { stop(); }

Status BrowserShell::start(bridge::Service& service) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (m.serving || m.stopping) return Error("the browser shell was already started");
    if (m.wakeRead < 0) return Error("serve on 127.0.0.1: could not make a wake-up pipe");
    m.service = &service;
  }

  Server& s = m.server;
  const int threads = m.options.serverThreads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_keep_alive_timeout(kKeepAliveSeconds);
  // Answers and event chunks are small: without this, Nagle and delayed ACKs add ~40 ms to a call.
  s.set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, which lets a second till process share the port and take
  // half of this one's requests. SO_REUSEADDR alone still allows a quick restart.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         {"X-Frame-Options", "DENY"}});
  // A page on another name that resolves to 127.0.0.1 (DNS rebinding) must not reach the till.
  s.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
    if (m.hostAllowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    setError(res, 421, "this address is not served here");
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logf("shell: request failed: {}", what);
    setError(res, 500, "the till could not answer this request");
  });
  s.Post(R"(/api/call/([^/]+))",
         [&m](const httplib::Request& req, httplib::Response& res) { m.handleCall(req, res); });
  s.Get("/api/window", [&m](const httplib::Request& req, httplib::Response& res) { m.handleWindow(req, res); });
  s.Get("/api/events", [&m](const httplib::Request& req, httplib::Response& res) { m.handleEvents(req, res); });
  s.Get(".*", [&m](const httplib::Request& req, httplib::Response& res) { m.handleAsset(req, res); });

  int bound = m.options.port;
  if (bound == 0) {
    bound = s.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return Error("serve on 127.0.0.1: no free port could be bound");
  } else if (!s.bind_to_port("127.0.0.1", bound)) {
    return Error(fmt::format("serve on 127.0.0.1:{}: the port could not be bound", bound));
  }
  m.port = bound;
  s.widenBacklog();
  m.listener = std::thread([&m] {
    m.server.listen_after_bind();
    m.listenerDone = true;
  });
  // httplib's stop() is a no-op until the accept loop runs, so stop() must not come before it.
  while (!s.is_running() && !m.listenerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(m.mu);
  m.serving = true;
  return okStatus();
}

void BrowserShell::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    if (!m.serving || m.stopping) return;
    m.stopping = true;
    for (auto& [id, w] : m.windows)
      for (auto& sub : w.subscribers) sub->ended = true;
  }
  m.eventsCv.notify_all();
  m.server.stop();
  if (m.listener.joinable()) m.listener.join();
  std::lock_guard lock(m.mu);
  m.serving = false;
}

Status BrowserShell::run(bridge::Service& service) {
  Impl& m = *impl_;
  LF_RETURN_IF_ERROR(start(service));
  std::unique_ptr<TerminationSignals> signals;
  if (m.options.handleSignals) {
    auto installed = TerminationSignals::install();
    if (!installed.ok()) {
      stop();
      return installed.error();
    }
    signals = std::move(installed).value();
  }

  service.startup(*this);

  for (;;) {
    {
      std::lock_guard lock(m.mu);
      if (m.quitRequested) break;
    }
    pollfd fds[2] = {{m.wakeRead, POLLIN, 0}, {signals ? signals->fd() : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      logf("shell: wait for quit: {}", std::strerror(errno));
      break;
    }
    if (fds[0].revents & POLLIN) m.drainWake();
    if (signals && signals->received()) {
      logLine("shell: stop signal received, shutting down");
      break;
    }
  }
  // From here a second Ctrl-C ends the process the ordinary way.
  signals.reset();
  stop();
  return service.shutdown();
}

int BrowserShell::port() const { return impl_->port.load(); }

Result<WindowId> BrowserShell::createWindow(const WindowOptions& options) {
  Impl& m = *impl_;
  std::string line;
  WindowId id = 0;
  {
    std::lock_guard lock(m.mu);
    if (!m.serving || m.stopping) return Error("the browser shell is not serving", ErrorKind::kClosed);
    id = m.nextId++;
    Window& w = m.windows[id];
    w.name = options.name;
    w.title = options.title;
    w.secret = randomUrlSafeBase64(kSecretBytes);
    line = fmt::format("till {}: http://127.0.0.1:{}/?window={}&token={}\n", tillIdOf(options.name), m.port.load(),
                       id, w.secret);
  }
  {
    std::lock_guard lock(m.announceMu);
    std::ostream& out = m.options.announce ? *m.options.announce : std::cout;
    out << line << std::flush;
  }
  wipe(line);
  return id;
}

void BrowserShell::show(WindowId) {}

void BrowserShell::focus(WindowId id) {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  if (m.windows.contains(id)) m.focused = id;
}

void BrowserShell::close(WindowId id) {
  Impl& m = *impl_;
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return;
    callbacks = std::move(it->second.closing);
    for (auto& sub : it->second.subscribers) sub->ended = true;
    wipe(it->second.secret);
    m.windows.erase(it);
    if (m.focused == id) m.focused.reset();
  }
  m.eventsCv.notify_all();
  for (auto& callback : callbacks) callback();
}

void BrowserShell::setTitle(WindowId id, std::string_view title) {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return;
    it->second.title = std::string(title);
  }
  emit(id, "window:title", Json{{"title", title}});
}

void BrowserShell::emit(WindowId id, std::string_view name, const Json& data) {
  Impl& m = *impl_;
  const std::string frame = sseFrame(name, data);
  bool cut = false;
  {
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return;
    cut = m.queueLocked(it->second, frame);
  }
  m.eventsCv.notify_all();
  if (cut) logf("shell: window {} stopped reading its events; its stream was closed", id);
}

void BrowserShell::emitAll(std::string_view name, const Json& data) {
  Impl& m = *impl_;
  const std::string frame = sseFrame(name, data);
  bool cut = false;
  {
    std::lock_guard lock(m.mu);
    for (auto& [id, w] : m.windows) cut = m.queueLocked(w, frame) || cut;
  }
  m.eventsCv.notify_all();
  if (cut) logLine("shell: a window stopped reading its events; its stream was closed");
}

std::optional<WindowId> BrowserShell::focusedWindow() {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  return m.focused;
}

void BrowserShell::errorBox(std::string_view title, std::string_view message) {
  logf("shell: {}: {}", title, message);
  emitAll("app:error", Json{{"title", title}, {"message", message}});
}

Result<std::optional<std::string>> BrowserShell::saveFileDialog(WindowId, const SaveDialogOptions&) {
  return Error("saving files is not available in the browser yet");
}

Result<std::optional<std::string>> BrowserShell::openFileDialog(WindowId, const OpenDialogOptions&) {
  return Error("opening files is not available in the browser yet");
}

void BrowserShell::onWindowClosing(WindowId id, std::function<void()> callback) {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  auto it = m.windows.find(id);
  if (it != m.windows.end()) it->second.closing.push_back(std::move(callback));
}

void BrowserShell::setMenu(Menu menu) {
  Impl& m = *impl_;
  std::lock_guard lock(m.mu);
  m.menu = std::move(menu);
}

void BrowserShell::quit() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.mu);
    m.quitRequested = true;
  }
  m.wake();
}

}  // namespace ledgerfoil::shell
