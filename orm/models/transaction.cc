#include "orm/models/transaction.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

Decimal TransactionItem::Factor() const {
  if (UnitFactor && UnitFactor->sign() > 0) return *UnitFactor;
  return Decimal::fromInt(1);
}

quantity::Quantity TransactionItem::StockQuantity() const {
  return quantity::Quantity((Quantity.decimal() * Factor()).round(quantity::kPlaces));
}

Json TransactionItem::toJson() const {
  Json j = Json::object();
  j["detail"] = Detail;
  j["sku"] = Sku;
  j["tax_name"] = TaxName;
  if (!Unit.empty()) j["unit"] = Unit;
  if (!Kind.empty()) j["kind"] = Kind;
  if (Restock) j["restock"] = *Restock;
  if (!RestockCondition.empty()) j["restock_condition"] = RestockCondition;
  j["quantity"] = Quantity.toJson();
  if (UnitFactor) j["unit_factor"] = decimalToJson(*UnitFactor);
  j["inventory_id"] = optUuidJson(InventoryId);
  j["account_id"] = optUuidJson(AccountId);
  j["tax_id"] = optUuidJson(TaxId);
  j["location_id"] = optUuidJson(LocationId);
  j["vat"] = decimalToJson(Vat);
  j["rate"] = decimalToJson(Rate);
  j["amount"] = decimalToJson(Amount);
  j["discount"] = decimalToJson(Discount);
  if (UndiscountedVat) j["undiscounted_vat"] = decimalToJson(*UndiscountedVat);
  j["cost_price"] = optDecimalJson(CostPrice);
  if (!DiscountAllocations.empty()) j["discount_allocations"] = recordsJson(DiscountAllocations);
  if (ManualDiscount) j["manual_discount"] = ManualDiscount->toJson();
  j["dynamic_fields"] = DynamicFields;
  return j;
}

Result<TransactionItem> TransactionItem::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  TransactionItem t;
  FieldReader r(j);
  r.text("detail", t.Detail);
  r.text("sku", t.Sku);
  r.text("tax_name", t.TaxName);
  r.text("unit", t.Unit);
  r.text("kind", t.Kind);
  r.optBoolean("restock", t.Restock);
  r.text("restock_condition", t.RestockCondition);
  r.quantity("quantity", t.Quantity);
  r.optDecimal("unit_factor", t.UnitFactor);
  r.optUuid("inventory_id", t.InventoryId);
  r.optUuid("account_id", t.AccountId);
  r.optUuid("tax_id", t.TaxId);
  r.optUuid("location_id", t.LocationId);
  r.decimal("vat", t.Vat);
  r.decimal("rate", t.Rate);
  r.decimal("amount", t.Amount);
  r.decimal("discount", t.Discount);
  r.optDecimal("undiscounted_vat", t.UndiscountedVat);
  r.optDecimal("cost_price", t.CostPrice);
  r.records("discount_allocations", t.DiscountAllocations);
  r.optRecord("manual_discount", t.ManualDiscount);
  r.rawObject("dynamic_fields", t.DynamicFields);
  LF_RETURN_IF_ERROR(r.status());
  return t;
}

Json TransactionAdjustment::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["account_id"] = uuidJson(AccountId);
  j["value"] = decimalToJson(Value);
  j["type"] = Type;
  j["operation"] = Operation;
  j["promotion_id"] = optUuidJson(PromotionId);
  j["code_used"] = optTextJson(CodeUsed);
  j["amount"] = decimalToJson(Amount);
  j["loyalty_points"] = optDecimalJson(LoyaltyPoints);
  if (Manual) j["manual"] = Manual->toJson();
  return j;
}

Result<TransactionAdjustment> TransactionAdjustment::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  TransactionAdjustment a;
  FieldReader r(j);
  r.text("name", a.Name);
  r.uuid("account_id", a.AccountId);
  r.decimal("value", a.Value);
  r.text("type", a.Type);
  r.text("operation", a.Operation);
  r.optUuid("promotion_id", a.PromotionId);
  r.optText("code_used", a.CodeUsed);
  r.decimal("amount", a.Amount);
  r.optDecimal("loyalty_points", a.LoyaltyPoints);
  r.optRecord("manual", a.Manual);
  LF_RETURN_IF_ERROR(r.status());
  return a;
}

}  // namespace ledgerfoil::orm::models
