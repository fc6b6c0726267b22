// Local carts: the `carts` rows a till keeps while it sells offline, and their lines. A cart's
// lines travel as one JSON list in the row; the operations that read and write carts are members of
// `Store` (store.h, "local carts" section). Pricing and viewing a cart belong to the till.
//
// Thread safety: value types and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/quantity/quantity.h"
#include "orm/models/adjustment.h"
#include "orm/models/discount.h"

namespace ledgerfoil::store {

// One line of a local cart, in the order it was first added.
struct CartLine {
  std::string Id;         // UUID text; the front-end addresses lines by it
  std::string VariantId;  // UUID text
  orm::measure::UnitOfMeasure Unit;  // selling unit when created or last added to; "" means EACH
  orm::quantity::Quantity Quantity;  // in the selling unit, or a count of packs on a pack line
  std::string PackId;                // set, with PackName and UnitFactor, on a pack line
  std::string PackName;
  std::optional<Decimal> UnitFactor;  // selling units per pack
  std::optional<std::string> Note;
  // A keyed open price when OverrideBy is empty, else a manager's price override.
  std::optional<Decimal> PriceOverride;
  std::string OverrideReason;
  std::string OverrideBy;  // approving manager's user id (UUID text)
  std::optional<orm::models::CartManualDiscount> ManualDiscount;
  // The product as it was when last added to, so the line can still be shown once a sync has
  // taken the product out of the catalogue.
  std::string Sku;
  std::string Title;
  std::string VariantTitle;

  // UnitFactor when the line has a pack and the factor is above zero, else 1.
  orm::quantity::Quantity Factor() const;
  // Quantity × Factor, rounded half away from zero to 4 places: what the line takes from stock.
  orm::quantity::Quantity StockQuantity() const;

  // Keys id, variant_id, unit, quantity (a number), pack_id, pack_name, unit_factor (decimal
  // text), note (text or null), price_override (decimal text), override_reason, override_by,
  // manual_discount, sku, title, variant_title; every key after quantity except note is left out
  // when empty.
  Json toJson() const;
  // Absent or null members leave the field empty; a wrong type fails naming the key (kInvalidInput).
  static Result<CartLine> fromJson(const Json& j);
};

// One row of `carts`.
struct Cart {
  std::string Id;  // UUID text made by the till
  std::string RegisterId;
  std::string CustomerId;  // UUID text; the register's walk-in customer for a new cart
  std::string CurrencyCode;
  std::optional<std::string> Label;  // the cashier's name for a parked cart
  std::optional<TimePoint> HeldAt;   // set while on hold
  std::optional<std::string> PromotionCode;
  std::vector<CartLine> Lines;  // stored as a JSON list, [] when empty
  std::string SalesPersonnelId;  // "" when nobody is credited
  std::string SalesPersonnelName;
  orm::models::CartAdjustments Adjustments;  // with the amounts of the last pricing
  std::optional<orm::models::CartManualDiscount> ManualDiscount;  // whole-cart discount
  TimePoint CreatedAt = kZeroTime;  // stamped by the first save
  TimePoint UpdatedAt = kZeroTime;  // stamped by every save
};

// The `lines` column: a JSON list of CartLine objects. Reading fails (kInvalidInput) on anything
// but a list of objects, naming the item counted from 1 (`item 2: field "quantity": ...`).
std::string cartLinesToJson(const std::vector<CartLine>& lines);
Result<std::vector<CartLine>> cartLinesFromJson(std::string_view text);

}  // namespace ledgerfoil::store
