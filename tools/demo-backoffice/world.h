// What the demo back office knows that changes only when it is reseeded: the organisation, its
// workspaces, the accounts, the registers, the customers, the pricing rules and the shared product
// catalogue. Kept as one JSON document in the database and held in memory while serving.
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/inventory/pos_scale_rule.h"
#include "orm/models/adjustment.h"
#include "orm/models/promotion.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/gateway/products.h"
#include "pos/gateway/records_registers.h"

namespace ledgerfoil::demo {

struct Workspace {
  std::string Id;
  std::string Identity;  // the Project header's value
  std::string Name;
};

struct Account {
  std::string Id;
  std::string Email;
  std::string FirstName;
  std::string LastName;
  bool Verified = true;
  std::string SecondStep;  // "", "otp" or "totp"
  std::vector<std::string> Workspaces;  // workspace ids the account may open
  bool Manager = false;                 // manages the registers of its workspaces
};

// A person who may sign in on a till with a PIN while it is offline. The PIN itself is a setting
// (`Pin` names which); only its hash ever leaves the demo.
struct OfflineCashier {
  std::string Id;  // the back-office user id (an account's id where the person has one)
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Role;  // "manager" or "cashier"
  std::string Pin;   // "manager", "supervisor", "cashier" or "expired"
  std::optional<TimePoint> ExpiresAt;
  std::vector<std::string> Workspaces;  // workspace ids whose tills get this cashier
};

struct RegisterEntry {
  std::string WorkspaceId;
  gateway::Register Register;  // current_shift is filled when served
};

struct Customer {
  std::string Id;
  std::string DisplayName;
  std::optional<std::string> Email;
};

struct World {
  std::string OrganisationId;
  std::string OrganisationReference;  // the Entity header's value
  std::string OrganisationName;
  std::vector<Workspace> Workspaces;
  std::vector<Account> Accounts;
  std::vector<RegisterEntry> Registers;
  std::vector<Customer> Customers;  // the first is the walk-in customer
  std::vector<OfflineCashier> OfflineCashiers;
  std::string CurrencyCode;
  std::vector<orm::models::PromotionProfile> Promotions;
  std::vector<orm::models::ServiceAdjustment> ServiceAdjustments;
  std::vector<orm::inventory::PosScaleRule> ScaleRules;
  std::vector<gateway::SalesPerson> SalesPersonnel;
  std::vector<gateway::CatalogueItem> SharedCatalogue;  // products the shop does not sell yet
  Json Billing = Json::object();

  Json toJson() const;
  static Result<World> fromJson(const Json& j);

  const Account* accountByEmail(std::string_view email) const;  // ignoring ASCII case
  const Account* account(std::string_view id) const;
  // The workspace named by the scope headers (organisation id or reference; workspace id or identity).
  const Workspace* workspace(std::string_view entity, std::string_view project) const;
  const RegisterEntry* registerEntry(std::string_view id) const;
  // The register's pricing context as served and as online carts are priced.
  gateway::OfflinePricing pricingFor(const gateway::Register& r, TimePoint now) const;
};

}  // namespace ledgerfoil::demo
