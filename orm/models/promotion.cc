/*
 * Maps each promotion record and its nested parts to JSON keys through field descriptions built
 * once at compile time, then implements every toJson and fromJson as a single call to the shared
 * writeFields or readRecord with that description. Each key string therefore sets the name used
 * for both reading and writing at once. The profile holds the smaller records (tiers, requirement,
 * combination rules, eligibility, buy-x-get-y) under one key each, and an error inside one is
 * reported with that key as a prefix.
 */
#include "orm/models/promotion.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {
namespace {

constexpr auto kTierFields =
    describe(field<&PromotionTier::Threshold>("threshold"), field<&PromotionTier::Value>("value"));

constexpr auto kCurrencyValueFields = describe(field<&PromotionCurrencyValue::CurrencyCode>("currency_code"),
                                               field<&PromotionCurrencyValue::Value>("value"));

constexpr auto kRequirementFields =
    describe(field<&PromotionRequirement::Type>("type"), field<&PromotionRequirement::Value>("value"));

// With no "combines_with" in the input, all three flags stay false, and they are still written
// back.
constexpr auto kCombinationFields = describe(field<&CombinationRules::ProductDiscounts>("product_discounts"),
                                             field<&CombinationRules::OrderDiscounts>("order_discounts"),
                                             field<&CombinationRules::ShippingDiscounts>("shipping_discounts"));

constexpr auto kEligibilityFields = describe(field<&CustomerEligibility::Type>("type"),
                                             field<&CustomerEligibility::CustomerIds>("customer_ids"),
                                             field<&CustomerEligibility::SegmentIds>("segment_ids"));

using B = BuyXGetYConfig;
// B is only a short alias for BuyXGetYConfig inside these descriptions.
constexpr auto kBuyXGetYFields = describe(
    field<&B::BuyQuantity>("buy_quantity"), field<&B::GetQuantity>("get_quantity"),
    field<&B::MaxUsesPerOrder>("max_uses_per_order"), field<&B::BuyProductIds>("buy_product_ids"),
    field<&B::BuyCollectionIds>("buy_collection_ids"), field<&B::GetProductIds>("get_product_ids"),
    field<&B::GetCollectionIds>("get_collection_ids"), field<&B::GetDiscountType>("get_discount_type"),
    field<&B::GetDiscountValue>("get_discount_value"));

using P = PromotionProfile;
// OrgRef is read and written under the key "reference", not a name taken from the member.
constexpr auto kProfileFields = describe(
    field<&P::Id>("id"), field<&P::ProjectId>("project_id"), field<&P::OrgRef>("reference"),
    field<&P::Title>("title"), field<&P::Code>("code"), field<&P::UsageLimit>("usage_limit"),
    field<&P::UsageLimitPerCustomer>("usage_limit_per_customer"), field<&P::UsageCount>("usage_count"),
    field<&P::Method>("method"), field<&P::Type>("type"), field<&P::Status>("status"),
    field<&P::AppliesTo>("applies_to"), field<&P::Value>("value"),
    field<&P::AppliesOnEachItem>("applies_on_each_item"), field<&P::UniqueCodes>("unique_codes"),
    field<&P::Tiers>("tiers"), field<&P::CurrencyValues>("currency_values"),
    field<&P::Requirement>("requirement"), field<&P::CombinesWith>("combines_with"),
    field<&P::CustomerEligibility>("customer_eligibility"), field<&P::BuyXGetY>("buy_x_get_y"),
    field<&P::ChannelIds>("channel_ids"), field<&P::EligibleProductIds>("eligible_product_ids"),
    field<&P::EligibleCollectionIds>("eligible_collection_ids"), field<&P::StartsAt>("starts_at"),
    field<&P::EndsAt>("ends_at"), field<&P::CreatedAt>("created_at"), field<&P::UpdatedAt>("updated_at"),
    field<&P::DeletedAt>("deleted_at"));

}  // namespace

// Each record below pairs a writer and a reader over the same description, so the keys written are
// exactly the keys read.
Json PromotionTier::toJson() const { return writeFields(*this, kTierFields); }
Result<PromotionTier> PromotionTier::fromJson(const Json& j) { return readRecord<PromotionTier>(j, kTierFields); }

Json PromotionCurrencyValue::toJson() const { return writeFields(*this, kCurrencyValueFields); }
Result<PromotionCurrencyValue> PromotionCurrencyValue::fromJson(const Json& j) {
  return readRecord<PromotionCurrencyValue>(j, kCurrencyValueFields);
}

Json PromotionRequirement::toJson() const { return writeFields(*this, kRequirementFields); }
Result<PromotionRequirement> PromotionRequirement::fromJson(const Json& j) {
  return readRecord<PromotionRequirement>(j, kRequirementFields);
}

Json CombinationRules::toJson() const { return writeFields(*this, kCombinationFields); }
Result<CombinationRules> CombinationRules::fromJson(const Json& j) {
  return readRecord<CombinationRules>(j, kCombinationFields);
}

Json CustomerEligibility::toJson() const { return writeFields(*this, kEligibilityFields); }
Result<CustomerEligibility> CustomerEligibility::fromJson(const Json& j) {
  return readRecord<CustomerEligibility>(j, kEligibilityFields);
}

Json BuyXGetYConfig::toJson() const { return writeFields(*this, kBuyXGetYFields); }
Result<BuyXGetYConfig> BuyXGetYConfig::fromJson(const Json& j) {
  return readRecord<BuyXGetYConfig>(j, kBuyXGetYFields);
}

// An input that is not an object fails with "expected an object, got …" and no field prefix; a
// failure inside a member carries that member's key.
Json PromotionProfile::toJson() const { return writeFields(*this, kProfileFields); }
Result<PromotionProfile> PromotionProfile::fromJson(const Json& j) {
  return readRecord<PromotionProfile>(j, kProfileFields);
}

}  // namespace ledgerfoil::orm::models
