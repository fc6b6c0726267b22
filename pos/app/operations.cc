#include "pos/app/operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <type_traits>

#include "pos/app/app.h"

namespace ledgerfoil::app {
namespace {

using Handler = std::function<Result<Json>(App&, const bridge::CallContext&, const Json& args)>;

Status expectArgs(std::string_view op, const Json& args, size_t n) {
  if (!args.is_array()) return Error(fmt::format("{}: arguments must be a list", op), ErrorKind::kInvalidInput);
  if (args.size() != n) {
    return Error(fmt::format("{} takes {} argument{}, got {}", op, n, n == 1 ? "" : "s", args.size()),
                 ErrorKind::kInvalidInput);
  }
  return {};
}

// What a window without a till sees: every field of the network status empty.
Json emptyNetworkStatus() {
  Json j = Json::object();
  j["state"] = "";
  j["latency_ms"] = 0;
  j["failures"] = 0;
  j["endpoint"] = "";
  j["checked_at"] = "";
  j["changed_at"] = "";
  j["last_online_at"] = "";
  return j;
}

Result<Json> nothing(const Status& st) {
  if (!st.ok()) return st.error();
  return Json();
}

// Positional arguments, counted from 1 in messages. Callers have checked the count.
Error badArg(std::string_view op, size_t i, std::string_view why) {
  return Error(fmt::format("argument {} of {}: {}", i + 1, op, why), ErrorKind::kInvalidInput);
}

Result<std::string> textArg(std::string_view op, const Json& args, size_t i) {
  if (!args[i].is_string()) return badArg(op, i, "expected text");
  return args[i].get<std::string>();
}

Result<double> numberArg(std::string_view op, const Json& args, size_t i) {
  if (!args[i].is_number()) return badArg(op, i, "expected a number");
  return args[i].get<double>();
}

// A whole number in int range; the front-end's numbers may arrive as 40.0.
Result<int> intArg(std::string_view op, const Json& args, size_t i) {
  const Json& a = args[i];
  if (a.is_number_integer()) {
    const int64_t v = a.get<int64_t>();
    if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) return static_cast<int>(v);
  } else if (a.is_number_unsigned()) {
    const uint64_t v = a.get<uint64_t>();
    if (v <= static_cast<uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(v);
  } else if (a.is_number_float()) {
    const double v = a.get<double>();
    if (std::trunc(v) == v && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max()) {
      return static_cast<int>(v);
    }
  }
  return badArg(op, i, "expected a whole number");
}

template <class T>
Result<T> recordArg(std::string_view op, const Json& args, size_t i) {
  auto r = T::fromJson(args[i]);
  if (!r.ok()) return badArg(op, i, r.error().message());
  return r;
}

template <class T>
Result<Json> asJson(const Result<T>& r) {
  if (!r.ok()) return r.error();
  return r->toJson();
}

template <class T>
Result<Json> asJson(const Result<std::vector<T>>& r) {
  if (!r.ok()) return r.error();
  Json list = Json::array();
  for (const auto& item : *r) {
    if constexpr (std::is_same_v<T, std::string>) {
      list.push_back(item);
    } else {
      list.push_back(item.toJson());
    }
  }
  return list;
}

// Operations that run on the calling window's till.
template <class F>
Handler onTill(std::string_view op, size_t nargs, F f) {
  return [op, nargs, f](App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
    LF_RETURN_IF_ERROR(expectArgs(op, args, nargs));
    LF_ASSIGN_OR_RETURN(auto till, app.till(ctx));
    return f(*till, args);
  };
}

const std::map<std::string_view, Handler>& table() {
  static const auto* t = new std::map<std::string_view, Handler>{
      {"NetworkStatus",
       [](App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
         LF_RETURN_IF_ERROR(expectArgs("NetworkStatus", args, 0));
         auto till = app.till(ctx);
         if (!till.ok()) return emptyNetworkStatus();
         return (*till)->NetworkStatus();
       }},
      {"CheckNetwork",
       [](App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
         LF_RETURN_IF_ERROR(expectArgs("CheckNetwork", args, 0));
         auto till = app.till(ctx);
         if (!till.ok()) return emptyNetworkStatus();
         return (*till)->CheckNetwork();
       }},
      {"LockTill",
       [](App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
         LF_RETURN_IF_ERROR(expectArgs("LockTill", args, 0));
         if (auto till = app.till(ctx); till.ok()) (*till)->wakeHousekeeping();
         return Json();
       }},
      {"CatalogStatus", onTill("CatalogStatus", 0, [](Till& till, const Json&) { return till.CatalogStatus(); })},
      {"SyncCatalog", onTill("SyncCatalog", 0, [](Till& till, const Json&) { return till.SyncCatalog(); })},
      {"ScanItem", onTill("ScanItem", 3, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string cart, textArg("ScanItem", a, 0));
         LF_ASSIGN_OR_RETURN(std::string code, textArg("ScanItem", a, 1));
         LF_ASSIGN_OR_RETURN(double quantity, numberArg("ScanItem", a, 2));
         return asJson(till.ScanItem(cart, code, quantity));
       })},
      {"LookupProduct", onTill("LookupProduct", 2, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string reg, textArg("LookupProduct", a, 0));
         LF_ASSIGN_OR_RETURN(std::string code, textArg("LookupProduct", a, 1));
         return asJson(till.LookupProduct(reg, code));
       })},
      {"SearchProducts", onTill("SearchProducts", 5, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string reg, textArg("SearchProducts", a, 0));
         LF_ASSIGN_OR_RETURN(std::string text, textArg("SearchProducts", a, 1));
         LF_ASSIGN_OR_RETURN(std::string category, textArg("SearchProducts", a, 2));
         LF_ASSIGN_OR_RETURN(std::string kind, textArg("SearchProducts", a, 3));
         LF_ASSIGN_OR_RETURN(int offset, intArg("SearchProducts", a, 4));
         return asJson(till.SearchProducts(reg, text, category, kind, offset));
       })},
      {"Categories", onTill("Categories", 1, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string reg, textArg("Categories", a, 0));
         return asJson(till.Categories(reg));
       })},
      {"CatalogKinds", onTill("CatalogKinds", 1, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string reg, textArg("CatalogKinds", a, 0));
         return asJson(till.CatalogKinds(reg));
       })},
      {"LookupCatalogue", onTill("LookupCatalogue", 2, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string reg, textArg("LookupCatalogue", a, 0));
         LF_ASSIGN_OR_RETURN(std::string code, textArg("LookupCatalogue", a, 1));
         return asJson(till.LookupCatalogue(reg, code));
       })},
      {"AddFromCatalogue", onTill("AddFromCatalogue", 2, [](Till& till, const Json& a) -> Result<Json> {
         LF_ASSIGN_OR_RETURN(std::string reg, textArg("AddFromCatalogue", a, 0));
         LF_ASSIGN_OR_RETURN(auto input, recordArg<gateway::CatalogueProductInput>("AddFromCatalogue", a, 1));
         return asJson(till.AddFromCatalogue(reg, input));
       })},
      {"OpenTillWindow",
       [](App& app, const bridge::CallContext&, const Json& args) -> Result<Json> {
         LF_RETURN_IF_ERROR(expectArgs("OpenTillWindow", args, 0));
         return nothing(app.OpenTillWindow());
       }},
      {"RemoveTill",
       [](App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
         LF_RETURN_IF_ERROR(expectArgs("RemoveTill", args, 0));
         return nothing(app.RemoveTill(ctx));
       }},
      {"ResetTill",
       [](App& app, const bridge::CallContext& ctx, const Json& args) -> Result<Json> {
         LF_RETURN_IF_ERROR(expectArgs("ResetTill", args, 0));
         return nothing(app.ResetTill(ctx));
       }},
  };
  return *t;
}

}  // namespace

Result<Json> dispatch(App& app, const bridge::CallContext& ctx, std::string_view operation, const Json& args) {
  const auto& t = table();
  auto it = t.find(operation);
  if (it == t.end()) {
    return Error(fmt::format("{}: {}", bridge::kUnknownOperation, operation), ErrorKind::kNotFound);
  }
  return it->second(app, ctx, args);
}

std::vector<std::string_view> operationNames() {
  std::vector<std::string_view> names;
  for (const auto& [name, _] : table()) names.push_back(name);
  return names;
}

}  // namespace ledgerfoil::app
