/*
 * Sends the till's requests to the back office and turns every answer into a payload or an
 * APIError. send() is the single path out. It snapshots the token and till credential under mu_
 * and authenticates with the bearer token or, without one, a till signature over a cached or
 * freshly fetched challenge. It then adds the app and caller headers and hands the request to the
 * transport. The outcome feeds the reachability callback, and a 401 either drops the cached
 * challenge or, after a profile check, fires the session-ended callback; the decode family then
 * unwraps the JSON envelope, and the scoped helpers add the Entity and Project headers first.
 */
#include "pos/gateway/client.h"

#include "base/ascii.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>

#include "base/log.h"
#include "base/time.h"
#include "orm/domain/offline/keys.h"

#ifndef LEDGERFOIL_API_BASE_URL_TEXT
// Reached through configuredBaseUrl() only when neither ClientOptions.baseUrl nor
// TOLVEN_API_BASE_URL gives a value.
#define LEDGERFOIL_API_BASE_URL_TEXT "https://api.tolven.example"
#endif
#ifndef LEDGERFOIL_VERSION_TEXT
// Sent as X-App-Version when ClientOptions.appVersion is empty.
#define LEDGERFOIL_VERSION_TEXT "dev"
#endif

namespace ledgerfoil::gateway {
namespace {

// Only paths starting with this are till-signed; other paths go out with no till headers when no
// token is held.
constexpr std::string_view kSignedPrefix = "/commerce-service/commerce/pos";
// A 401 from any path under this prefix ends the session at once, with no profile check.
constexpr std::string_view kIdentityPrefix = "/identity-service/";
// Probed with the held token after a 401 elsewhere; it lies under kIdentityPrefix, so a 401 from
// it directly also ends the session.
constexpr std::string_view kProfilePath = "/identity-service/profile";
// A cached challenge this close to its expiry is not used: the back office might see it expired.
constexpr auto kChallengeMargin = std::chrono::seconds(30);

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> out{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  return out;
}

// The characters percentEncode leaves as they are: letters, digits and - . _ ~.
bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Queries may carry a customer's phone number or e-mail address: they stay out of the log.
std::string_view withoutQuery(std::string_view path) { return path.substr(0, path.find('?')); }

// Works byte by byte, so UTF-8 text is encoded per byte: "é" (0xC3 0xA9) becomes "%C3%A9". A space
// becomes "+" in queries and "%20" in path segments.
std::string percentEncode(std::string_view text, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ' && spaceAsPlus) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High nibble, then low nibble: '/' (0x2F) gives "%2F".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

// Overwrites the bytes before clearing, so a token does not linger in the buffer the string keeps.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

// Reads one optional text member of the envelope: absent and null are empty.
Status readText(const RawJson& raw, std::string_view key, std::string* into) {
  // Absent members never reach here. A JSON null leaves *into as it was, and any other non-string
  // is an invalid-input error naming the key.
  if (raw.isNull()) return okStatus();
  LF_ASSIGN_OR_RETURN(Json j, raw.toJson());
  if (!j.is_string()) return Error(fmt::format("field \"{}\": expected a string", key), ErrorKind::kInvalidInput);
  *into = j.get<std::string>();
  return okStatus();
}

}  // namespace

// The checks do not overlap, so each status maps to one kind: 409 gives kConflict, 500 gives
// kOther.
Error apiError(int status, std::string message) {
  ErrorKind kind = ErrorKind::kOther;
  if (status == 0) kind = ErrorKind::kUnreachable;
  if (status == 404) kind = ErrorKind::kNotFound;
  if (status == 409) kind = ErrorKind::kConflict;
  // Copied because the original is moved into the payload; the Error's text and the APIError carry
  // the same sentence.
  std::string text = message;
  return Error::withPayload(std::move(text), kind, APIError(status, std::move(message)));
}

Error unreachableError() { return apiError(0, std::string(kUnreachableMessage)); }

bool isUnreachable(const Error& e) {
  const APIError* api = e.find<APIError>();
  // Status 0 alone is not enough: a status-0 APIError with any other sentence is not counted as
  // unreachable.
  return api && api->status() == 0 && api->message() == kUnreachableMessage;
}

std::optional<int> apiStatus(const Error& e) {
  const APIError* api = e.find<APIError>();
  if (!api) return std::nullopt;
  return api->status();
}

std::string defaultBaseUrl() { return LEDGERFOIL_API_BASE_URL_TEXT; }

std::string configuredBaseUrl() {
  const char* env = std::getenv("TOLVEN_API_BASE_URL");
  // An empty variable counts as unset, so TOLVEN_API_BASE_URL= falls back to the build's URL.
  if (env && *env) return env;
  return defaultBaseUrl();
}

std::string pathSegment(std::string_view text) {
  // "." and ".." as they are would be removed by the HTTP layer, addressing another resource.
  if (text == "." || text == "..") return text.size() == 1 ? "%2E" : "%2E%2E";
  return percentEncode(text, false);
}

std::string query(std::vector<std::pair<std::string, std::string>> params) {
  // Sorts by name only, so repeated names keep the caller's order: {("q","a b"),("limit","5")}
  // gives "limit=5&q=a+b".
  std::stable_sort(params.begin(), params.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out.push_back('&');
    out += percentEncode(name, true);
    out.push_back('=');
    out += percentEncode(value, true);
  }
  return out;
}

std::string tokenFingerprint(std::string_view token) {
  if (token.empty()) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // The 32 digest bytes become 64 lower-case hex characters.
  for (unsigned char b : sha256(token)) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

Body Body::json(const Json& value) { return Body{dumpJson(value), "application/json"}; }
Body Body::raw(std::string bytes, std::string contentType) { return Body{std::move(bytes), std::move(contentType)}; }

// baseUrl_ must stay declared before baseUrlAllowed_, because the latter's initialiser reads it.
// clock_ binds to *options.clock, so a caller's clock must outlive the client.
Client::Client(ClientOptions options)
    : baseUrl_(options.baseUrl.empty() ? configuredBaseUrl() : std::move(options.baseUrl)),
      baseUrlAllowed_(isAllowedUrl(baseUrl_)),
      timeout_(options.timeout),
      appVersion_(options.appVersion.empty() ? std::string(LEDGERFOIL_VERSION_TEXT) : std::move(options.appVersion)),
      clock_(options.clock ? *options.clock : systemClock()) {
  // The URL itself stays out of the log: it might carry credentials.
  if (!baseUrlAllowed_)
    logf("gateway: refusing the back-office base URL: only https, or plain http to this computer, may carry the "
         "till's credentials; every request will fail as unreachable");
}

Client::~Client() {
  std::unique_lock lock(mu_);
  wipe(token_);
}

void Client::setToken(std::string token) {
  std::unique_lock lock(mu_);
  // The old token is overwritten before being replaced; requests already in flight keep the copy
  // send() took.
  wipe(token_);
  token_ = std::move(token);
}

void Client::clearToken() {
  std::unique_lock lock(mu_);
  wipe(token_);
  // The scope goes with the token; the till credential and any cached challenge stay.
  scope_ = Scope{};
}

void Client::setScope(std::string entity, std::string project) {
  std::unique_lock lock(mu_);
  scope_ = Scope{std::move(entity), std::move(project)};
}

Scope Client::scope() const {
  std::shared_lock lock(mu_);
  return scope_;
}

std::string Client::tokenFingerprint() const {
  std::shared_lock lock(mu_);
  return gateway::tokenFingerprint(token_);
}

void Client::onUnauthorized(std::function<void()> callback) {
  std::unique_lock lock(mu_);
  onUnauthorized_ = std::move(callback);
}

void Client::onReachability(std::function<void(bool reachable)> callback) {
  std::unique_lock lock(mu_);
  onReachability_ = std::move(callback);
}

void Client::setTill(std::optional<TillCredential> credential) {
  std::unique_lock lock(mu_);
  till_ = std::move(credential);
  // A challenge fetched under one credential is never reused by the next.
  challenge_.reset();
}

bool Client::tillSigned() const {
  std::shared_lock lock(mu_);
  // Mirrors send()'s choice: a held token always wins over the till credential.
  return token_.empty() && till_.has_value();
}

Result<HttpHeaders> Client::scopeHeaders() const {
  std::shared_lock lock(mu_);
  // Both ids are required; one alone counts as no workspace.
  if (scope_.entity.empty() || scope_.project.empty()) return Error(std::string(kNoWorkspaceMessage));
  return HttpHeaders{{"Entity", scope_.entity}, {"Project", scope_.project}};
}

HttpHeaders Client::appHeaders() const {
  return {{"X-App-Version", appVersion_}, {"X-App-Platform", std::string(kPlatform)}};
}

void Client::reportReachability(bool reachable) {
  // Copied under the shared lock and called after its release, so the callback may call setToken
  // or other locking members without deadlocking on mu_.
  std::function<void(bool)> callback;
  {
    std::shared_lock lock(mu_);
    callback = onReachability_;
  }
  if (callback) callback(reachable);
}

Result<Response> Client::send(std::string_view method, std::string_view path, const std::optional<Body>& body,
                              const HttpHeaders& extra, std::stop_token stop) {
  // One snapshot under the lock: a token or credential changed mid-request does not affect this
  // request.
  std::string token;
  std::optional<TillCredential> till;
  {
    std::shared_lock lock(mu_);
    token = token_;
    till = till_;
  }
  // Scrubs the local token copy on every return path, including LF_ASSIGN_OR_RETURN's early
  // returns.
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe(s); }
  } wipeToken{token};

