#include "pos/gateway/cart_view.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json CartAllocation::toJson() const {
  Json j = Json::object();
  j["source"] = Source;
  j["level"] = Level;
  j["name"] = Name;
  j["amount"] = Amount;
  j["reason"] = optTextJson(Reason);
  return j;
}

Result<CartAllocation> CartAllocation::fromJson(const Json& j) {
  CartAllocation a;
  RecordReader r(j);
  r.text("source", a.Source);
  r.text("level", a.Level);
  r.text("name", a.Name);
  r.number("amount", a.Amount);
  r.optText("reason", a.Reason);
  return r.finish(std::move(a));
}

Json CartManualDiscount::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["value"] = Value;
  j["amount"] = Amount;
  j["base"] = Base;
  j["reason"] = Reason;
  j["applied_by"] = optTextJson(AppliedBy);
  j["approved_by"] = optTextJson(ApprovedBy);
  return j;
}

Result<CartManualDiscount> CartManualDiscount::fromJson(const Json& j) {
  CartManualDiscount d;
  RecordReader r(j);
  r.text("type", d.Type);
  r.number("value", d.Value);
  r.number("amount", d.Amount);
  r.number("base", d.Base);
  r.text("reason", d.Reason);
  r.optText("applied_by", d.AppliedBy);
  r.optText("approved_by", d.ApprovedBy);
  return r.finish(std::move(d));
}

Json CartItem::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["variant_id"] = VariantId;
  j["product_id"] = ProductId;
  j["sku"] = Sku;
  j["title"] = Title;
  j["variant_title"] = VariantTitle;
  j["unit"] = Unit;
  j["quantity"] = Quantity;
  j["unit_price"] = UnitPrice;
  j["tax_name"] = optTextJson(TaxName);
  j["tax_rate"] = TaxRate;
  j["subtotal"] = Subtotal;
  j["discount"] = Discount;
  j["tax"] = Tax;
  j["total"] = Total;
  j["available_quantity"] = optNumberJson(AvailableQuantity);
  j["note"] = optTextJson(Note);
  j["allocations"] = recordsJson(Allocations);
  j["list_price"] = ListPrice;
  j["price_override"] = optNumberJson(PriceOverride);
  if (PriceOverride) j["override_reason"] = optTextJson(OverrideReason);
  j["kind"] = Kind;
  j["open_price"] = OpenPrice;
  j["pack_id"] = optTextJson(PackId);
  j["pack_name"] = optTextJson(PackName);
  j["unit_factor"] = optNumberJson(UnitFactor);
  j["manual_discount"] = ManualDiscount ? ManualDiscount->toJson() : Json();
  if (Unavailable) j["unavailable"] = true;
  return j;
}

Result<CartItem> CartItem::fromJson(const Json& j) {
  CartItem i;
  RecordReader r(j);
  r.text("id", i.Id);
  r.text("variant_id", i.VariantId);
  r.text("product_id", i.ProductId);
  r.text("sku", i.Sku);
  r.text("title", i.Title);
  r.text("variant_title", i.VariantTitle);
  r.text("unit", i.Unit);
  r.number("quantity", i.Quantity);
  r.number("unit_price", i.UnitPrice);
  r.optText("tax_name", i.TaxName);
  r.number("tax_rate", i.TaxRate);
  r.number("subtotal", i.Subtotal);
  r.number("discount", i.Discount);
  r.number("tax", i.Tax);
  r.number("total", i.Total);
  r.optNumber("available_quantity", i.AvailableQuantity);
  r.optText("note", i.Note);
  r.records("allocations", i.Allocations);
  r.number("list_price", i.ListPrice);
  r.optNumber("price_override", i.PriceOverride);
  r.optText("override_reason", i.OverrideReason);
  r.text("kind", i.Kind);
  r.boolean("open_price", i.OpenPrice);
  r.optText("pack_id", i.PackId);
  r.optText("pack_name", i.PackName);
  r.optNumber("unit_factor", i.UnitFactor);
  r.optRecord("manual_discount", i.ManualDiscount);
  r.boolean("unavailable", i.Unavailable);
  return r.finish(std::move(i));
}

Json CartDiscount::toJson() const {
  Json j = Json::object();
  j["promotion_id"] = PromotionId;
  j["title"] = Title;
  j["code"] = optTextJson(Code);
  j["amount"] = Amount;
  return j;
}

