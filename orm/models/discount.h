// Discount records of a sale: a cashier's manual discount (on a cart, a line or a transaction
// item), the detail kept with a manual discount's transaction adjustment, a promotion that applied
// to a cart, and one part of a line's discount.
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/uuid.h"
#include "orm/enums/enums.h"

namespace ledgerfoil::orm::models {

// A cashier's discount on a cart or on one line.
struct CartManualDiscount {
  enums::Rate Type;  // FLAT_RATE or PERCENTAGE_RATE
  Decimal Value;     // the percentage or the flat amount
  Decimal Amount;    // what it took at the last pricing
  Decimal Base;      // what it was taken from
  std::string Reason;
  std::optional<Uuid> AppliedBy;
  std::optional<Uuid> ApprovedBy;

  Json toJson() const;
  static Result<CartManualDiscount> fromJson(const Json& j);
};

// A manual discount as a transaction item carries it: no amounts.
struct LineManualDiscount {
  enums::Rate Type;
  Decimal Value;
  std::string Reason;
  std::optional<Uuid> AppliedBy;
  std::optional<Uuid> ApprovedBy;

  Json toJson() const;
  static Result<LineManualDiscount> fromJson(const Json& j);
};

// Kept with the transaction adjustment of a manual discount.
struct ManualDiscountDetail {
  std::string Reason;
  enums::DiscountLevel Level;
  enums::Rate Type;
  Decimal Value;
  std::optional<Uuid> AppliedBy;
  std::optional<Uuid> ApprovedBy;
  std::vector<Decimal> LineAmounts;  // one per line

  Json toJson() const;
  static Result<ManualDiscountDetail> fromJson(const Json& j);
};

// A promotion that applied to a cart.
struct CartDiscount {
  Uuid PromotionId;
  std::string Title;
  std::optional<std::string> Code;
  enums::PromotionType Type;
  enums::PromotionApplyScope AppliesTo;
  Decimal Amount;

  Json toJson() const;
  static Result<CartDiscount> fromJson(const Json& j);
};
using CartDiscounts = std::vector<CartDiscount>;

// One part of a line's discount.
struct LineDiscountAllocation {
  enums::DiscountSource Source;
  enums::DiscountLevel Level;
  std::optional<Uuid> PromotionId;
  std::string Name;
  std::string Reason;
  Decimal Amount;

  Json toJson() const;
  static Result<LineDiscountAllocation> fromJson(const Json& j);
};
using LineDiscountAllocations = std::vector<LineDiscountAllocation>;

}  // namespace ledgerfoil::orm::models