  // Authorization, when present, is pushed first; the scrub after the transport relies on it being
  // front().
  HttpHeaders headers;
  if (!token.empty()) {
    headers.emplace_back("Authorization", "Bearer " + token);
  } else if (till) {
    // May itself call send() for a challenge. A challenge or signing failure ends the request
    // unsent.
    LF_ASSIGN_OR_RETURN(HttpHeaders signature, tillSignature(method, path, body, extra, *till, stop));
    headers.insert(headers.end(), signature.begin(), signature.end());
  }
  for (auto& h : appHeaders()) headers.push_back(std::move(h));
  headers.insert(headers.end(), extra.begin(), extra.end());
  if (body) headers.emplace_back("Content-Type", body->contentType);

  HttpRequest request;
  request.method = upperAscii(method);
  request.url = baseUrl_ + std::string(path);
  request.headers = std::move(headers);
  if (body) request.body = body->bytes;
  request.timeout = timeout_;

  // A refused base URL never reaches the transport; below, its failure is logged and reported like
  // a network failure.
  Result<HttpResponse> answer = baseUrlAllowed_
                                    ? transport_.perform(request, stop)
                                    : Result<HttpResponse>(Error("the base URL was refused", ErrorKind::kUnreachable));
  // Scrubs the "Bearer ..." copy held in the request once the transport is done with it.
  if (!token.empty()) wipe(request.headers.front().second);
  if (!answer.ok()) {
    // Cancellation passes on as it is: not logged, not reported as unreachable, not turned into
    // the APIError.
    if (answer.error().is(ErrorKind::kCancelled)) return answer.error();
    logf("gateway: request to {} failed: {}", withoutQuery(path), answer.error().message());
    reportReachability(false);
    return unreachableError();
  }
  HttpResponse& response = answer.value();
  // Any answer counts as reachable unless its status is 502 or above: 404 or 500 is reachable, 503
  // is not.
  reportReachability(response.status < 502);