Result<CartDiscount> CartDiscount::fromJson(const Json& j) {
  CartDiscount d;
  RecordReader r(j);
  r.text("promotion_id", d.PromotionId);
  r.text("title", d.Title);
  r.optText("code", d.Code);
  r.number("amount", d.Amount);
  return r.finish(std::move(d));
}

Json CartAdjustment::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["type"] = Type;
  j["operation"] = Operation;
  j["value"] = Value;
  j["amount"] = Amount;
  j["removed"] = Removed;
  return j;
}

Result<CartAdjustment> CartAdjustment::fromJson(const Json& j) {
  CartAdjustment a;
  RecordReader r(j);
  r.text("name", a.Name);
  r.text("type", a.Type);
  r.text("operation", a.Operation);
  r.number("value", a.Value);
  r.number("amount", a.Amount);
  r.boolean("removed", a.Removed);
  return r.finish(std::move(a));
}

Json CartPromotionIssue::toJson() const {
  Json j = Json::object();
  j["code"] = Code;
  j["promotion_id"] = optTextJson(PromotionId);
  j["reason"] = Reason;
  j["message"] = Message;
  j["shortfall"] = optNumberJson(Shortfall);
  return j;
}

Result<CartPromotionIssue> CartPromotionIssue::fromJson(const Json& j) {
  CartPromotionIssue p;
  RecordReader r(j);
  r.text("code", p.Code);
  r.optText("promotion_id", p.PromotionId);
  r.text("reason", p.Reason);
  r.text("message", p.Message);
  r.optNumber("shortfall", p.Shortfall);
  return r.finish(std::move(p));
}

Json Cart::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["customer_id"] = CustomerId;
  j["register_id"] = optTextJson(RegisterId);
  j["currency_code"] = CurrencyCode;
  j["label"] = optTextJson(Label);
  j["is_held"] = IsHeld;
  if (SalesPersonnelId && !SalesPersonnelId->empty()) {
    j["sales_personnel_id"] = *SalesPersonnelId;
    j["sales_personnel_name"] = optTextJson(SalesPersonnelName);
  }
  j["held_at"] = optTextJson(HeldAt);
  j["promotion_code"] = optTextJson(PromotionCode);
  j["subtotal"] = Subtotal;
  j["discount_total"] = DiscountTotal;
  j["tax_total"] = TaxTotal;
  j["total"] = Total;
  j["loyalty_points"] = LoyaltyPoints;
  j["loyalty_amount"] = LoyaltyAmount;
  j["items"] = recordsJson(Items);
  j["discounts"] = recordsJson(Discounts);
  j["promotion_issue"] = PromotionIssue ? PromotionIssue->toJson() : Json();
  j["adjustments"] = recordsJson(Adjustments);
  j["adjustment_total"] = AdjustmentTotal;
  j["manual_discount"] = ManualDiscount ? ManualDiscount->toJson() : Json();
  j["created_at"] = optTextJson(CreatedAt);
  j["updated_at"] = optTextJson(UpdatedAt);
  return j;
}

Result<Cart> Cart::fromJson(const Json& j) {
  Cart c;
  RecordReader r(j);
  r.text("id", c.Id);
  r.text("customer_id", c.CustomerId);
  r.optText("register_id", c.RegisterId);
  r.text("currency_code", c.CurrencyCode);
  r.optText("label", c.Label);
  r.boolean("is_held", c.IsHeld);
  r.optText("sales_personnel_id", c.SalesPersonnelId);
  r.optText("sales_personnel_name", c.SalesPersonnelName);
  r.optText("held_at", c.HeldAt);
  r.optText("promotion_code", c.PromotionCode);
  r.number("subtotal", c.Subtotal);
  r.number("discount_total", c.DiscountTotal);
  r.number("tax_total", c.TaxTotal);
  r.number("total", c.Total);
  r.number("loyalty_points", c.LoyaltyPoints);
  r.number("loyalty_amount", c.LoyaltyAmount);
  r.records("items", c.Items);
  r.records("discounts", c.Discounts);
  r.optRecord("promotion_issue", c.PromotionIssue);
  r.records("adjustments", c.Adjustments);
  r.number("adjustment_total", c.AdjustmentTotal);
  r.optRecord("manual_discount", c.ManualDiscount);
  r.optText("created_at", c.CreatedAt);
  r.optText("updated_at", c.UpdatedAt);
  return r.finish(std::move(c));
}

}  // namespace ledgerfoil::gateway
