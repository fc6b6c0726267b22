// Plain HTTP(S) exchanges on libcurl, under the back-office client and the network monitor's probe.
//
// Certificate checks are always on. Plain http:// is accepted only for loopback hosts
// (127.0.0.0/8, ::1, localhost) so that nothing sent to a real network travels in clear text;
// redirects are never followed, and loopback traffic never goes through a proxy. Each exchange
// has one total time limit (connecting, sending, waiting and reading the whole body) and ends at
// once when its stop token is requested.
//
// Thread safety: HttpTransport may be used from any number of threads at once. Each exchange in
// flight has its own curl handle; idle handles are pooled with their kept-alive connections, so
// later exchanges reuse them. DNS answers and TLS sessions are shared. The free functions are safe
// from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ledgerfoil::gateway {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

inline constexpr size_t kDefaultMaxBody = size_t{256} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent as given, in order
  std::string body;     // sent for any method other than GET and HEAD (possibly empty)
  std::chrono::milliseconds timeout{15000};
  size_t maxBody = kDefaultMaxBody;
};

// A response arrived (its status line and headers). The body may still have failed: then
// `bodyError` says why (empty when the whole body was read) and `body` holds what did arrive.
struct HttpResponse {
  int status = 0;
  std::string body;
  // The body reached maxBody: `body` holds its first maxBody bytes and the rest was not read.
  bool truncated = false;
  std::string bodyError;
  std::chrono::milliseconds elapsed{0};  // from the start of the exchange to its end
};

// True for "https://..." and for "http://" to a loopback host; false for anything else (other
// schemes, credentials in the authority, no host).
bool isAllowedUrl(std::string_view url);
// True when the URL's host is 127.0.0.0/8, ::1 or localhost.
bool isLoopbackUrl(std::string_view url);

// One pool of connections. Errors from perform():
//   kUnreachable  no response arrived (refused, name not resolved, TLS failure, time limit, a
//                 connection closed before a status line, or a URL that isAllowedUrl refuses);
//                 the message is curl's description, never a header or credentials.
//   kCancelled    `stop` was requested before the answer was complete.
class HttpTransport {
 public:
  HttpTransport();
  ~HttpTransport();  // no exchange may still be running
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Blocks until the whole answer has arrived, the time limit passes or `stop` is requested.
  Result<HttpResponse> perform(const HttpRequest& request, std::stop_token stop) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A GET on a process-wide transport (connections reused between calls), for probes.
Result<HttpResponse> httpGet(const std::string& url, std::chrono::milliseconds timeout, std::stop_token stop,
                             size_t maxBody = 64 * 1024);

}  // namespace ledgerfoil::gateway
