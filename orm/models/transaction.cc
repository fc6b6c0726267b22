/*
 * Maps transaction items and adjustments to and from JSON through field tables, and converts an
 * item's quantity from selling units into stock units. Each table entry ties a member to its JSON
 * key. Some entries carry kOmitEmpty, and DynamicFields is tagged kRawObject.
 */
#include "orm/models/transaction.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {
namespace {

using I = TransactionItem;
constexpr auto kTransactionItemFields = describe(
    field<&I::Detail>("detail"), field<&I::Sku>("sku"), field<&I::TaxName>("tax_name"),
    field<&I::Unit, kOmitEmpty>("unit"), field<&I::Kind, kOmitEmpty>("kind"),
    field<&I::Restock, kOmitEmpty>("restock"), field<&I::RestockCondition, kOmitEmpty>("restock_condition"),
    field<&I::Quantity>("quantity"), field<&I::UnitFactor, kOmitEmpty>("unit_factor"),
    field<&I::InventoryId>("inventory_id"), field<&I::AccountId>("account_id"), field<&I::TaxId>("tax_id"),
    field<&I::LocationId>("location_id"), field<&I::Vat>("vat"), field<&I::Rate>("rate"),
    field<&I::Amount>("amount"), field<&I::Discount>("discount"),
    field<&I::UndiscountedVat, kOmitEmpty>("undiscounted_vat"), field<&I::CostPrice>("cost_price"),
    field<&I::DiscountAllocations, kOmitEmpty>("discount_allocations"),
    field<&I::ManualDiscount, kOmitEmpty>("manual_discount"), field<&I::DynamicFields, kRawObject>("dynamic_fields"));

using A = TransactionAdjustment;
constexpr auto kTransactionAdjustmentFields = describe(
    field<&A::Name>("name"), field<&A::AccountId>("account_id"), field<&A::Value>("value"), field<&A::Type>("type"),
    field<&A::Operation>("operation"), field<&A::PromotionId>("promotion_id"), field<&A::CodeUsed>("code_used"),
    field<&A::Amount>("amount"), field<&A::LoyaltyPoints>("loyalty_points"), field<&A::Manual, kOmitEmpty>("manual"));

}  // namespace

// A UnitFactor that is absent, zero or negative falls back to 1, so StockQuantity never scales a
// line to zero or flips its sign.
Decimal TransactionItem::Factor() const {
  if (UnitFactor && UnitFactor->sign() > 0) return *UnitFactor;
  return Decimal::fromInt(1);
}

quantity::Quantity TransactionItem::StockQuantity() const {
  return quantity::Quantity((Quantity.decimal() * Factor()).round(quantity::kPlaces));
}

Json TransactionItem::toJson() const { return writeFields(*this, kTransactionItemFields); }
Result<TransactionItem> TransactionItem::fromJson(const Json& j) {
  return readRecord<TransactionItem>(j, kTransactionItemFields);
}

Json TransactionAdjustment::toJson() const { return writeFields(*this, kTransactionAdjustmentFields); }
Result<TransactionAdjustment> TransactionAdjustment::fromJson(const Json& j) {
  return readRecord<TransactionAdjustment>(j, kTransactionAdjustmentFields);
}

}  // namespace ledgerfoil::orm::models
