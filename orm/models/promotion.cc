#include "orm/models/promotion.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

Json PromotionTier::toJson() const {
  Json j = Json::object();
  j["threshold"] = decimalToJson(Threshold);
  j["value"] = decimalToJson(Value);
  return j;
}

Result<PromotionTier> PromotionTier::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  PromotionTier t;
  FieldReader r(j);
  r.decimal("threshold", t.Threshold);
  r.decimal("value", t.Value);
  LF_RETURN_IF_ERROR(r.status());
  return t;
}

Json PromotionCurrencyValue::toJson() const {
  Json j = Json::object();
  j["currency_code"] = CurrencyCode;
  j["value"] = decimalToJson(Value);
  return j;
}

Result<PromotionCurrencyValue> PromotionCurrencyValue::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  PromotionCurrencyValue v;
  FieldReader r(j);
  r.text("currency_code", v.CurrencyCode);
  r.decimal("value", v.Value);
  LF_RETURN_IF_ERROR(r.status());
  return v;
}

Json PromotionRequirement::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["value"] = decimalToJson(Value);
  return j;
}

Result<PromotionRequirement> PromotionRequirement::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  PromotionRequirement q;
  FieldReader r(j);
  r.text("type", q.Type);
  r.decimal("value", q.Value);
  LF_RETURN_IF_ERROR(r.status());
  return q;
}

Json CombinationRules::toJson() const {
  Json j = Json::object();
  j["product_discounts"] = ProductDiscounts;
  j["order_discounts"] = OrderDiscounts;
  j["shipping_discounts"] = ShippingDiscounts;
  return j;
}

Result<CombinationRules> CombinationRules::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  CombinationRules c;
  FieldReader r(j);
  r.boolean("product_discounts", c.ProductDiscounts);
  r.boolean("order_discounts", c.OrderDiscounts);
  r.boolean("shipping_discounts", c.ShippingDiscounts);
  LF_RETURN_IF_ERROR(r.status());
  return c;
}

Json CustomerEligibility::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["customer_ids"] = uuidsJson(CustomerIds);
  j["segment_ids"] = uuidsJson(SegmentIds);
  return j;
}

Result<CustomerEligibility> CustomerEligibility::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  CustomerEligibility e;
  FieldReader r(j);
  r.text("type", e.Type);
  r.uuids("customer_ids", e.CustomerIds);
  r.uuids("segment_ids", e.SegmentIds);
  LF_RETURN_IF_ERROR(r.status());
  return e;
}

Json BuyXGetYConfig::toJson() const {
  Json j = Json::object();
  j["buy_quantity"] = BuyQuantity;
  j["get_quantity"] = GetQuantity;
  j["max_uses_per_order"] = optIntegerJson(MaxUsesPerOrder);
  j["buy_product_ids"] = uuidsJson(BuyProductIds);
  j["buy_collection_ids"] = uuidsJson(BuyCollectionIds);
  j["get_product_ids"] = uuidsJson(GetProductIds);
  j["get_collection_ids"] = uuidsJson(GetCollectionIds);
  j["get_discount_type"] = GetDiscountType;
  j["get_discount_value"] = decimalToJson(GetDiscountValue);
  return j;
}

Result<BuyXGetYConfig> BuyXGetYConfig::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  BuyXGetYConfig b;
  FieldReader r(j);
  r.integer("buy_quantity", b.BuyQuantity);
  r.integer("get_quantity", b.GetQuantity);
  r.optInteger("max_uses_per_order", b.MaxUsesPerOrder);
  r.uuids("buy_product_ids", b.BuyProductIds);
  r.uuids("buy_collection_ids", b.BuyCollectionIds);
  r.uuids("get_product_ids", b.GetProductIds);
  r.uuids("get_collection_ids", b.GetCollectionIds);
  r.text("get_discount_type", b.GetDiscountType);
  r.decimal("get_discount_value", b.GetDiscountValue);
  LF_RETURN_IF_ERROR(r.status());
  return b;
}

Json PromotionProfile::toJson() const {
  Json j = Json::object();
  j["id"] = uuidJson(Id);
  j["project_id"] = ProjectId;
  j["reference"] = OrgRef;
  j["title"] = Title;
  j["code"] = optTextJson(Code);
  j["usage_limit"] = optIntegerJson(UsageLimit);
  j["usage_limit_per_customer"] = optIntegerJson(UsageLimitPerCustomer);
  j["usage_count"] = UsageCount;
  j["method"] = Method;
  j["type"] = Type;
  j["status"] = Status;
  j["applies_to"] = AppliesTo;
  j["value"] = decimalToJson(Value);
  j["applies_on_each_item"] = AppliesOnEachItem;
  j["unique_codes"] = UniqueCodes;
  j["tiers"] = recordsJson(Tiers);
  j["currency_values"] = recordsJson(CurrencyValues);
  j["requirement"] = Requirement.toJson();
  j["combines_with"] = CombinesWith.toJson();
  j["customer_eligibility"] = CustomerEligibility.toJson();
  j["buy_x_get_y"] = BuyXGetY ? BuyXGetY->toJson() : Json();
  j["channel_ids"] = uuidsJson(ChannelIds);
  j["eligible_product_ids"] = uuidsJson(EligibleProductIds);
  j["eligible_collection_ids"] = uuidsJson(EligibleCollectionIds);
  j["starts_at"] = timeJson(StartsAt);
  j["ends_at"] = optTimeJson(EndsAt);
  j["created_at"] = timeJson(CreatedAt);
  j["updated_at"] = timeJson(UpdatedAt);
  j["deleted_at"] = optTimeJson(DeletedAt);
  return j;
}

Result<PromotionProfile> PromotionProfile::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  PromotionProfile p;
  FieldReader r(j);
  r.uuid("id", p.Id);
  r.text("project_id", p.ProjectId);
  r.text("reference", p.OrgRef);
  r.text("title", p.Title);
  r.optText("code", p.Code);
  r.optInteger("usage_limit", p.UsageLimit);
  r.optInteger("usage_limit_per_customer", p.UsageLimitPerCustomer);
  r.integer("usage_count", p.UsageCount);
  r.text("method", p.Method);
  r.text("type", p.Type);
  r.text("status", p.Status);
  r.text("applies_to", p.AppliesTo);
  r.decimal("value", p.Value);
  r.boolean("applies_on_each_item", p.AppliesOnEachItem);
  r.boolean("unique_codes", p.UniqueCodes);
  r.records("tiers", p.Tiers);
  r.records("currency_values", p.CurrencyValues);
  r.record("requirement", p.Requirement);
  r.record("combines_with", p.CombinesWith);
  r.record("customer_eligibility", p.CustomerEligibility);
  r.optRecord("buy_x_get_y", p.BuyXGetY);
  r.uuids("channel_ids", p.ChannelIds);
  r.uuids("eligible_product_ids", p.EligibleProductIds);
  r.uuids("eligible_collection_ids", p.EligibleCollectionIds);
  r.time("starts_at", p.StartsAt);
  r.optTime("ends_at", p.EndsAt);
  r.time("created_at", p.CreatedAt);
  r.time("updated_at", p.UpdatedAt);
  r.optTime("deleted_at", p.DeletedAt);
  LF_RETURN_IF_ERROR(r.status());
  return p;
}

}  // namespace ledgerfoil::orm::models
