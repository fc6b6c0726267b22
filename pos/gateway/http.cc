/*
 * Runs HTTP and HTTPS exchanges on libcurl behind a URL gate: parseUrl splits a URL with curl's
 * own parser, and allowed accepts https, or plain http only to a loopback host, and refuses any
 * URL that carries credentials. HttpTransport::perform checks that gate, takes a pooled slot from
 * Impl, builds the request on the slot's easy handle and drives it through the slot's multi handle
 * until it finishes, fails or is stopped. The two callbacks reach the per-exchange Exchange
 * through curl's user pointers. A slot goes back to the pool afterwards unless the exchange was
 * cancelled, so its connections can be reused.
 */
#include "pos/gateway/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>


namespace ledgerfoil::gateway {
namespace {

// Runs curl_global_init only once per process, whichever thread arrives first; parseUrl and Impl's
// constructor both call this before touching curl.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;
  bool hasCredentials = false;
};

// Returns nullopt when curl rejects the text or reports no scheme or an empty host. Scheme and
// host come back lower-cased, so later comparisons are exact string matches.
std::optional<ParsedUrl> parseUrl(std::string_view url) {
  globalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  ParsedUrl out;
  auto part = [&](CURLUPart which, std::string* into) {
    char* v = nullptr;
    if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || v == nullptr) return false;
    *into = v;
    curl_free(v);
    return true;
  };
  if (!part(CURLUPART_SCHEME, &out.scheme) || !part(CURLUPART_HOST, &out.host) || out.host.empty())
    return std::nullopt;
  out.scheme = lower(out.scheme);
  out.host = lower(out.host);
  std::string ignored;
  // Credentials count when either a user or a password part is present; the password is only asked
  // for when there is no user.
  out.hasCredentials = part(CURLUPART_USER, &ignored) || part(CURLUPART_PASSWORD, &ignored);
  return out;
}

// Takes the host by value so that a trailing dot can be trimmed: "localhost." matches like
// "localhost".
bool loopbackHost(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost") return true;
  // The IPv6 loopback is matched in the bracketed form in which it appears in a URL's host part;
  // other spellings of ::1 do not match.
  if (host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

bool allowed(const std::optional<ParsedUrl>& url) {
  if (!url || url->hasCredentials) return false;
  if (url->scheme == "https") return true;
  return url->scheme == "http" && loopbackHost(url->host);
}

// The pieces of one exchange that curl's callbacks reach through their user pointer.
struct Exchange {
  std::string body;
  size_t maxBody = 0;
  bool truncated = false;
  std::stop_token stop;
};

// Keeps body.size() at or below maxBody, so room never underflows. With maxBody 10, 8 bytes held
// and a 5-byte chunk, 2 bytes are appended, truncated is set and 0 is returned.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  size_t room = x->maxBody - x->body.size();
  if (n > room) {
    x->body.append(data, room);
    x->truncated = true;
    return 0;  // makes curl stop with CURLE_WRITE_ERROR
  }
  x->body.append(data, n);
  return n;
}

// A nonzero return makes curl end the transfer with CURLE_ABORTED_BY_CALLBACK, which perform
// treats as a cancellation.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

struct CurlListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Header names are compared without regard to case, so "content-type" counts as Content-Type.
bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return lower(h.first) == lower(name); });
}

}  // namespace

bool isAllowedUrl(std::string_view url) { return allowed(parseUrl(url)); }

bool isLoopbackUrl(std::string_view url) {
  auto parsed = parseUrl(url);
  return parsed && loopbackHost(parsed->host);
}

// Each slot is one easy handle in its own multi handle. The multi handle owns the slot's
// connection cache, so a slot taken again finds its kept-alive connection; curl's own connection
// sharing across threads is not safe, hence one cache per slot rather than one shared cache.
// The multi handle also lets a stop request wake the waiting thread at once.
struct HttpTransport::Impl {
  // The easy handle is cleaned up before the multi handle it is used with.
  struct Slot {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    ~Slot() {
      if (easy) curl_easy_cleanup(easy);
      if (multi) curl_multi_cleanup(multi);
    }
  };

  // Slots given back beyond this count are destroyed along with their connections.
  static constexpr size_t kMaxIdleSlots = 16;

  Impl() {
    globalInit();
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    // The DNS cache and TLS sessions are shared across all slots; connections are not.
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Impl() {
    idle.clear();  // handles go before the share they use
    curl_share_cleanup(share);
  }

  // Indexing by the lock-data kind gives each kind its own mutex; kLocks equals
  // CURL_LOCK_DATA_LAST, so every kind has a slot.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data) % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->locks[static_cast<size_t>(data) % kLocks].unlock();
  }

