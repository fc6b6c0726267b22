#include "orm/models/discount.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

Json CartManualDiscount::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["value"] = decimalToJson(Value);
  j["amount"] = decimalToJson(Amount);
  j["base"] = decimalToJson(Base);
  j["reason"] = Reason;
  putOptUuid(j, "applied_by", AppliedBy);
  putOptUuid(j, "approved_by", ApprovedBy);
  return j;
}

Result<CartManualDiscount> CartManualDiscount::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  CartManualDiscount d;
  FieldReader r(j);
  r.text("type", d.Type);
  r.decimal("value", d.Value);
  r.decimal("amount", d.Amount);
  r.decimal("base", d.Base);
  r.text("reason", d.Reason);
  r.optUuid("applied_by", d.AppliedBy);
  r.optUuid("approved_by", d.ApprovedBy);
  LF_RETURN_IF_ERROR(r.status());
  return d;
}

Json LineManualDiscount::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["value"] = decimalToJson(Value);
  j["reason"] = Reason;
  putOptUuid(j, "applied_by", AppliedBy);
  putOptUuid(j, "approved_by", ApprovedBy);
  return j;
}

Result<LineManualDiscount> LineManualDiscount::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  LineManualDiscount d;
  FieldReader r(j);
  r.text("type", d.Type);
  r.decimal("value", d.Value);
  r.text("reason", d.Reason);
  r.optUuid("applied_by", d.AppliedBy);
  r.optUuid("approved_by", d.ApprovedBy);
  LF_RETURN_IF_ERROR(r.status());
  return d;
}

Json ManualDiscountDetail::toJson() const {
  Json j = Json::object();
  j["reason"] = Reason;
  if (!Level.empty()) j["level"] = Level;
  if (!Type.empty()) j["type"] = Type;
  j["value"] = decimalToJson(Value);
  putOptUuid(j, "applied_by", AppliedBy);
  putOptUuid(j, "approved_by", ApprovedBy);
  if (!LineAmounts.empty()) j["line_amounts"] = decimalsJson(LineAmounts);
  return j;
}

Result<ManualDiscountDetail> ManualDiscountDetail::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  ManualDiscountDetail d;
  FieldReader r(j);
  r.text("reason", d.Reason);
  r.text("level", d.Level);
  r.text("type", d.Type);
  r.decimal("value", d.Value);
  r.optUuid("applied_by", d.AppliedBy);
  r.optUuid("approved_by", d.ApprovedBy);
  r.decimals("line_amounts", d.LineAmounts);
  LF_RETURN_IF_ERROR(r.status());
  return d;
}

Json CartDiscount::toJson() const {
  Json j = Json::object();
  j["promotion_id"] = PromotionId.toString();
  j["title"] = Title;
  j["code"] = optTextJson(Code);
  j["type"] = Type;
  j["applies_to"] = AppliesTo;
  j["amount"] = decimalToJson(Amount);
  return j;
}

Result<CartDiscount> CartDiscount::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  CartDiscount d;
  FieldReader r(j);
  r.uuid("promotion_id", d.PromotionId);
  r.text("title", d.Title);
  r.optText("code", d.Code);
  r.text("type", d.Type);
  r.text("applies_to", d.AppliesTo);
  r.decimal("amount", d.Amount);
  LF_RETURN_IF_ERROR(r.status());
  return d;
}

Json LineDiscountAllocation::toJson() const {
  Json j = Json::object();
  j["source"] = Source;
  if (!Level.empty()) j["level"] = Level;
  putOptUuid(j, "promotion_id", PromotionId);
  j["name"] = Name;
  if (!Reason.empty()) j["reason"] = Reason;
  j["amount"] = decimalToJson(Amount);
  return j;
}

Result<LineDiscountAllocation> LineDiscountAllocation::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  LineDiscountAllocation d;
  FieldReader r(j);
  r.text("source", d.Source);
  r.text("level", d.Level);
  r.optUuid("promotion_id", d.PromotionId);
  r.text("name", d.Name);
  r.text("reason", d.Reason);
  r.decimal("amount", d.Amount);
  LF_RETURN_IF_ERROR(r.status());
  return d;
}

}  // namespace ledgerfoil::orm::models
