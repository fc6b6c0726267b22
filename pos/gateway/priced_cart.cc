/*
 * Converts priced-cart model values into the cart view's structs. UUIDs become text, decimals
 * become doubles (Quantity through Float), and empty text meant as optional becomes nullopt.
 * pricedItem builds one CartItem per priced line and reuses manualDiscountView for its manual
 * discount. The other views map one model value each, with no shared state.
 */
#include "pos/gateway/priced_cart.h"

#include <string>
#include <string_view>

#include "base/uuid.h"
#include "orm/domain/measure/measure.h"

namespace ledgerfoil::gateway {
namespace {

namespace models = orm::models;

// An absent id stays absent rather than becoming text.
std::optional<std::string> uuidText(const std::optional<Uuid>& id) {
  if (!id) return std::nullopt;
  return id->toString();
}

// Turns "" into nullopt, so an empty tax name or reason shows as absent rather than as an empty
// string.
std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

}  // namespace

CartItem pricedItem(const models::CartLine& pl) {
  CartItem item;
  item.VariantId = pl.VariantId.toString();
  item.ProductId = pl.ProductId.toString();
  item.Sku = pl.Sku;
  item.Title = pl.Title;
  item.VariantTitle = pl.VariantTitle;
  // A line with no unit is shown in orm::measure::kEach, so the view's Unit is never empty.
  item.Unit = pl.Unit.empty() ? std::string(orm::measure::kEach) : pl.Unit;
  item.Quantity = pl.Quantity.Float();
  item.UnitPrice = pl.UnitPrice.toDouble();
  item.TaxName = nonEmpty(pl.TaxName);
  item.TaxRate = pl.TaxRate.toDouble();
  item.Subtotal = pl.Subtotal.toDouble();
  item.Discount = pl.Discount.toDouble();
  item.Tax = pl.Tax.toDouble();
  item.Total = pl.Total.toDouble();
  item.Note = pl.Note;
  for (const models::LineDiscountAllocation& a : pl.DiscountAllocations) {
    item.Allocations.push_back({a.Source, a.Level, a.Name, a.Amount.toDouble(), nonEmpty(a.Reason)});
  }
  item.ListPrice = pl.ListPrice.toDouble();
  // The override reason is copied only alongside an override, so a stray reason without one is not
  // shown.
  if (pl.PriceOverride) {
    item.PriceOverride = pl.PriceOverride->toDouble();
    item.OverrideReason = pl.OverrideReason;
  }
  item.Kind = pl.Kind;
  item.OpenPrice = pl.OpenPrice;
  // Pack name and unit factor are shown only for a pack line; the factor is also skipped if the
  // line has none.
  if (pl.PackId) {
    item.PackId = pl.PackId->toString();
    item.PackName = pl.PackName;
    if (pl.UnitFactor) item.UnitFactor = pl.UnitFactor->toDouble();
  }
  item.ManualDiscount = manualDiscountView(pl.ManualDiscount);
  return item;
}

std::optional<CartManualDiscount> manualDiscountView(const std::optional<models::CartManualDiscount>& d) {
  if (!d) return std::nullopt;
  // Applied-by and approved-by stay absent when the model has no id, through uuidText.
  return CartManualDiscount{d->Type,   d->Value.toDouble(),  d->Amount.toDouble(), d->Base.toDouble(),
                            d->Reason, uuidText(d->AppliedBy), uuidText(d->ApprovedBy)};
}

CartAdjustment adjustmentView(const models::CartAdjustment& a) {
  return {a.Name, a.Type, a.Operation, a.Value.toDouble(), a.Amount.toDouble(), a.Removed};
}

CartDiscount discountView(const models::CartDiscount& d) {
  return {d.PromotionId.toString(), d.Title, d.Code, d.Amount.toDouble()};
}

}  // namespace ledgerfoil::gateway
