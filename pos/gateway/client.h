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
#include "base/time.h"
#include "orm/domain/offline/catalog.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/http.h"
#include "pos/gateway/products.h"
#include "pos/gateway/records_customers.h"
#include "pos/gateway/records_layaways.h"
#include "pos/gateway/records_registers.h"
#include "pos/gateway/records_returns.h"
#include "pos/gateway/records_shifts.h"
#include "pos/gateway/requests.h"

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

// One argument escaped as a URL path segment (everything but unreserved characters is %XX; the
// dots of "." and ".." too, so such an id never climbs the path).
std::string pathSegment(std::string_view text);
// "name=value&..." form-encoded (space as '+'), names in byte order (stable for equal names);
// empty pairs list gives empty text. Callers add the "?".
std::string query(std::vector<std::pair<std::string, std::string>> params);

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

// A page of a list read with a cursor: pass LastId back for the next page (empty: no more).
template <class T>
struct CursorPage {
  std::vector<T> Items;
  std::string LastId;
};

// What creating a customer answered: the new customer, or (Existing) the one the back office
// already had.
struct CreatedCustomer {
  Customer Value;
  bool Existing = false;
};

// Filters of the shift history; each is sent only when not empty.
struct ShiftFilter {
  std::string RegisterId;
  std::string CashierId;
  std::string Status;
  std::string OpenedFrom;
  std::string OpenedTo;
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

  // ---- Back-office operations ------------------------------------------------------------------
  // One request each (endpoints.cc holds the table of methods, paths and scopes). Ids are escaped
  // as path segments. Unless noted, requests are scoped (they fail with "no workspace selected"
  // before sending when none is selected) and errors are those of decodeEnvelope; an answer whose
  // payload cannot be read is the APIError with kServerErrorMessage. Records not yet typed here are
  // answered as their JSON payload. All block for one round trip; `stop` cancels it.

  // Sign-in and identity: plain (neither scope header).
  // Sends the client's base URL as `redirect_url`, whatever `request` holds.
  Result<Json> Login(LoginRequest request, std::stop_token stop = {});
  Result<Json> VerifyOtp(const VerifyCodeRequest& request, std::stop_token stop = {});
  Result<Json> VerifyTotp(const VerifyCodeRequest& request, std::stop_token stop = {});
  Status VerifyCurrentTotp(const VerifyCurrentTotpRequest& request, std::stop_token stop = {});
  Status VerifyCurrentPassword(const VerifyCurrentPasswordRequest& request, std::stop_token stop = {});
  Result<Json> GetProfile(std::stop_token stop = {});
  // Each organisation as received: its free objects are passed on byte for byte.
  Result<std::vector<RawJson>> GetOrganisations(std::stop_token stop = {});
  // Plain, with the `Entity` header only.
  // The billing record (an object) as received.
  Result<RawJson> GetBilling(std::string_view organisationId, std::stop_token stop = {});
  Result<Json> GetPosAccess(std::stop_token stop = {});
  // For another workspace than the selected one.
  Result<Json> GetPosAccessIn(const Scope& scope, std::stop_token stop = {});
  Result<Json> GetAuthority(std::stop_token stop = {});

  // The till.
  Result<Till> RegisterTill(const TillRegistration& registration, std::stop_token stop = {});
  // The sealed configuration file, byte for byte, when the answer is exactly 200; any other answer
  // is an envelope: its APIError, or for another success status the APIError with that status and
  // kServerErrorMessage.
  Result<std::string> GetOwnTillConfig(std::string_view fingerprint, std::stop_token stop = {});

  // Catalogue and stock.
  Result<std::vector<Category>> GetCategories(std::string_view registerId, std::stop_token stop = {});
  // `search`, `categoryId` and `kind` are sent only when not empty.
  Result<ProductPage> SearchProducts(std::string_view registerId, std::string_view search,
                                     std::string_view categoryId, std::string_view kind, int limit, int offset,
                                     std::stop_token stop = {});
  // 404 when nothing matches the code.
  Result<Product> LookupProduct(std::string_view registerId, std::string_view code, std::stop_token stop = {});
  Result<CatalogueLookup> LookupCatalogue(std::string_view registerId, std::string_view code,
                                          std::stop_token stop = {});
  Result<Product> CreateFromCatalogue(std::string_view registerId, const CatalogueProductInput& input,
                                      std::stop_token stop = {});
  // One page of the offline catalogue: all of it, or with `since` the changes since then; `after`
  // is the previous page's `Next`.
  Result<orm::offline::OfflineCatalogPage> GetOfflineCatalog(std::string_view registerId, int limit,
                                                             std::optional<TimePoint> since,
                                                             std::optional<std::string> after,
                                                             std::stop_token stop = {});
  // The register's pricing context, kept as JSON by the catalogue syncer.
  Result<Json> GetOfflinePricing(std::string_view registerId, std::stop_token stop = {});
  // Sends a sealed sync file (application/octet-stream); answers the ingest result.
  Result<Json> UploadOfflineSales(std::string sealedFile, std::stop_token stop = {});

