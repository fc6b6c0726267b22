/*
 * Describes the return records as field tables: what a receipt still allows, return notes,
 * previews, completed returns, voids and the request bodies. Each `both<wire, view, convert>`
 * entry binds a wire member and a view member to one key, optionally with a converter, and a
 * second name gives the view's key. One table then serves the wire form's fromJson and toJson, the
 * view's toJson, and toView through viewOf. Request tables use `field` with kOmitEmpty.
 * Adjustments are converted by hand, and ReturnedItemWire adds a range check after reading.
 */
#include "pos/gateway/records_returns.h"

#include <cmath>
#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

constexpr auto kConditionFields =
    describe(field<&ReturnCondition::Condition>("condition"), field<&ReturnCondition::Label>("label"),
             field<&ReturnCondition::Current>("current"), field<&ReturnCondition::Exists>("exists"));

// What a receipt still allows.

using LW = ReturnableLineWire;
using LV = ReturnableLine;
// Quantities and unit counts go through plain and are not rounded to cents; only refund goes
// through money. conditions has no converter (nullptr) and is marked kViewOmitEmpty.
constexpr auto kReturnableLineFields = describe(
    both<&LW::Line, &LV::Line>("line"), both<&LW::Detail, &LV::Detail>("detail"), both<&LW::Sku, &LV::Sku>("sku"),
    both<&LW::Unit, &LV::Unit>("unit"), both<&LW::Rate, &LV::Rate, plain>("rate"),
    both<&LW::Quantity, &LV::Quantity, plain>("quantity"), both<&LW::Returned, &LV::Returned, plain>("returned"),
    both<&LW::Remaining, &LV::Remaining, plain>("remaining"),
    both<&LW::UnitFactor, &LV::UnitFactor, plain>("unit_factor"),
    both<&LW::SoldUnits, &LV::SoldUnits, plain>("sold_units"),
    both<&LW::ReturnedUnits, &LV::ReturnedUnits, plain>("returned_units"),
    both<&LW::RemainingUnits, &LV::RemainingUnits, plain>("remaining_units"),
    both<&LW::Refund, &LV::Refund, money>("refund"), both<&LW::Stocked, &LV::Stocked>("stocked"),
    both<&LW::Conditions, &LV::Conditions, nullptr, kViewOmitEmpty>("conditions"));

using NW = SaleReturnNoteWire;
using NV = SaleReturnNote;
constexpr auto kNoteFields = describe(
    both<&NW::Id, &NV::Id>("id"), both<&NW::NoteReference, &NV::NoteReference>("note_reference"),
    both<&NW::Reason, &NV::Reason>("reason"), both<&NW::Amount, &NV::Amount, money>("amount"),
    both<&NW::NoteDate, &NV::NoteDate>("note_date"), both<&NW::Voidable, &NV::Voidable>("voidable"));

using RW = ReturnableWire;
using RV = Returnable;
// The receipt amount goes through plain, while refundable and credit_paid, the sums that can be
// paid back, go through money.
constexpr auto kReturnableFields = describe(
    both<&RW::ReceiptId, &RV::ReceiptId>("receipt_id"),
    both<&RW::ReceiptReference, &RV::ReceiptReference>("receipt_reference"),
    both<&RW::CurrencyCode, &RV::CurrencyCode>("currency_code"),
    both<&RW::ReceiptDate, &RV::ReceiptDate>("receipt_date"), both<&RW::Amount, &RV::Amount, plain>("amount"),
    both<&RW::Refundable, &RV::Refundable, money>("refundable"),
    both<&RW::CreditPaid, &RV::CreditPaid, money>("credit_paid"), both<&RW::Eligible, &RV::Eligible>("eligible"),
    both<&RW::Message, &RV::Message>("message"), both<&RW::WindowDays, &RV::WindowDays>("window_days"),
    both<&RW::CreditAllowed, &RV::CreditAllowed>("credit_allowed"), both<&RW::Lines, &RV::Lines>("lines"),
    both<&RW::Returns, &RV::Returns>("returns"));

// Requests.

constexpr auto kLineInputFields = describe(
    field<&ReturnLineInput::Line>("line"), field<&ReturnLineInput::Quantity, kOmitEmpty>("quantity"),
    field<&ReturnLineInput::Units, kOmitEmpty>("units"), field<&ReturnLineInput::Restock>("restock"),
    field<&ReturnLineInput::Condition, kOmitEmpty>("condition"));

// lines is always written; method, reason and approved_by are left out when empty.
constexpr auto kInputFields =
    describe(field<&ReturnInput::Lines>("lines"), field<&ReturnInput::Method, kOmitEmpty>("method"),
             field<&ReturnInput::Reason, kOmitEmpty>("reason"),
             field<&ReturnInput::ApprovedBy, kOmitEmpty>("approved_by"));

constexpr auto kVoidInputFields = describe(field<&VoidReturnInput::Reason>("reason"),
                                           field<&VoidReturnInput::ApprovedBy, kOmitEmpty>("approved_by"));

