#include "pos/gateway/requests.h"

#include <fmt/format.h>

#include <chrono>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

template <class T>
void putOpt(Json& j, const char* key, const std::optional<T>& v) {
  if (v) j[key] = *v;
}

}  // namespace

std::string formatRfc3339Millis(TimePoint t) {
  if (isZeroTime(t)) return "0001-01-01T00:00:00.000Z";
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(t - seconds).count();
  std::string text = formatRfc3339Seconds(seconds);  // ends in "Z"
  text.pop_back();
  return fmt::format("{}.{:03d}Z", text, millis);
}

Json LoginRequest::toJson() const {
  return Json{{"email", Email}, {"password", Password}, {"redirect_url", RedirectUrl}};
}

Result<LoginRequest> LoginRequest::fromJson(const Json& j) {
  LoginRequest v;
  RecordReader r(j);
  r.text("email", v.Email);
  r.text("password", v.Password);
  r.text("redirect_url", v.RedirectUrl);
  return r.finish(std::move(v));
}

Json VerifyCodeRequest::toJson() const { return Json{{"code", Code}, {"token", Token}}; }

Result<VerifyCodeRequest> VerifyCodeRequest::fromJson(const Json& j) {
  VerifyCodeRequest v;
  RecordReader r(j);
  r.text("code", v.Code);
  r.text("token", v.Token);
  return r.finish(std::move(v));
}

Json VerifyCurrentTotpRequest::toJson() const { return Json{{"code", Code}}; }

Result<VerifyCurrentTotpRequest> VerifyCurrentTotpRequest::fromJson(const Json& j) {
  VerifyCurrentTotpRequest v;
  RecordReader r(j);
  r.text("code", v.Code);
  return r.finish(std::move(v));
}

Json VerifyCurrentPasswordRequest::toJson() const { return Json{{"password", Password}}; }

Result<VerifyCurrentPasswordRequest> VerifyCurrentPasswordRequest::fromJson(const Json& j) {
  VerifyCurrentPasswordRequest v;
  RecordReader r(j);
  r.text("password", v.Password);
  return r.finish(std::move(v));
}

Json CatalogueProductInput::toJson() const {
  return Json{{"code", Code}, {"price", Price}, {"quantity", Quantity}};
}

Result<CatalogueProductInput> CatalogueProductInput::fromJson(const Json& j) {
  CatalogueProductInput v;
  RecordReader r(j);
  r.text("code", v.Code);
  r.number("price", v.Price);
  r.number("quantity", v.Quantity);
  return r.finish(std::move(v));
}

Json CustomerInput::toJson() const {
  Json j = Json::object();
  j["display_name"] = DisplayName;
  putOpt(j, "first_name", FirstName);
  putOpt(j, "last_name", LastName);
  putOpt(j, "email", Email);
  putOpt(j, "phone", Phone);
  j["type"] = Type;
  return j;
}

Result<CustomerInput> CustomerInput::fromJson(const Json& j) {
  CustomerInput v;
  RecordReader r(j);
  r.text("display_name", v.DisplayName);
  r.optText("first_name", v.FirstName);
  r.optText("last_name", v.LastName);
  r.optText("email", v.Email);
  r.optText("phone", v.Phone);
  r.text("type", v.Type);
  return r.finish(std::move(v));
}

Json TillRegistration::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["till_code"] = TillCode;
  putOpt(j, "install_id", InstallId);
  return j;
}

Result<TillRegistration> TillRegistration::fromJson(const Json& j) {
  TillRegistration v;
  RecordReader r(j);
  r.text("name", v.Name);
  r.text("till_code", v.TillCode);
  r.optText("install_id", v.InstallId);
  return r.finish(std::move(v));
}

Json OpenShiftInput::toJson() const {
  Json j = Json::object();
  j["opening_float"] = OpeningFloat;
  putOpt(j, "notes", Notes);
  return j;
}

Result<OpenShiftInput> OpenShiftInput::fromJson(const Json& j) {
  OpenShiftInput v;
  RecordReader r(j);
  r.number("opening_float", v.OpeningFloat);
  r.optText("notes", v.Notes);
  return r.finish(std::move(v));
}

Json CloseShiftInput::toJson() const {
  Json j = Json::object();
  j["counted_cash"] = CountedCash;
  putOpt(j, "notes", Notes);
  return j;
}

Result<CloseShiftInput> CloseShiftInput::fromJson(const Json& j) {
  CloseShiftInput v;
  RecordReader r(j);
  r.number("counted_cash", v.CountedCash);
  r.optText("notes", v.Notes);
  return r.finish(std::move(v));
}

