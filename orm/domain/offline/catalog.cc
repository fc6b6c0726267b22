/*
 * Gives the offline catalogue records their JSON form by describing each struct once as a table of
 * member-to-key pairs. The shared writeFields and readRecord helpers then walk that table in both
 * directions. Nested records go through their own tables: a page's products and categories, and a
 * product's packs. A reading error therefore carries the path of keys down to the bad member. Keys
 * marked kOmitEmpty are dropped on writing when the member is empty, false or absent. Other keys
 * are written even when empty, an absent optional as null.
 */
#include "orm/domain/offline/catalog.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::describe;
using models::field;
using models::kOmitEmpty;
using models::readRecord;
using models::writeFields;

// One row per CatalogPack member, none marked kOmitEmpty, so an absent barcode is still written,
// as null, like the default pack the tests write.
constexpr auto kPackFields =
    describe(field<&CatalogPack::Id>("id"), field<&CatalogPack::Name>("name"),
             field<&CatalogPack::Quantity>("quantity"), field<&CatalogPack::Price>("price"),
             field<&CatalogPack::Barcode>("barcode"));

using P = CatalogProduct;
// The kOmitEmpty rows are the members the header marks as left out. A present optional holding an
// empty string or zero is still written, because only absence, false or an empty string or list
// counts as empty.
constexpr auto kProductFields = describe(
    field<&P::RegisterId>("register_id"), field<&P::VariantId>("variant_id"), field<&P::ProductId>("product_id"),
    field<&P::TaxName>("tax_name"), field<&P::Sku>("sku"), field<&P::Title>("title"),
    field<&P::VariantTitle>("variant_title"), field<&P::CurrencyCode>("currency_code"),
    field<&P::InventoryId>("inventory_id"), field<&P::Barcode>("barcode"), field<&P::Ean>("ean"),
    field<&P::ConditionNote, kOmitEmpty>("condition_note"), field<&P::CategoryId>("category_id"),
    field<&P::CategoryName>("category_name"), field<&P::Image>("image"), field<&P::PriceBookId>("price_book_id"),
    field<&P::Plu, kOmitEmpty>("plu"), field<&P::TaxId>("tax_id"), field<&P::HasPrice>("has_price"),
    field<&P::TrackInventory>("track_inventory"), field<&P::IsTaxable>("is_taxable"),
    field<&P::Backorder>("backorder"), field<&P::TaxInclusive>("tax_inclusive"),
    field<&P::OpenPrice, kOmitEmpty>("open_price"), field<&P::DurationMinutes, kOmitEmpty>("duration_minutes"),
    field<&P::CollectionIds>("collection_ids"), field<&P::Packs, kOmitEmpty>("packs"),
    field<&P::SellingUnit, kOmitEmpty>("selling_unit"), field<&P::Condition, kOmitEmpty>("condition"),
    field<&P::Kind, kOmitEmpty>("kind"), field<&P::Price>("price"), field<&P::TaxRate>("tax_rate"),
    field<&P::CompareAtPrice>("compare_at_price"), field<&P::QuantityStep, kOmitEmpty>("quantity_step"),
    field<&P::AvailableQuantity, kOmitEmpty>("available_quantity"),
    field<&P::UnitPriceMeasure, kOmitEmpty>("unit_price_measure"), field<&P::UpdatedAt>("updated_at"));

constexpr auto kCategoryFields =
    describe(field<&CatalogCategory::RegisterId>("register_id"), field<&CatalogCategory::Id>("id"),
             field<&CatalogCategory::Name>("name"), field<&CatalogCategory::Image>("image"),
             field<&CatalogCategory::ProductCount>("product_count"));

using G = OfflineCatalogPage;
// Products and Categories are read and written element by element through CatalogProduct's and
// CatalogCategory's own JSON forms. The lists and Next may be null on reading and then stay empty.
constexpr auto kPageFields = describe(
    field<&G::Products>("products"), field<&G::Categories>("categories"),
    field<&G::RemovedVariantIds>("removed_variant_ids"), field<&G::Cursor>("cursor"), field<&G::Next>("next"),
    field<&G::HasMore>("has_more"), field<&G::Full>("full"));

}  // namespace

Json CatalogPack::toJson() const { return writeFields(*this, kPackFields); }
Result<CatalogPack> CatalogPack::fromJson(const Json& j) { return readRecord<CatalogPack>(j, kPackFields); }

Json CatalogProduct::toJson() const { return writeFields(*this, kProductFields); }
Result<CatalogProduct> CatalogProduct::fromJson(const Json& j) { return readRecord<CatalogProduct>(j, kProductFields); }

Json CatalogCategory::toJson() const { return writeFields(*this, kCategoryFields); }
Result<CatalogCategory> CatalogCategory::fromJson(const Json& j) {
  return readRecord<CatalogCategory>(j, kCategoryFields);
}

Json OfflineCatalogPage::toJson() const { return writeFields(*this, kPageFields); }
Result<OfflineCatalogPage> OfflineCatalogPage::fromJson(const Json& j) {
  return readRecord<OfflineCatalogPage>(j, kPageFields);
}

}  // namespace ledgerfoil::orm::offline
