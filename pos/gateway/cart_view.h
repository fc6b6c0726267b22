// The cart view: the one cart record the front-end receives for any cart. The back office sends
// it for its own carts; the till builds the same record from a priced local cart.
//
// Numbers are doubles (decimals converted to the nearest double by whoever fills the view);
// timestamps are RFC 3339 text in UTC without a fraction. toJson writes every key in the order the
// front-end knows, absent optionals as null, except the keys noted as left out. fromJson tolerates
// added keys, and a member that is absent or null leaves the field empty; a member of the wrong type
// fails naming its key (`field "items[0]": field "quantity": ...`).
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::gateway {

// One part of a line's discount.
struct CartAllocation {
  std::string Source;  // PROMOTION, MANUAL, LOYALTY
  std::string Level;   // LINE or ORDER
  std::string Name;
  double Amount = 0;
  std::optional<std::string> Reason;  // null when empty

  Json toJson() const;
  static Result<CartAllocation> fromJson(const Json& j);
};

// A cashier's manual discount on the cart or on one line.
struct CartManualDiscount {
  std::string Type;  // FLAT_RATE or PERCENTAGE_RATE
  double Value = 0;
  double Amount = 0;
  double Base = 0;
  std::string Reason;
  std::optional<std::string> AppliedBy;   // UUID text
  std::optional<std::string> ApprovedBy;  // UUID text

  Json toJson() const;
  static Result<CartManualDiscount> fromJson(const Json& j);
};

struct CartItem {
  std::string Id;  // the line's id
  std::string VariantId;
  std::string ProductId;
  std::string Sku;
  std::string Title;
  std::string VariantTitle;
  std::string Unit;  // EACH when the line has none
  double Quantity = 0;
  double UnitPrice = 0;
  std::optional<std::string> TaxName;  // null when empty
  double TaxRate = 0;
  double Subtotal = 0;
  double Discount = 0;
  double Tax = 0;
  double Total = 0;
  std::optional<double> AvailableQuantity;  // null when stock is unknown
  std::optional<std::string> Note;
  std::vector<CartAllocation> Allocations;
  double ListPrice = 0;
  std::optional<double> PriceOverride;
  // Written only with PriceOverride (then as text or null).
  std::optional<std::string> OverrideReason;
  std::string Kind;  // GOODS or SERVICE
  bool OpenPrice = false;
  std::optional<std::string> PackId;
  std::optional<std::string> PackName;
  std::optional<double> UnitFactor;  // only on a pack line
  std::optional<CartManualDiscount> ManualDiscount;
  // A local cart's line whose product a sync took out of the catalogue: shown, not priced.
  // Written only when true.
  bool Unavailable = false;

  Json toJson() const;
  static Result<CartItem> fromJson(const Json& j);
};

// A promotion that gave the cart a discount.
struct CartDiscount {
  std::string PromotionId;  // UUID text
  std::string Title;
  std::optional<std::string> Code;
  double Amount = 0;

  Json toJson() const;
  static Result<CartDiscount> fromJson(const Json& j);
};

// A service adjustment (surcharge or deduction) with what it contributed.
struct CartAdjustment {
  std::string Name;
  std::string Type;       // FLAT_RATE or PERCENTAGE_RATE
  std::string Operation;  // ADDITION or SUBTRACTION
  double Value = 0;
  double Amount = 0;
  bool Removed = false;

  Json toJson() const;
  static Result<CartAdjustment> fromJson(const Json& j);
};

// Why the promotion code entered on the cart gives nothing.
struct CartPromotionIssue {
  std::string Code;
  std::optional<std::string> PromotionId;  // UUID text
  std::string Reason;                      // the rejection's reason code
  std::string Message;
  std::optional<double> Shortfall;  // in the cart's currency

  Json toJson() const;
  static Result<CartPromotionIssue> fromJson(const Json& j);
};

struct Cart {
  std::string Id;
  std::string CustomerId;
  std::optional<std::string> RegisterId;
  std::string CurrencyCode;
  std::optional<std::string> Label;
  bool IsHeld = false;
  // Both keys are written only when SalesPersonnelId is set and not empty.
  std::optional<std::string> SalesPersonnelId;
  std::optional<std::string> SalesPersonnelName;
  std::optional<std::string> HeldAt;
  std::optional<std::string> PromotionCode;
  double Subtotal = 0;
  double DiscountTotal = 0;
  double TaxTotal = 0;
  double Total = 0;
  double LoyaltyPoints = 0;
  double LoyaltyAmount = 0;
  std::vector<CartItem> Items;
  std::vector<CartDiscount> Discounts;
  std::optional<CartPromotionIssue> PromotionIssue;
  std::vector<CartAdjustment> Adjustments;
  double AdjustmentTotal = 0;
  std::optional<CartManualDiscount> ManualDiscount;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> UpdatedAt;

  Json toJson() const;
  static Result<Cart> fromJson(const Json& j);
};

}  // namespace ledgerfoil::gateway