Json CartUpdateInput::toJson() const {
  Json j = Json::object();
  putOpt(j, "customer_id", CustomerId);
  putOpt(j, "label", Label);
  putOpt(j, "held", Held);
  putOpt(j, "promotion_code", PromotionCode);
  putOpt(j, "clear_promotion_code", ClearPromotionCode);
  putOpt(j, "loyalty_points", LoyaltyPoints);
  putOpt(j, "notes", Notes);
  putOpt(j, "remove_adjustment", RemoveAdjustment);
  putOpt(j, "restore_adjustment", RestoreAdjustment);
  putOpt(j, "approved_by", ApprovedBy);
  putOpt(j, "discount_type", DiscountType);
  putOpt(j, "discount_value", DiscountValue);
  putOpt(j, "discount_reason", DiscountReason);
  putOpt(j, "clear_discount", ClearDiscount);
  putOpt(j, "sales_personnel_id", SalesPersonnelId);
  putOpt(j, "clear_sales_personnel", ClearSalesPersonnel);
  return j;
}

Result<CartUpdateInput> CartUpdateInput::fromJson(const Json& j) {
  CartUpdateInput v;
  RecordReader r(j);
  r.optText("customer_id", v.CustomerId);
  r.optText("label", v.Label);
  r.optBoolean("held", v.Held);
  r.optText("promotion_code", v.PromotionCode);
  r.optBoolean("clear_promotion_code", v.ClearPromotionCode);
  r.optNumber("loyalty_points", v.LoyaltyPoints);
  r.optText("notes", v.Notes);
  r.optText("remove_adjustment", v.RemoveAdjustment);
  r.optText("restore_adjustment", v.RestoreAdjustment);
  r.optText("approved_by", v.ApprovedBy);
  r.optText("discount_type", v.DiscountType);
  r.optNumber("discount_value", v.DiscountValue);
  r.optText("discount_reason", v.DiscountReason);
  r.optBoolean("clear_discount", v.ClearDiscount);
  r.optText("sales_personnel_id", v.SalesPersonnelId);
  r.optBoolean("clear_sales_personnel", v.ClearSalesPersonnel);
  return r.finish(std::move(v));
}

Json CartItemInput::toJson() const {
  Json j = Json::object();
  putOpt(j, "variant_id", VariantId);
  putOpt(j, "pack_id", PackId);
  putOpt(j, "code", Code);
  j["quantity"] = Quantity;
  putOpt(j, "price", Price);
  return j;
}

Result<CartItemInput> CartItemInput::fromJson(const Json& j) {
  CartItemInput v;
  RecordReader r(j);
  r.optText("variant_id", v.VariantId);
  r.optText("pack_id", v.PackId);
  r.optText("code", v.Code);
  r.number("quantity", v.Quantity);
  r.optNumber("price", v.Price);
  return r.finish(std::move(v));
}

Json CartItemUpdateInput::toJson() const {
  Json j = Json::object();
  putOpt(j, "quantity", Quantity);
  putOpt(j, "note", Note);
  putOpt(j, "price_override", PriceOverride);
  putOpt(j, "clear_price_override", ClearPriceOverride);
  putOpt(j, "override_reason", OverrideReason);
  putOpt(j, "approved_by", ApprovedBy);
  putOpt(j, "discount_type", DiscountType);
  putOpt(j, "discount_value", DiscountValue);
  putOpt(j, "discount_reason", DiscountReason);
  putOpt(j, "clear_discount", ClearDiscount);
  return j;
}

Result<CartItemUpdateInput> CartItemUpdateInput::fromJson(const Json& j) {
  CartItemUpdateInput v;
  RecordReader r(j);
  r.optNumber("quantity", v.Quantity);
  r.optText("note", v.Note);
  r.optNumber("price_override", v.PriceOverride);
  r.optBoolean("clear_price_override", v.ClearPriceOverride);
  r.optText("override_reason", v.OverrideReason);
  r.optText("approved_by", v.ApprovedBy);
  r.optText("discount_type", v.DiscountType);
  r.optNumber("discount_value", v.DiscountValue);
  r.optText("discount_reason", v.DiscountReason);
  r.optBoolean("clear_discount", v.ClearDiscount);
  return r.finish(std::move(v));
}

Json QuoteConfirmRequest::toJson() const {
  Json j = Json::object();
  j["paid"] = true;
  j["tenders"] = recordsJson(Tenders);
  if (Date) j["date"] = formatRfc3339Millis(*Date);
  return j;
}

Json QuoteVoidRequest::toJson() const {
  Json j = Json::object();
  putOpt(j, "reason", Reason);
  return j;
}

Json LayawayCheckoutRequest::toJson() const { return Json{{"layaway_term_id", LayawayTermId}}; }

Json LayawayPaymentRequest::toJson() const { return Json{{"tenders", recordsJson(Tenders)}}; }

}  // namespace ledgerfoil::gateway
