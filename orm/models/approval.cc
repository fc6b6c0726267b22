#include "orm/models/approval.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

Json PosApprovalDetail::toJson() const {
  Json j = Json::object();
  if (!Sku.empty()) j["sku"] = Sku;
  if (!Title.empty()) j["title"] = Title;
  if (Quantity) j["quantity"] = Quantity->toJson();
  if (Lines != 0) j["lines"] = Lines;
  if (Amount) j["amount"] = decimalToJson(*Amount);
  if (ListPrice) j["list_price"] = decimalToJson(*ListPrice);
  if (Price) j["price"] = decimalToJson(*Price);
  if (!Reason.empty()) j["reason"] = Reason;
  if (!Changes.empty()) j["changes"] = textsJson(Changes);
  return j;
}

Result<PosApprovalDetail> PosApprovalDetail::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  PosApprovalDetail d;
  FieldReader r(j);
  r.text("sku", d.Sku);
  r.text("title", d.Title);
  r.optQuantity("quantity", d.Quantity);
  r.integer("lines", d.Lines);
  r.optDecimal("amount", d.Amount);
  r.optDecimal("list_price", d.ListPrice);
  r.optDecimal("price", d.Price);
  r.text("reason", d.Reason);
  r.texts("changes", d.Changes);
  LF_RETURN_IF_ERROR(r.status());
  return d;
}

Json UnitPriceMeasure::toJson() const {
  Json j = Json::object();
  j["quantity_value"] = decimalToJson(QuantityValue);
  j["quantity_unit"] = QuantityUnit;
  j["reference_value"] = decimalToJson(ReferenceValue);
  j["reference_unit"] = ReferenceUnit;
  return j;
}

Result<UnitPriceMeasure> UnitPriceMeasure::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  UnitPriceMeasure m;
  FieldReader r(j);
  r.decimal("quantity_value", m.QuantityValue);
  r.text("quantity_unit", m.QuantityUnit);
  r.decimal("reference_value", m.ReferenceValue);
  r.text("reference_unit", m.ReferenceUnit);
  LF_RETURN_IF_ERROR(r.status());
  return m;
}

}  // namespace ledgerfoil::orm::models
