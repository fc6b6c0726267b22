/*
 * Converts the demo back office's World to and from the one JSON document it is stored as, and
 * answers lookups over its lists. toJson writes the simple records inline and hands the
 * pricing-rule and catalogue lists to each element's own toJson. fromJson reads the hand-written
 * part inside one try block, so any missing key or wrong type becomes a single error, then reads
 * the typed lists through listFrom. Lookups are linear scans that return pointers into the World's
 * vectors, so a pointer is only good while that vector is left unchanged. pricingFor copies the
 * shared pricing rules into one register's context.
 */
#include "tools/demo-backoffice/world.h"

#include "base/ascii.h"

namespace ledgerfoil::demo {
namespace {

// Calls each element's toJson in order; an empty vector gives an empty JSON array.
template <class T>
Json listJson(const std::vector<T>& items) {
  Json out = Json::array();
  for (const T& i : items) out.push_back(i.toJson());
  return out;
}

// Parses each element with T::fromJson and stops at the first failure, wrapping its error with the
// key, so a bad entry in the promotions list reports under "promotions". A missing or non-array
// key fails through getArray.
template <class T>
Result<std::vector<T>> listFrom(const Json& j, std::string_view key) {
  std::vector<T> out;
  LF_ASSIGN_OR_RETURN(const Json* list, getArray(j, key));
  for (const Json& item : *list) {
    auto v = T::fromJson(item);
    if (!v.ok()) return Error::wrap(std::string(key), v.error());
    out.push_back(std::move(v).value());
  }
  return out;
}

// A value that is not an array yields an empty list rather than an error; a non-string element
// makes get throw, which fromJson's catch turns into an error.
std::vector<std::string> strings(const Json& j) {
  std::vector<std::string> out;
  if (j.is_array())
    for (const Json& s : j) out.push_back(s.get<std::string>());
  return out;
}

}  // namespace

Json World::toJson() const {
  Json j = Json::object();
  j["organisation_id"] = OrganisationId;
  j["organisation_reference"] = OrganisationReference;
  j["organisation_name"] = OrganisationName;
  j["workspaces"] = Json::array();
  // The keys id, identity and name are read back by fromJson in the same order as the brace
  // initialiser for Workspace.
  for (const Workspace& w : Workspaces) j["workspaces"].push_back({{"id", w.Id}, {"identity", w.Identity}, {"name", w.Name}});
  j["accounts"] = Json::array();
  for (const Account& a : Accounts) {
    j["accounts"].push_back({{"id", a.Id},
                             {"email", a.Email},
                             {"first_name", a.FirstName},
                             {"last_name", a.LastName},
                             {"verified", a.Verified},
                             {"second_step", a.SecondStep},
                             {"workspaces", a.Workspaces},
                             {"manager", a.Manager}});
  }
  j["registers"] = Json::array();
  for (const RegisterEntry& r : Registers) {
    j["registers"].push_back({{"workspace_id", r.WorkspaceId}, {"register", r.Register.toJson()}});
  }
  j["customers"] = Json::array();
  for (const Customer& c : Customers) {
    // An absent email is written as JSON null, and fromJson keeps only string values, so null
    // reads back as absent.
    j["customers"].push_back({{"id", c.Id}, {"display_name", c.DisplayName}, {"email", c.Email ? Json(*c.Email) : Json()}});
  }
  j["offline_cashiers"] = Json::array();
  for (const OfflineCashier& c : OfflineCashiers) {
    j["offline_cashiers"].push_back({{"id", c.Id},
                                     {"first_name", c.FirstName},
                                     {"last_name", c.LastName},
                                     {"email", c.Email},
                                     {"role", c.Role},
                                     {"pin", c.Pin},
                                     {"expires_at", c.ExpiresAt ? Json(formatRfc3339Nano(*c.ExpiresAt)) : Json()},
                                     {"workspaces", c.Workspaces}});
  }
  j["currency_code"] = CurrencyCode;
  j["promotions"] = listJson(Promotions);
  j["service_adjustments"] = listJson(ServiceAdjustments);
  j["scale_rules"] = listJson(ScaleRules);
  j["sales_personnel"] = listJson(SalesPersonnel);
  j["shared_catalogue"] = listJson(SharedCatalogue);
  j["billing"] = Billing;
  return j;
}

Result<World> World::fromJson(const Json& j) {
  World w;
  // Every at() and get() below throws on a missing key or a wrong type; the catch reports the
  // library's message prefixed with "stored world is unreadable".
  try {
    w.OrganisationId = j.at("organisation_id").get<std::string>();
    w.OrganisationReference = j.at("organisation_reference").get<std::string>();
    w.OrganisationName = j.at("organisation_name").get<std::string>();
    for (const Json& x : j.at("workspaces")) {
      w.Workspaces.push_back({x.at("id").get<std::string>(), x.at("identity").get<std::string>(),
                              x.at("name").get<std::string>()});
    }
    for (const Json& x : j.at("accounts")) {
      Account a;
      a.Id = x.at("id").get<std::string>();
      a.Email = x.at("email").get<std::string>();
      a.FirstName = x.at("first_name").get<std::string>();
      a.LastName = x.at("last_name").get<std::string>();
      a.Verified = x.at("verified").get<bool>();
      a.SecondStep = x.at("second_step").get<std::string>();
      a.Workspaces = strings(x.at("workspaces"));
      a.Manager = x.at("manager").get<bool>();
      w.Accounts.push_back(std::move(a));
    }
    for (const Json& x : j.at("registers")) {
      // A register that fails its own parse returns that error directly instead of going through
      // the catch.
      LF_ASSIGN_OR_RETURN(gateway::Register r, gateway::Register::fromJson(x.at("register")));
      w.Registers.push_back({x.at("workspace_id").get<std::string>(), std::move(r)});
    }
    for (const Json& x : j.at("customers")) {
      Customer c;
      c.Id = x.at("id").get<std::string>();
      c.DisplayName = x.at("display_name").get<std::string>();
      if (x.at("email").is_string()) c.Email = x.at("email").get<std::string>();
      w.Customers.push_back(std::move(c));
    }
    // A database seeded before offline cashiers existed has none.
    for (const Json& x : j.value("offline_cashiers", Json::array())) {
      OfflineCashier c;
      c.Id = x.at("id").get<std::string>();
      c.FirstName = x.at("first_name").get<std::string>();
      c.LastName = x.at("last_name").get<std::string>();
      c.Email = x.at("email").get<std::string>();
      c.Role = x.at("role").get<std::string>();
      c.Pin = x.at("pin").get<std::string>();
      // A null or other non-string expiry leaves ExpiresAt unset, but a string that fails to parse
      // fails the whole load.
      if (x.at("expires_at").is_string()) {
        LF_ASSIGN_OR_RETURN(c.ExpiresAt, parseRfc3339(x.at("expires_at").get<std::string>()));
      }
      c.Workspaces = strings(x.at("workspaces"));
      w.OfflineCashiers.push_back(std::move(c));
    }
    w.CurrencyCode = j.at("currency_code").get<std::string>();
    // Billing is stored as raw JSON with no check of its shape.
    w.Billing = j.at("billing");
  } catch (const std::exception& e) {
    return Error(std::string("stored world is unreadable: ") + e.what());
  }
  // These lists are read after the try block, so their errors come from listFrom, named by key,
  // and not from the catch above.
  LF_ASSIGN_OR_RETURN(w.Promotions, listFrom<orm::models::PromotionProfile>(j, "promotions"));
  LF_ASSIGN_OR_RETURN(w.ServiceAdjustments, listFrom<orm::models::ServiceAdjustment>(j, "service_adjustments"));
  LF_ASSIGN_OR_RETURN(w.ScaleRules, listFrom<orm::inventory::PosScaleRule>(j, "scale_rules"));
  LF_ASSIGN_OR_RETURN(w.SalesPersonnel, listFrom<gateway::SalesPerson>(j, "sales_personnel"));
  LF_ASSIGN_OR_RETURN(w.SharedCatalogue, listFrom<gateway::CatalogueItem>(j, "shared_catalogue"));
  return w;
}

// Returns the first account whose email matches ignoring ASCII case; duplicates after it are never
// reached.
const Account* World::accountByEmail(std::string_view email) const {
  for (const Account& a : Accounts)
    if (equalIgnoringCase(a.Email, email)) return &a;
  return nullptr;
}

const Account* World::account(std::string_view id) const {
  for (const Account& a : Accounts)
    if (a.Id == id) return &a;
  return nullptr;
}

// Both scopes must match: the entity must equal the organisation id or reference, and an empty
// project never matches. For example, entity set to OrganisationReference and project set to a
// workspace's Identity returns that workspace.
const Workspace* World::workspace(std::string_view entity, std::string_view project) const {
  if (entity != OrganisationId && entity != OrganisationReference) return nullptr;
  for (const Workspace& w : Workspaces)
    if (!project.empty() && (w.Id == project || w.Identity == project)) return &w;
  return nullptr;
}

// Matches the register's own Id, not the workspace it belongs to.
const RegisterEntry* World::registerEntry(std::string_view id) const {
  for (const RegisterEntry& r : Registers)
    if (r.Register.Id == id) return &r;
  return nullptr;
}

gateway::OfflinePricing World::pricingFor(const gateway::Register& r, TimePoint now) const {
  gateway::OfflinePricing p;
  p.RegisterId = r.Id;
  p.ChannelId = r.ChannelId;
  p.CurrencyCode = CurrencyCode;
  // The rate is fixed at 1 because the context always carries the world's own CurrencyCode.
  p.ExchangeRate = Decimal::fromInt(1);
  p.DefaultCustomerId = r.DefaultCustomerId;
  // The rule vectors are copied into the result, so later changes to the World do not reach a
  // context that was already built.
  p.Promotions = Promotions;
  p.GeneratedAt = now;
  p.ServiceAdjustments = ServiceAdjustments;
  p.ScaleRules = ScaleRules;
  p.SalesPersonnel = SalesPersonnel;
  return p;
}

}  // namespace ledgerfoil::demo
