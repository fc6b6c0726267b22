/*
 * Gives the five discount records their JSON forms from field descriptions. Each toJson/fromJson
 * pair shares one description, so a key renamed there changes both writing and reading.
 */
#include "orm/models/discount.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {
namespace {

using D = CartManualDiscount;
// AppliedBy and ApprovedBy are left out when absent. Reason and the three decimals are always
// written, even when empty or zero.
constexpr auto kCartManualDiscountFields =
    describe(field<&D::Type>("type"), field<&D::Value>("value"), field<&D::Amount>("amount"),
             field<&D::Base>("base"), field<&D::Reason>("reason"), field<&D::AppliedBy, kOmitEmpty>("applied_by"),
             field<&D::ApprovedBy, kOmitEmpty>("approved_by"));

using L = LineManualDiscount;
// Same keys as the cart form minus amount and base; the two staff ids again appear only when set.
constexpr auto kLineManualDiscountFields =
    describe(field<&L::Type>("type"), field<&L::Value>("value"), field<&L::Reason>("reason"),
             field<&L::AppliedBy, kOmitEmpty>("applied_by"), field<&L::ApprovedBy, kOmitEmpty>("approved_by"));

using M = ManualDiscountDetail;
// Level and Type are left out when empty. An empty LineAmounts list writes no line_amounts key,
// and an absent key reads back as an empty list.
constexpr auto kManualDiscountDetailFields =
    describe(field<&M::Reason>("reason"), field<&M::Level, kOmitEmpty>("level"), field<&M::Type, kOmitEmpty>("type"),
             field<&M::Value>("value"), field<&M::AppliedBy, kOmitEmpty>("applied_by"),
             field<&M::ApprovedBy, kOmitEmpty>("approved_by"), field<&M::LineAmounts, kOmitEmpty>("line_amounts"));

using C = CartDiscount;
// Code is optional text with no omit flag, so a promotion without a code writes "code": null.
constexpr auto kCartDiscountFields =
    describe(field<&C::PromotionId>("promotion_id"), field<&C::Title>("title"), field<&C::Code>("code"),
             field<&C::Type>("type"), field<&C::AppliesTo>("applies_to"), field<&C::Amount>("amount"));

using A = LineDiscountAllocation;
// Level, PromotionId and Reason are omitted when empty, so an allocation without a promotion
// carries no promotion_id key. Source, Name and Amount are always written.
constexpr auto kLineDiscountAllocationFields =
    describe(field<&A::Source>("source"), field<&A::Level, kOmitEmpty>("level"),
             field<&A::PromotionId, kOmitEmpty>("promotion_id"), field<&A::Name>("name"),
             field<&A::Reason, kOmitEmpty>("reason"), field<&A::Amount>("amount"));

}  // namespace

Json CartManualDiscount::toJson() const { return writeFields(*this, kCartManualDiscountFields); }
Result<CartManualDiscount> CartManualDiscount::fromJson(const Json& j) {
  return readRecord<CartManualDiscount>(j, kCartManualDiscountFields);
}

Json LineManualDiscount::toJson() const { return writeFields(*this, kLineManualDiscountFields); }
Result<LineManualDiscount> LineManualDiscount::fromJson(const Json& j) {
  return readRecord<LineManualDiscount>(j, kLineManualDiscountFields);
}

Json ManualDiscountDetail::toJson() const { return writeFields(*this, kManualDiscountDetailFields); }
Result<ManualDiscountDetail> ManualDiscountDetail::fromJson(const Json& j) {
  return readRecord<ManualDiscountDetail>(j, kManualDiscountDetailFields);
}

Json CartDiscount::toJson() const { return writeFields(*this, kCartDiscountFields); }
Result<CartDiscount> CartDiscount::fromJson(const Json& j) { return readRecord<CartDiscount>(j, kCartDiscountFields); }

Json LineDiscountAllocation::toJson() const { return writeFields(*this, kLineDiscountAllocationFields); }
Result<LineDiscountAllocation> LineDiscountAllocation::fromJson(const Json& j) {
  return readRecord<LineDiscountAllocation>(j, kLineDiscountAllocationFields);
}

}  // namespace ledgerfoil::orm::models
