// The back-office client: one per till. JSON over HTTPS to one base URL, with the till's
// identification headers, the session's bearer token (or, without one, the till's request
// signature), the organisation/workspace scope, the response envelope unwrapped, and every failure
// turned into an `APIError` whose message the cashier may read as it is. Every request also tells
// the reachability observer whether the back office answered, and a rejected token is confirmed
// before the session-expired callback runs.
//
// Request URLs are the base URL followed directly by the path (the path carries its own query;
// build it with pathSegment/query). Nothing is retried here.
//
// Thread safety: every member may be called from any number of threads at once. One lock guards
// the token, scope, callbacks, till credential and cached challenge; it is never held across
// network I/O, and callbacks run on the requesting thread after it has been released (so the
// session-expired callback may run on several threads when several requests fail together).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "pos/gateway/http.h"

namespace ledgerfoil::gateway {

inline constexpr std::string_view kUnreachableMessage =
    "Unable to reach the server. Check the connection and try again.";
inline constexpr std::string_view kServerErrorMessage = "Something went wrong on the server. Please try again.";
inline constexpr std::string_view kNoWorkspaceMessage = "no workspace selected";
inline constexpr std::string_view kSessionEndedMessage = "gateway: session is no longer valid";
inline constexpr std::string_view kPlatform = "windows/amd64";
inline constexpr std::string_view kChallengePath = "/commerce-service/commerce/pos/tills/challenge";

// The back office's answer as an error: the HTTP status (0 when no response arrived) and the
// cashier's sentence, which is also the carrying Error's message.
class APIError : public ErrorPayload {
 public:
  APIError(int status, std::string message) : status_(status), message_(std::move(message)) {}
  int status() const { return status_; }
  const std::string& message() const { return message_; }
  bool unreachable() const { return status_ == 0; }

 private:
  int status_;
  std::string message_;
};

// An Error carrying APIError{status, message}. Kind: kUnreachable for status 0, kNotFound for 404,
// kConflict for 409, kOther otherwise.
Error apiError(int status, std::string message);
Error unreachableError();
// True when `e` (or what it wraps) is the status-0 APIError with kUnreachableMessage.
bool isUnreachable(const Error& e);
// The APIError's status somewhere in `e`'s chain, or nullopt.
std::optional<int> apiStatus(const Error& e);

// The back-office base URL: TOLVEN_API_BASE_URL when set and not empty, else the build setting.
std::string configuredBaseUrl();
// The build setting alone.
std::string defaultBaseUrl();

// One argument escaped as a URL path segment (everything but unreserved characters is %XX).
std::string pathSegment(std::string_view text);
// "name=value&..." form-encoded (space as '+'), names in byte order (stable for equal names);
// empty pairs list gives empty text. Callers add the "?".
std::string query(std::vector<std::pair<std::string, std::string>> params);

// The signed target of a path (query included): the text after the first "/commerce/pos", or the
// whole path when it does not occur.
std::string_view signedTarget(std::string_view path);
// The till request message: five fields, each a big-endian u32 length and its bytes: the label
// "tolven-till-request-v1", the method, the signed target, the challenge, SHA-256(body).
std::string tillRequestMessage(std::string_view method, std::string_view target, std::string_view challenge,
                               std::string_view body);
// Lower-case hex SHA-256 of the token; empty for an empty token.
std::string tokenFingerprint(std::string_view token);

// The till's own credential for requests made without a session token. `sign` gets the till
// request message and answers the base64 Ed25519 signature; its error fails the request unsent.
struct TillCredential {
  std::string fingerprint;
  std::function<Result<std::string>(std::string_view message)> sign;
};

struct Scope {
  std::string entity;   // organisation id
  std::string project;  // workspace id
};

// A request body: bytes and their content type.
struct Body {
  std::string bytes;
  std::string contentType = "application/json";
  static Body json(const Json& value);  // never fails: invalid UTF-8 becomes U+FFFD
  static Body raw(std::string bytes, std::string contentType);
};

struct Response {
  int status = 0;
  std::string body;
};

// The response envelope; `data` keeps the payload's bytes as received (absent: empty RawJson).
struct Envelope {
  RawJson data;
  std::string message;
  bool status = false;
  std::string errorCode;
  std::string lastId;  // empty when null or absent
};

struct List {
  std::vector<Json> items;
  std::string lastId;
};

struct ClientOptions {
  std::string baseUrl;  // empty: configuredBaseUrl()
  std::chrono::milliseconds timeout{15000};
  std::string appVersion;  // empty: the build's version text
  Clock* clock = nullptr;  // reads "now" for challenge expiry; null: systemClock()
};

class Client {
 public:
  // A base URL that is neither https nor http to a loopback host is refused here with one log
  // line; every request then fails as unreachable (a bearer token never crosses a network in clear).
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  bool baseUrlAllowed() const { return baseUrlAllowed_; }

