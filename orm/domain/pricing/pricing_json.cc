/*
 * Converts pricing Input and Result to and from JSON. Input::fromJson rejects any unknown
 * top-level key before reading anything. It then reads each member through a FieldReader whose
 * errors are checked once at the end. customer_usage is parsed on its own, because its keys are
 * UUID strings. The toJson methods write every member, with null for absent optionals, and a
 * Result flattens each code rejection into a plain object.
 */
#include <string_view>
#include <utility>

#include "base/strings.h"
#include "orm/domain/pricing/pricing.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::pricing {
namespace {

// Must name every member fromJson reads; a key missing from this list is refused even if a reader
// for it exists.
constexpr std::string_view kInputKeys[] = {
    "project_id",    "customer_id",  "channel_id",     "currency_code",  "lines",
    "promotions",    "exchange_rate", "loyalty_points", "loyalty_amount", "adjustments",
    "customer_usage", "customer_segment_ids", "manual_discount", "now",
};

bool knownKey(std::string_view key) {
  for (std::string_view k : kInputKeys)
    if (k == key) return true;
  return false;
}

ledgerfoil::Result<std::map<Uuid, int64_t>> usageFromJson(const Json& obj) {
  std::map<Uuid, int64_t> usage;
  auto it = obj.find("customer_usage");
  // An absent or null customer_usage gives an empty map.
  if (it == obj.end() || it->is_null()) return usage;
  if (!it->is_object()) {
    return fieldError("customer_usage", std::string("expected an object, got ") + jsonTypeName(*it));
  }
  for (auto member = it->begin(); member != it->end(); ++member) {
    // Each key must parse as a UUID; the error is wrapped to name the field.
    ledgerfoil::Result<Uuid> id = Uuid::parse(member.key());
    if (!id.ok()) return Error::wrap("field \"customer_usage\"", id.error());
    // The count is read from the same object under the member's own key.
    ledgerfoil::Result<int64_t> count = getInt(*it, member.key());
    if (!count.ok()) return Error::wrap("field \"customer_usage\"", count.error());
    usage[*id] = *count;
  }
  return usage;
}

Json rejectionJson(const promotions::Rejection& rejection) {
  Json j = Json::object();
  j["promotion_id"] = rejection.Promotion.Id.toString();
  j["code"] = models::optTextJson(rejection.Code);
  // Holds the reason's message text; the stable code and the full message are stored separately.
  j["reason"] = rejection.Reason.message();
  j["reason_code"] = rejection.ReasonCode();
  j["message"] = rejection.Message();
  j["shortfall"] = decimalToJson(rejection.Shortfall);
  return j;
}

}  // namespace

Json Input::toJson() const {
  Json j = Json::object();
  j["project_id"] = ProjectId;
  j["customer_id"] = models::optUuidJson(CustomerId);
  j["channel_id"] = models::optUuidJson(ChannelId);
  j["currency_code"] = CurrencyCode;
  j["lines"] = models::recordsJson(Lines);
  j["promotions"] = models::recordsJson(Promotions);
  j["exchange_rate"] = decimalToJson(ExchangeRate);
  j["loyalty_points"] = decimalToJson(LoyaltyPoints);
  j["loyalty_amount"] = decimalToJson(LoyaltyAmount);
  j["adjustments"] = models::recordsJson(Adjustments);
  Json usage = Json::object();
  // Keys are written as UUID strings in the map's order.
  for (const auto& [id, count] : CustomerUsage) usage[id.toString()] = count;
  j["customer_usage"] = std::move(usage);
  j["customer_segment_ids"] = models::uuidsJson(CustomerSegmentIds);
  // An absent discount is written as JSON null.
  j["manual_discount"] = ManualDiscount ? ManualDiscount->toJson() : Json();
  j["now"] = models::timeJson(Now);
  return j;
}

ledgerfoil::Result<Input> Input::fromJson(const Json& j) {
  if (!j.is_object()) {
    return Error(std::string("expected a JSON object, got ") + jsonTypeName(j), ErrorKind::kInvalidInput);
  }
  for (auto it = j.begin(); it != j.end(); ++it) {
    // Stops at the first unknown key found, before any field is read.
    if (!knownKey(it.key())) return Error("unknown key " + quote(it.key()), ErrorKind::kInvalidInput);
  }
  Input in;
  // The reader collects errors as it goes, and they are checked once with status() after all
  // reads.
  models::FieldReader r(j);
  r.text("project_id", in.ProjectId);
  r.optUuid("customer_id", in.CustomerId);
  r.optUuid("channel_id", in.ChannelId);
  r.text("currency_code", in.CurrencyCode);
  r.records("lines", in.Lines);
  r.records("promotions", in.Promotions);
  r.decimal("exchange_rate", in.ExchangeRate);
  r.decimal("loyalty_points", in.LoyaltyPoints);
  r.decimal("loyalty_amount", in.LoyaltyAmount);
  r.records("adjustments", in.Adjustments);
  r.uuids("customer_segment_ids", in.CustomerSegmentIds);
  r.optRecord("manual_discount", in.ManualDiscount);
  r.time("now", in.Now);
  LF_RETURN_IF_ERROR(r.status());
  // Read after the other fields, so an error in those fields is reported first.
  LF_ASSIGN_OR_RETURN(in.CustomerUsage, usageFromJson(j));
  return in;
}

Json Result::toJson() const {
  Json j = Json::object();
  j["lines"] = models::recordsJson(Lines);
  j["items"] = models::recordsJson(Items);
  j["adjustments"] = models::recordsJson(Adjustments);
  j["discounts"] = models::recordsJson(Discounts);
  j["exchange_rate"] = decimalToJson(ExchangeRate);
  j["subtotal"] = decimalToJson(Subtotal);
  j["discount_total"] = decimalToJson(DiscountTotal);
  j["tax_total"] = decimalToJson(TaxTotal);
  j["total"] = decimalToJson(Total);
  j["loyalty_amount"] = decimalToJson(LoyaltyAmount);
  j["cart_adjustments"] = models::recordsJson(CartAdjustments);
  j["adjustment_total"] = decimalToJson(AdjustmentTotal);
  j["manual_discount"] = ManualDiscount ? ManualDiscount->toJson() : Json();
  // With no rejections, this is an empty array rather than null.
  Json rejections = Json::array();
  for (const auto& rejection : CodeRejections) rejections.push_back(rejectionJson(rejection));
  j["code_rejections"] = std::move(rejections);
  return j;
}

}  // namespace ledgerfoil::orm::pricing
