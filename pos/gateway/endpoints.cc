// The back-office operations of Client: one table row per operation (method, path, scope and
// answer), and one generic call that builds the request from its row and decodes the answer.

#include <fmt/format.h>

#include <cassert>
#include <concepts>
#include <utility>
#include <variant>

#include "base/log.h"
#include "pos/gateway/client.h"

namespace ledgerfoil::gateway {
namespace {

// Picks which headers sendRow adds before any call's own extra headers. A kScoped row gets Entity
// and Project, taken from Call::scope when one is given and from client.scopeHeaders() otherwise.
// A kPlain row gets only the call's extra headers.
enum class Scoping {
  kPlain,   // neither scope header
  kScoped,  // the selected organisation and workspace ("no workspace selected" without one)
};
// Short aliases so the table rows below stay one column wide.
constexpr Scoping kPlain = Scoping::kPlain;
constexpr Scoping kScoped = Scoping::kScoped;

// Answer shapes. A record type T is read with T::fromJson and, when T is a wire form, converted
// with toView for the front-end.
template <class T>
struct Many {};  // a JSON list of T; no data is an empty list
// Decoded through Decoder<Many<T>>, so null data gives an empty list here too. The envelope's
// last_id is attached whether or not the list is empty.
template <class T>
struct Cursor {};  // a JSON list of T and the envelope's last_id
// The record is read with T::fromJson and passed to a two-argument toView(record, message). It is
// not passed through view(), so T needs that two-argument overload.
template <class T>
struct WithMessage {};  // T's view also carries the envelope's message
// Decoder<Nothing> never looks at the envelope. Such a call fails only when sending fails or when
// Client::decodeEnvelope rejects the response.
struct Nothing {};      // the payload is not read
// Only the first byte is checked: data that starts with '{' is returned unparsed, and null or
// anything else is a field error on "data".
struct RawObject {};    // one object, its bytes as received
// Null data gives an empty optional rather than an error. Any other data must decode as T, or the
// call fails.
template <class T>
struct Maybe {};  // one T, or none when the data is null

// Answer is only a tag and is never stored. It selects Decoder<Answer>, which fixes both how
// call() reads the payload and the type it returns.
template <class Answer>
struct Endpoint {
  // Passed to Client::send unchanged, for example "GET" or "PATCH".
  std::string_view method;
  std::string_view path;  // each "{}" is one argument, escaped as a path segment
  // Rows that must carry a workspace are kScoped; sign-in, profile and billing rows are kPlain.
  Scoping scoping;
};

// clang-format off
// Sign-in, identity and till.
constexpr Endpoint<Json>              kLogin{"POST", "/identity-service/auth/login", kPlain};
// Shares the VerifyCodeRequest body shape with kVerifyTotp; only the path differs.
constexpr Endpoint<Json>              kVerifyOtp{"POST", "/identity-service/auth/verify-otp", kPlain};
constexpr Endpoint<Json>              kVerifyTotp{"POST", "/identity-service/auth/verify-totp", kPlain};
// Answer is Nothing: success means only that the envelope decoded.
constexpr Endpoint<Nothing>           kVerifyCurrentTotp{"POST", "/identity-service/auth/verify-current-totp", kPlain};
constexpr Endpoint<Nothing>           kVerifyCurrentPassword{"POST", "/identity-service/auth/verify-current-password", kPlain};
// Plain row, so a profile can be read before any organisation or workspace is chosen.
constexpr Endpoint<Json>              kGetProfile{"GET", "/identity-service/profile", kPlain};
// Each organisation is kept as its raw element bytes, through the Decoder<Many<RawJson>>
// specialisation.
constexpr Endpoint<Many<RawJson>>     kGetOrganisations{"GET", "/identity-service/profile/organisations", kPlain};
// The row is plain, so no scope headers are added. GetBilling sends the Entity header itself
// through Call::extra, and no Project header goes with it.
constexpr Endpoint<RawObject>         kGetBilling{"GET", "/billing-service/billing", kPlain};  // + Entity
// Read both for the selected scope and, through GetPosAccessIn, for an explicit Scope.
constexpr Endpoint<Json>              kGetPosAccess{"GET", "/commerce-service/commerce/pos/access", kScoped};
constexpr Endpoint<Json>              kGetAuthority{"GET", "/commerce-service/commerce/pos/authority", kScoped};
constexpr Endpoint<Till>              kRegisterTill{"POST", "/commerce-service/commerce/pos/tills", kScoped};
// Never decoded through call(). GetOwnTillConfig uses sendRow directly and treats status 200 as
// raw file bytes, so the Nothing tag only completes the row.
constexpr Endpoint<Nothing>           kGetOwnTillConfig{"GET", "/commerce-service/commerce/pos/tills/current/config", kScoped};  // raw on 200

// Catalogue and stock.
constexpr Endpoint<Many<Category>>    kGetCategories{"GET", "/commerce-service/commerce/pos/registers/{}/categories", kScoped};
// The single "{}" is the register id; the search filters travel in the query.
constexpr Endpoint<ProductPage>       kSearchProducts{"GET", "/commerce-service/commerce/pos/registers/{}/products", kScoped};
constexpr Endpoint<Product>           kLookupProduct{"GET", "/commerce-service/commerce/pos/registers/{}/products/lookup", kScoped};
constexpr Endpoint<CatalogueLookup>   kLookupCatalogue{"GET", "/commerce-service/commerce/pos/registers/{}/catalogue", kScoped};
// Same path as kLookupCatalogue; the method alone tells a lookup (GET) from a creation (POST).
constexpr Endpoint<Product>           kCreateFromCatalogue{"POST", "/commerce-service/commerce/pos/registers/{}/catalogue", kScoped};
// The register id fills the path; limit, since and after go in the query built by
// GetOfflineCatalog.
constexpr Endpoint<orm::offline::OfflineCatalogPage>
                                      kGetOfflineCatalog{"GET", "/commerce-service/commerce/pos/registers/{}/catalog", kScoped};
constexpr Endpoint<Json>              kGetOfflinePricing{"GET", "/commerce-service/commerce/pos/registers/{}/pricing", kScoped};
// The only row sent with a raw octet-stream body instead of JSON.
constexpr Endpoint<Json>              kUploadOfflineSales{"POST", "/commerce-service/commerce/pos/sales/offline", kScoped};

// Registers, shifts and reports.
constexpr Endpoint<Many<Register>>    kGetRegisters{"GET", "/commerce-service/commerce/pos/registers", kScoped};
// One register by id, decoded straight into Register. kGetRegisters returns a list of the same
// type.
constexpr Endpoint<Register>          kGetRegister{"GET", "/commerce-service/commerce/pos/registers/{}", kScoped};
constexpr Endpoint<Json>              kGetCurrentShift{"GET", "/commerce-service/commerce/pos/shifts/current", kScoped};
// The register id is in the path here; closing and reports address the shift by its own id.
constexpr Endpoint<Json>              kOpenShift{"POST", "/commerce-service/commerce/pos/registers/{}/shifts", kScoped};
constexpr Endpoint<Json>              kCloseShift{"POST", "/commerce-service/commerce/pos/shifts/{}/close", kScoped};
constexpr Endpoint<Json>              kGetShiftReport{"GET", "/commerce-service/commerce/pos/shifts/{}/report", kScoped};
// Cursor-paged: each page carries last_id from the envelope, and paging parameters go in the
// query.
constexpr Endpoint<Cursor<Json>>      kGetShifts{"GET", "/commerce-service/commerce/pos/shifts", kScoped};
constexpr Endpoint<Cursor<ShiftQuote>>
                                      kGetShiftQuotes{"GET", "/commerce-service/commerce/pos/shifts/{}/quotes", kScoped};
// A wire form: each element is read as ShiftPaymentWire, then view() turns it into the
// ShiftPayment the client returns.
constexpr Endpoint<Cursor<ShiftPaymentWire>>
                                      kGetShiftPayments{"GET", "/commerce-service/commerce/pos/shifts/{}/payments", kScoped};
// No "{}" in the path, so the shift id goes in the query as shift_id.
constexpr Endpoint<Cursor<ShiftApproval>>
                                      kGetShiftApprovals{"GET", "/commerce-service/commerce/pos/approvals", kScoped};
// Filters come only from the query: register_id, from, and optionally to and timezone.
constexpr Endpoint<RegisterSummary>   kGetRegisterSummary{"GET", "/commerce-service/commerce/pos/reports/summary", kScoped};
constexpr Endpoint<Many<Json>>        kSalesPeople{"GET", "/commerce-service/commerce/pos/sales-personnel", kScoped};

// Carts and payment.
constexpr Endpoint<Many<Cart>>        kGetRegisterCarts{"GET", "/commerce-service/commerce/carts", kScoped};
constexpr Endpoint<Cart>              kGetCart{"GET", "/commerce-service/commerce/carts/{}", kScoped};
constexpr Endpoint<Cart>              kOpenRegisterCart{"POST", "/commerce-service/commerce/carts", kScoped};
// Cart-changing rows answer with the whole updated Cart, not a delta.
constexpr Endpoint<Cart>              kUpdateCart{"PATCH", "/commerce-service/commerce/carts/{}", kScoped};
// Answer is Nothing: the removed cart is not read back.
constexpr Endpoint<Nothing>           kDeleteCart{"DELETE", "/commerce-service/commerce/carts/{}", kScoped};
constexpr Endpoint<Cart>              kAddCartItem{"POST", "/commerce-service/commerce/carts/{}/items", kScoped};
// Two "{}": the cart id first, then the line id, in that order in Call::ids.
constexpr Endpoint<Cart>              kUpdateCartItem{"PATCH", "/commerce-service/commerce/carts/{}/items/{}", kScoped};
constexpr Endpoint<Cart>              kRemoveCartItem{"DELETE", "/commerce-service/commerce/carts/{}/items/{}", kScoped};
constexpr Endpoint<Cart>              kClearCart{"DELETE", "/commerce-service/commerce/carts/{}/items", kScoped};
// Shared by CheckoutCart (no body) and CheckoutCartOnLayaway (a body naming a layaway term).
constexpr Endpoint<Json>              kCheckoutCart{"POST", "/commerce-service/commerce/carts/{}/checkout", kScoped};
// Shared by PayQuote and PayQuoteAt; only the paid-at value in the body differs.
constexpr Endpoint<Json>              kPayQuote{"POST", "/finance-service/quotes/{}/confirm", kScoped};
constexpr Endpoint<Json>              kVoidQuote{"PATCH", "/finance-service/quotes/{}/void", kScoped};

// Customers, loyalty, store credit, layaways and returns.
constexpr Endpoint<Many<Customer>>    kSearchCustomers{"GET", "/finance-service/customers", kScoped};
constexpr Endpoint<Many<Contact>>     kLookupCustomers{"GET", "/finance-service/contacts", kScoped};
// Maybe: null data means no such customer, which is not an error.
constexpr Endpoint<Maybe<Customer>>   kGetCustomer{"GET", "/finance-service/customers/{}", kScoped};
// Never decoded through call(). CreateCustomer sends it with sendRow so a 409 body can be
// inspected before envelope decoding.
constexpr Endpoint<Customer>          kCreateCustomer{"POST", "/finance-service/customers/create", kScoped};  // 409: existing
// The Maybe rows here treat null data as "none configured" or "no account", not as failure.
constexpr Endpoint<Maybe<LoyaltyProgram>> kGetLoyaltyProgram{"GET", "/commerce-service/commerce/loyalty/program", kScoped};
constexpr Endpoint<Maybe<LoyaltyAccount>> kGetLoyaltyAccount{"GET", "/commerce-service/commerce/loyalty/accounts/{}", kScoped};
constexpr Endpoint<Maybe<StoreCreditWire>> kGetStoreCredit{"GET", "/finance-service/quotes/store-credit", kScoped};
constexpr Endpoint<Many<LayawayTermWire>>
                                      kGetLayawayTerms{"GET", "/commerce-service/commerce/pos/layaway-terms", kScoped};
// The customer is chosen by the customer_id query parameter, not by the path.
constexpr Endpoint<Many<LayawayWire>> kGetCustomerLayaways{"GET", "/finance-service/quotes/layaways", kScoped};
// WithMessage: the returned view also carries the envelope's message text.
constexpr Endpoint<WithMessage<LayawayPaymentWire>>
                                      kTakeLayawayPayment{"POST", "/finance-service/quotes/{}/layaway-payments", kScoped};
constexpr Endpoint<WithMessage<LayawayCancelWire>>
                                      kCancelLayaway{"POST", "/finance-service/quotes/{}/layaway-cancel", kScoped};
// Each return row below is a wire form converted to its view by view().
constexpr Endpoint<ReturnableWire>    kGetReturnable{"GET", "/finance-service/quotes/{}/returnable", kScoped};
constexpr Endpoint<ReturnPreviewWire> kPreviewReturn{"POST", "/finance-service/quotes/{}/return/preview", kScoped};
constexpr Endpoint<SaleReturnWire>    kReturnSale{"POST", "/finance-service/quotes/{}/return", kScoped};
// The "{}" here is a return note id, not a quote id.
constexpr Endpoint<VoidedReturn>      kVoidReturn{"POST", "/finance-service/quotes/returns/{}/void", kScoped};
// clang-format on

constexpr int kShiftPageSize = 20;
// The size parameter for GetRegisters and GetRegisterCarts. The shift lists use kShiftPageSize
// instead.
constexpr int kRegisterPageSize = 50;

// Query parameters; Client's query() sorts and encodes them.
class Query {
 public:
  // Appends the pair even when value is empty, and never merges a repeated name. Each pair stays
  // in params_ until text() passes them all to query().
  Query& always(std::string name, std::string value) {
    params_.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // The number is sent as its decimal text, for example 50 becomes "50".
  Query& always(std::string name, int value) { return always(std::move(name), std::to_string(value)); }
  // Sent only when not empty.
  Query& given(std::string name, std::string_view value) {
    // Compare always(): an empty search or filter sends no parameter at all, rather than "name=".
    if (!value.empty()) params_.emplace_back(std::move(name), std::string(value));
    return *this;
  }
  // With no parameters the result is empty, so the path gets no bare '?'. Otherwise it is '?'
  // followed by whatever query() makes of the pairs.
  std::string text() const { return params_.empty() ? std::string() : "?" + query(params_); }

 private:
  // The pairs in the order they were added; sorting and encoding happen only in query().
  std::vector<std::pair<std::string, std::string>> params_;
};

// What one call adds to its table row.
struct Call {
  // Views into the caller's strings. These must stay alive until sendRow has called fillPath,
  // which holds for the single-expression calls below.
  std::vector<std::string_view> ids = {};  // the row's "{}" in order
  Query query = {};
  // Left empty for rows with no request body. It is handed to Client::send as is.
  std::optional<Body> body = {};
  // Read only for kScoped rows; a plain row ignores it. A non-null scope must stay alive for the
  // duration of the call.
  const Scope* scope = nullptr;  // a scoped row sent for this scope instead of the selected one
  // Appended after any scope headers, and the only headers a plain row sends.
  HttpHeaders extra = {};
};

// Builds the request path by copying pattern and replacing each "{}" with the next id, escaped by
// pathSegment. For example, "/carts/{}/items/{}" with ids {"c1","l2"} gives "/carts/c1/items/l2",
// assuming pathSegment leaves those ids unchanged.
std::string fillPath(std::string_view pattern, const std::vector<std::string_view>& ids) {
  std::string out;
  size_t next = 0;
  for (size_t at = 0; at < pattern.size(); ++at) {
    // At the last character only one character is compared, so a lone trailing '{' never matches
    // and is copied as text.
    if (pattern.compare(at, 2, "{}") == 0) {
      // Precondition: ids holds exactly one entry per "{}". The asserts check this only in builds
      // where assert is active.
      assert(next < ids.size());
      out += pathSegment(ids[next++]);
      // Steps past the '}' so the loop resumes after the placeholder.
      ++at;
    } else {
      out.push_back(pattern[at]);
    }
  }
  assert(next == ids.size());
  return out;
}

// The request as sent, and the path logs may name: without the query, which can carry a
// customer's name or phone number.
struct Sent {
  // The filled path without the query string, used for log and error messages.
  std::string logPath;
  Response response;
};

// Builds the headers for a table row, fills its path and sends it. It returns the unchanged
// response together with the path that may be logged; decoding is left to the caller.
template <class A>
Result<Sent> sendRow(Client& client, const Endpoint<A>& endpoint, const Call& call, std::stop_token stop) {
  HttpHeaders headers;
  // Only kScoped rows get scope headers; for plain rows the headers start empty.
  if (endpoint.scoping == kScoped) {
    if (call.scope) {
      // An explicit scope missing either value fails with kNoWorkspaceMessage before anything is
      // sent.
      if (call.scope->entity.empty() || call.scope->project.empty()) return Error(std::string(kNoWorkspaceMessage));
      headers = {{"Entity", call.scope->entity}, {"Project", call.scope->project}};
    } else {
      // Any error from scopeHeaders() is returned unchanged, and no request is sent.
      LF_ASSIGN_OR_RETURN(headers, client.scopeHeaders());
    }
  }
  // Extra headers come last, after Entity and Project, so a scoped row that also passes extra
  // headers sends both sets.
  headers.insert(headers.end(), call.extra.begin(), call.extra.end());
  std::string path = fillPath(endpoint.path, call.ids);
  // The query string is attached only here. The path kept in Sent never includes it.
  LF_ASSIGN_OR_RETURN(Response response, client.send(endpoint.method, path + call.query.text(), call.body, headers,
                                                     std::move(stop)));
  return Sent{std::move(path), std::move(response)};
}

// Satisfied by any type for which toView(const T&) compiles.
template <class T>
concept WireForm = requires(const T& w) { toView(w); };

// Turns a wire form into its view and returns any other record unchanged. That makes
// Decoder<A>::Out the view type for wire rows and the record type for the rest.
template <class T>
auto view(T record) {
  if constexpr (WireForm<T>) {
    return toView(record);
  } else {
    return record;
  }
}

// The envelope's payload; absent data is null.
Result<Json> payloadOf(const Envelope& envelope) {
  if (envelope.data.isNull()) return Json(nullptr);
  return envelope.data.toJson();
}

// Reads an envelope's payload as the answer shape A.
template <class A>
struct Decoder {
  using Out = decltype(view(std::declval<A>()));
  // Reads the payload and hands it to one(). Many and Maybe call one() directly on each element or
  // on the single value.
  static Result<Out> decode(const Envelope& envelope) {
    LF_ASSIGN_OR_RETURN(Json data, payloadOf(envelope));
    return one(data);
  }
  static Result<Out> one(const Json& data) {
    // A::fromJson errors are returned unwrapped. Many adds the element index, and call() reports
    // them through decodeFailure.
    LF_ASSIGN_OR_RETURN(A record, A::fromJson(data));
    return view(std::move(record));
  }
};

// The payload comes back as parsed, with no record type: null data is a Json null, and one()
// passes each list element through unchanged.
template <>
struct Decoder<Json> {
  using Out = Json;
  static Result<Json> decode(const Envelope& envelope) { return payloadOf(envelope); }
  static Result<Json> one(const Json& data) { return data; }
};

// The payload's bytes as received (null data is the literal null).
template <>
struct Decoder<RawJson> {
  using Out = RawJson;
  // There is no one() here, which is why Many<RawJson> needs its own specialisation below instead
  // of the generic Many decoder.
  static Result<RawJson> decode(const Envelope& envelope) {
    // Null data becomes the four-byte text "null" rather than an error.
    return envelope.data.isNull() ? RawJson("null") : envelope.data;
  }
};

// Tag for a single object whose bytes are returned as received, without parsing.
template <>
struct Decoder<RawObject> {
  using Out = RawJson;
  static Result<RawJson> decode(const Envelope& envelope) {
    // For example, data of "[1]" or "\"x\"" is rejected; "{...}" is returned without parsing the
    // rest.
    if (envelope.data.isNull() || envelope.data.text().front() != '{') {
      return fieldError("data", "expected an object");
    }
    return envelope.data;
  }
};

// A list, each element's bytes as received; no data is an empty list.
template <>
struct Decoder<Many<RawJson>> {
  using Out = std::vector<RawJson>;
  // Null data gives an empty list. Data not starting with '[' is an error, and otherwise
  // rawElements splits the text into element bytes.
  static Result<Out> decode(const Envelope& envelope) {
    if (envelope.data.isNull()) return Out();
    if (envelope.data.text().front() != '[') return fieldError("data", "expected a list");
    return rawElements(envelope.data.text());
  }
};

// Ignores the envelope entirely and always succeeds.
template <>
struct Decoder<Nothing> {
  using Out = std::monostate;
  static Result<Out> decode(const Envelope&) { return Out{}; }
};

// Decodes a JSON list element by element through Decoder<T>::one. The element type is whatever
// that decoder returns, so wire elements come out as views.
template <class T>
struct Decoder<Many<T>> {
  using Out = std::vector<typename Decoder<T>::Out>;
  static Result<Out> decode(const Envelope& envelope) {
    LF_ASSIGN_OR_RETURN(Json data, payloadOf(envelope));
    Out items;
    // Null data gives an empty vector, the same result as an empty JSON list.
    if (data.is_null()) return items;
    // The error names the JSON type found, for example an object where a list was expected.
    if (!data.is_array()) return fieldError("data", fmt::format("expected a list, got {}", jsonTypeName(data)));
    items.reserve(data.size());
    for (size_t i = 0; i < data.size(); ++i) {
      auto item = Decoder<T>::one(data[i]);
      // Stops at the first bad element; a failure in the third element is wrapped as "data[2]".
      if (!item.ok()) return Error::wrap(fmt::format("data[{}]", i), item.error());
      items.push_back(std::move(item).value());
    }
    return items;
  }
};

// Only null data counts as absent. Data that is present but malformed is still an error, not an
// empty optional.
template <class T>
struct Decoder<Maybe<T>> {
  using Out = std::optional<typename Decoder<T>::Out>;
  static Result<Out> decode(const Envelope& envelope) {
    LF_ASSIGN_OR_RETURN(Json data, payloadOf(envelope));
    if (data.is_null()) return Out();
    LF_ASSIGN_OR_RETURN(auto record, Decoder<T>::one(data));
    return Out(std::move(record));
  }
};

// The items decode exactly as Many<T> would, and lastId is copied from the envelope as is.
template <class T>
struct Decoder<Cursor<T>> {
  using Out = CursorPage<typename Decoder<T>::Out>;
  static Result<Out> decode(const Envelope& envelope) {
    LF_ASSIGN_OR_RETURN(auto items, Decoder<Many<T>>::decode(envelope));
    // lastId is set even when the items are empty.
    return Out{std::move(items), envelope.lastId};
  }
};

// Out is whatever the two-argument toView returns, which carries the envelope's message alongside
// the record.
template <class T>
struct Decoder<WithMessage<T>> {
  using Out = decltype(toView(std::declval<T>(), std::string()));
  static Result<Out> decode(const Envelope& envelope) {
    LF_ASSIGN_OR_RETURN(Json data, payloadOf(envelope));
    LF_ASSIGN_OR_RETURN(T record, T::fromJson(data));
    // The message is taken from the envelope, not from the payload.
    return toView(record, envelope.message);
  }
};

// Sends the row's request and decodes its answer as the row says.
template <class A>
Result<typename Decoder<A>::Out> call(Client& client, const Endpoint<A>& endpoint, const Call& call,
                                      std::stop_token stop) {
  // Sending comes first: a scope or transport error is returned before any decoding.
  LF_ASSIGN_OR_RETURN(Sent sent, sendRow(client, endpoint, call, std::move(stop)));
  // Checks the status and body and yields the envelope; any error it produces is returned
  // unchanged.
  LF_ASSIGN_OR_RETURN(Envelope envelope,
                      Client::decodeEnvelope(sent.logPath, sent.response.status, sent.response.body));
  // The payload is decoded only after the envelope was accepted.
  auto answer = Decoder<A>::decode(envelope);
  // Decode errors go through decodeFailure, which is given the path without its query and the
  // status.
  if (!answer.ok()) return Client::decodeFailure(sent.logPath, sent.response.status, answer.error());
  return std::move(answer).value();
}

// Drops the empty value of a Nothing answer and keeps only success or the error.
Status done(const Result<std::monostate>& r) {
  if (!r.ok()) return r.error();
  return okStatus();
}

// Wraps a JSON value as an optional Body so it fits Call's designated body initializer.
std::optional<Body> json(const Json& body) { return Body::json(body); }

}  // namespace

// Sign-in, identity and till.

Result<Json> Client::Login(LoginRequest request, std::stop_token stop) {
  // The request arrives by value, so only this copy has its RedirectUrl replaced with the client's
  // base URL before sending.
  request.RedirectUrl = baseUrl_;
  return call(*this, kLogin, {.body = json(request.toJson())}, stop);
}

// Plain rows: the answer is the payload Json, a Json null when data is absent.
Result<Json> Client::VerifyOtp(const VerifyCodeRequest& request, std::stop_token stop) {
  return call(*this, kVerifyOtp, {.body = json(request.toJson())}, stop);
}

Result<Json> Client::VerifyTotp(const VerifyCodeRequest& request, std::stop_token stop) {
  return call(*this, kVerifyTotp, {.body = json(request.toJson())}, stop);
}

// Returns success when the envelope decodes; the payload is not read.
Status Client::VerifyCurrentTotp(const VerifyCurrentTotpRequest& request, std::stop_token stop) {
  return done(call(*this, kVerifyCurrentTotp, {.body = json(request.toJson())}, stop));
}

Status Client::VerifyCurrentPassword(const VerifyCurrentPasswordRequest& request, std::stop_token stop) {
  return done(call(*this, kVerifyCurrentPassword, {.body = json(request.toJson())}, stop));
}

Result<Json> Client::GetProfile(std::stop_token stop) { return call(*this, kGetProfile, {}, stop); }

// Each organisation is the raw bytes of one list element; null data gives an empty list.
Result<std::vector<RawJson>> Client::GetOrganisations(std::stop_token stop) {
  return call(*this, kGetOrganisations, {}, stop);
}

// Sent on a plain row with Entity set to organisationId through extra; no Project header is sent.
Result<RawJson> Client::GetBilling(std::string_view organisationId, std::stop_token stop) {
  return call(*this, kGetBilling, {.extra = {{"Entity", std::string(organisationId)}}}, stop);
}

Result<Json> Client::GetPosAccess(std::stop_token stop) { return call(*this, kGetPosAccess, {}, stop); }

// Same row as GetPosAccess, but the Entity and Project headers come from scope, not the selected
// workspace. An empty entity or project fails before sending.
Result<Json> Client::GetPosAccessIn(const Scope& scope, std::stop_token stop) {
  return call(*this, kGetPosAccess, {.scope = &scope}, stop);
}

Result<Json> Client::GetAuthority(std::stop_token stop) { return call(*this, kGetAuthority, {}, stop); }

Result<Till> Client::RegisterTill(const TillRegistration& registration, std::stop_token stop) {
  return call(*this, kRegisterTill, {.body = json(registration.toJson())}, stop);
}

// Fetches this till's configuration by fingerprint. Status 200 returns the body itself; any other
// status returns the envelope's error or a server error.
Result<std::string> Client::GetOwnTillConfig(std::string_view fingerprint, std::stop_token stop) {
  // always(), so an empty fingerprint is still sent as "fingerprint=".
  Call c{.query = Query().always("fingerprint", std::string(fingerprint))};
  LF_ASSIGN_OR_RETURN(Sent sent, sendRow(*this, kGetOwnTillConfig, c, stop));
  // Exactly 200 carries the sealed file itself, not an envelope.
  if (sent.response.status == 200) return std::move(sent.response.body);
  // For a status other than 200, an error from decodeEnvelope is returned as is.
  LF_RETURN_IF_ERROR(decodeEnvelope(sent.logPath, sent.response.status, sent.response.body));
  // Reached when the envelope was accepted but the status was not 200. No configuration came back,
  // so the status is logged and reported as a server error.
  logf("gateway: request to {} answered status {} without the configuration", sent.logPath, sent.response.status);
  return apiError(sent.response.status, std::string(kServerErrorMessage));
}

// Catalogue and stock.

Result<std::vector<Category>> Client::GetCategories(std::string_view registerId, std::stop_token stop) {
  // The register id fills the single "{}" in the categories path.
  return call(*this, kGetCategories, {.ids = {registerId}}, stop);
}

Result<ProductPage> Client::SearchProducts(std::string_view registerId, std::string_view search,
                                           std::string_view categoryId, std::string_view kind, int limit, int offset,
                                           std::stop_token stop) {
  Query q;
  // Empty search, category or kind strings are left out. For example, only kind "x" with limit 20
  // and offset 0 sends kind, limit and offset, with offset=0 included.
  q.given("search", search).given("category_id", categoryId).given("kind", kind);
  q.always("limit", limit).always("offset", offset);
  return call(*this, kSearchProducts, {.ids = {registerId}, .query = q}, stop);
}

Result<Product> Client::LookupProduct(std::string_view registerId, std::string_view code, std::stop_token stop) {
  // The code is always sent, even when empty.
  return call(*this, kLookupProduct, {.ids = {registerId}, .query = Query().always("code", std::string(code))},
              stop);
}

Result<CatalogueLookup> Client::LookupCatalogue(std::string_view registerId, std::string_view code,
                                                std::stop_token stop) {
  return call(*this, kLookupCatalogue, {.ids = {registerId}, .query = Query().always("code", std::string(code))},
              stop);
}

Result<Product> Client::CreateFromCatalogue(std::string_view registerId, const CatalogueProductInput& input,
                                            std::stop_token stop) {
  // Creates a product from a catalogue entry with a POST to the catalogue path.
  return call(*this, kCreateFromCatalogue, {.ids = {registerId}, .body = json(input.toJson())}, stop);
}

Result<orm::offline::OfflineCatalogPage> Client::GetOfflineCatalog(std::string_view registerId, int limit,
                                                                   std::optional<TimePoint> since,
                                                                   std::optional<std::string> after,
                                                                   std::stop_token stop) {
  Query q;
  q.always("limit", limit);
  // since is sent only when present, formatted by formatRfc3339Nano.
  if (since) q.always("since", formatRfc3339Nano(*since));
  // A present but empty after is still sent, as "after=", because always() is used.
  if (after) q.always("after", *after);
  return call(*this, kGetOfflineCatalog, {.ids = {registerId}, .query = q}, stop);
}

Result<Json> Client::GetOfflinePricing(std::string_view registerId, std::stop_token stop) {
  return call(*this, kGetOfflinePricing, {.ids = {registerId}}, stop);
}

Result<Json> Client::UploadOfflineSales(std::string sealedFile, std::stop_token stop) {
  // The sealed file is moved into a raw octet-stream body instead of being wrapped as JSON.
  return call(*this, kUploadOfflineSales,
              {.body = Body::raw(std::move(sealedFile), "application/octet-stream")}, stop);
}

// Registers, shifts and reports.

Result<std::vector<Register>> Client::GetRegisters(std::stop_token stop) {
  // Only size is sent; no offset or cursor parameter goes with it.
  return call(*this, kGetRegisters, {.query = Query().always("size", kRegisterPageSize)}, stop);
}

// The register id fills the single "{}".
Result<Register> Client::GetRegister(std::string_view registerId, std::stop_token stop) {
  return call(*this, kGetRegister, {.ids = {registerId}}, stop);
}

// There is no register or shift id: the scope headers alone select the shift.
Result<Json> Client::GetCurrentShift(std::stop_token stop) { return call(*this, kGetCurrentShift, {}, stop); }

// The register id fills the path; the input's JSON is the body.
Result<Json> Client::OpenShift(std::string_view registerId, const OpenShiftInput& input, std::stop_token stop) {
  return call(*this, kOpenShift, {.ids = {registerId}, .body = json(input.toJson())}, stop);
}

// The shift id fills the path, and closing details go in the body.
Result<Json> Client::CloseShift(std::string_view shiftId, const CloseShiftInput& input, std::stop_token stop) {
  return call(*this, kCloseShift, {.ids = {shiftId}, .body = json(input.toJson())}, stop);
}

// The report comes back as the payload Json.
Result<Json> Client::GetShiftReport(std::string_view shiftId, std::stop_token stop) {
  return call(*this, kGetShiftReport, {.ids = {shiftId}}, stop);
}

Result<CursorPage<Json>> Client::GetShifts(const ShiftFilter& filter, std::string_view lastId, std::stop_token stop) {
  Query q;
  // Each empty filter field is omitted. An empty lastId omits last_id, which is how the first page
  // is asked for.
  q.given("register_id", filter.RegisterId).given("cashier_id", filter.CashierId).given("status", filter.Status);
  q.given("opened_from", filter.OpenedFrom).given("opened_to", filter.OpenedTo).given("last_id", lastId);
  q.always("size", kShiftPageSize);
  return call(*this, kGetShifts, {.query = q}, stop);
}

Result<CursorPage<ShiftQuote>> Client::GetShiftQuotes(std::string_view shiftId, std::string_view status,
                                                      std::string_view lastId, std::stop_token stop) {
  Query q;
  // An empty status or lastId is omitted; size is always sent.
  q.always("size", kShiftPageSize).given("status", status).given("last_id", lastId);
  return call(*this, kGetShiftQuotes, {.ids = {shiftId}, .query = q}, stop);
}

Result<CursorPage<ShiftPayment>> Client::GetShiftPayments(std::string_view shiftId, std::string_view lastId,
                                                          std::stop_token stop) {
  Query q;
  q.always("size", kShiftPageSize).given("last_id", lastId);
  // Each element is a ShiftPaymentWire, converted by view() before return.
  return call(*this, kGetShiftPayments, {.ids = {shiftId}, .query = q}, stop);
}

Result<CursorPage<ShiftApproval>> Client::GetShiftApprovals(std::string_view shiftId, std::string_view lastId,
                                                            std::stop_token stop) {
  Query q;
  // The shift id goes in the query, always, since the approvals row has no "{}".
  q.always("shift_id", std::string(shiftId)).always("size", kShiftPageSize).given("last_id", lastId);
  return call(*this, kGetShiftApprovals, {.query = q}, stop);
}

Result<RegisterSummary> Client::GetRegisterSummary(std::string_view registerId, std::string_view from,
                                                   std::string_view to, std::string_view timezone,
                                                   std::stop_token stop) {
  Query q;
  // register_id and from are always sent; to and timezone only when not empty.
  q.always("register_id", std::string(registerId)).always("from", std::string(from));
  q.given("to", to).given("timezone", timezone);
  return call(*this, kGetRegisterSummary, {.query = q}, stop);
}

Result<std::vector<Json>> Client::SalesPeople(std::string_view registerId, std::stop_token stop) {
  // given(): an empty registerId sends no register_id at all.
  return call(*this, kSalesPeople, {.query = Query().given("register_id", registerId)}, stop);
}

// Carts and payment.

Result<std::vector<Cart>> Client::GetRegisterCarts(std::string_view registerId, std::stop_token stop) {
  Query q;
  // register_id is sent even when empty, with the register page size.
  q.always("register_id", std::string(registerId)).always("size", kRegisterPageSize);
  return call(*this, kGetRegisterCarts, {.query = q}, stop);
}

Result<Cart> Client::GetCart(std::string_view cartId, std::stop_token stop) {
  // The cart id fills the single "{}".
  return call(*this, kGetCart, {.ids = {cartId}}, stop);
}

Result<Cart> Client::OpenRegisterCart(std::string_view registerId, std::stop_token stop) {
  // The only body here is the register id, built inline as JSON.
  return call(*this, kOpenRegisterCart, {.body = json(Json{{"register_id", std::string(registerId)}})}, stop);
}

Result<Cart> Client::UpdateCart(std::string_view cartId, const CartUpdateInput& input, std::stop_token stop) {
  // Answers with the updated Cart.
  return call(*this, kUpdateCart, {.ids = {cartId}, .body = json(input.toJson())}, stop);
}

Status Client::DeleteCart(std::string_view cartId, std::stop_token stop) {
  // Success means only that the envelope decoded; no cart comes back.
  return done(call(*this, kDeleteCart, {.ids = {cartId}}, stop));
}

Result<Cart> Client::AddCartItem(std::string_view cartId, const CartItemInput& input, std::stop_token stop) {
  // Answers with the whole updated Cart.
  return call(*this, kAddCartItem, {.ids = {cartId}, .body = json(input.toJson())}, stop);
}

Result<Cart> Client::UpdateCartItem(std::string_view cartId, std::string_view lineId,
                                    const CartItemUpdateInput& input, std::stop_token stop) {
  // The id order must follow the pattern: cartId then lineId.
  return call(*this, kUpdateCartItem, {.ids = {cartId, lineId}, .body = json(input.toJson())}, stop);
}

Result<Cart> Client::RemoveCartItem(std::string_view cartId, std::string_view lineId, std::stop_token stop) {
  // No body; the line is named only by the path.
  return call(*this, kRemoveCartItem, {.ids = {cartId, lineId}}, stop);
}

Result<Cart> Client::ClearCart(std::string_view cartId, std::stop_token stop) {
  // A DELETE on the items collection, answered with the now emptied Cart.
  return call(*this, kClearCart, {.ids = {cartId}}, stop);
}

Result<Json> Client::CheckoutCart(std::string_view cartId, std::stop_token stop) {
  // Checkout with no body; the layaway variant below sends a term id on the same row.
  return call(*this, kCheckoutCart, {.ids = {cartId}}, stop);
}

Result<Json> Client::CheckoutCartOnLayaway(std::string_view cartId, std::string_view layawayTermId,
                                           std::stop_token stop) {
  // The term id is copied into the request body; the cart id stays in the path.
  LayawayCheckoutRequest body{std::string(layawayTermId)};
  return call(*this, kCheckoutCart, {.ids = {cartId}, .body = json(body.toJson())}, stop);
}

Result<Json> Client::PayQuote(std::string_view quoteId, const std::vector<QuoteTender>& tenders,
                              std::stop_token stop) {
  // No paid-at time is sent: nullopt is passed where PayQuoteAt passes paidAt.
  QuoteConfirmRequest body{tenders, std::nullopt};
  return call(*this, kPayQuote, {.ids = {quoteId}, .body = json(body.toJson())}, stop);
}

Result<Json> Client::PayQuoteAt(std::string_view quoteId, const std::vector<QuoteTender>& tenders, TimePoint paidAt,
                                std::stop_token stop) {
  // Same row as PayQuote, with paidAt set in the body.
  QuoteConfirmRequest body{tenders, paidAt};
  return call(*this, kPayQuote, {.ids = {quoteId}, .body = json(body.toJson())}, stop);
}

Result<Json> Client::VoidQuote(std::string_view quoteId, std::optional<std::string> reason, std::stop_token stop) {
  // The reason is moved into the body, even when it is absent.
  QuoteVoidRequest body{std::move(reason)};
  return call(*this, kVoidQuote, {.ids = {quoteId}, .body = json(body.toJson())}, stop);
}

// Customers, loyalty, store credit, layaways and returns.

Result<std::vector<Customer>> Client::SearchCustomers(std::string_view search, int size, std::stop_token stop) {
  Query q;
  // search is sent even when empty, together with the caller's size.
  q.always("search", std::string(search)).always("size", size);
  return call(*this, kSearchCustomers, {.query = q}, stop);
}

Result<std::vector<Customer>> Client::LookupCustomers(std::string_view search, int size, std::stop_token stop) {
  Query q;
  q.always("search", std::string(search)).always("size", size);
  // The contacts list is fetched, then converted into Customer records.
  LF_ASSIGN_OR_RETURN(std::vector<Contact> contacts, call(*this, kLookupCustomers, {.query = q}, stop));
  std::vector<Customer> customers;
  // Contacts for which customerFromContact returns nothing are dropped, so five contacts with two
  // unconvertible give three customers.
  for (const Contact& contact : contacts)
    if (auto customer = customerFromContact(contact)) customers.push_back(std::move(*customer));
  return customers;
}

Result<std::optional<Customer>> Client::GetCustomer(std::string_view customerId, std::stop_token stop) {
  // Null data gives an empty optional instead of an error.
  return call(*this, kGetCustomer, {.ids = {customerId}}, stop);
}

// Creates a customer. A 409 whose body names an existing customer returns that customer flagged
// true; otherwise the envelope decodes as Maybe<Customer>, flagged false.
Result<std::optional<CreatedCustomer>> Client::CreateCustomer(const CustomerInput& input, std::stop_token stop) {
  LF_ASSIGN_OR_RETURN(Sent sent, sendRow(*this, kCreateCustomer, {.body = json(input.toJson())}, stop));
  // The 409 body is read before decodeEnvelope, since that path would otherwise treat the 409 as
  // an ordinary answer.
  if (sent.response.status == 409) {
    // The back office names the customer that already exists; anything less is an ordinary 409.
    if (auto body = parseJson(sent.response.body); body.ok() && body->is_object() && body->contains("data")) {
      // Only a decodable customer with a non-empty Id counts; anything else falls through to
      // normal envelope handling.
      if (auto existing = Customer::fromJson((*body)["data"]); existing.ok() && !existing->Id.empty())
        return CreatedCustomer{std::move(existing).value(), true};
    }
  }
  // Reached for every status except a 409 that named an existing customer.
  LF_ASSIGN_OR_RETURN(Envelope envelope, decodeEnvelope(sent.logPath, sent.response.status, sent.response.body));
  auto created = Decoder<Maybe<Customer>>::decode(envelope);
  if (!created.ok()) return decodeFailure(sent.logPath, sent.response.status, created.error());
  // Null data is a success with no customer, not an error.
  if (!*created) return std::optional<CreatedCustomer>();
  return CreatedCustomer{std::move(**created), false};
}

Result<std::optional<LoyaltyProgram>> Client::GetLoyaltyProgram(std::stop_token stop) {
  // Null data means no loyalty program, returned as an empty optional.
  return call(*this, kGetLoyaltyProgram, {}, stop);
}

Result<std::optional<LoyaltyAccount>> Client::GetLoyaltyAccount(std::string_view customerId, std::stop_token stop) {
  // The customer id fills the path; null data gives no account.
  return call(*this, kGetLoyaltyAccount, {.ids = {customerId}}, stop);
}

Result<std::optional<StoreCredit>> Client::GetStoreCredit(std::string_view customerId, std::string_view currencyCode,
                                           std::stop_token stop) {
  Query q;
  // customer_id is always sent; currency_code only when not empty.
  q.always("customer_id", std::string(customerId)).given("currency_code", currencyCode);
  return call(*this, kGetStoreCredit, {.query = q}, stop);
}

Result<std::vector<LayawayTerm>> Client::GetLayawayTerms(std::stop_token stop) {
  // A list of wire forms, each converted to LayawayTerm by view().
  return call(*this, kGetLayawayTerms, {}, stop);
}

Result<std::vector<Layaway>> Client::GetCustomerLayaways(std::string_view customerId, std::stop_token stop) {
  // The customer id goes in the query, sent even when empty.
  return call(*this, kGetCustomerLayaways, {.query = Query().always("customer_id", std::string(customerId))}, stop);
}

Result<LayawayPayment> Client::TakeLayawayPayment(std::string_view quoteId, const std::vector<QuoteTender>& tenders,
                                                  std::stop_token stop) {
  // The tenders are the whole body.
  LayawayPaymentRequest body{tenders};
  // WithMessage: the returned LayawayPayment also carries the envelope's message.
  return call(*this, kTakeLayawayPayment, {.ids = {quoteId}, .body = json(body.toJson())}, stop);
}

Result<LayawayCancel> Client::CancelLayaway(std::string_view quoteId, const CancelLayawayInput& input,
                                            std::stop_token stop) {
  // The cancellation details are the body; the answer carries the envelope's message.
  return call(*this, kCancelLayaway, {.ids = {quoteId}, .body = json(input.toJson())}, stop);
}

Result<Returnable> Client::GetReturnable(std::string_view quoteId, std::stop_token stop) {
  // The quote id fills the path; the wire answer is converted by view().
  return call(*this, kGetReturnable, {.ids = {quoteId}}, stop);
}

Result<ReturnPreview> Client::PreviewReturn(std::string_view quoteId, const ReturnInput& input,
                                            std::stop_token stop) {
  // Only the "lines" member of the input's JSON is sent. Other members that toJson produces are
  // left out of the preview request.
  Json lines = Json::object();
  lines["lines"] = input.toJson()["lines"];
  return call(*this, kPreviewReturn, {.ids = {quoteId}, .body = json(lines)}, stop);
}

Result<SaleReturn> Client::ReturnSale(std::string_view quoteId, const ReturnInput& input, std::stop_token stop) {
  // Unlike PreviewReturn, the input's whole JSON is sent.
  return call(*this, kReturnSale, {.ids = {quoteId}, .body = json(input.toJson())}, stop);
}

Result<VoidedReturn> Client::VoidReturn(std::string_view noteId, const VoidReturnInput& input, std::stop_token stop) {
  // The id is a return note id and fills the returns void path.
  return call(*this, kVoidReturn, {.ids = {noteId}, .body = json(input.toJson())}, stop);
}

}  // namespace ledgerfoil::gateway
