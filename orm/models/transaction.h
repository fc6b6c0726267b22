// The lines and adjustments of a sale as the books record them.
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
#include "orm/domain/quantity/quantity.h"
#include "orm/enums/enums.h"
#include "orm/models/adjustment.h"
#include "orm/models/discount.h"

namespace ledgerfoil::orm::models {

struct TransactionItem {
  std::string Detail;  // the title, plus the request answers' description
  std::string Sku;
  std::string TaxName;
  std::string Unit;  // selling unit, or the pack name for a pack
  enums::ItemType Kind;
  std::optional<bool> Restock;  // returns: put the item back in stock
  enums::VariantCondition RestockCondition;
  quantity::Quantity Quantity;  // selling units
  std::optional<Decimal> UnitFactor;
  std::optional<Uuid> InventoryId;
  std::optional<Uuid> AccountId;
  std::optional<Uuid> TaxId;
  std::optional<Uuid> LocationId;
  Decimal Vat;
  Decimal Rate;    // net unit price
  Decimal Amount;  // net amount + Vat
  Decimal Discount;
  std::optional<Decimal> UndiscountedVat;  // only when a discount changed the tax
  std::optional<Decimal> CostPrice;
  LineDiscountAllocations DiscountAllocations;
  std::optional<LineManualDiscount> ManualDiscount;
  Json DynamicFields;  // a JSON object, or null when there are none

  // UnitFactor when it is positive, else 1; no pack id is needed here, unlike a cart line.
  Decimal Factor() const;
  // Quantity in stock units, rounded to 4 places.
  quantity::Quantity StockQuantity() const;

  Json toJson() const;
  static Result<TransactionItem> fromJson(const Json& j);
};
using TransactionItems = std::vector<TransactionItem>;

struct TransactionAdjustment {
  // The service adjustment's fields, inlined in the JSON.
  std::string Name;
  Uuid AccountId;
  Decimal Value;
  enums::Rate Type;
  enums::Operation Operation;
  std::optional<Uuid> PromotionId;
  std::optional<std::string> CodeUsed;
  Decimal Amount;
  std::optional<Decimal> LoyaltyPoints;
  std::optional<ManualDiscountDetail> Manual;

  Json toJson() const;
  static Result<TransactionAdjustment> fromJson(const Json& j);
};
using TransactionAdjustments = std::vector<TransactionAdjustment>;

}  // namespace ledgerfoil::orm::models