// Items and adjustments of a preview or a completed return.

std::optional<double> positiveFactor(const std::optional<Decimal>& f) {
  // A missing, zero or negative factor becomes absent in the view, so 0 gives no factor while 2.5
  // stays 2.5.
  if (f && f->sign() > 0) return plain(*f);
  return std::nullopt;
}
// Subtracted exactly before rounding: 12.50 less 2.495 refunds 10.01, not 10.00.
double refundOf(const ReturnedItemWire& w) { return money(w.Amount - w.Discount); }
// An absent restock flag shows as false.
bool restockOf(const std::optional<bool>& r) { return r.value_or(false); }

using IW = ReturnedItemWire;
using IV = ReturnedItem;
// The wire keys vat and amount become tax and refund in the view. refund takes the whole wire
// item, because it needs Amount less Discount.
constexpr auto kItemFields = describe(
    both<&IW::Detail, &IV::Detail>("detail"), both<&IW::Sku, &IV::Sku>("sku"), both<&IW::Unit, &IV::Unit>("unit"),
    both<&IW::Quantity, &IV::Quantity, plain>("quantity"),
    both<&IW::UnitFactor, &IV::UnitFactor, positiveFactor>("unit_factor"),
    both<&IW::Rate, &IV::Rate, plain>("rate"), both<&IW::Discount, &IV::Discount, plain>("discount"),
    both<&IW::Vat, &IV::Tax, plain>("vat", "tax"), both<&IW::Amount, &IV::Refund, refundOf>("amount", "refund"),
    both<&IW::Restock, &IV::Restock, restockOf>("restock"));

// An adjustment's view is not field for field (its keys come in another order, and the operation
// becomes a flag), so the two forms are described apart and converted by hand.
using AW = ReturnAdjustmentWire;
constexpr auto kAdjustmentFields = describe(field<&AW::Name>("name"), field<&AW::Operation>("operation"),
                                            field<&AW::Amount>("amount"), field<&AW::LoyaltyPoints>("loyalty_points"));
constexpr auto kDiscountFields =
    describe(field<&ReturnDiscount::Name>("name"), field<&ReturnDiscount::Amount>("amount"),
             field<&ReturnDiscount::Points>("points"), field<&ReturnDiscount::Charge>("charge"));

using PW = ReturnPreviewWire;
using PV = ReturnPreview;
// The wire key adjustments becomes discounts in the view, and its elements change type from
// ReturnAdjustmentWire to ReturnDiscount.
constexpr auto kPreviewFields = describe(
    both<&PW::CurrencyCode, &PV::CurrencyCode>("currency_code"), both<&PW::Amount, &PV::Amount, money>("amount"),
    both<&PW::Payout, &PV::Payout, money>("payout"), both<&PW::Credit, &PV::Credit, money>("credit"),
    both<&PW::Items, &PV::Items>("items"), both<&PW::Adjustments, &PV::Discounts>("adjustments", "discounts"));

using SW = SaleReturnWire;
using SV = SaleReturn;
constexpr auto kSaleReturnFields = describe(
    both<&SW::CreditNoteId, &SV::CreditNoteId>("credit_note_id"),
    both<&SW::NoteReference, &SV::NoteReference>("note_reference"), both<&SW::ReceiptId, &SV::ReceiptId>("receipt_id"),
    both<&SW::ReceiptReference, &SV::ReceiptReference>("receipt_reference"),
    both<&SW::CurrencyCode, &SV::CurrencyCode>("currency_code"), both<&SW::NoteDate, &SV::NoteDate>("note_date"),
    both<&SW::Amount, &SV::Amount, money>("amount"), both<&SW::Refunded, &SV::Refunded, money>("refunded"),
    both<&SW::Credit, &SV::Credit, money>("credit"), both<&SW::Items, &SV::Items>("items"),
    both<&SW::Adjustments, &SV::Discounts>("adjustments", "discounts"), both<&SW::Tenders, &SV::Tenders>("tenders"),
    both<&SW::StockWarnings, &SV::StockWarnings>("stock_warnings"));

// Used only by the void answer; no view form is described.
constexpr auto kVoidedFields =
    describe(field<&VoidedReturn::CreditNoteId>("credit_note_id"),
             field<&VoidedReturn::NoteReference>("note_reference"), field<&VoidedReturn::Warnings>("warnings"));

}  // namespace

Json ReturnCondition::toJson() const { return writeFields(*this, kConditionFields); }
Result<ReturnCondition> ReturnCondition::fromJson(const Json& j) {
  return readAnswer<ReturnCondition>(j, kConditionFields);
}

Json ReturnableLineWire::toJson() const { return writeFields(*this, kReturnableLineFields); }
Result<ReturnableLineWire> ReturnableLineWire::fromJson(const Json& j) {
  return readAnswer<ReturnableLineWire>(j, kReturnableLineFields);
}
Json ReturnableLine::toJson() const { return writeFields(*this, kReturnableLineFields); }
// The view is built from the same table, each member converted by its entry's converter.
ReturnableLine toView(const ReturnableLineWire& w) { return viewOf<ReturnableLine>(w, kReturnableLineFields); }

