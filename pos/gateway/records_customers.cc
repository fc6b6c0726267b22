#include "pos/gateway/records_customers.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json Customer::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["display_name"] = DisplayName;
  j["first_name"] = optTextJson(FirstName);
  j["last_name"] = optTextJson(LastName);
  j["company_name"] = optTextJson(CompanyName);
  j["email"] = optTextJson(Email);
  j["phone"] = optTextJson(Phone);
  return j;
}

Result<Customer> Customer::fromJson(const Json& j) {
  RecordReader r(j);
  Customer v;
  r.text("id", v.Id);
  r.text("display_name", v.DisplayName);
  r.optText("first_name", v.FirstName);
  r.optText("last_name", v.LastName);
  r.optText("company_name", v.CompanyName);
  r.optText("email", v.Email);
  r.optText("phone", v.Phone);
  return r.finish(std::move(v));
}

Json Contact::toJson() const {
  Json j = Json::object();
  j["display_name"] = DisplayName;
  j["customer_id"] = optTextJson(CustomerId);
  j["email"] = optTextJson(Email);
  j["phone"] = optTextJson(Phone);
  return j;
}

Result<Contact> Contact::fromJson(const Json& j) {
  RecordReader r(j);
  Contact v;
  r.text("display_name", v.DisplayName);
  r.optText("customer_id", v.CustomerId);
  r.optText("email", v.Email);
  r.optText("phone", v.Phone);
  return r.finish(std::move(v));
}

std::optional<Customer> customerFromContact(const Contact& c) {
  if (!c.CustomerId || c.CustomerId->empty()) return std::nullopt;
  Customer v;
  v.Id = *c.CustomerId;
  v.DisplayName = c.DisplayName;
  v.Email = c.Email;
  v.Phone = c.Phone;
  return v;
}

Json LoyaltyProgram::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["redemption_rate"] = RedemptionRate;
  j["min_redeemable_points"] = MinRedeemablePoints;
  j["is_active"] = IsActive;
  j["channel_ids"] = textsJson(ChannelIds);
  return j;
}

Result<LoyaltyProgram> LoyaltyProgram::fromJson(const Json& j) {
  RecordReader r(j);
  LoyaltyProgram v;
  r.text("id", v.Id);
  r.text("name", v.Name);
  r.number("redemption_rate", v.RedemptionRate);
  r.number("min_redeemable_points", v.MinRedeemablePoints);
  r.boolean("is_active", v.IsActive);
  r.texts("channel_ids", v.ChannelIds);
  return r.finish(std::move(v));
}

Json LoyaltyAccount::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["customer_id"] = CustomerId;
  j["balance"] = Balance;
  j["lifetime_points"] = LifetimePoints;
  j["current_tier"] = optTextJson(CurrentTier);
  j["status"] = Status;
  return j;
}

Result<LoyaltyAccount> LoyaltyAccount::fromJson(const Json& j) {
  RecordReader r(j);
  LoyaltyAccount v;
  r.text("id", v.Id);
  r.text("customer_id", v.CustomerId);
  r.number("balance", v.Balance);
  r.number("lifetime_points", v.LifetimePoints);
  r.optText("current_tier", v.CurrentTier);
  r.text("status", v.Status);
  return r.finish(std::move(v));
}

Json StoreCreditWire::toJson() const {
  Json j = Json::object();
  j["customer_id"] = CustomerId;
  j["currency_code"] = CurrencyCode;
  j["available"] = decimalToJson(Available);
  j["eligible"] = Eligible;
  j["message"] = Message;
  return j;
}

Result<StoreCreditWire> StoreCreditWire::fromJson(const Json& j) {
  RecordReader r(j);
  StoreCreditWire v;
  r.text("customer_id", v.CustomerId);
  r.text("currency_code", v.CurrencyCode);
  r.decimal("available", v.Available);
  r.boolean("eligible", v.Eligible);
  r.text("message", v.Message);
  return r.finish(std::move(v));
}

Json StoreCredit::toJson() const {
  Json j = Json::object();
  j["customer_id"] = CustomerId;
  j["currency_code"] = CurrencyCode;
  j["available"] = Available;
  j["eligible"] = Eligible;
  j["message"] = Message;
  return j;
}

StoreCredit toView(const StoreCreditWire& w) {
  return StoreCredit{w.CustomerId, w.CurrencyCode, money(w.Available), w.Eligible, w.Message};
}

}  // namespace ledgerfoil::gateway
