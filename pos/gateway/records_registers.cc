#include "pos/gateway/records_registers.h"

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json TenderAccount::toJson() const {
  Json j = Json::object();
  j["method"] = Method;
  j["account_id"] = AccountId;
  return j;
}

Result<TenderAccount> TenderAccount::fromJson(const Json& j) {
  RecordReader r(j);
  TenderAccount v;
  r.text("method", v.Method);
  r.text("account_id", v.AccountId);
  return r.finish(std::move(v));
}

Json Register::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["channel_id"] = ChannelId;
  j["channel_name"] = optTextJson(ChannelName);
  j["location_id"] = LocationId;
  j["location_name"] = optTextJson(LocationName);
  j["default_customer_id"] = optTextJson(DefaultCustomerId);
  j["code"] = Code;
  j["name"] = Name;
  j["is_active"] = IsActive;
  j["tender_accounts"] = recordsJson(TenderAccounts);
  j["current_shift"] = CurrentShift;
  j["quotes_ready"] = QuotesReady;
  j["quotes_issue"] = optTextJson(QuotesIssue);
  j["max_discount_percent"] = MaxDiscountPercent;
  j["discount_reasons"] = textsJson(DiscountReasons);
  return j;
}

Result<Register> Register::fromJson(const Json& j) {
  RecordReader r(j);
  Register v;
  r.text("id", v.Id);
  r.text("channel_id", v.ChannelId);
  r.optText("channel_name", v.ChannelName);
  r.text("location_id", v.LocationId);
  r.optText("location_name", v.LocationName);
  r.optText("default_customer_id", v.DefaultCustomerId);
  r.text("code", v.Code);
  r.text("name", v.Name);
  r.boolean("is_active", v.IsActive);
  r.records("tender_accounts", v.TenderAccounts);
  r.rawObject("current_shift", v.CurrentShift);
  r.boolean("quotes_ready", v.QuotesReady);
  r.optText("quotes_issue", v.QuotesIssue);
  r.number("max_discount_percent", v.MaxDiscountPercent);
  r.texts("discount_reasons", v.DiscountReasons);
  return r.finish(std::move(v));
}

Json Till::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["fingerprint"] = Fingerprint;
  j["status"] = Status;
  return j;
}

Result<Till> Till::fromJson(const Json& j) {
  RecordReader r(j);
  Till v;
  r.text("id", v.Id);
  r.text("name", v.Name);
  r.text("fingerprint", v.Fingerprint);
  r.text("status", v.Status);
  return r.finish(std::move(v));
}

Result<Billing> Billing::fromJson(const Json& j) {
  RecordReader r(j);
  LF_RETURN_IF_ERROR(r.status());
  return Billing{j};
}

}  // namespace ledgerfoil::gateway
