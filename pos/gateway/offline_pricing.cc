#include "pos/gateway/offline_pricing.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json SalesPerson::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["type"] = Type;
  j["user_id"] = optTextJson(UserId);
  return j;
}

Result<SalesPerson> SalesPerson::fromJson(const Json& j) {
  SalesPerson p;
  RecordReader r(j);
  r.text("id", p.Id);
  r.text("name", p.Name);
  r.text("type", p.Type);
  r.optText("user_id", p.UserId);
  return r.finish(std::move(p));
}

Json OfflinePricing::toJson() const {
  Json j = Json::object();
  j["register_id"] = RegisterId;
  j["channel_id"] = ChannelId;
  j["currency_code"] = CurrencyCode;
  j["exchange_rate"] = decimalToJson(ExchangeRate);
  j["default_customer_id"] = optTextJson(DefaultCustomerId);
  j["promotions"] = recordsJson(Promotions);
  j["generated_at"] = formatRfc3339Nano(GeneratedAt);
  j["service_adjustments"] = recordsJson(ServiceAdjustments);
  j["scale_rules"] = recordsJson(ScaleRules);
  j["sales_personnel"] = recordsJson(SalesPersonnel);
  return j;
}

Result<OfflinePricing> OfflinePricing::fromJson(const Json& j) {
  OfflinePricing p;
  RecordReader r(j);
  r.text("register_id", p.RegisterId);
  r.text("channel_id", p.ChannelId);
  r.text("currency_code", p.CurrencyCode);
  // Exact: the rate converts every figure the pricing engine turns into the register's currency.
  r.decimal("exchange_rate", p.ExchangeRate);
  r.optText("default_customer_id", p.DefaultCustomerId);
  r.records("promotions", p.Promotions);
  r.records("service_adjustments", p.ServiceAdjustments);
  r.records("scale_rules", p.ScaleRules);
  r.records("sales_personnel", p.SalesPersonnel);
  LF_RETURN_IF_ERROR(r.status());
  LF_ASSIGN_OR_RETURN(auto generated, getOptionalTime(j, "generated_at"));
  p.GeneratedAt = generated.value_or(kZeroTime);
  return p;
}

Result<OfflinePricing> OfflinePricing::parse(std::string_view text) {
  LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
  return fromJson(j);
}

}  // namespace ledgerfoil::gateway
