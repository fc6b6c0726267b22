// One line of a cart as the pricing engine reads and completes it.
//
// The computed fields (Rate, Subtotal, Discount, UndiscountedTax, Tax, Total, DiscountAllocations)
// are filled by pricing; everything else comes from the catalogue and the cashier.
//
// Thread safety: a value type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/quantity/quantity.h"
#include "orm/enums/enums.h"
#include "orm/models/discount.h"
#include "orm/models/json_fields.h"
#include "orm/models/request_answer.h"

namespace ledgerfoil::orm::models {

struct CartLine {
  Uuid Id;
  Uuid CartId;
  Uuid VariantId;
  Uuid ProductId;
  std::optional<Uuid> PackId;
  std::optional<Uuid> InventoryId;
  std::optional<Uuid> AccountId;
  std::optional<Uuid> TaxId;
  std::optional<Uuid> FormId;
  std::optional<Uuid> PriceBookId;
  std::optional<Uuid> OverrideApprovedBy;
  std::string ProjectId;
  std::string Sku;
  std::string Title;
  std::string VariantTitle;
  std::string TaxName;
  std::optional<std::string> Note;
  std::optional<std::string> OverrideReason;
  std::optional<std::string> PackName;
  int64_t Position = 0;
  bool IsTaxInclusive = false;
  bool TrackInventory = false;
  bool OpenPrice = false;
  Decimal UnitPrice;  // after an approved override
  Decimal ListPrice;
  Decimal CompareAtPrice;
  Decimal Rate;     // net unit price
  Decimal TaxRate;  // percent
  Decimal Subtotal;
  Decimal Discount;
  Decimal UndiscountedTax;
  Decimal Tax;
  Decimal Total;
  Decimal AddOn;  // carried, not priced
  std::optional<Decimal> PriceOverride;
  std::optional<Decimal> UnitFactor;  // stock units per selling unit of a pack
  quantity::Quantity Quantity;                // selling units
  std::optional<quantity::Quantity> Available;  // for display only
  enums::ItemType Kind;
  enums::UnitOfMeasure Unit;
  std::vector<RequestAnswer> Answers;
  std::vector<Uuid> CollectionIds;
  LineDiscountAllocations DiscountAllocations;
  std::optional<CartManualDiscount> ManualDiscount;
  TimePoint CreatedAt = kZeroTime;
  TimePoint UpdatedAt = kZeroTime;
  std::optional<Date> NeededBy;
  // Back-office relations: null in the till, kept as received otherwise.
  Json Cart;
  Json Variant;

  // The pack factor: UnitFactor for a pack line with a positive factor, else 1.
  Decimal Factor() const;
  // Quantity in stock units (two 6-packs are 12), rounded to 4 places.
  quantity::Quantity StockQuantity() const;

  Json toJson() const;
  static Result<CartLine> fromJson(const Json& j);
};

}  // namespace ledgerfoil::orm::models
