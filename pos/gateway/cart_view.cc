/*
 * Converts the cart view and the records nested in it to and from JSON through one field table per
 * type. Each table pairs a member pointer with its key, and writeFields and readAnswer both walk
 * that same table, so an entry added or renamed there changes writing and reading together. The
 * order of the entries is the order in which the keys are written, which the tests compare as
 * text. A field may also carry a flag such as kOmitEmpty or a predicate on the whole record that
 * decides whether its key is written at all.
 */
#include "pos/gateway/cart_view.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Keys are the snake_case names the front-end reads; they need not match the member names.
constexpr auto kCartAllocationFields = describe(
    field<&CartAllocation::Source>("source"), field<&CartAllocation::Level>("level"),
    field<&CartAllocation::Name>("name"), field<&CartAllocation::Amount>("amount"),
    field<&CartAllocation::Reason>("reason"));

constexpr auto kCartManualDiscountFields = describe(
    field<&CartManualDiscount::Type>("type"), field<&CartManualDiscount::Value>("value"),
    field<&CartManualDiscount::Amount>("amount"), field<&CartManualDiscount::Base>("base"),
    field<&CartManualDiscount::Reason>("reason"), field<&CartManualDiscount::AppliedBy>("applied_by"),
    field<&CartManualDiscount::ApprovedBy>("approved_by"));

// code is an optional member, so a discount without a promotion code writes it as null.
constexpr auto kCartDiscountFields = describe(
    field<&CartDiscount::PromotionId>("promotion_id"), field<&CartDiscount::Title>("title"),
    field<&CartDiscount::Code>("code"), field<&CartDiscount::Amount>("amount"));

constexpr auto kCartAdjustmentFields = describe(
    field<&CartAdjustment::Name>("name"), field<&CartAdjustment::Type>("type"),
    field<&CartAdjustment::Operation>("operation"), field<&CartAdjustment::Value>("value"),
    field<&CartAdjustment::Amount>("amount"), field<&CartAdjustment::Removed>("removed"));

// Both promotion_id and shortfall are optional and are written as null when unset.
constexpr auto kCartPromotionIssueFields = describe(
    field<&CartPromotionIssue::Code>("code"), field<&CartPromotionIssue::PromotionId>("promotion_id"),
    field<&CartPromotionIssue::Reason>("reason"), field<&CartPromotionIssue::Message>("message"),
    field<&CartPromotionIssue::Shortfall>("shortfall"));

// The override reason goes with an override only.
bool hasOverride(const CartItem& i) { return i.PriceOverride.has_value(); }

using I = CartItem;
// The predicate on override_reason writes the key only beside a set PriceOverride, and then as
// null when the reason is unset. With kOmitEmpty, unavailable is left out while it is false.
constexpr auto kCartItemFields = describe(
    field<&I::Id>("id"), field<&I::VariantId>("variant_id"), field<&I::ProductId>("product_id"),
    field<&I::Sku>("sku"), field<&I::Title>("title"), field<&I::VariantTitle>("variant_title"),
    field<&I::Unit>("unit"), field<&I::Quantity>("quantity"), field<&I::UnitPrice>("unit_price"),
    field<&I::TaxName>("tax_name"), field<&I::TaxRate>("tax_rate"), field<&I::Subtotal>("subtotal"),
    field<&I::Discount>("discount"), field<&I::Tax>("tax"), field<&I::Total>("total"),
    field<&I::AvailableQuantity>("available_quantity"), field<&I::Note>("note"),
    field<&I::Allocations>("allocations"), field<&I::ListPrice>("list_price"),
    field<&I::PriceOverride>("price_override"), field<&I::OverrideReason, 0, hasOverride>("override_reason"),
    field<&I::Kind>("kind"), field<&I::OpenPrice>("open_price"), field<&I::PackId>("pack_id"),
    field<&I::PackName>("pack_name"), field<&I::UnitFactor>("unit_factor"),
    field<&I::ManualDiscount>("manual_discount"), field<&I::Unavailable, kOmitEmpty>("unavailable"));

// The sales person's keys are there only when the cart has one.
bool hasSalesPerson(const Cart& c) { return c.SalesPersonnelId && !c.SalesPersonnelId->empty(); }

using C = Cart;
// Both sales-person fields share hasSalesPerson, so an absent or empty id drops the name's key
// too, even when a name is set.
constexpr auto kCartFields = describe(
    field<&C::Id>("id"), field<&C::CustomerId>("customer_id"), field<&C::RegisterId>("register_id"),
    field<&C::CurrencyCode>("currency_code"), field<&C::Label>("label"), field<&C::IsHeld>("is_held"),
    field<&C::SalesPersonnelId, 0, hasSalesPerson>("sales_personnel_id"),
    field<&C::SalesPersonnelName, 0, hasSalesPerson>("sales_personnel_name"), field<&C::HeldAt>("held_at"),
    field<&C::PromotionCode>("promotion_code"), field<&C::Subtotal>("subtotal"),
    field<&C::DiscountTotal>("discount_total"), field<&C::TaxTotal>("tax_total"), field<&C::Total>("total"),
    field<&C::LoyaltyPoints>("loyalty_points"), field<&C::LoyaltyAmount>("loyalty_amount"),
    field<&C::Items>("items"), field<&C::Discounts>("discounts"), field<&C::PromotionIssue>("promotion_issue"),
    field<&C::Adjustments>("adjustments"), field<&C::AdjustmentTotal>("adjustment_total"),
    field<&C::ManualDiscount>("manual_discount"), field<&C::CreatedAt>("created_at"),
    field<&C::UpdatedAt>("updated_at"));

}  // namespace

// Each type's toJson and fromJson pass the same table, so the two directions cannot drift apart.
Json CartAllocation::toJson() const { return writeFields(*this, kCartAllocationFields); }
Result<CartAllocation> CartAllocation::fromJson(const Json& j) {
  // Per the tests, a missing or null member leaves the field at its default, and a mistyped one
  // fails with kind kInvalidInput.
  return readAnswer<CartAllocation>(j, kCartAllocationFields);
}

Json CartManualDiscount::toJson() const { return writeFields(*this, kCartManualDiscountFields); }
Result<CartManualDiscount> CartManualDiscount::fromJson(const Json& j) {
  return readAnswer<CartManualDiscount>(j, kCartManualDiscountFields);
}

Json CartItem::toJson() const { return writeFields(*this, kCartItemFields); }
Result<CartItem> CartItem::fromJson(const Json& j) { return readAnswer<CartItem>(j, kCartItemFields); }

Json CartDiscount::toJson() const { return writeFields(*this, kCartDiscountFields); }
Result<CartDiscount> CartDiscount::fromJson(const Json& j) { return readAnswer<CartDiscount>(j, kCartDiscountFields); }

Json CartAdjustment::toJson() const { return writeFields(*this, kCartAdjustmentFields); }
Result<CartAdjustment> CartAdjustment::fromJson(const Json& j) {
  return readAnswer<CartAdjustment>(j, kCartAdjustmentFields);
}

Json CartPromotionIssue::toJson() const { return writeFields(*this, kCartPromotionIssueFields); }
Result<CartPromotionIssue> CartPromotionIssue::fromJson(const Json& j) {
  return readAnswer<CartPromotionIssue>(j, kCartPromotionIssueFields);
}

Json Cart::toJson() const { return writeFields(*this, kCartFields); }
// Nested items, discounts, adjustments and the promotion issue are read under the same rules, with
// the failing path named in the error.
Result<Cart> Cart::fromJson(const Json& j) { return readAnswer<Cart>(j, kCartFields); }

}  // namespace ledgerfoil::gateway