  if (response.status == 401) {
    // A till-signed 401 drops the challenge so the next signed request fetches a fresh one; the
    // 401 response itself still flows on.
    if (token.empty()) {
      std::unique_lock lock(mu_);
      challenge_.reset();
    } else {
      // When the session survives the check, the 401 is returned like any response and decodes to
      // an APIError with status 401.
      const bool ended = sessionEnded(path, token, stop);
      if (ended) {
        std::function<void()> callback;
        {
          // Copied under the lock and called outside it; several requests failing together may
          // each call it.
          std::shared_lock lock(mu_);
          callback = onUnauthorized_;
        }
        if (callback) callback();
        return Error(std::string(kSessionEndedMessage));
      }
    }
  }

  if (response.truncated)
    return Error(fmt::format("read response: the answer is larger than {} bytes", request.maxBody));
  if (!response.bodyError.empty()) return Error("read response: " + response.bodyError);
  return Response{response.status, std::move(response.body)};
}

bool Client::sessionEnded(std::string_view path, const std::string& token, std::stop_token stop) {
  // Identity paths skip the probe: a 401 there already speaks for the session.
  if (startsWith(path, kIdentityPrefix)) return true;
  HttpRequest check;
  check.url = baseUrl_ + std::string(kProfilePath);
  check.headers = {{"Authorization", "Bearer " + token}};
  for (auto& h : appHeaders()) check.headers.push_back(std::move(h));
  check.timeout = timeout_;
  // Caps the probe's body, of which only the status is read.
  check.maxBody = 64 * 1024;  // only the status matters
  auto answer = transport_.perform(check, stop);
  // Scrubs the token copy in the probe's Authorization header, its first header.
  wipe(check.headers.front().second);
  if (!answer.ok()) {
    logf("gateway: confirm session after 401 from {}: {}", withoutQuery(path), answer.error().message());
    // A failed probe keeps the session: the 401 alone does not end it.
    return false;
  }
  if (answer->status == 401) return true;
  logf("gateway: kept session after 401 from {}; profile check returned {}", withoutQuery(path), answer->status);
  return false;
}

Result<HttpHeaders> Client::tillSignature(std::string_view method, std::string_view path,
                                          const std::optional<Body>& body, const HttpHeaders& extra,
                                          const TillCredential& credential, std::stop_token stop) {
  // Unsigned paths get no till headers. The challenge path is excluded, so fetching a challenge
  // never needs one.
  if (path == kChallengePath || !startsWith(path, kSignedPrefix)) return HttpHeaders{};

  std::string challenge;
  {
    std::shared_lock lock(mu_);
    // A cached challenge is used only with more than kChallengeMargin left: one expiring in 20
    // seconds is fetched again.
    if (challenge_ && challenge_->expiresAt > clock_.now() + kChallengeMargin) challenge = challenge_->text;
  }
  if (challenge.empty()) {
    // Sent through send() so that it is reported and logged like any request; the challenge path
    // itself is never signed, so this does not recurse further.
    LF_ASSIGN_OR_RETURN(Response answer, send("GET", kChallengePath, std::nullopt, extra, stop));
    LF_ASSIGN_OR_RETURN(Json data, decode(kChallengePath, answer.status, answer.body));
    auto text = getString(data, "challenge");
    if (!text.ok()) return decodeFailure(kChallengePath, answer.status, text.error());
    auto expires = getTime(data, "expires_at");
    if (!expires.ok()) return decodeFailure(kChallengePath, answer.status, expires.error());
    challenge = *text;
    // The lock is not held during the fetch, so concurrent requests may each fetch a challenge;
    // the last stored wins, and each request signs with the one it fetched.
    std::unique_lock lock(mu_);
    challenge_ = Challenge{*text, *expires};
  }

  // A request without a body is signed over empty bytes.
  const std::string_view bytes = body ? std::string_view(body->bytes) : std::string_view();
  // The message binds method, target, challenge and body, so the three headers below fit this
  // request alone.
  const std::string message = orm::offline::tillRequestMessage(method, orm::offline::tillRequestTarget(path), challenge, bytes);
  if (!credential.sign) return Error("sign till request: no signing key");
  LF_ASSIGN_OR_RETURN(std::string signature, credential.sign(message));
  return HttpHeaders{{"X-Till-Fingerprint", credential.fingerprint},
                     {"X-Till-Challenge", challenge},
                     {"X-Till-Signature", std::move(signature)}};
}

Error Client::decodeFailure(std::string_view path, int status, const Error& why) {
  // Logs only the path without its query and the reason, never the body; the cashier sees
  // kServerErrorMessage.
  logf("gateway: decode response from {} (status {}): {}", withoutQuery(path), status, why.message());
  return apiError(status, std::string(kServerErrorMessage));
}

Result<Envelope> Client::decodeEnvelope(std::string_view path, int status, std::string_view body) {
  // Anything that is not a JSON object's members fails here as a server error.
  auto members = rawMembers(body);
  if (!members.ok()) return decodeFailure(path, status, members.error());

  Envelope envelope;
  // Keys other than the five below are ignored.
  for (const auto& [key, value] : *members) {
    Status read = okStatus();
    if (key == "data") {
      envelope.data = value;
    } else if (key == "message") {
      read = readText(value, key, &envelope.message);
    } else if (key == "error_code") {
      read = readText(value, key, &envelope.errorCode);
    } else if (key == "last_id") {
      read = readText(value, key, &envelope.lastId);
    } else if (key == "status") {
      // A null status leaves it false, which below counts as failure.
      if (value.isNull()) continue;
      auto j = value.toJson();
      if (!j.ok()) {
        read = j.error();
      } else if (!j->is_boolean()) {
        read = Error("field \"status\": expected a boolean", ErrorKind::kInvalidInput);
      } else {
        envelope.status = j->get<bool>();
      }
    }
    if (!read.ok()) return decodeFailure(path, status, read.error());
  }

  // Both must hold: a 200 without status:true fails, and without a message it becomes
  // kServerErrorMessage with status 200.
  if (status >= 200 && status <= 299 && envelope.status) return envelope;
  // 5xx and message-less answers keep the back office's text in the log, not before the cashier; a
  // 404 with "Not found" becomes apiError(404, "Not found").
  if (envelope.message.empty() || status >= 500) {
    logf("gateway: request to {} failed with status {}: {}", withoutQuery(path), status, envelope.message);
    return apiError(status, std::string(kServerErrorMessage));
  }
  return apiError(status, std::move(envelope.message));
}

Result<Json> Client::decode(std::string_view path, int status, std::string_view body) {
  LF_ASSIGN_OR_RETURN(Envelope envelope, decodeEnvelope(path, status, body));
  // Absent or null data gives JSON null, not an error.
  if (envelope.data.isNull()) return Json(nullptr);
  auto data = envelope.data.toJson();
  if (!data.ok()) return decodeFailure(path, status, data.error());
  return std::move(data).value();
}

Result<Json> Client::get(std::string_view path, const HttpHeaders& extra, std::stop_token stop) {
  LF_ASSIGN_OR_RETURN(Response answer, send("GET", path, std::nullopt, extra, stop));
  return decode(path, answer.status, answer.body);
}

Result<Json> Client::post(std::string_view path, const Json& body, std::stop_token stop) {
  // Sends no extra headers, so post() is unscoped.
  LF_ASSIGN_OR_RETURN(Response answer, send("POST", path, Body::json(body), {}, stop));
  return decode(path, answer.status, answer.body);
}

Result<Json> Client::scopedWith(const Scope& scope, std::string_view method, std::string_view path,
                                const std::optional<Json>& body, std::stop_token stop) {
  // Checked before anything is sent, so no challenge is fetched either.
  if (scope.entity.empty() || scope.project.empty()) return Error(std::string(kNoWorkspaceMessage));
  HttpHeaders headers{{"Entity", scope.entity}, {"Project", scope.project}};
  std::optional<Body> encoded;
  if (body) encoded = Body::json(*body);
  LF_ASSIGN_OR_RETURN(Response answer, send(method, path, encoded, headers, stop));
  return decode(path, answer.status, answer.body);
}

Result<Json> Client::scoped(std::string_view method, std::string_view path, std::optional<Json> body,
                            std::stop_token stop) {
  // scope() copies both ids under one lock, so a concurrent setScope cannot mix an old entity with
  // a new project.
  return scopedWith(scope(), method, path, body, stop);
}

Result<Json> Client::scopedIn(const Scope& scope, std::string_view method, std::string_view path,
                              std::optional<Json> body, std::stop_token stop) {
  return scopedWith(scope, method, path, body, stop);
}

Result<List> Client::scopedList(std::string_view path, std::stop_token stop) {
  LF_ASSIGN_OR_RETURN(HttpHeaders headers, scopeHeaders());
  LF_ASSIGN_OR_RETURN(Response answer, send("GET", path, std::nullopt, headers, stop));
  LF_ASSIGN_OR_RETURN(Envelope envelope, decodeEnvelope(path, answer.status, answer.body));
  List list;
  // The cursor is kept even when data is null, so an empty page can still point onward.
  list.lastId = std::move(envelope.lastId);
  if (envelope.data.isNull()) return list;
  auto data = envelope.data.toJson();
  if (!data.ok()) return decodeFailure(path, answer.status, data.error());
  if (!data->is_array())
    return decodeFailure(path, answer.status, Error("field \"data\": expected a list", ErrorKind::kInvalidInput));
  list.items.reserve(data->size());
  for (auto& item : *data) list.items.push_back(std::move(item));
  return list;
}

Result<Envelope> Client::scopedEnvelope(std::string_view method, std::string_view path, std::optional<Json> body,
                                        std::stop_token stop) {
  LF_ASSIGN_OR_RETURN(HttpHeaders headers, scopeHeaders());
  std::optional<Body> encoded;
  if (body) encoded = Body::json(*body);
  LF_ASSIGN_OR_RETURN(Response answer, send(method, path, encoded, headers, stop));
  return decodeEnvelope(path, answer.status, answer.body);
}

}  // namespace ledgerfoil::gateway
