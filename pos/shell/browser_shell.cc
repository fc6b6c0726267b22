#include "pos/shell/browser_shell.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
constexpr std::string_view kFilesPath = "/api/files";
constexpr std::string_view kBadKey = "this window's key is missing or not valid";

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
  std::set<std::string> files;        // names in the files folder this window may download
  std::optional<std::string> upload;  // the file its next open dialog answers with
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

// A name that stays inside the files folder and is safe in a header: no folder part, no "..", no
// control characters or quotes.
bool plainFileName(std::string_view name) {
  if (name.empty() || name == "." || name.find("..") != std::string_view::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || c == '"' || u < 0x20 || u == 0x7f;
  });
}

std::string urlPathSegment(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::optional<uint64_t> contentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return UINT64_MAX;
  return n;
}

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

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
    if (!options.filesFolder.empty()) {
      filesFolder = options.filesFolder.lexically_normal();
      if (!filesFolder.has_filename()) filesFolder = filesFolder.parent_path();
    }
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
    if (!window) return setError(res, 401, kBadKey);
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
    if (!window) return setError(res, 401, kBadKey);
    Json body;
    {
      std::lock_guard lock(mu);
      auto it = windows.find(*window);
      if (it == windows.end()) return setError(res, 401, kBadKey);
      body = Json{{"window", *window}, {"name", it->second.name}, {"title", it->second.title}};
    }
    setJson(res, 200, body);
  }

  void handleEvents(const httplib::Request& req, httplib::Response& res) {
    const std::optional<WindowId> window = authenticate(req, true);
    if (!window) return setError(res, 401, kBadKey);
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(mu);
      auto it = windows.find(*window);
      if (it == windows.end()) return setError(res, 401, kBadKey);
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

  // The files folder, made owner-only the first time it is needed (its files are the tills' data).
  Result<std::filesystem::path> readyFilesFolder() {
    std::lock_guard lock(folderMu);
    if (filesFolder.empty()) return Error("this till has no folder for files; start it with --files");
    if (folderReady) return filesFolder;
    const std::string shown = filesFolder.string();
    std::error_code ec;
    if (filesFolder.has_parent_path()) std::filesystem::create_directories(filesFolder.parent_path(), ec);
    if (ec) return Error(fmt::format("create the files folder {}: {}", shown, ec.message()));
    if (::mkdir(filesFolder.c_str(), 0700) != 0 && errno != EEXIST)
      return Error(fmt::format("create the files folder {}: {}", shown, errnoText(errno)));
    struct stat st {};
    if (::stat(filesFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Error(fmt::format("the files folder {} is not a folder", shown));
    folderReady = true;
    return filesFolder;
  }

  // GET /api/files/<name>: a file the shell named for this window, as a download.
  void handleDownload(const httplib::Request& req, httplib::Response& res) {
    const std::optional<WindowId> window = authenticate(req, false);
    if (!window) return setError(res, 401, kBadKey);
    const std::string name = req.matches[1];
    if (!plainFileName(name)) return setError(res, 400, "this is not the name of a file the till made");
    {
      std::lock_guard lock(mu);
      auto it = windows.find(*window);
      if (it == windows.end()) return setError(res, 401, kBadKey);
      if (!it->second.files.contains(name)) return setError(res, 404, "this till window has no file of that name");
    }
    const std::filesystem::path path = filesFolder / name;
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0 && errno == ENOENT) return setError(res, 404, "this file has not been saved yet");
    if (raw < 0) return setError(res, 500, fmt::format("read {}: {}", name, errnoText(errno)));
    auto fd = std::shared_ptr<int>(new int(raw), [](int* p) {
      ::close(*p);
      delete p;
    });
    struct stat st {};
    if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode))
      return setError(res, 500, fmt::format("read {}: not a regular file", name));
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", fmt::format("attachment; filename=\"{}\"", name));
    res.set_content_provider(
        static_cast<size_t>(st.st_size), "application/octet-stream",
        [fd](size_t offset, size_t length, httplib::DataSink& sink) {
          char buf[64 * 1024];
          const ssize_t n = ::pread(*fd, buf, std::min(length, sizeof buf), static_cast<off_t>(offset));
          if (n <= 0) return false;  // the file shrank or failed: the short answer tells the page
          return sink.write(buf, static_cast<size_t>(n));
        },
        [](bool) {});
  }

  // POST /api/files: the body becomes a new file of the window's, which its next open dialog answers
  // with. The body is streamed to disk, never held whole.
  void handleUpload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
    // Whatever is refused before the body is read leaves the body unread, so the connection ends.
    auto refuse = [&res](int status, std::string_view message) {
      res.set_header("Connection", "close");
      setError(res, status, message);
    };
    const std::optional<WindowId> window = authenticate(req, false);
    if (!window) return refuse(401, kBadKey);
    const std::string tooLarge =
        fmt::format("this file is larger than {} bytes, which no sync file is", kMaxUploadBytes);
    const std::optional<uint64_t> declared = contentLength(req);
    if (declared && *declared > kMaxUploadBytes) return refuse(413, tooLarge);
    auto folder = readyFilesFolder();
    if (!folder.ok()) return refuse(500, folder.error().message());

    const std::string name = fmt::format("upload-{}.lfsync", randomUrlSafeBase64(12));
    const std::filesystem::path path = *folder / name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return refuse(500, fmt::format("store the uploaded file: {}", errnoText(errno)));
    uint64_t received = 0;
    bool over = false;
    int writeError = 0;
    const bool complete = read([&](const char* data, size_t n) {
      received += n;
      if (received > kMaxUploadBytes) {
        over = true;
        return false;
      }
      while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
          writeError = errno;
          return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
      }
      return true;
    });
    if (::close(fd) != 0 && writeError == 0 && complete) writeError = errno;
    bool stored = complete && !over && writeError == 0;
    if (stored) {
      std::lock_guard lock(mu);
      auto it = windows.find(*window);
      if (it != windows.end()) {
        it->second.files.insert(name);
        it->second.upload = name;
      } else {
        stored = false;  // the window closed meanwhile: nobody can open the file
      }
    }
    if (stored) return setJson(res, 200, Json{{"name", name}});
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (over) return refuse(413, tooLarge);
    if (writeError != 0) return refuse(500, fmt::format("store the uploaded file: {}", errnoText(writeError)));
    if (!complete) return refuse(400, "the upload ended before the whole file arrived");
    refuse(401, kBadKey);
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

  std::filesystem::path filesFolder;  // normalised options.filesFolder; read-only after construction
  std::mutex folderMu;
  bool folderReady = false;  // guarded by folderMu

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
  // Uploads may be this large; every other request keeps to kMaxBodyBytes (checked before routing).
  s.set_payload_max_length(kMaxUploadBytes);
  s.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                         {"Referrer-Policy", "no-referrer"},
                         {"X-Frame-Options", "DENY"}});
  // A page on another name that resolves to 127.0.0.1 (DNS rebinding) must not reach the till.
  s.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response& res) {
    if (!m.hostAllowed(req)) {
      setError(res, 421, "this address is not served here");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The server's own limit is the uploads' one, and calls read their body before their key is
    // checked: so other bodies must declare a size within theirs.
    if (req.path != kFilesPath) {
      const std::optional<uint64_t> length = contentLength(req);
      if (req.has_header("Transfer-Encoding")) {
        res.set_header("Connection", "close");
        setError(res, 411, "send this request with a Content-Length");
        return httplib::Server::HandlerResponse::Handled;
      }
      if (length && *length > kMaxBodyBytes) {
        res.set_header("Connection", "close");
        setError(res, 413, "this request is too large");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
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
  s.Post(std::string(kFilesPath),
         [&m](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
           m.handleUpload(req, res, read);
         });
  // Any text after the prefix, so that a bad name is refused here rather than looked up as a page.
  s.Get(std::string(kFilesPath) + "/(.+)",
        [&m](const httplib::Request& req, httplib::Response& res) { m.handleDownload(req, res); });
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

Result<std::optional<std::string>> BrowserShell::saveFileDialog(WindowId id, const SaveDialogOptions& options) {
  Impl& m = *impl_;
  const std::string& name = options.suggestedName;
  if (!plainFileName(name)) return Error(fmt::format("\"{}\" cannot be saved as a file name in the browser", name));
  auto folder = m.readyFilesFolder();
  if (!folder.ok()) return folder.error();
  {
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return Error("this till window is closed", ErrorKind::kClosed);
    it->second.files.insert(name);
  }
  emit(id, kFileDownloadEvent, Json{{"name", name}, {"url", fmt::format("{}/{}", kFilesPath, urlPathSegment(name))}});
  return std::optional<std::string>((*folder / name).string());
}

Result<std::optional<std::string>> BrowserShell::openFileDialog(WindowId id, const OpenDialogOptions&) {
  Impl& m = *impl_;
  std::optional<std::string> name;
  {
    std::lock_guard lock(m.mu);
    auto it = m.windows.find(id);
    if (it == m.windows.end()) return Error("this till window is closed", ErrorKind::kClosed);
    name = std::exchange(it->second.upload, std::nullopt);
  }
  if (!name) return std::optional<std::string>();
  return std::optional<std::string>((m.filesFolder / *name).string());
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