  // Reuses the most recently returned slot. Otherwise it builds a new slot outside the mutex and
  // returns nullptr if curl cannot make either handle; the partly built slot then frees itself.
  std::unique_ptr<Slot> take() {
    {
      std::lock_guard guard(mu);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    slot->multi = curl_multi_init();
    slot->easy = curl_easy_init();
    if (!slot->multi || !slot->easy) return nullptr;
    return slot;
  }

  void give(std::unique_ptr<Slot> slot) {
    std::lock_guard guard(mu);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
  }

  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share = nullptr;
  std::array<std::mutex, kLocks> locks;
  std::mutex mu;
  std::vector<std::unique_ptr<Slot>> idle;  // guarded by mu; most recently used last
};

HttpTransport::HttpTransport() : impl_(std::make_unique<Impl>()) {}
HttpTransport::~HttpTransport() = default;

Result<HttpResponse> HttpTransport::perform(const HttpRequest& request, std::stop_token stop) const {
  if (stop.stop_requested()) return Error("request cancelled", ErrorKind::kCancelled);
  const auto parsed = parseUrl(request.url);
  if (!allowed(parsed))
    return Error("only https, or plain http to this computer, is allowed", ErrorKind::kUnreachable);
  const bool loopback = loopbackHost(parsed->host);

  auto slot = impl_->take();
  if (!slot) return Error("cannot start an HTTP exchange", ErrorKind::kUnreachable);
  CURL* easy = slot->easy;
  // Clears options left by the slot's previous exchange.
  curl_easy_reset(easy);

  Exchange x;
  x.maxBody = request.maxBody;
  x.stop = stop;
  std::array<char, CURL_ERROR_SIZE> errorText{};

  std::unique_ptr<curl_slist, CurlListFree> headers;
  // curl_slist_append returns the list head. Ownership is handed over by release-then-reset so
  // that the old head is not freed; if the append fails, the list stays as it was.
  auto addHeader = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers)
    addHeader(value.empty() ? name + ";" : name + ": " + value);  // "Name;" sends an empty value
  // curl would otherwise add a form content type to bodies sent without one, and wait for
  // "100 Continue" before large bodies.
  if (!hasHeader(request.headers, "Content-Type")) addHeader("Content-Type:");
  addHeader("Expect:");

  // A timeout of zero or less becomes 1 ms, because 0 would mean no limit to curl.
  const long timeoutMs = static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_SHARE, impl_->share);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Only http and https may be used, even by a URL that got past the gate.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // A proxy from the environment must not carry plain-HTTP traffic meant for this computer.
  if (loopback) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps curl from using signals for timeouts, as needed when many threads run exchanges.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &x);
  // Progress reporting must be on, or onProgress is never called and a stop only takes effect
  // through the multi wakeup.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &x);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText.data());
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // curl does not copy the body here; request.body stays alive because perform blocks until the
    // exchange ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    // Any other method, such as PUT, is sent with the body under its own name.
    if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const auto start = std::chrono::steady_clock::now();
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  curl_multi_add_handle(slot->multi, easy);
  {
    // Wakes the poll below at once; the loop then sees the stop and abandons the exchange.
    std::stop_callback wake(stop, [multi = slot->multi] { curl_multi_wakeup(multi); });
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(slot->multi, &running);
      // A multi-level failure leaves no transfer result, so it is reported as a receive error;
      // status then usually stays 0 and the call returns kUnreachable.
      if (mc != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      bool done = false;
      // Drains every queued message so that the DONE result is not missed.
      while (CURLMsg* msg = curl_multi_info_read(slot->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) {
          code = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      // Waits for socket activity, a wakeup from the stop callback, or at most 1000 ms before the
      // loop runs again.
      if (curl_multi_poll(slot->multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        code = CURLE_RECV_ERROR;
        break;
      }
    }
  }
  // Must happen before the easy handle is inspected further or returned to the pool.
  curl_multi_remove_handle(slot->multi, easy);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

  long status = 0;
  // Stays 0 when no status line arrived.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  // errorText lives on this stack frame while the handle lives on in the pool, so curl must not
  // keep pointing at it.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  std::string detail = errorText[0] != '\0' ? std::string(errorText.data()) : std::string(curl_easy_strerror(code));
  if (cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
    // An abandoned exchange leaves its connection in an unknown state: start this slot afresh.
    slot.reset();
    return Error("request cancelled", ErrorKind::kCancelled);
  }
  // Timeouts and other failures still return the slot; only a cancelled exchange discards it.
  impl_->give(std::move(slot));

  if (status <= 0) return Error(detail, ErrorKind::kUnreachable);
  HttpResponse response;
  response.status = static_cast<int>(status);
  response.body = std::move(x.body);
  response.truncated = x.truncated;
  response.elapsed = elapsed;
  // Truncation itself ends the transfer with a write error, so that error is not reported as a
  // body failure.
  if (code != CURLE_OK && !x.truncated) response.bodyError = detail;
  return response;
}

Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout, std::stop_token stop,
                             size_t maxBody) {
  // Lives for the whole process: probes keep reusing its connections.
  static HttpTransport* transport = new HttpTransport();
  // The request keeps the default method, GET, and has no headers or body.
  HttpRequest request;
  request.url = url;
  request.timeout = timeout;
  request.maxBody = maxBody;
  return transport->perform(request, std::move(stop));
}

}  // namespace ledgerfoil::gateway