Json SaleReturnNoteWire::toJson() const { return writeFields(*this, kNoteFields); }
Result<SaleReturnNoteWire> SaleReturnNoteWire::fromJson(const Json& j) {
  return readAnswer<SaleReturnNoteWire>(j, kNoteFields);
}
Json SaleReturnNote::toJson() const { return writeFields(*this, kNoteFields); }
SaleReturnNote toView(const SaleReturnNoteWire& w) { return viewOf<SaleReturnNote>(w, kNoteFields); }

Json ReturnableWire::toJson() const { return writeFields(*this, kReturnableFields); }
Result<ReturnableWire> ReturnableWire::fromJson(const Json& j) {
  return readAnswer<ReturnableWire>(j, kReturnableFields);
}
Json Returnable::toJson() const { return writeFields(*this, kReturnableFields); }
Returnable toView(const ReturnableWire& w) { return viewOf<Returnable>(w, kReturnableFields); }

Json ReturnLineInput::toJson() const { return writeFields(*this, kLineInputFields); }
Result<ReturnLineInput> ReturnLineInput::fromJson(const Json& j) {
  return readAnswer<ReturnLineInput>(j, kLineInputFields);
}

Json ReturnInput::toJson() const { return writeFields(*this, kInputFields); }
Result<ReturnInput> ReturnInput::fromJson(const Json& j) { return readAnswer<ReturnInput>(j, kInputFields); }

Json VoidReturnInput::toJson() const { return writeFields(*this, kVoidInputFields); }
Result<VoidReturnInput> VoidReturnInput::fromJson(const Json& j) {
  return readAnswer<VoidReturnInput>(j, kVoidInputFields);
}

Json ReturnedItemWire::toJson() const { return writeFields(*this, kItemFields); }
Result<ReturnedItemWire> ReturnedItemWire::fromJson(const Json& j) {
  // Errors from readFields are collected in the reader instead of returned at once, so the range
  // check below can still run on the partly read record.
  RecordReader r(j);
  ReturnedItemWire v;
  readFields(r, v, kItemFields);
  // The view refunds the difference, which must stay a number too.
  r.require(std::isfinite(plain(v.Amount - v.Discount)), "amount", "number out of range");
  // Returns the record, or the failure recorded by readFields or the check.
  return r.finish(std::move(v));
}
Json ReturnedItem::toJson() const { return writeFields(*this, kItemFields); }
ReturnedItem toView(const ReturnedItemWire& w) { return viewOf<ReturnedItem>(w, kItemFields); }

Json ReturnAdjustmentWire::toJson() const { return writeFields(*this, kAdjustmentFields); }
Result<ReturnAdjustmentWire> ReturnAdjustmentWire::fromJson(const Json& j) {
  return readAnswer<ReturnAdjustmentWire>(j, kAdjustmentFields);
}
Json ReturnDiscount::toJson() const { return writeFields(*this, kDiscountFields); }
// Field for field by hand: the amount and points go through plain and are not rounded.
ReturnDiscount toView(const ReturnAdjustmentWire& w) {
  ReturnDiscount v;
  v.Name = w.Name;
  v.Amount = plain(w.Amount);
  // Absent loyalty points show as 0.
  v.Points = w.LoyaltyPoints ? plain(*w.LoyaltyPoints) : 0.0;
  // Only the exact text "ADDITION" makes the adjustment a charge; any other operation, empty
  // included, shows as a discount.
  v.Charge = w.Operation == "ADDITION";
  return v;
}

Json ReturnPreviewWire::toJson() const { return writeFields(*this, kPreviewFields); }
Result<ReturnPreviewWire> ReturnPreviewWire::fromJson(const Json& j) {
  return readAnswer<ReturnPreviewWire>(j, kPreviewFields);
}
Json ReturnPreview::toJson() const { return writeFields(*this, kPreviewFields); }
// The items convert through their own table, and the adjustments through the hand-written toView
// above.
ReturnPreview toView(const ReturnPreviewWire& w) { return viewOf<ReturnPreview>(w, kPreviewFields); }

Json SaleReturnWire::toJson() const { return writeFields(*this, kSaleReturnFields); }
Result<SaleReturnWire> SaleReturnWire::fromJson(const Json& j) {
  return readAnswer<SaleReturnWire>(j, kSaleReturnFields);
}
Json SaleReturn::toJson() const { return writeFields(*this, kSaleReturnFields); }
SaleReturn toView(const SaleReturnWire& w) { return viewOf<SaleReturn>(w, kSaleReturnFields); }

Json VoidedReturn::toJson() const { return writeFields(*this, kVoidedFields); }
Result<VoidedReturn> VoidedReturn::fromJson(const Json& j) { return readAnswer<VoidedReturn>(j, kVoidedFields); }

}  // namespace ledgerfoil::gateway