  void setToken(std::string token);
  // Clears the token and the scope.
  void clearToken();
  void setScope(std::string entity, std::string project);
  Scope scope() const;
  // tokenFingerprint(the token held now).
  std::string tokenFingerprint() const;

  // Called (outside the lock) when a 401 turned out to mean the session has ended.
  void onUnauthorized(std::function<void()> callback);
  // Called (outside the lock) after every request through send(): false when no response arrived
  // or the status is 502 or above.
  void onReachability(std::function<void(bool reachable)> callback);

  // Installs (or with nullopt removes) the till credential and forgets any cached challenge.
  void setTill(std::optional<TillCredential> credential);
  // No session token and a till credential: requests are signed by the till.
  bool tillSigned() const;

  // Payload helpers: the envelope's `data` (null when absent), or the error decodeEnvelope gives.
  Result<Json> get(std::string_view path, const HttpHeaders& extra = {}, std::stop_token stop = {});
  Result<Json> post(std::string_view path, const Json& body, std::stop_token stop = {});
  // Scoped to the selected organisation and workspace; "no workspace selected" before sending
  // when either is empty.
  Result<Json> scoped(std::string_view method, std::string_view path, std::optional<Json> body = std::nullopt,
                      std::stop_token stop = {});
  // As scoped(), with the given scope instead of the selected one.
  Result<Json> scopedIn(const Scope& scope, std::string_view method, std::string_view path,
                        std::optional<Json> body = std::nullopt, std::stop_token stop = {});
  // Scoped GET of a list: `data` must be a JSON array (null counts as empty).
  Result<List> scopedList(std::string_view path, std::stop_token stop = {});
  // Scoped request answering the whole envelope once it counts as success.
  Result<Envelope> scopedEnvelope(std::string_view method, std::string_view path,
                                  std::optional<Json> body = std::nullopt, std::stop_token stop = {});

  // The scope headers for the selected scope, or "no workspace selected".
  Result<HttpHeaders> scopeHeaders() const;

  // Authenticates (token or till signature), adds the fixed headers and `extra`, sends, reports
  // reachability and applies the 401 rules. Answers the status and body of any response; errors:
  // the unreachable APIError, kSessionEndedMessage, the signer's or the challenge's error.
  Result<Response> send(std::string_view method, std::string_view path, const std::optional<Body>& body,
                        const HttpHeaders& extra, std::stop_token stop = {});

  // Unwraps a response: the envelope when the status is 2xx and the envelope's status is true;
  // else the APIError (the back office's message for non-5xx, kServerErrorMessage for 5xx and for
  // anything that is not an envelope).
  static Result<Envelope> decodeEnvelope(std::string_view path, int status, std::string_view body);
  // decodeEnvelope's data as JSON.
  static Result<Json> decode(std::string_view path, int status, std::string_view body);
  // For payload decoders: logs why `path`'s answer could not be read (never its text) and answers
  // the APIError with `status` and kServerErrorMessage.
  static Error decodeFailure(std::string_view path, int status, const Error& why);

 private:
  struct Challenge {
    std::string text;
    TimePoint expiresAt;
  };

  Result<HttpHeaders> tillSignature(std::string_view method, std::string_view path, const std::optional<Body>& body,
                                    const HttpHeaders& extra, const TillCredential& credential,
                                    std::stop_token stop);
  bool sessionEnded(std::string_view path, const std::string& token, std::stop_token stop);
  Result<Json> scopedWith(const Scope& scope, std::string_view method, std::string_view path,
                          const std::optional<Json>& body, std::stop_token stop);
  HttpHeaders appHeaders() const;
  void reportReachability(bool reachable);

  const std::string baseUrl_;
  const bool baseUrlAllowed_;
  const std::chrono::milliseconds timeout_;
  const std::string appVersion_;
  Clock& clock_;
  HttpTransport transport_;

  mutable std::shared_mutex mu_;
  std::string token_;                                   // guarded by mu_
  Scope scope_;                                         // guarded by mu_
  std::function<void()> onUnauthorized_;                // guarded by mu_
  std::function<void(bool)> onReachability_;            // guarded by mu_
  std::optional<TillCredential> till_;                  // guarded by mu_
  std::optional<Challenge> challenge_;                  // guarded by mu_
};

}  // namespace ledgerfoil::gateway
