#include "pos/gateway/products.h"

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json ProductPack::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["quantity"] = Quantity;
  j["price"] = Price;
  j["barcode"] = optTextJson(Barcode);
  return j;
}

Result<ProductPack> ProductPack::fromJson(const Json& j) {
  ProductPack p;
  RecordReader r(j);
  r.text("id", p.Id);
  r.text("name", p.Name);
  r.number("quantity", p.Quantity);
  r.number("price", p.Price);
  r.optText("barcode", p.Barcode);
  return r.finish(std::move(p));
}

Json Product::toJson() const {
  Json j = Json::object();
  j["variant_id"] = VariantId;
  j["product_id"] = ProductId;
  j["sku"] = Sku;
  j["barcode"] = optTextJson(Barcode);
  j["ean"] = optTextJson(Ean);
  j["title"] = Title;
  j["variant_title"] = VariantTitle;
  j["category_id"] = optTextJson(CategoryId);
  j["category_name"] = optTextJson(CategoryName);
  j["image"] = optTextJson(Image);
  j["has_price"] = HasPrice;
  j["currency_code"] = CurrencyCode;
  j["price"] = Price;
  j["compare_at_price"] = CompareAtPrice;
  j["track_inventory"] = TrackInventory;
  j["backorder"] = Backorder;
  j["available_quantity"] = optNumberJson(AvailableQuantity);
  j["selling_unit"] = SellingUnit;
  j["quantity_step"] = QuantityStep;
  j["plu"] = optTextJson(Plu);
  j["scanned_quantity"] = optNumberJson(ScannedQuantity);
  j["scanned_pack_id"] = optTextJson(ScannedPackId);
  j["kind"] = Kind;
  j["open_price"] = OpenPrice;
  j["duration_minutes"] = optIntegerJson(DurationMinutes);
  j["condition"] = Condition;
  j["condition_label"] = ConditionLabel;
  j["condition_note"] = optTextJson(ConditionNote);
  j["packs"] = recordsJson(Packs);
  if (!Conditions.empty()) j["conditions"] = recordsJson(Conditions);
  return j;
}

Result<Product> Product::fromJson(const Json& j) {
  Product p;
  RecordReader r(j);
  r.text("variant_id", p.VariantId);
  r.text("product_id", p.ProductId);
  r.text("sku", p.Sku);
  r.optText("barcode", p.Barcode);
  r.optText("ean", p.Ean);
  r.text("title", p.Title);
  r.text("variant_title", p.VariantTitle);
  r.optText("category_id", p.CategoryId);
  r.optText("category_name", p.CategoryName);
  r.optText("image", p.Image);
  r.boolean("has_price", p.HasPrice);
  r.text("currency_code", p.CurrencyCode);
  r.number("price", p.Price);
  r.number("compare_at_price", p.CompareAtPrice);
  r.boolean("track_inventory", p.TrackInventory);
  r.boolean("backorder", p.Backorder);
  r.optNumber("available_quantity", p.AvailableQuantity);
  r.text("selling_unit", p.SellingUnit);
  r.number("quantity_step", p.QuantityStep);
  r.optText("plu", p.Plu);
  r.optNumber("scanned_quantity", p.ScannedQuantity);
  r.optText("scanned_pack_id", p.ScannedPackId);
  r.text("kind", p.Kind);
  r.boolean("open_price", p.OpenPrice);
  r.optInteger("duration_minutes", p.DurationMinutes);
  r.text("condition", p.Condition);
  r.text("condition_label", p.ConditionLabel);
  r.optText("condition_note", p.ConditionNote);
  r.records("packs", p.Packs);
  r.records("conditions", p.Conditions);
  return r.finish(std::move(p));
}

Json ProductPage::toJson() const {
  Json j = Json::object();
  j["products"] = recordsJson(Products);
  j["has_more"] = HasMore;
  return j;
}

Result<ProductPage> ProductPage::fromJson(const Json& j) {
  ProductPage page;
  RecordReader r(j);
  r.records("products", page.Products);
  r.boolean("has_more", page.HasMore);
  return r.finish(std::move(page));
}

Json Category::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["image"] = optTextJson(Image);
  j["product_count"] = ProductCount;
  return j;
}

Result<Category> Category::fromJson(const Json& j) {
  Category c;
  RecordReader r(j);
  r.text("id", c.Id);
  r.text("name", c.Name);
  r.optText("image", c.Image);
  r.integer("product_count", c.ProductCount);
  return r.finish(std::move(c));
}

Json CatalogueItem::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["gtin"] = Gtin;
  j["code"] = Code;
  j["title"] = Title;
  j["brand"] = optTextJson(Brand);
  j["net_content"] = optNumberJson(NetContent);
  j["net_content_unit"] = optTextJson(NetContentUnit);
  j["weight"] = optNumberJson(Weight);
  j["weight_unit"] = optTextJson(WeightUnit);
  j["image"] = optTextJson(Image);
  return j;
}

Result<CatalogueItem> CatalogueItem::fromJson(const Json& j) {
  CatalogueItem item;
  RecordReader r(j);
  r.text("id", item.Id);
  r.text("gtin", item.Gtin);
  r.text("code", item.Code);
  r.text("title", item.Title);
  r.optText("brand", item.Brand);
  r.optNumber("net_content", item.NetContent);
  r.optText("net_content_unit", item.NetContentUnit);
  r.optNumber("weight", item.Weight);
  r.optText("weight_unit", item.WeightUnit);
  r.optText("image", item.Image);
  return r.finish(std::move(item));
}

Json CatalogueLookup::toJson() const {
  Json j = Json::object();
  j["item"] = Item ? Item->toJson() : Json(nullptr);
  j["existing"] = Existing;
  return j;
}

Result<CatalogueLookup> CatalogueLookup::fromJson(const Json& j) {
  CatalogueLookup lookup;
  RecordReader r(j);
  r.optRecord("item", lookup.Item);
  r.boolean("existing", lookup.Existing);
  return r.finish(std::move(lookup));
}

}  // namespace ledgerfoil::gateway
