#include "pos/app/operations.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>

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
