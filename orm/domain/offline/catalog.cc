#include "orm/domain/offline/catalog.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::FieldReader;
using models::optTextJson;
using models::recordsJson;
using models::textsJson;

void putText(Json& j, const char* key, const std::optional<std::string>& s) {
  if (s) j[key] = *s;
}

void putNonEmpty(Json& j, const char* key, const std::string& s) {
  if (!s.empty()) j[key] = s;
}

}  // namespace

Json CatalogPack::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["quantity"] = Quantity.toJson();
  j["price"] = decimalToJson(Price);
  j["barcode"] = optTextJson(Barcode);
  return j;
}

Result<CatalogPack> CatalogPack::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(models::expectObject(j));
  CatalogPack p;
  FieldReader r(j);
  r.text("id", p.Id);
  r.text("name", p.Name);
  r.quantity("quantity", p.Quantity);
  r.decimal("price", p.Price);
  r.optText("barcode", p.Barcode);
  LF_RETURN_IF_ERROR(r.status());
  return p;
}

Json CatalogProduct::toJson() const {
  Json j = Json::object();
  j["register_id"] = optTextJson(RegisterId);
  j["variant_id"] = optTextJson(VariantId);
  j["product_id"] = optTextJson(ProductId);
  j["tax_name"] = optTextJson(TaxName);
  j["sku"] = optTextJson(Sku);
  j["title"] = optTextJson(Title);
  j["variant_title"] = optTextJson(VariantTitle);
  j["currency_code"] = optTextJson(CurrencyCode);
  j["inventory_id"] = optTextJson(InventoryId);
  j["barcode"] = optTextJson(Barcode);
  j["ean"] = optTextJson(Ean);
  putText(j, "condition_note", ConditionNote);
  j["category_id"] = optTextJson(CategoryId);
  j["category_name"] = optTextJson(CategoryName);
  j["image"] = optTextJson(Image);
  j["price_book_id"] = optTextJson(PriceBookId);
  putText(j, "plu", Plu);
  j["tax_id"] = optTextJson(TaxId);
  j["has_price"] = HasPrice;
  j["track_inventory"] = TrackInventory;
  j["is_taxable"] = IsTaxable;
  j["backorder"] = Backorder;
  j["tax_inclusive"] = TaxInclusive;
  if (OpenPrice) j["open_price"] = true;
  if (DurationMinutes) j["duration_minutes"] = *DurationMinutes;
  j["collection_ids"] = textsJson(CollectionIds);
  if (!Packs.empty()) j["packs"] = recordsJson(Packs);
  putNonEmpty(j, "selling_unit", SellingUnit);
  putNonEmpty(j, "condition", Condition);
  putNonEmpty(j, "kind", Kind);
  j["price"] = decimalToJson(Price);
  j["tax_rate"] = decimalToJson(TaxRate);
  j["compare_at_price"] = decimalToJson(CompareAtPrice);
  if (QuantityStep) j["quantity_step"] = QuantityStep->toJson();
  if (AvailableQuantity) j["available_quantity"] = AvailableQuantity->toJson();
  if (UnitPriceMeasure) j["unit_price_measure"] = UnitPriceMeasure->toJson();
  j["updated_at"] = formatRfc3339Nano(UpdatedAt);
  return j;
}

Result<CatalogProduct> CatalogProduct::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(models::expectObject(j));
  CatalogProduct p;
  FieldReader r(j);
  r.optText("register_id", p.RegisterId);
  r.optText("variant_id", p.VariantId);
  r.optText("product_id", p.ProductId);
  r.optText("tax_name", p.TaxName);
  r.optText("sku", p.Sku);
  r.optText("title", p.Title);
  r.optText("variant_title", p.VariantTitle);
  r.optText("currency_code", p.CurrencyCode);
  r.optText("inventory_id", p.InventoryId);
  r.optText("barcode", p.Barcode);
  r.optText("ean", p.Ean);
  r.optText("condition_note", p.ConditionNote);
  r.optText("category_id", p.CategoryId);
  r.optText("category_name", p.CategoryName);
  r.optText("image", p.Image);
  r.optText("price_book_id", p.PriceBookId);
  r.optText("plu", p.Plu);
  r.optText("tax_id", p.TaxId);
  r.boolean("has_price", p.HasPrice);
  r.boolean("track_inventory", p.TrackInventory);
  r.boolean("is_taxable", p.IsTaxable);
  r.boolean("backorder", p.Backorder);
  r.boolean("tax_inclusive", p.TaxInclusive);
  r.boolean("open_price", p.OpenPrice);
  r.optInteger("duration_minutes", p.DurationMinutes);
  r.texts("collection_ids", p.CollectionIds);
  r.records("packs", p.Packs);
  r.text("selling_unit", p.SellingUnit);
  r.text("condition", p.Condition);
  r.text("kind", p.Kind);
  r.decimal("price", p.Price);
  r.decimal("tax_rate", p.TaxRate);
  r.decimal("compare_at_price", p.CompareAtPrice);
  r.optQuantity("quantity_step", p.QuantityStep);
  r.optQuantity("available_quantity", p.AvailableQuantity);
  r.optRecord("unit_price_measure", p.UnitPriceMeasure);
  r.time("updated_at", p.UpdatedAt);
  LF_RETURN_IF_ERROR(r.status());
  return p;
}

Json CatalogCategory::toJson() const {
  Json j = Json::object();
  j["register_id"] = RegisterId;
  j["id"] = Id;
  j["name"] = Name;
  j["image"] = optTextJson(Image);
  j["product_count"] = ProductCount;
  return j;
}

Result<CatalogCategory> CatalogCategory::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(models::expectObject(j));
  CatalogCategory c;
  FieldReader r(j);
  r.text("register_id", c.RegisterId);
  r.text("id", c.Id);
  r.text("name", c.Name);
  r.optText("image", c.Image);
  r.integer("product_count", c.ProductCount);
  LF_RETURN_IF_ERROR(r.status());
  return c;
}

Json OfflineCatalogPage::toJson() const {
  Json j = Json::object();
  j["products"] = recordsJson(Products);
  j["categories"] = recordsJson(Categories);
  j["removed_variant_ids"] = textsJson(RemovedVariantIds);
  j["cursor"] = formatRfc3339Nano(Cursor);
  j["next"] = optTextJson(Next);
  j["has_more"] = HasMore;
  j["full"] = Full;
  return j;
}

Result<OfflineCatalogPage> OfflineCatalogPage::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(models::expectObject(j));
  OfflineCatalogPage page;
  FieldReader r(j);
  r.records("products", page.Products);
  r.records("categories", page.Categories);
  r.texts("removed_variant_ids", page.RemovedVariantIds);
  r.time("cursor", page.Cursor);
  r.optText("next", page.Next);
  r.boolean("has_more", page.HasMore);
  r.boolean("full", page.Full);
  LF_RETURN_IF_ERROR(r.status());
  return page;
}

}  // namespace ledgerfoil::orm::offline
