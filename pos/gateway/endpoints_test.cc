/*
 * Checks the gateway Client against a fake back office. Each check sets replies on FakeBackOffice,
 * calls one Client operation, then compares the decoded answer and the recorded request (method,
 * raw path, raw query, headers, body) with what the row or case expects. The asJson overloads turn
 * each kind of Client result into Result<Json>, so one table of rows can hold operations with
 * different return types, and subsetOf compares each row's expected shape with that JSON. The
 * fixture points the client at the fake's base URL and sets a token and scope, and the header
 * checks depend on those values. The table loop clears routes and recorded requests before each
 * row, so each row sees exactly one request of its own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pos/gateway/client.h"
#include "testing/fake_backoffice.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::envelope;
using ::ledgerfoil::testing::FakeBackOffice;
using ::ledgerfoil::testing::FakeRequest;
using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

// An id that needs escaping in a path, and how it must look there and in a query.
constexpr std::string_view kId = "a/b c";
// In a path segment the slash must become %2F, or it would split the segment, and the space
// becomes %20.
constexpr std::string_view kIdInPath = "a%2Fb%20c";
// In a query the space is form-encoded as '+' rather than %20, while the slash is still %2F.
constexpr std::string_view kIdInQuery = "a%2Fb+c";

// Passes only when the result failed with an APIError whose status and message both match exactly.
// A failure carrying some other error type does not match, and its plain message is printed
// instead.
MATCHER_P2(HasApiError, status, message, "fails with APIError " + std::to_string(status) + " \"" + message + "\"") {
  if (arg.ok()) {
    *result_listener << "is ok";
    return false;
  }
  // The template keyword is needed because arg's type depends on the matcher's template
  // parameters.
  const APIError* api = arg.error().template find<APIError>();
  if (!api) {
    *result_listener << "plain error: " << arg.error().message();
    return false;
  }
  *result_listener << "APIError " << api->status() << " \"" << api->message() << "\"";
  return api->status() == status && api->message() == message;
}

// True when every member `expected` names is in `actual` with a matching value (objects are
// matched member by member, lists item by item with equal lengths, numbers by value).
bool subsetOf(const Json& expected, const Json& actual, std::string at, std::string* why) {
  // Only the keys that expected lists are checked, so a row can leave out any field it does not
  // care about.
  if (expected.is_object()) {
    if (!actual.is_object()) {
      *why = at + ": expected an object, got " + dumpJson(actual);
      return false;
    }
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) {
        *why = at + "." + key + ": missing";
        return false;
      }
      // The recursion extends the path, for example from "answer" to "answer.customer" and then to
      // "answer.customer.id".
      if (!subsetOf(value, actual[key], at + "." + key, why)) return false;
    }
    return true;
  }
  // Length must match exactly, so an expected empty array only accepts an empty array, as in the
  // rows that expect [] when the back office sent null.
  if (expected.is_array()) {
    if (!actual.is_array() || actual.size() != expected.size()) {
      *why = at + ": expected " + dumpJson(expected) + ", got " + dumpJson(actual);
      return false;
    }
    for (size_t i = 0; i < expected.size(); ++i)
      if (!subsetOf(expected[i], actual[i], at + "[" + std::to_string(i) + "]", why)) return false;
    return true;
  }
  // This leaf case also covers null. An expected null requires the key to be present with a null
  // value, as with "image" in the GetCategories row, and a top-level null requires a null answer.
  if (expected != actual) {
    *why = at + ": expected " + dumpJson(expected) + ", got " + dumpJson(actual);
    return false;
  }
  return true;
}

// Key order of a body is not part of its meaning.
nlohmann::json unordered(const Json& j) { return nlohmann::json::parse(j.dump()); }

// This covers results whose value has toJson() giving Json. Errors are passed through unchanged,
// so IsOk and HasApiError still see the client's own error.
template <class T>
Result<Json> asJson(const Result<T>& r) {
  if (!r.ok()) return r.error();
  return r->toJson();
}
Result<Json> asJson(const Result<Json>& r) { return r; }
// RawJson's toJson yields a result of its own, the vector overload calls value() on it, and it is
// returned as is here, so a conversion failure becomes this row's failure.
Result<Json> asJson(const Result<RawJson>& r) {
  if (!r.ok()) return r.error();
  return r->toJson();
}
// An empty optional becomes JSON null, which is what the "without data" rows expect.
template <class T>
Result<Json> asJson(const Result<std::optional<T>>& r) {
  if (!r.ok()) return r.error();
  return *r ? (*r)->toJson() : Json(nullptr);
}
// A Status has no value, so success is mapped to the string "done" for rows such as DeleteCart to
// expect.
Result<Json> asJson(const Status& s) {
  if (!s.ok()) return s.error();
  return Json("done");
}
// The array is built item by item. if constexpr picks the conversion at compile time, because Json
// items have no toJson and RawJson's toJson is unwrapped with value().
template <class T>
Result<Json> asJson(const Result<std::vector<T>>& r) {
  if (!r.ok()) return r.error();
  Json a = Json::array();
  for (const auto& item : *r) {
    if constexpr (std::is_same_v<T, Json>) {
      a.push_back(item);
    } else if constexpr (std::is_same_v<T, RawJson>) {
      a.push_back(item.toJson().value());
    } else {
      a.push_back(item.toJson());
    }
  }
  return a;
}
// A page becomes {"items": [...], "last_id": ...}, so rows can check the cursor. For example, the
// GetShifts row expects last_id "s1".
template <class T>
Result<Json> asJson(const Result<CursorPage<T>>& r) {
  if (!r.ok()) return r.error();
  Json items = Json::array();
  for (const auto& item : r->Items) {
    if constexpr (std::is_same_v<T, Json>) {
      items.push_back(item);
    } else {
      items.push_back(item.toJson());
    }
  }
  return Json{{"items", items}, {"last_id", r->LastId}};
}
// Pairs the decoded customer with the Existing flag, so rows and tests can tell a new customer
// from one reported through a conflict.
Json createdJson(const CreatedCustomer& c) { return Json{{"customer", c.Value.toJson()}, {"existing", c.Existing}}; }
// As a non-template exact match, this overload is preferred over the generic optional<T> template,
// which would call toJson on CreatedCustomer itself.
Result<Json> asJson(const Result<std::optional<CreatedCustomer>>& r) {
  if (!r.ok()) return r.error();
  return *r ? createdJson(**r) : Json(nullptr);
}
// A string result becomes a JSON string.
Result<Json> asJson(const Result<std::string>& r) {
  if (!r.ok()) return r.error();
  return Json(*r);
}

class EndpointsTest : public ::testing::Test {
 protected:
  // Every row relies on this setup. The token must come back as "Bearer tok-1", and kSelected rows
  // expect Entity org-1 and Project ws-1.
  EndpointsTest() {
    ClientOptions options;
    options.baseUrl = fake_.baseUrl();
    client_ = std::make_unique<Client>(std::move(options));
    client_->setToken("tok-1");
    client_->setScope("org-1", "ws-1");
  }

  FakeBackOffice fake_;
  std::unique_ptr<Client> client_;  // after fake_: closes its connections before the fake stops
};

// Builds the expected raw path around the escaped id, for example path("/x/", "/y") gives
// "/x/a%2Fb%20c/y".
std::string path(std::string_view prefix, std::string_view suffix = "") {
  return std::string(prefix) + std::string(kIdInPath) + std::string(suffix);
}
// Builds the expected raw query around the escaped id, for example q("customer_id=") gives
// "customer_id=a%2Fb+c".
std::string q(std::string_view before, std::string_view after = "") {
  return std::string(before) + std::string(kIdInQuery) + std::string(after);
}

// Chooses which scope headers a row expects. kSelected is the client's own scope, kPlain sends
// neither Entity nor Project, kBilling sends only Entity taken from the argument, and kOther sends
// the Scope passed to the call.
enum class Headers { kSelected, kPlain, kBilling, kOther };

// One table entry: what the client must send, what the fake answers, and what the decoded answer
// must contain.
struct Row {
  std::string label;
  std::string method;
  std::string path;   // raw, as it must arrive
  std::string query;  // raw, sorted
  Headers headers;
  std::optional<Json> body;  // nullopt: no body at all
  Json data;                 // the envelope's payload
  // Wraps the call through asJson so every operation fits the same function type.
  std::function<Result<Json>(Client&)> run;
  Json expect;  // matched as a subset of the answer's JSON
  // This is the envelope's message. The layaway rows expect it copied into the answer's "message"
  // field.
  std::string message = "";
  // This is passed to envelope as the cursor. GetShifts sets "s1" and expects it back as last_id,
  // while rows that leave it null, such as GetShiftQuotes, expect an empty last_id.
  Json lastId = nullptr;
};

// Walks the whole operation table. Each row gets a 200 envelope from the fake and must produce
// exactly one request of the right shape.
TEST_F(EndpointsTest, EveryOperationSendsItsRowAndDecodesItsAnswer) {
  using namespace std::chrono;
  const Json product = {{"variant_id", "v1"}, {"product_id", "p1"}, {"sku", "S1"}, {"title", "Tea"},
                        {"price", 2.5},       {"packs", Json::array()}, {"added", true}};
  // The view has barcode set to null although product lacks it, and it has no "added" key, so the
  // row checks that absent fields appear as null and unknown ones are dropped.
  const Json productView = {{"variant_id", "v1"}, {"price", 2.5}, {"barcode", nullptr}};
  const Json tenders = Json::array({{{"method", "CASH"}, {"amount", 10.5}}});
  // This is the same tender as the tenders JSON above. The empty third field does not appear in
  // the sent body.
  const std::vector<QuoteTender> cash{{"CASH", 10.5, std::nullopt}};
  const Json customer = {{"id", "c1"}, {"display_name", "Ann Lee"}, {"phone", "0612"}};
  // A cart as the back office sends it, and the view the till passes on: every key of the view,
  // absent ones empty.
  const Json cartData = {{"id", "k1"}, {"total", 12.5}, {"items", {{{"id", "l1"}, {"quantity", 2}}}}};
  const Json cartView = {{"id", "k1"},
                         {"register_id", nullptr},
                         {"is_held", false},
                         {"total", 12.5},
                         {"items", {{{"id", "l1"}, {"quantity", 2}, {"allocations", Json::array()}}}},
                         {"discounts", Json::array()},
                         {"promotion_issue", nullptr}};
  // The time carries nanoseconds, but the PayQuoteAt row expects three fractional digits and a Z
  // suffix, so the client sends it at millisecond precision in UTC form.
  const TimePoint paidAt = sys_days{2026y / 12 / 14} + 8h + 30min + 15s + 123456789ns;
  // With the "s9" cursor, this filter gives the sorted query last_id=s9&register_id=r1&size=20,
  // plus status=OPEN. The size of 20 comes from the client, not the filter.
  ShiftFilter filter;
  filter.RegisterId = "r1";
  filter.Status = "OPEN";
  ReturnInput ret;
  ret.Lines.push_back(ReturnLineInput{1, 1, std::nullopt, true, ""});
  ret.Method = "CASH";
  ret.Reason = "damaged";

  // Money often arrives as strings and is decoded per field. GetShiftPayments turns "10.005" into
  // 10.01, while GetReturnable keeps amount 12.345 but gives refundable 12.35. Null data becomes
  // an empty list for list operations (SalesPeople, SearchCustomers, LookupCustomers) and null for
  // single records. LookupCustomers keeps only contacts with a non-empty customer_id and reshapes
  // them into customers, for example customer_id "c1" becomes id "c1".
  const std::vector<Row> rows = {
      // Sign-in, identity and till.
      {"Login", "POST", "/identity-service/auth/login", "", Headers::kPlain,
       Json{{"email", "ann@example.com"}, {"password", "pw"}, {"redirect_url", fake_.baseUrl()}},
       {{"token", "interim"}},
       [](Client& c) { return asJson(c.Login({"ann@example.com", "pw", "ignored"})); },
       {{"token", "interim"}}},
      {"VerifyOtp", "POST", "/identity-service/auth/verify-otp", "", Headers::kPlain,
       Json{{"code", "123456"}, {"token", "interim"}}, {{"token", "t"}},
       [](Client& c) { return asJson(c.VerifyOtp({"123456", "interim"})); }, {{"token", "t"}}},
      {"VerifyTotp", "POST", "/identity-service/auth/verify-totp", "", Headers::kPlain,
       Json{{"code", "654321"}, {"token", "interim"}}, {{"token", "t"}},
       [](Client& c) { return asJson(c.VerifyTotp({"654321", "interim"})); }, {{"token", "t"}}},
      {"VerifyCurrentTotp", "POST", "/identity-service/auth/verify-current-totp", "", Headers::kPlain,
       Json{{"code", "111111"}}, nullptr, [](Client& c) { return asJson(c.VerifyCurrentTotp({"111111"})); },
       "done"},
      {"VerifyCurrentPassword", "POST", "/identity-service/auth/verify-current-password", "", Headers::kPlain,
       Json{{"password", "pw"}}, nullptr, [](Client& c) { return asJson(c.VerifyCurrentPassword({"pw"})); },
       "done"},
      {"GetProfile", "GET", "/identity-service/profile", "", Headers::kPlain, std::nullopt, {{"id", "u1"}},
       [](Client& c) { return asJson(c.GetProfile()); }, {{"id", "u1"}}},
      {"GetOrganisations", "GET", "/identity-service/profile/organisations", "", Headers::kPlain, std::nullopt,
       Json::array({{{"id", "o1"}}}), [](Client& c) { return asJson(c.GetOrganisations()); },
       Json::array({{{"id", "o1"}}})},
      {"GetBilling", "GET", "/billing-service/billing", "", Headers::kBilling, std::nullopt,
       {{"id", "b1"}, {"cycle", "MONTHLY"}}, [](Client& c) { return asJson(c.GetBilling("org-9")); },
       {{"id", "b1"}, {"cycle", "MONTHLY"}}},
      {"GetPosAccess", "GET", "/commerce-service/commerce/pos/access", "", Headers::kSelected, std::nullopt,
       {{"registers", Json::array()}}, [](Client& c) { return asJson(c.GetPosAccess()); },
       {{"registers", Json::array()}}},
      {"GetPosAccessIn", "GET", "/commerce-service/commerce/pos/access", "", Headers::kOther, std::nullopt,
       {{"registers", Json::array()}},
       [](Client& c) { return asJson(c.GetPosAccessIn(Scope{"org-2", "ws-2"})); }, {{"registers", Json::array()}}},
      {"GetAuthority", "GET", "/commerce-service/commerce/pos/authority", "", Headers::kSelected, std::nullopt,
       {{"fingerprint", "F"}}, [](Client& c) { return asJson(c.GetAuthority()); }, {{"fingerprint", "F"}}},
      {"RegisterTill", "POST", "/commerce-service/commerce/pos/tills", "", Headers::kSelected,
       Json{{"name", "Front"}, {"till_code", "T1"}},
       {{"id", "t1"}, {"name", "Front"}, {"fingerprint", "AAAA-BBBB-CCCC-DDDD"}, {"status", "ACTIVE"}},
       [](Client& c) { return asJson(c.RegisterTill({"Front", "T1", std::nullopt})); },
       {{"id", "t1"}, {"fingerprint", "AAAA-BBBB-CCCC-DDDD"}, {"status", "ACTIVE"}}},

      // Catalogue and stock.
      {"GetCategories", "GET", path("/commerce-service/commerce/pos/registers/", "/categories"), "",
       Headers::kSelected, std::nullopt,
       Json::array({{{"id", "c1"}, {"name", "Drinks"}, {"product_count", 3}, {"added", 1}}}),
       [](Client& c) { return asJson(c.GetCategories(kId)); },
       Json::array({{{"id", "c1"}, {"name", "Drinks"}, {"image", nullptr}, {"product_count", 3}}})},
      {"SearchProducts", "GET", path("/commerce-service/commerce/pos/registers/", "/products"),
       "kind=GOODS&limit=200&offset=400&search=cold+brew", Headers::kSelected, std::nullopt,
       {{"products", Json::array({product})}, {"has_more", true}},
       [](Client& c) { return asJson(c.SearchProducts(kId, "cold brew", "", "GOODS", 200, 400)); },
       {{"products", Json::array({productView})}, {"has_more", true}}},
      {"SearchProducts without filters", "GET", path("/commerce-service/commerce/pos/registers/", "/products"),
       "limit=20&offset=0", Headers::kSelected, std::nullopt, {{"products", nullptr}},
       [](Client& c) { return asJson(c.SearchProducts(kId, "", "", "", 20, 0)); },
       {{"products", Json::array()}, {"has_more", false}}},
      {"LookupProduct", "GET", path("/commerce-service/commerce/pos/registers/", "/products/lookup"),
       "code=0123+45%2F6", Headers::kSelected, std::nullopt, product,
       [](Client& c) { return asJson(c.LookupProduct(kId, "0123 45/6")); }, productView},
      {"LookupCatalogue", "GET", path("/commerce-service/commerce/pos/registers/", "/catalogue"),
       "code=4006381333931", Headers::kSelected, std::nullopt, {{"item", nullptr}, {"existing", true}},
       [](Client& c) { return asJson(c.LookupCatalogue(kId, "4006381333931")); },
       {{"item", nullptr}, {"existing", true}}},
      {"CreateFromCatalogue", "POST", path("/commerce-service/commerce/pos/registers/", "/catalogue"), "",
       Headers::kSelected, Json{{"code", "400"}, {"price", 2.5}, {"quantity", 10}}, product,
       [](Client& c) { return asJson(c.CreateFromCatalogue(kId, {"400", 2.5, 10})); }, productView},
      {"GetOfflineCatalog", "GET", path("/commerce-service/commerce/pos/registers/", "/catalog"),
       "after=v+1&limit=500&since=2026-12-14T08%3A00%3A00.5Z", Headers::kSelected, std::nullopt,
       {{"products", Json::array({{{"variant_id", "v1"}, {"price", "19.99"}, {"available_quantity", 2.5}}})},
        {"cursor", "2026-12-14T08:30:00Z"},
        {"next", "v1"},
        {"has_more", true}},
       [](Client& c) {
         // Half a second past the hour is sent as ".5Z" with its colons escaped as %3A, and the
         // cursor "v 1" becomes after=v+1. The parameters arrive in sorted order.
         const TimePoint since = sys_days{2026y / 12 / 14} + 8h + 500ms;
         return asJson(c.GetOfflineCatalog(kId, 500, since, "v 1"));
       },
       {{"products", Json::array({{{"variant_id", "v1"}, {"price", "19.99"}, {"available_quantity", 2.5}}})},
        {"cursor", "2026-12-14T08:30:00Z"},
        {"next", "v1"},
        {"has_more", true}}},
      {"GetOfflineCatalog full", "GET", path("/commerce-service/commerce/pos/registers/", "/catalog"), "limit=500",
       Headers::kSelected, std::nullopt, {{"full", true}},
       [](Client& c) { return asJson(c.GetOfflineCatalog(kId, 500, std::nullopt, std::nullopt)); },
       {{"products", Json::array()}, {"full", true}}},
      {"GetOfflinePricing", "GET", path("/commerce-service/commerce/pos/registers/", "/pricing"), "",
       Headers::kSelected, std::nullopt, {{"register_id", "r1"}, {"exchange_rate", "1.0825"}},
       [](Client& c) { return asJson(c.GetOfflinePricing(kId)); },
       {{"register_id", "r1"}, {"exchange_rate", "1.0825"}}},

      // Registers, shifts and reports.
      {"GetRegisters", "GET", "/commerce-service/commerce/pos/registers", "size=50", Headers::kSelected,
       std::nullopt, Json::array({{{"id", "r1"}, {"name", "Front"}, {"max_discount_percent", "12.5"}}}),
       [](Client& c) { return asJson(c.GetRegisters()); },
       Json::array({{{"id", "r1"}, {"name", "Front"}, {"max_discount_percent", 12.5}}})},
      {"GetRegister", "GET", path("/commerce-service/commerce/pos/registers/"), "", Headers::kSelected,
       std::nullopt, {{"id", "r1"}}, [](Client& c) { return asJson(c.GetRegister(kId)); }, {{"id", "r1"}}},
      {"GetCurrentShift", "GET", "/commerce-service/commerce/pos/shifts/current", "", Headers::kSelected,
       std::nullopt, {{"id", "s1"}}, [](Client& c) { return asJson(c.GetCurrentShift()); }, {{"id", "s1"}}},
      {"OpenShift", "POST", path("/commerce-service/commerce/pos/registers/", "/shifts"), "", Headers::kSelected,
       Json{{"opening_float", 100.5}}, {{"id", "s1"}},
       [](Client& c) { return asJson(c.OpenShift(kId, {100.5, std::nullopt})); }, {{"id", "s1"}}},
      {"CloseShift", "POST", path("/commerce-service/commerce/pos/shifts/", "/close"), "", Headers::kSelected,
       Json{{"counted_cash", 80}, {"notes", "short"}}, {{"id", "s1"}},
       [](Client& c) { return asJson(c.CloseShift(kId, {80, "short"})); }, {{"id", "s1"}}},
      {"GetShiftReport", "GET", path("/commerce-service/commerce/pos/shifts/", "/report"), "", Headers::kSelected,
       std::nullopt, {{"shift_id", "s1"}}, [](Client& c) { return asJson(c.GetShiftReport(kId)); },
       {{"shift_id", "s1"}}},
      {"GetShifts", "GET", "/commerce-service/commerce/pos/shifts", "last_id=s9&register_id=r1&size=20&status=OPEN",
       Headers::kSelected, std::nullopt, Json::array({{{"id", "s1"}}}),
       [filter](Client& c) { return asJson(c.GetShifts(filter, "s9")); },
       {{"items", Json::array({{{"id", "s1"}}})}, {"last_id", "s1"}}, "", "s1"},
      {"GetShiftQuotes", "GET", path("/commerce-service/commerce/pos/shifts/", "/quotes"), "size=20&status=PAID",
       Headers::kSelected, std::nullopt, Json::array({{{"id", "q1"}, {"amount", "12.5"}}}),
       [](Client& c) { return asJson(c.GetShiftQuotes(kId, "PAID", "")); },
       {{"items", Json::array({{{"id", "q1"}, {"amount", 12.5}}})}, {"last_id", ""}}},
      {"GetShiftPayments", "GET", path("/commerce-service/commerce/pos/shifts/", "/payments"), "last_id=p0&size=20",
       Headers::kSelected, std::nullopt, Json::array({{{"id", "p1"}, {"amount", "10.005"}}}),
       [](Client& c) { return asJson(c.GetShiftPayments(kId, "p0")); },
       {{"items", Json::array({{{"id", "p1"}, {"amount", 10.01}}})}, {"last_id", "p1"}}, "", "p1"},
      {"GetShiftApprovals", "GET", "/commerce-service/commerce/pos/approvals", q("shift_id=", "&size=20"),
       Headers::kSelected, std::nullopt, Json::array({{{"id", "ap1"}, {"action", "VOID"}}}),
       [](Client& c) { return asJson(c.GetShiftApprovals(kId, "")); },
       {{"items", Json::array({{{"id", "ap1"}, {"action", "VOID"}}})}, {"last_id", ""}}},
      {"GetRegisterSummary", "GET", "/commerce-service/commerce/pos/reports/summary",
       "from=2026-12-01&register_id=r1&timezone=Europe%2FBerlin", Headers::kSelected, std::nullopt,
       {{"register_id", "r1"}, {"net_total", "99.5"}},
       [](Client& c) { return asJson(c.GetRegisterSummary("r1", "2026-12-01", "", "Europe/Berlin")); },
       {{"register_id", "r1"}, {"net_total", 99.5}}},
      {"SalesPeople", "GET", "/commerce-service/commerce/pos/sales-personnel", "", Headers::kSelected,
       std::nullopt, nullptr, [](Client& c) { return asJson(c.SalesPeople("")); }, Json::array()},
      {"SalesPeople of a register", "GET", "/commerce-service/commerce/pos/sales-personnel", "register_id=r1",
       Headers::kSelected, std::nullopt, Json::array({{{"id", "sp1"}}}),
       [](Client& c) { return asJson(c.SalesPeople("r1")); }, Json::array({{{"id", "sp1"}}})},

      // Carts and payment.
      {"GetRegisterCarts", "GET", "/commerce-service/commerce/carts", q("register_id=", "&size=50"),
       Headers::kSelected, std::nullopt, Json::array({cartData}),
       [](Client& c) { return asJson(c.GetRegisterCarts(kId)); }, Json::array({cartView})},
      {"GetCart", "GET", path("/commerce-service/commerce/carts/"), "", Headers::kSelected, std::nullopt, cartData,
       [](Client& c) { return asJson(c.GetCart(kId)); }, cartView},
      {"OpenRegisterCart", "POST", "/commerce-service/commerce/carts", "", Headers::kSelected,
       Json{{"register_id", std::string(kId)}}, cartData, [](Client& c) { return asJson(c.OpenRegisterCart(kId)); },
       cartView},
      {"UpdateCart", "PATCH", path("/commerce-service/commerce/carts/"), "", Headers::kSelected,
       Json{{"held", true}, {"discount_value", 5}}, cartData,
       [](Client& c) {
         // Only two fields are set, and the expected body has only held and discount_value, so
         // unset fields are left out of the JSON.
         CartUpdateInput in;
         in.Held = true;
         in.DiscountValue = 5;
         return asJson(c.UpdateCart(kId, in));
       },
       cartView},
      {"DeleteCart", "DELETE", path("/commerce-service/commerce/carts/"), "", Headers::kSelected, std::nullopt,
       nullptr, [](Client& c) { return asJson(c.DeleteCart(kId)); }, "done"},
      {"AddCartItem", "POST", path("/commerce-service/commerce/carts/", "/items"), "", Headers::kSelected,
       Json{{"code", "123"}, {"quantity", 2}}, cartData,
       [](Client& c) {
         // As with the cart update, only code and quantity reach the body.
         CartItemInput in;
         in.Code = "123";
         in.Quantity = 2;
         return asJson(c.AddCartItem(kId, in));
       },
       cartView},
      {"UpdateCartItem", "PATCH", path("/commerce-service/commerce/carts/", "/items/l%201"), "", Headers::kSelected,
       Json{{"quantity", 3}}, cartData,
       [](Client& c) {
         // The item id "l 1" is escaped too, giving l%201 in the expected path.
         CartItemUpdateInput in;
         in.Quantity = 3;
         return asJson(c.UpdateCartItem(kId, "l 1", in));
       },
       cartView},
      {"RemoveCartItem", "DELETE", path("/commerce-service/commerce/carts/", "/items/l1"), "", Headers::kSelected,
       std::nullopt, cartData, [](Client& c) { return asJson(c.RemoveCartItem(kId, "l1")); }, cartView},
      {"ClearCart", "DELETE", path("/commerce-service/commerce/carts/", "/items"), "", Headers::kSelected,
       std::nullopt, cartData, [](Client& c) { return asJson(c.ClearCart(kId)); }, cartView},
      {"CheckoutCart", "POST", path("/commerce-service/commerce/carts/", "/checkout"), "", Headers::kSelected,
       std::nullopt, {{"quote_id", "q1"}}, [](Client& c) { return asJson(c.CheckoutCart(kId)); },
       {{"quote_id", "q1"}}},
      {"CheckoutCartOnLayaway", "POST", path("/commerce-service/commerce/carts/", "/checkout"), "",
       Headers::kSelected, Json{{"layaway_term_id", "term1"}}, {{"quote_id", "q1"}},
       [](Client& c) { return asJson(c.CheckoutCartOnLayaway(kId, "term1")); }, {{"quote_id", "q1"}}},
      {"PayQuote", "POST", path("/finance-service/quotes/", "/confirm"), "", Headers::kSelected,
       Json{{"paid", true}, {"tenders", tenders}}, {{"status", "PAID"}},
       [cash](Client& c) { return asJson(c.PayQuote(kId, cash)); }, {{"status", "PAID"}}},
      {"PayQuoteAt", "POST", path("/finance-service/quotes/", "/confirm"), "", Headers::kSelected,
       Json{{"paid", true}, {"tenders", tenders}, {"date", "2026-12-14T08:30:15.123Z"}}, {{"status", "PAID"}},
       [cash, paidAt](Client& c) { return asJson(c.PayQuoteAt(kId, cash, paidAt)); }, {{"status", "PAID"}}},
      {"VoidQuote", "PATCH", path("/finance-service/quotes/", "/void"), "", Headers::kSelected, Json::object(),
       {{"status", "VOID"}}, [](Client& c) { return asJson(c.VoidQuote(kId, std::nullopt)); },
       {{"status", "VOID"}}},
      {"VoidQuote with a reason", "PATCH", path("/finance-service/quotes/", "/void"), "", Headers::kSelected,
       Json{{"reason", "typo"}}, {{"status", "VOID"}}, [](Client& c) { return asJson(c.VoidQuote(kId, "typo")); },
       {{"status", "VOID"}}},

      // Customers, loyalty, store credit, layaways and returns.
      {"SearchCustomers", "GET", "/finance-service/customers", "search=ann+lee&size=20", Headers::kSelected,
       std::nullopt, Json::array({customer}), [](Client& c) { return asJson(c.SearchCustomers("ann lee", 20)); },
       Json::array({{{"id", "c1"}, {"display_name", "Ann Lee"}, {"first_name", nullptr}}})},
      {"SearchCustomers without data", "GET", "/finance-service/customers", "search=zz&size=5", Headers::kSelected,
       std::nullopt, nullptr, [](Client& c) { return asJson(c.SearchCustomers("zz", 5)); }, Json::array()},
      {"LookupCustomers keeps contacts that are customers", "GET", "/finance-service/contacts",
       "search=0612&size=20", Headers::kSelected, std::nullopt,
       Json::array({{{"display_name", "Ann Lee"}, {"customer_id", "c1"}, {"email", nullptr}, {"phone", "0612"}},
                    {{"display_name", "Supplier"}, {"customer_id", nullptr}},
                    {{"display_name", "Lead"}, {"customer_id", ""}}}),
       [](Client& c) { return asJson(c.LookupCustomers("0612", 20)); },
       Json::array({{{"id", "c1"},
                     {"display_name", "Ann Lee"},
                     {"first_name", nullptr},
                     {"last_name", nullptr},
                     {"company_name", nullptr},
                     {"email", nullptr},
                     {"phone", "0612"}}})},
      {"LookupCustomers without data", "GET", "/finance-service/contacts", "search=x&size=20", Headers::kSelected,
       std::nullopt, nullptr, [](Client& c) { return asJson(c.LookupCustomers("x", 20)); }, Json::array()},
      {"GetCustomer", "GET", path("/finance-service/customers/"), "", Headers::kSelected, std::nullopt, customer,
       [](Client& c) { return asJson(c.GetCustomer(kId)); }, {{"id", "c1"}, {"phone", "0612"}}},
      {"CreateCustomer", "POST", "/finance-service/customers/create", "", Headers::kSelected,
       Json{{"display_name", "Ann Lee"}, {"phone", "0612"}, {"type", "INDIVIDUAL"}}, customer,
       [](Client& c) {
         // No email or name parts are set, and none appear in the expected body.
         CustomerInput in;
         in.DisplayName = "Ann Lee";
         in.Phone = "0612";
         in.Type = "INDIVIDUAL";
         return asJson(c.CreateCustomer(in));
       },
       {{"customer", {{"id", "c1"}}}, {"existing", false}}},
      {"GetCustomer without data", "GET", path("/finance-service/customers/"), "", Headers::kSelected, std::nullopt,
       nullptr, [](Client& c) { return asJson(c.GetCustomer(kId)); }, nullptr},
      {"CreateCustomer without data", "POST", "/finance-service/customers/create", "", Headers::kSelected,
       Json{{"display_name", "Ann Lee"}, {"type", "INDIVIDUAL"}}, nullptr,
       [](Client& c) {
         // The fake replies with null data, so CreateCustomer's optional is empty and asJson turns
         // it into null.
         CustomerInput in;
         in.DisplayName = "Ann Lee";
         in.Type = "INDIVIDUAL";
         return asJson(c.CreateCustomer(in));
       },
       nullptr},
      {"GetLoyaltyProgram without data", "GET", "/commerce-service/commerce/loyalty/program", "", Headers::kSelected,
       std::nullopt, nullptr, [](Client& c) { return asJson(c.GetLoyaltyProgram()); }, nullptr},
      {"GetLoyaltyAccount without data", "GET", path("/commerce-service/commerce/loyalty/accounts/"), "",
       Headers::kSelected, std::nullopt, nullptr, [](Client& c) { return asJson(c.GetLoyaltyAccount(kId)); }, nullptr},
      {"GetStoreCredit without data", "GET", "/finance-service/quotes/store-credit", q("customer_id="),
       Headers::kSelected, std::nullopt, nullptr, [](Client& c) { return asJson(c.GetStoreCredit(kId, "")); },
       nullptr},
      {"GetLoyaltyProgram", "GET", "/commerce-service/commerce/loyalty/program", "", Headers::kSelected,
       std::nullopt, {{"id", "lp1"}, {"redemption_rate", "0.01"}},
       [](Client& c) { return asJson(c.GetLoyaltyProgram()); }, {{"id", "lp1"}, {"redemption_rate", 0.01}}},
      {"GetLoyaltyAccount", "GET", path("/commerce-service/commerce/loyalty/accounts/"), "", Headers::kSelected,
       std::nullopt, {{"id", "la1"}, {"balance", 120}}, [](Client& c) { return asJson(c.GetLoyaltyAccount(kId)); },
       {{"id", "la1"}, {"balance", 120}}},
      {"GetStoreCredit rounds the amount", "GET", "/finance-service/quotes/store-credit",
       q("currency_code=EUR&customer_id="), Headers::kSelected, std::nullopt,
       {{"customer_id", "c1"}, {"available", "10.005"}, {"eligible", true}},
       [](Client& c) { return asJson(c.GetStoreCredit(kId, "EUR")); },
       {{"customer_id", "c1"}, {"available", 10.01}, {"eligible", true}}},
      {"GetStoreCredit in any currency", "GET", "/finance-service/quotes/store-credit", q("customer_id="),
       Headers::kSelected, std::nullopt, {{"available", "3"}},
       [](Client& c) { return asJson(c.GetStoreCredit(kId, "")); }, {{"available", 3}}},
      {"GetLayawayTerms", "GET", "/commerce-service/commerce/pos/layaway-terms", "", Headers::kSelected,
       std::nullopt, Json::array({{{"id", "t1"}, {"instalments", {{{"type", "PERCENT"}, {"value", "33.3333"}}}}}}),
       [](Client& c) { return asJson(c.GetLayawayTerms()); },
       Json::array({{{"id", "t1"}, {"instalments", {{{"type", "PERCENT"}, {"value", 33.3333}}}}}})},
      {"GetCustomerLayaways", "GET", "/finance-service/quotes/layaways", q("customer_id="), Headers::kSelected,
       std::nullopt, Json::array({{{"quote_id", "q1"}, {"balance", "10.005"}}}),
       [](Client& c) { return asJson(c.GetCustomerLayaways(kId)); },
       Json::array({{{"quote_id", "q1"}, {"balance", 10.01}}})},
      {"TakeLayawayPayment", "POST", path("/finance-service/quotes/", "/layaway-payments"), "", Headers::kSelected,
       Json{{"tenders", tenders}}, {{"amount", "10.005"}, {"layaway", {{"quote_id", "q1"}}}},
       [cash](Client& c) { return asJson(c.TakeLayawayPayment(kId, cash)); },
       {{"amount", 10.01}, {"documents", Json::array()}, {"message", "Payment recorded"}}, "Payment recorded"},
      {"CancelLayaway", "POST", path("/finance-service/quotes/", "/layaway-cancel"), "", Headers::kSelected,
       Json{{"reason", "changed mind"}}, {{"refunded", "4.444"}},
       [](Client& c) {
         // Only the reason is set, so the body is just {"reason": ...} and the refund "4.444"
         // decodes as 4.44.
         CancelLayawayInput in;
         in.Reason = "changed mind";
         return asJson(c.CancelLayaway(kId, in));
       },
       {{"refunded", 4.44}, {"documents", Json::array()}, {"message", "Layaway cancelled"}}, "Layaway cancelled"},
      {"GetReturnable", "GET", path("/finance-service/quotes/", "/returnable"), "", Headers::kSelected,
       std::nullopt, {{"receipt_id", "q1"}, {"amount", "12.345"}, {"refundable", "12.345"}},
       [](Client& c) { return asJson(c.GetReturnable(kId)); },
       {{"receipt_id", "q1"}, {"amount", 12.345}, {"refundable", 12.35}}},
      {"PreviewReturn sends the lines only", "POST", path("/finance-service/quotes/", "/return/preview"), "",
       Headers::kSelected, Json{{"lines", {{{"line", 1}, {"quantity", 1}, {"restock", true}}}}},
       {{"amount", "12.5"}, {"items", {{{"amount", "12.50"}, {"discount", "2.495"}}}}},
       [ret](Client& c) { return asJson(c.PreviewReturn(kId, ret)); },
       {{"amount", 12.5}, {"items", {{{"discount", 2.495}, {"refund", 10.01}}}}}},
      {"ReturnSale", "POST", path("/finance-service/quotes/", "/return"), "", Headers::kSelected,
       Json{{"lines", {{{"line", 1}, {"quantity", 1}, {"restock", true}}}}, {"method", "CASH"}, {"reason", "damaged"}},
       {{"credit_note_id", "n1"}}, [ret](Client& c) { return asJson(c.ReturnSale(kId, ret)); },
       {{"credit_note_id", "n1"}, {"stock_warnings", Json::array()}}},
      {"VoidReturn", "POST", path("/finance-service/quotes/returns/", "/void"), "", Headers::kSelected,
       Json{{"reason", "typo"}}, {{"credit_note_id", "n1"}, {"note_reference", "CN-1"}},
       [](Client& c) { return asJson(c.VoidReturn(kId, {"typo", std::nullopt})); },
       {{"credit_note_id", "n1"}, {"note_reference", "CN-1"}, {"warnings", Json::array()}}},
  };

  // An ASSERT failure inside the loop returns from the test, so later rows are not run after the
  // first failed ASSERT.
  for (const Row& row : rows) {
    // Tags every failure inside this iteration with the row's label.
    SCOPED_TRACE(row.label);
    // Both the route and the request log from the previous row must go, or the single-request
    // check below would count stale traffic.
    fake_.clearRoutes();
    fake_.clearRequests();
    // Every row is answered with HTTP 200 and a success envelope around its data, message and
    // cursor.
    fake_.on(row.method, row.path).replyJson(200, envelope(row.data, row.message, true, row.lastId));

    auto answer = row.run(*client_);
    ASSERT_THAT(answer, IsOk());
    std::string why;
    // On a mismatch the message gives the first differing path and then the whole answer.
    EXPECT_TRUE(subsetOf(row.expect, *answer, "answer", &why)) << why << "\nanswer: " << dumpJson(*answer);

    const auto requests = fake_.requests();
    // Exactly one request per operation: no extra lookups and no retries.
    ASSERT_EQ(requests.size(), 1u);
    const FakeRequest& r = requests[0];
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.path, row.path);
    // The query is compared as a raw string, so both the escaping and the parameter order must
    // match.
    EXPECT_EQ(r.query, row.query);
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    // Scope headers are checked against the row's choice. Authorization is always checked above.
    switch (row.headers) {
      case Headers::kSelected:
        EXPECT_EQ(r.header("Entity"), "org-1");
        EXPECT_EQ(r.header("Project"), "ws-1");
        break;
      case Headers::kPlain:
        EXPECT_FALSE(r.hasHeader("Entity"));
        EXPECT_FALSE(r.hasHeader("Project"));
        break;
      case Headers::kBilling:
        EXPECT_EQ(r.header("Entity"), "org-9");
        EXPECT_FALSE(r.hasHeader("Project"));
        break;
      case Headers::kOther:
        EXPECT_EQ(r.header("Entity"), "org-2");
        EXPECT_EQ(r.header("Project"), "ws-2");
        break;
    }
    // The body is parsed again before comparing, so key order does not matter. VoidQuote without a
    // reason still expects "{}", which is different from having no body.
    if (row.body) {
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      auto body = r.json();
      ASSERT_THAT(body, IsOk());
      EXPECT_EQ(unordered(*body), unordered(*row.body)) << r.body;
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.hasHeader("Content-Type"));
    }
  }
}

// Clearing the scope must make scoped operations fail on the client side before any request is
// sent.
TEST_F(EndpointsTest, ScopedOperationsNeedAWorkspaceAndSendNothingWithoutOne) {
  // Empty organisation and workspace count as no scope.
  client_->setScope("", "");
  const std::vector<std::pair<std::string, std::function<Result<Json>(Client&)>>> cases = {
      {"GetCategories", [](Client& c) { return asJson(c.GetCategories("r1")); }},
      {"GetOfflineCatalog", [](Client& c) { return asJson(c.GetOfflineCatalog("r1", 500, {}, {})); }},
      {"GetOwnTillConfig", [](Client& c) { return asJson(c.GetOwnTillConfig("F")); }},
      {"CreateCustomer", [](Client& c) { return asJson(c.CreateCustomer({})); }},
      {"DeleteCart", [](Client& c) { return asJson(c.DeleteCart("k1")); }},
      {"GetPosAccessIn with half a scope", [](Client& c) { return asJson(c.GetPosAccessIn(Scope{"org-2", ""})); }},
  };
  // A scope with only an organisation also gives "no workspace selected", as the half-scope case
  // shows.
  for (const auto& [label, run] : cases) {
    EXPECT_THAT(run(*client_), HasError("no workspace selected")) << label;
  }
  // None of the failed calls may reach the fake.
  EXPECT_EQ(fake_.requestCount(), 0u);

  // Plain operations do not need one.
  fake_.onEnvelope("GET", "/identity-service/profile", Json{{"id", "u1"}});
  // Unscoped operations such as GetProfile still succeed with an empty scope.
  EXPECT_THAT(client_->GetProfile(), IsOk());
}

// A 200 reply whose body cannot be decoded into the operation's type becomes an APIError carrying
// status 200 and the generic server message.
TEST_F(EndpointsTest, UnreadableAnswersAreTheGenericServerError) {
  const std::string categories = "/commerce-service/commerce/pos/registers/r1/categories";
  const std::string lookup = "/commerce-service/commerce/pos/registers/r1/products/lookup";
  struct Case {
    const char* label;
    std::string path;
    std::string body;
  };
  // The cases cover the wrong container type, a wrong item or field type, null where a record is
  // required, and a body that is not JSON.
  const Case cases[] = {
      {"list that is an object", categories, R"({"status":true,"data":{"id":"c1"}})"},
      {"list item of the wrong type", categories, R"({"status":true,"data":[{"id":"c1","product_count":"x"}]})"},
      {"record of the wrong type", lookup, R"({"status":true,"data":{"price":"cheap"}})"},
      {"no record", lookup, R"({"status":true,"data":null})"},
      {"not an envelope", lookup, R"(<html>)"},
  };
  for (const Case& c : cases) {
    fake_.on("GET", c.path).reply(200, c.body);
    // The path chooses the operation: the list operation for categories and the single-record
    // operation for lookup.
    auto answer = c.path == categories ? asJson(client_->GetCategories("r1"))
                                       : asJson(client_->LookupProduct("r1", "1"));
    EXPECT_THAT(answer, HasApiError(200, std::string(kServerErrorMessage))) << c.label;
  }
  // An error status keeps the back office's own sentence and status.
  fake_.on("GET", lookup).fail(404, "no product matches this code");
  EXPECT_THAT(client_->LookupProduct("r1", "1"), HasApiError(404, "no product matches this code"));
}

// The own till config is returned as raw bytes only for status 200. Every other status, even a
// success, is an APIError.
TEST_F(EndpointsTest, OwnTillConfigIsTheRawBodyOnExactly200) {
  const std::string configPath = "/commerce-service/commerce/pos/tills/current/config";
  // The explicit length of 18 keeps the embedded NUL and the bytes after it. Without it, the
  // string would stop at "LFSYNC".
  const std::string sealed("LFSYNC\0\x01\xff{not json", 18);
  fake_.on("GET", configPath).reply(200, sealed).contentType("application/octet-stream");
  // The fingerprint's space and slash must appear in the query as + and %2F.
  auto file = client_->GetOwnTillConfig("AB12-CD34 EF/56");
  ASSERT_THAT(file, IsOk());
  // The bytes come back unchanged, even though the body is neither an envelope nor JSON.
  EXPECT_EQ(*file, sealed);
  ASSERT_EQ(fake_.requestCount(), 1u);
  EXPECT_EQ(fake_.requests()[0].query, "fingerprint=AB12-CD34+EF%2F56");
  // The request carries the workspace header, which is why this operation is also in the
  // no-workspace test.
  EXPECT_EQ(fake_.requests()[0].header("Project"), "ws-1");

  struct Case {
    const char* label;
    int status;
    std::string body;
    int wantStatus;
    std::string wantMessage;
  };
  // A 201 with a valid envelope still fails with the generic message. A failure envelope keeps its
  // sentence, and an unreadable 503 body gets the generic message.
  const Case cases[] = {
      {"another success status", 201, dumpJson(envelope(Json::object())), 201, std::string(kServerErrorMessage)},
      {"an empty success", 204, "", 204, std::string(kServerErrorMessage)},
      {"a failure envelope", 404, dumpJson(envelope(nullptr, "this till is not registered", false)), 404,
       "this till is not registered"},
      {"a server error", 503, "busy", 503, std::string(kServerErrorMessage)},
  };
  for (const Case& c : cases) {
    fake_.on("GET", configPath).reply(c.status, c.body);
    EXPECT_THAT(client_->GetOwnTillConfig("F"), HasApiError(c.wantStatus, c.wantMessage)) << c.label;
  }
}

// The upload body must be the given bytes unchanged, sent as octet-stream, and the answer's data
// comes back as plain Json.
TEST_F(EndpointsTest, UploadOfflineSalesSendsTheFileBytesAsTheyAre) {
  const std::string path = "/commerce-service/commerce/pos/sales/offline";
  fake_.onEnvelope("POST", path, Json{{"accepted", 2}});
  // Ten bytes, including a NUL and bytes that are not valid UTF-8, so any text or JSON re-encoding
  // would change them.
  const std::string sealed("LFSYNC\0\x02\x80\xfe", 10);
  auto result = client_->UploadOfflineSales(sealed);
  ASSERT_THAT(result, IsOk());
  EXPECT_EQ(*result, Json({{"accepted", 2}}));
  ASSERT_EQ(fake_.requestCount(), 1u);
  const FakeRequest r = fake_.requests()[0];
  EXPECT_EQ(r.body, sealed);
  EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
  // The upload is scoped, so it carries the selected organisation as Entity.
  EXPECT_EQ(r.header("Entity"), "org-1");
}

// A 409 whose data is a customer with a string id is turned into a success with Existing set.
TEST_F(EndpointsTest, CreateCustomerAnswersTheExistingCustomerOnConflict) {
  const std::string path = "/finance-service/customers/create";
  CustomerInput in;
  in.DisplayName = "0612";
  in.Phone = "0612";
  in.Type = "INDIVIDUAL";

  // The reply's status is 409 with a failure envelope, yet the client reports it as a customer it
  // already has.
  fake_.on("POST", path).replyJson(409, envelope(Json{{"id", "c7"}, {"display_name", "Ann Lee"}},
                                                 "customer already exists", false));
  auto existing = client_->CreateCustomer(in);
  ASSERT_THAT(existing, IsOk());
  ASSERT_TRUE(existing->has_value());
  EXPECT_TRUE((*existing)->Existing);
  EXPECT_EQ((*existing)->Value.Id, "c7");
  EXPECT_EQ((*existing)->Value.DisplayName, "Ann Lee");

  // Without a customer that has an id, a conflict is an ordinary error.
  const Json noCustomer[] = {nullptr, Json{{"id", ""}}, Json{{"id", 7}}};
  for (const Json& data : noCustomer) {
    fake_.on("POST", path).replyJson(409, envelope(data, "customer already exists", false));
    EXPECT_THAT(client_->CreateCustomer(in), HasApiError(409, "customer already exists")) << dumpJson(data);
  }
  // A 409 body that is not an envelope gives the generic server message, as with other unreadable
  // bodies.
  fake_.on("POST", path).reply(409, "conflict");
  EXPECT_THAT(client_->CreateCustomer(in), HasApiError(409, std::string(kServerErrorMessage)));
  // Other failures pass through.
  fake_.on("POST", path).fail(422, "display name is required");
  EXPECT_THAT(client_->CreateCustomer(in), HasApiError(422, "display name is required"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
