// A register's pricing context: the back office's pricing rules for one register (currency,
// exchange rate, walk-in customer, promotions, service adjustments, scale-label rules and sales
// people). The catalogue syncer stores it as JSON in the till's database; local carts are priced
// against it.
//
// Reading tolerates added keys, and an absent or null member leaves its field empty (no default is
// made up: an absent exchange rate reads as zero). A member of the wrong type or a value that does
// not read (a bad decimal, time or UUID) fails with kInvalidInput naming the key, nested ones with
// the outer key in front (`field "promotions[1]": field "value": ...`).
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/inventory/pos_scale_rule.h"
#include "orm/models/adjustment.h"
#include "orm/models/promotion.h"

namespace ledgerfoil::gateway {

// A sales person who can be credited with a sale on the register.
struct SalesPerson {
  std::string Id;
  std::string Name;
  std::string Type;
  std::optional<std::string> UserId;  // the person's user, when they sign in to tills

  Json toJson() const;
  static Result<SalesPerson> fromJson(const Json& j);
};

struct OfflinePricing {
  std::string RegisterId;
  std::string ChannelId;  // UUID text
  std::string CurrencyCode;
  Decimal ExchangeRate;
  std::optional<std::string> DefaultCustomerId;  // the register's walk-in customer
  std::vector<orm::models::PromotionProfile> Promotions;
  TimePoint GeneratedAt = kZeroTime;
  std::vector<orm::models::ServiceAdjustment> ServiceAdjustments;
  std::vector<orm::inventory::PosScaleRule> ScaleRules;
  std::vector<SalesPerson> SalesPersonnel;

  // Keys register_id, channel_id, currency_code, exchange_rate (decimal text),
  // default_customer_id (text or null), promotions, generated_at (RFC 3339), service_adjustments,
  // scale_rules, sales_personnel; lists as [] when empty.
  Json toJson() const;
  static Result<OfflinePricing> fromJson(const Json& j);
  // The stored text form; fails as fromJson, or on text that is not JSON.
  static Result<OfflinePricing> parse(std::string_view text);
};

}  // namespace ledgerfoil::gateway
