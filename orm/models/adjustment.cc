#include "orm/models/adjustment.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

Json ServiceAdjustment::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["account_id"] = AccountId.toString();
  j["value"] = decimalToJson(Value);
  j["type"] = Type;
  j["operation"] = Operation;
  return j;
}

Result<ServiceAdjustment> ServiceAdjustment::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  ServiceAdjustment a;
  FieldReader r(j);
  r.text("name", a.Name);
  r.uuid("account_id", a.AccountId);
  r.decimal("value", a.Value);
  r.text("type", a.Type);
  r.text("operation", a.Operation);
  LF_RETURN_IF_ERROR(r.status());
  return a;
}

ServiceAdjustment CartAdjustment::Service() const {
  return ServiceAdjustment{Name, AccountId, Value, Type, Operation};
}

Json CartAdjustment::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["account_id"] = AccountId.toString();
  j["type"] = Type;
  j["operation"] = Operation;
  j["value"] = decimalToJson(Value);
  j["amount"] = decimalToJson(Amount);
  if (Removed) j["removed"] = true;
  return j;
}

Result<CartAdjustment> CartAdjustment::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  CartAdjustment a;
  FieldReader r(j);
  r.text("name", a.Name);
  r.uuid("account_id", a.AccountId);
  r.text("type", a.Type);
  r.text("operation", a.Operation);
  r.decimal("value", a.Value);
  r.decimal("amount", a.Amount);
  r.boolean("removed", a.Removed);
  LF_RETURN_IF_ERROR(r.status());
  return a;
}

}  // namespace ledgerfoil::orm::models
