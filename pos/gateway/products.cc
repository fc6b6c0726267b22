/*
 * Binds each product record to its JSON keys with constexpr field tables. toJson passes a table to
 * writeFields, and fromJson passes the same table to readAnswer, so writing and reading share one
 * key list per type. The product tests compare toJson output as exact text in each table's key
 * order. A member missing from a table is neither written nor read. Only conditions is marked
 * kOmitEmpty, so an empty list leaves that key out, while every other absent optional is written
 * as null.
 */
#include "pos/gateway/products.h"

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Keys for one pack; Barcode is optional and writes null when unset.
constexpr auto kProductPackFields = describe(
    field<&ProductPack::Id>("id"), field<&ProductPack::Name>("name"), field<&ProductPack::Quantity>("quantity"),
    field<&ProductPack::Price>("price"), field<&ProductPack::Barcode>("barcode"));

// HasMore tells the caller whether another page of the search exists.
constexpr auto kProductPageFields = describe(
    field<&ProductPage::Products>("products"), field<&ProductPage::HasMore>("has_more"));

// ProductCount is an integer, so a fractional count such as 1.5 fails reading, naming
// product_count.
constexpr auto kCategoryFields = describe(
    field<&Category::Id>("id"), field<&Category::Name>("name"), field<&Category::Image>("image"),
    field<&Category::ProductCount>("product_count"));

constexpr auto kCatalogueItemFields = describe(
    field<&CatalogueItem::Id>("id"), field<&CatalogueItem::Gtin>("gtin"), field<&CatalogueItem::Code>("code"),
    field<&CatalogueItem::Title>("title"), field<&CatalogueItem::Brand>("brand"),
    field<&CatalogueItem::NetContent>("net_content"), field<&CatalogueItem::NetContentUnit>("net_content_unit"),
    field<&CatalogueItem::Weight>("weight"), field<&CatalogueItem::WeightUnit>("weight_unit"),
    field<&CatalogueItem::Image>("image"));

// Item is optional: a look-up with no catalogue match writes "item":null and reads it back as
// empty.
constexpr auto kCatalogueLookupFields = describe(
    field<&CatalogueLookup::Item>("item"), field<&CatalogueLookup::Existing>("existing"));

using P = Product;
// Conditions holds further Products read through this same table, so a nested error is reported as
// "conditions[0]": field "...". A condition variant's own empty conditions list is left out by
// kOmitEmpty.
constexpr auto kProductFields = describe(
    field<&P::VariantId>("variant_id"), field<&P::ProductId>("product_id"), field<&P::Sku>("sku"),
    field<&P::Barcode>("barcode"), field<&P::Ean>("ean"), field<&P::Title>("title"),
    field<&P::VariantTitle>("variant_title"), field<&P::CategoryId>("category_id"),
    field<&P::CategoryName>("category_name"), field<&P::Image>("image"), field<&P::HasPrice>("has_price"),
    field<&P::CurrencyCode>("currency_code"), field<&P::Price>("price"), field<&P::CompareAtPrice>("compare_at_price"),
    field<&P::TrackInventory>("track_inventory"), field<&P::Backorder>("backorder"),
    field<&P::AvailableQuantity>("available_quantity"), field<&P::SellingUnit>("selling_unit"),
    field<&P::QuantityStep>("quantity_step"), field<&P::Plu>("plu"), field<&P::ScannedQuantity>("scanned_quantity"),
    field<&P::ScannedPackId>("scanned_pack_id"), field<&P::Kind>("kind"), field<&P::OpenPrice>("open_price"),
    field<&P::DurationMinutes>("duration_minutes"), field<&P::Condition>("condition"),
    field<&P::ConditionLabel>("condition_label"), field<&P::ConditionNote>("condition_note"),
    field<&P::Packs>("packs"), field<&P::Conditions, kOmitEmpty>("conditions"));

}  // namespace

Json ProductPack::toJson() const { return writeFields(*this, kProductPackFields); }
Result<ProductPack> ProductPack::fromJson(const Json& j) { return readAnswer<ProductPack>(j, kProductPackFields); }

// Product, ProductPage, Category, CatalogueItem and CatalogueLookup all follow the same pattern:
// one table, shared by toJson and fromJson.
Json Product::toJson() const { return writeFields(*this, kProductFields); }
Result<Product> Product::fromJson(const Json& j) { return readAnswer<Product>(j, kProductFields); }

Json ProductPage::toJson() const { return writeFields(*this, kProductPageFields); }
Result<ProductPage> ProductPage::fromJson(const Json& j) { return readAnswer<ProductPage>(j, kProductPageFields); }

Json Category::toJson() const { return writeFields(*this, kCategoryFields); }
Result<Category> Category::fromJson(const Json& j) { return readAnswer<Category>(j, kCategoryFields); }

Json CatalogueItem::toJson() const { return writeFields(*this, kCatalogueItemFields); }
Result<CatalogueItem> CatalogueItem::fromJson(const Json& j) {
  return readAnswer<CatalogueItem>(j, kCatalogueItemFields);
}

Json CatalogueLookup::toJson() const { return writeFields(*this, kCatalogueLookupFields); }
Result<CatalogueLookup> CatalogueLookup::fromJson(const Json& j) {
  return readAnswer<CatalogueLookup>(j, kCatalogueLookupFields);
}

}  // namespace ledgerfoil::gateway