  // Registers, shifts and reports.
  Result<std::vector<Register>> GetRegisters(std::stop_token stop = {});
  Result<Register> GetRegister(std::string_view registerId, std::stop_token stop = {});
  // 404 when no shift is open.
  Result<Json> GetCurrentShift(std::stop_token stop = {});
  Result<Json> OpenShift(std::string_view registerId, const OpenShiftInput& input, std::stop_token stop = {});
  Result<Json> CloseShift(std::string_view shiftId, const CloseShiftInput& input, std::stop_token stop = {});
  Result<Json> GetShiftReport(std::string_view shiftId, std::stop_token stop = {});
  // Pages of 20; `lastId` (empty for the first page) is the previous page's LastId.
  Result<CursorPage<Json>> GetShifts(const ShiftFilter& filter, std::string_view lastId, std::stop_token stop = {});
  Result<CursorPage<ShiftQuote>> GetShiftQuotes(std::string_view shiftId, std::string_view status,
                                                std::string_view lastId, std::stop_token stop = {});
  Result<CursorPage<ShiftPayment>> GetShiftPayments(std::string_view shiftId, std::string_view lastId,
                                                    std::stop_token stop = {});
  Result<CursorPage<ShiftApproval>> GetShiftApprovals(std::string_view shiftId, std::string_view lastId,
                                                      std::stop_token stop = {});
  // `to` and `timezone` are sent only when not empty.
  Result<RegisterSummary> GetRegisterSummary(std::string_view registerId, std::string_view from,
                                             std::string_view to, std::string_view timezone,
                                             std::stop_token stop = {});
  // `registerId` is sent only when not empty.
  Result<std::vector<Json>> SalesPeople(std::string_view registerId, std::stop_token stop = {});

  // Carts and payment. Carts are answered as the cart view; checkout and quote answers are JSON
  // for now.
  Result<std::vector<Cart>> GetRegisterCarts(std::string_view registerId, std::stop_token stop = {});
  Result<Cart> GetCart(std::string_view cartId, std::stop_token stop = {});
  Result<Cart> OpenRegisterCart(std::string_view registerId, std::stop_token stop = {});
  Result<Cart> UpdateCart(std::string_view cartId, const CartUpdateInput& input, std::stop_token stop = {});
  Status DeleteCart(std::string_view cartId, std::stop_token stop = {});
  // 404 when no product matches the code.
  Result<Cart> AddCartItem(std::string_view cartId, const CartItemInput& input, std::stop_token stop = {});
  Result<Cart> UpdateCartItem(std::string_view cartId, std::string_view lineId, const CartItemUpdateInput& input,
                              std::stop_token stop = {});
  Result<Cart> RemoveCartItem(std::string_view cartId, std::string_view lineId, std::stop_token stop = {});
  Result<Cart> ClearCart(std::string_view cartId, std::stop_token stop = {});
  Result<Json> CheckoutCart(std::string_view cartId, std::stop_token stop = {});
  Result<Json> CheckoutCartOnLayaway(std::string_view cartId, std::string_view layawayTermId,
                                     std::stop_token stop = {});
  Result<Json> PayQuote(std::string_view quoteId, const std::vector<QuoteTender>& tenders, std::stop_token stop = {});
  // Back-dated to `paidAt`; 409 when the quote is already paid.
  Result<Json> PayQuoteAt(std::string_view quoteId, const std::vector<QuoteTender>& tenders, TimePoint paidAt,
                          std::stop_token stop = {});
  Result<Json> VoidQuote(std::string_view quoteId, std::optional<std::string> reason, std::stop_token stop = {});

  // Customers, loyalty, store credit, layaways and returns.
  // No data is an empty list.
  Result<std::vector<Customer>> SearchCustomers(std::string_view search, int size, std::stop_token stop = {});
  // The contacts search, keeping only contacts that are customers.
  Result<std::vector<Customer>> LookupCustomers(std::string_view search, int size, std::stop_token stop = {});
  // The single-record answers below are none when the back office succeeds with no data.
  Result<std::optional<Customer>> GetCustomer(std::string_view customerId, std::stop_token stop = {});
  // A 409 naming the customer that already exists answers it (Existing) instead of an error.
  Result<std::optional<CreatedCustomer>> CreateCustomer(const CustomerInput& input, std::stop_token stop = {});
  Result<std::optional<LoyaltyProgram>> GetLoyaltyProgram(std::stop_token stop = {});
  Result<std::optional<LoyaltyAccount>> GetLoyaltyAccount(std::string_view customerId, std::stop_token stop = {});
  // `currencyCode` is sent only when not empty.
  Result<std::optional<StoreCredit>> GetStoreCredit(std::string_view customerId, std::string_view currencyCode,
                                                    std::stop_token stop = {});
  Result<std::vector<LayawayTerm>> GetLayawayTerms(std::stop_token stop = {});
  Result<std::vector<Layaway>> GetCustomerLayaways(std::string_view customerId, std::stop_token stop = {});
  Result<LayawayPayment> TakeLayawayPayment(std::string_view quoteId, const std::vector<QuoteTender>& tenders,
                                            std::stop_token stop = {});
  Result<LayawayCancel> CancelLayaway(std::string_view quoteId, const CancelLayawayInput& input,
                                      std::stop_token stop = {});
  Result<Returnable> GetReturnable(std::string_view quoteId, std::stop_token stop = {});
  // Sends the lines only.
  Result<ReturnPreview> PreviewReturn(std::string_view quoteId, const ReturnInput& input, std::stop_token stop = {});
  Result<SaleReturn> ReturnSale(std::string_view quoteId, const ReturnInput& input, std::stop_token stop = {});
  Result<VoidedReturn> VoidReturn(std::string_view noteId, const VoidReturnInput& input, std::stop_token stop = {});
  // ---- End of back-office operations -----------------------------------------------------------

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
