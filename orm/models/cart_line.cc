#include "orm/models/cart_line.h"

namespace ledgerfoil::orm::models {

Decimal CartLine::Factor() const {
  if (PackId && UnitFactor && UnitFactor->sign() > 0) return *UnitFactor;
  return Decimal::fromInt(1);
}

quantity::Quantity CartLine::StockQuantity() const {
  return quantity::Quantity((Quantity.decimal() * Factor()).round(quantity::kPlaces));
}

Json CartLine::toJson() const {
  Json j = Json::object();
  j["id"] = uuidJson(Id);
  j["cart_id"] = uuidJson(CartId);
  j["variant_id"] = uuidJson(VariantId);
  j["product_id"] = uuidJson(ProductId);
  j["pack_id"] = optUuidJson(PackId);
  j["inventory_id"] = optUuidJson(InventoryId);
  j["account_id"] = optUuidJson(AccountId);
  j["tax_id"] = optUuidJson(TaxId);
  j["form_id"] = optUuidJson(FormId);
  j["price_book_id"] = optUuidJson(PriceBookId);
  j["override_approved_by"] = optUuidJson(OverrideApprovedBy);
  j["project_id"] = ProjectId;
  j["sku"] = Sku;
  j["title"] = Title;
  j["variant_title"] = VariantTitle;
  j["tax_name"] = TaxName;
  j["note"] = optTextJson(Note);
  j["override_reason"] = optTextJson(OverrideReason);
  j["pack_name"] = optTextJson(PackName);
  j["position"] = Position;
  j["is_tax_inclusive"] = IsTaxInclusive;
  j["track_inventory"] = TrackInventory;
  j["open_price"] = OpenPrice;
  j["unit_price"] = decimalToJson(UnitPrice);
  j["list_price"] = decimalToJson(ListPrice);
  j["compare_at_price"] = decimalToJson(CompareAtPrice);
  j["rate"] = decimalToJson(Rate);
  j["tax_rate"] = decimalToJson(TaxRate);
  j["subtotal"] = decimalToJson(Subtotal);
  j["discount"] = decimalToJson(Discount);
  j["undiscounted_tax"] = decimalToJson(UndiscountedTax);
  j["tax"] = decimalToJson(Tax);
  j["total"] = decimalToJson(Total);
  j["add_on"] = decimalToJson(AddOn);
  j["price_override"] = optDecimalJson(PriceOverride);
  j["unit_factor"] = optDecimalJson(UnitFactor);
  j["quantity"] = Quantity.toJson();
  j["available"] = optQuantityJson(Available);
  j["kind"] = Kind;
  j["unit"] = Unit;
  j["answers"] = recordsJson(Answers);
  j["collection_ids"] = uuidsJson(CollectionIds);
  j["discount_allocations"] = recordsJson(DiscountAllocations);
  j["manual_discount"] = ManualDiscount ? ManualDiscount->toJson() : Json();
  j["created_at"] = timeJson(CreatedAt);
  j["updated_at"] = timeJson(UpdatedAt);
  j["needed_by"] = optDateJson(NeededBy);
  j["cart"] = Cart;
  j["variant"] = Variant;
  return j;
}

Result<CartLine> CartLine::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  CartLine l;
  FieldReader r(j);
  r.uuid("id", l.Id);
  r.uuid("cart_id", l.CartId);
  r.uuid("variant_id", l.VariantId);
  r.uuid("product_id", l.ProductId);
  r.optUuid("pack_id", l.PackId);
  r.optUuid("inventory_id", l.InventoryId);
  r.optUuid("account_id", l.AccountId);
  r.optUuid("tax_id", l.TaxId);
  r.optUuid("form_id", l.FormId);
  r.optUuid("price_book_id", l.PriceBookId);
  r.optUuid("override_approved_by", l.OverrideApprovedBy);
  r.text("project_id", l.ProjectId);
  r.text("sku", l.Sku);
  r.text("title", l.Title);
  r.text("variant_title", l.VariantTitle);
  r.text("tax_name", l.TaxName);
  r.optText("note", l.Note);
  r.optText("override_reason", l.OverrideReason);
  r.optText("pack_name", l.PackName);
  r.integer("position", l.Position);
  r.boolean("is_tax_inclusive", l.IsTaxInclusive);
  r.boolean("track_inventory", l.TrackInventory);
  r.boolean("open_price", l.OpenPrice);
  r.decimal("unit_price", l.UnitPrice);
  r.decimal("list_price", l.ListPrice);
  r.decimal("compare_at_price", l.CompareAtPrice);
  r.decimal("rate", l.Rate);
  r.decimal("tax_rate", l.TaxRate);
  r.decimal("subtotal", l.Subtotal);
  r.decimal("discount", l.Discount);
  r.decimal("undiscounted_tax", l.UndiscountedTax);
  r.decimal("tax", l.Tax);
  r.decimal("total", l.Total);
  r.decimal("add_on", l.AddOn);
  r.optDecimal("price_override", l.PriceOverride);
  r.optDecimal("unit_factor", l.UnitFactor);
  r.quantity("quantity", l.Quantity);
  r.optQuantity("available", l.Available);
  r.text("kind", l.Kind);
  r.text("unit", l.Unit);
  r.records("answers", l.Answers);
  r.uuids("collection_ids", l.CollectionIds);
  r.records("discount_allocations", l.DiscountAllocations);
  r.optRecord("manual_discount", l.ManualDiscount);
  r.time("created_at", l.CreatedAt);
  r.time("updated_at", l.UpdatedAt);
  r.optDate("needed_by", l.NeededBy);
  r.raw("cart", l.Cart);
  r.raw("variant", l.Variant);
  LF_RETURN_IF_ERROR(r.status());
  return l;
}

}  // namespace ledgerfoil::orm::models
