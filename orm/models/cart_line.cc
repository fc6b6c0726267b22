/*
 * Derives a cart line's stock quantity from its selling quantity and pack factor. It also gives
 * the line its JSON form from one field description that covers every member, including the
 * pricing results and the relation objects.
 */
#include "orm/models/cart_line.h"

namespace ledgerfoil::orm::models {

Decimal CartLine::Factor() const {
  // The factor applies only when the line names a pack and the factor is present and above zero. A
  // missing, zero or negative factor falls back to 1, so stock is never zeroed or reversed by the
  // pack.
  if (PackId && UnitFactor && UnitFactor->sign() > 0) return *UnitFactor;
  return Decimal::fromInt(1);
}

quantity::Quantity CartLine::StockQuantity() const {
  // The product is taken in Decimal before rounding to quantity::kPlaces. For example, three packs
  // with factor 2.5 give 7.5 stock units.
  return quantity::Quantity((Quantity.decimal() * Factor()).round(quantity::kPlaces));
}

namespace {

using L = CartLine;
// No member carries kOmitEmpty, so every key is written, absent optionals as null. Cart and
// Variant are plain Json and are read back as whatever value was sent.
constexpr auto kCartLineFields = describe(
    field<&L::Id>("id"), field<&L::CartId>("cart_id"), field<&L::VariantId>("variant_id"),
    field<&L::ProductId>("product_id"), field<&L::PackId>("pack_id"), field<&L::InventoryId>("inventory_id"),
    field<&L::AccountId>("account_id"), field<&L::TaxId>("tax_id"), field<&L::FormId>("form_id"),
    field<&L::PriceBookId>("price_book_id"), field<&L::OverrideApprovedBy>("override_approved_by"),
    field<&L::ProjectId>("project_id"), field<&L::Sku>("sku"), field<&L::Title>("title"),
    field<&L::VariantTitle>("variant_title"), field<&L::TaxName>("tax_name"), field<&L::Note>("note"),
    field<&L::OverrideReason>("override_reason"), field<&L::PackName>("pack_name"), field<&L::Position>("position"),
    field<&L::IsTaxInclusive>("is_tax_inclusive"), field<&L::TrackInventory>("track_inventory"),
    field<&L::OpenPrice>("open_price"), field<&L::UnitPrice>("unit_price"), field<&L::ListPrice>("list_price"),
    field<&L::CompareAtPrice>("compare_at_price"), field<&L::Rate>("rate"), field<&L::TaxRate>("tax_rate"),
    field<&L::Subtotal>("subtotal"), field<&L::Discount>("discount"), field<&L::UndiscountedTax>("undiscounted_tax"),
    field<&L::Tax>("tax"), field<&L::Total>("total"), field<&L::AddOn>("add_on"),
    field<&L::PriceOverride>("price_override"), field<&L::UnitFactor>("unit_factor"),
    field<&L::Quantity>("quantity"), field<&L::Available>("available"), field<&L::Kind>("kind"),
    field<&L::Unit>("unit"), field<&L::Answers>("answers"), field<&L::CollectionIds>("collection_ids"),
    field<&L::DiscountAllocations>("discount_allocations"), field<&L::ManualDiscount>("manual_discount"),
    field<&L::CreatedAt>("created_at"), field<&L::UpdatedAt>("updated_at"), field<&L::NeededBy>("needed_by"),
    field<&L::Cart>("cart"), field<&L::Variant>("variant"));

}  // namespace

Json CartLine::toJson() const { return writeFields(*this, kCartLineFields); }
Result<CartLine> CartLine::fromJson(const Json& j) { return readRecord<CartLine>(j, kCartLineFields); }

}  // namespace ledgerfoil::orm::models
