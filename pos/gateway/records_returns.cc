#include "pos/gateway/records_returns.h"

#include <cmath>
#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json ReturnCondition::toJson() const {
  Json j = Json::object();
  j["condition"] = Condition;
  j["label"] = Label;
  j["current"] = Current;
  j["exists"] = Exists;
  return j;
}

Result<ReturnCondition> ReturnCondition::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnCondition v;
  r.text("condition", v.Condition);
  r.text("label", v.Label);
  r.boolean("current", v.Current);
  r.boolean("exists", v.Exists);
  return r.finish(std::move(v));
}

// What a receipt still allows.

Json ReturnableLineWire::toJson() const {
  Json j = Json::object();
  j["line"] = Line;
  j["detail"] = Detail;
  j["sku"] = Sku;
  j["unit"] = Unit;
  j["rate"] = decimalToJson(Rate);
  j["quantity"] = decimalToJson(Quantity);
  j["returned"] = decimalToJson(Returned);
  j["remaining"] = decimalToJson(Remaining);
  j["unit_factor"] = decimalToJson(UnitFactor);
  j["sold_units"] = decimalToJson(SoldUnits);
  j["returned_units"] = decimalToJson(ReturnedUnits);
  j["remaining_units"] = decimalToJson(RemainingUnits);
  j["refund"] = decimalToJson(Refund);
  j["stocked"] = Stocked;
  j["conditions"] = recordsJson(Conditions);
  return j;
}

Result<ReturnableLineWire> ReturnableLineWire::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnableLineWire v;
  r.integer("line", v.Line);
  r.text("detail", v.Detail);
  r.text("sku", v.Sku);
  r.text("unit", v.Unit);
  r.decimal("rate", v.Rate);
  r.decimal("quantity", v.Quantity);
  r.decimal("returned", v.Returned);
  r.decimal("remaining", v.Remaining);
  r.decimal("unit_factor", v.UnitFactor);
  r.decimal("sold_units", v.SoldUnits);
  r.decimal("returned_units", v.ReturnedUnits);
  r.decimal("remaining_units", v.RemainingUnits);
  r.decimal("refund", v.Refund);
  r.boolean("stocked", v.Stocked);
  r.records("conditions", v.Conditions);
  return r.finish(std::move(v));
}

Json ReturnableLine::toJson() const {
  Json j = Json::object();
  j["line"] = Line;
  j["detail"] = Detail;
  j["sku"] = Sku;
  j["unit"] = Unit;
  j["rate"] = Rate;
  j["quantity"] = Quantity;
  j["returned"] = Returned;
  j["remaining"] = Remaining;
  j["unit_factor"] = UnitFactor;
  j["sold_units"] = SoldUnits;
  j["returned_units"] = ReturnedUnits;
  j["remaining_units"] = RemainingUnits;
  j["refund"] = Refund;
  j["stocked"] = Stocked;
  if (!Conditions.empty()) j["conditions"] = recordsJson(Conditions);
  return j;
}

ReturnableLine toView(const ReturnableLineWire& w) {
  ReturnableLine v;
  v.Line = w.Line;
  v.Detail = w.Detail;
  v.Sku = w.Sku;
  v.Unit = w.Unit;
  v.Rate = plain(w.Rate);
  v.Quantity = plain(w.Quantity);
  v.Returned = plain(w.Returned);
  v.Remaining = plain(w.Remaining);
  v.UnitFactor = plain(w.UnitFactor);
  v.SoldUnits = plain(w.SoldUnits);
  v.ReturnedUnits = plain(w.ReturnedUnits);
  v.RemainingUnits = plain(w.RemainingUnits);
  v.Refund = money(w.Refund);
  v.Stocked = w.Stocked;
  v.Conditions = w.Conditions;
  return v;
}

Json SaleReturnNoteWire::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["note_reference"] = NoteReference;
  j["reason"] = Reason;
  j["amount"] = decimalToJson(Amount);
  j["note_date"] = NoteDate;
  j["voidable"] = Voidable;
  return j;
}

Result<SaleReturnNoteWire> SaleReturnNoteWire::fromJson(const Json& j) {
  RecordReader r(j);
  SaleReturnNoteWire v;
  r.text("id", v.Id);
  r.text("note_reference", v.NoteReference);
  r.text("reason", v.Reason);
  r.decimal("amount", v.Amount);
  r.text("note_date", v.NoteDate);
  r.boolean("voidable", v.Voidable);
  return r.finish(std::move(v));
}

Json SaleReturnNote::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["note_reference"] = NoteReference;
  j["reason"] = Reason;
  j["amount"] = Amount;
  j["note_date"] = NoteDate;
  j["voidable"] = Voidable;
  return j;
}

SaleReturnNote toView(const SaleReturnNoteWire& w) {
  return SaleReturnNote{w.Id, w.NoteReference, w.Reason, money(w.Amount), w.NoteDate, w.Voidable};
}

Json ReturnableWire::toJson() const {
  Json j = Json::object();
  j["receipt_id"] = ReceiptId;
  j["receipt_reference"] = ReceiptReference;
  j["currency_code"] = CurrencyCode;
  j["receipt_date"] = ReceiptDate;
  j["amount"] = decimalToJson(Amount);
  j["refundable"] = decimalToJson(Refundable);
  j["credit_paid"] = decimalToJson(CreditPaid);
  j["eligible"] = Eligible;
  j["message"] = Message;
  j["window_days"] = WindowDays;
  j["credit_allowed"] = CreditAllowed;
  j["lines"] = recordsJson(Lines);
  j["returns"] = recordsJson(Returns);
  return j;
}

Result<ReturnableWire> ReturnableWire::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnableWire v;
  r.text("receipt_id", v.ReceiptId);
  r.text("receipt_reference", v.ReceiptReference);
  r.text("currency_code", v.CurrencyCode);
  r.text("receipt_date", v.ReceiptDate);
  r.decimal("amount", v.Amount);
  r.decimal("refundable", v.Refundable);
  r.decimal("credit_paid", v.CreditPaid);
  r.boolean("eligible", v.Eligible);
  r.text("message", v.Message);
  r.integer("window_days", v.WindowDays);
  r.boolean("credit_allowed", v.CreditAllowed);
  r.records("lines", v.Lines);
  r.records("returns", v.Returns);
  return r.finish(std::move(v));
}

Json Returnable::toJson() const {
  Json j = Json::object();
  j["receipt_id"] = ReceiptId;
  j["receipt_reference"] = ReceiptReference;
  j["currency_code"] = CurrencyCode;
  j["receipt_date"] = ReceiptDate;
  j["amount"] = Amount;
  j["refundable"] = Refundable;
  j["credit_paid"] = CreditPaid;
  j["eligible"] = Eligible;
  j["message"] = Message;
  j["window_days"] = WindowDays;
  j["credit_allowed"] = CreditAllowed;
  j["lines"] = recordsJson(Lines);
  j["returns"] = recordsJson(Returns);
  return j;
}

Returnable toView(const ReturnableWire& w) {
  Returnable v;
  v.ReceiptId = w.ReceiptId;
  v.ReceiptReference = w.ReceiptReference;
  v.CurrencyCode = w.CurrencyCode;
  v.ReceiptDate = w.ReceiptDate;
  v.Amount = plain(w.Amount);
  v.Refundable = money(w.Refundable);
  v.CreditPaid = money(w.CreditPaid);
  v.Eligible = w.Eligible;
  v.Message = w.Message;
  v.WindowDays = w.WindowDays;
  v.CreditAllowed = w.CreditAllowed;
  v.Lines = toViews<ReturnableLine>(w.Lines);
  v.Returns = toViews<SaleReturnNote>(w.Returns);
  return v;
}

// Requests.

Json ReturnLineInput::toJson() const {
  Json j = Json::object();
  j["line"] = Line;
  if (Quantity != 0) j["quantity"] = Quantity;
  if (Units) j["units"] = *Units;
  j["restock"] = Restock;
  if (!Condition.empty()) j["condition"] = Condition;
  return j;
}

Result<ReturnLineInput> ReturnLineInput::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnLineInput v;
  r.integer("line", v.Line);
  r.number("quantity", v.Quantity);
  r.optNumber("units", v.Units);
  r.boolean("restock", v.Restock);
  r.text("condition", v.Condition);
  return r.finish(std::move(v));
}

Json ReturnInput::toJson() const {
  Json j = Json::object();
  j["lines"] = recordsJson(Lines);
  if (Method) j["method"] = *Method;
  if (!Reason.empty()) j["reason"] = Reason;
  if (ApprovedBy) j["approved_by"] = *ApprovedBy;
  return j;
}

Result<ReturnInput> ReturnInput::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnInput v;
  r.records("lines", v.Lines);
  r.optText("method", v.Method);
  r.text("reason", v.Reason);
  r.optText("approved_by", v.ApprovedBy);
  return r.finish(std::move(v));
}

Json VoidReturnInput::toJson() const {
  Json j = Json::object();
  j["reason"] = Reason;
  if (ApprovedBy) j["approved_by"] = *ApprovedBy;
  return j;
}

Result<VoidReturnInput> VoidReturnInput::fromJson(const Json& j) {
  RecordReader r(j);
  VoidReturnInput v;
  r.text("reason", v.Reason);
  r.optText("approved_by", v.ApprovedBy);
  return r.finish(std::move(v));
}

// Items and adjustments of a preview or a completed return.

Json ReturnedItemWire::toJson() const {
  Json j = Json::object();
  j["detail"] = Detail;
  j["sku"] = Sku;
  j["unit"] = Unit;
  j["quantity"] = decimalToJson(Quantity);
  j["unit_factor"] = optDecimalJson(UnitFactor);
  j["rate"] = decimalToJson(Rate);
  j["discount"] = decimalToJson(Discount);
  j["vat"] = decimalToJson(Vat);
  j["amount"] = decimalToJson(Amount);
  j["restock"] = optBooleanJson(Restock);
  return j;
}

Result<ReturnedItemWire> ReturnedItemWire::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnedItemWire v;
  r.text("detail", v.Detail);
  r.text("sku", v.Sku);
  r.text("unit", v.Unit);
  r.decimal("quantity", v.Quantity);
  r.optDecimal("unit_factor", v.UnitFactor);
  r.decimal("rate", v.Rate);
  r.decimal("discount", v.Discount);
  r.decimal("vat", v.Vat);
  r.decimal("amount", v.Amount);
  r.optBoolean("restock", v.Restock);
  // The view refunds the difference, which must stay a number too.
  r.require(std::isfinite(plain(v.Amount - v.Discount)), "amount", "number out of range");
  return r.finish(std::move(v));
}

Json ReturnedItem::toJson() const {
  Json j = Json::object();
  j["detail"] = Detail;
  j["sku"] = Sku;
  j["unit"] = Unit;
  j["quantity"] = Quantity;
  j["unit_factor"] = optNumberJson(UnitFactor);
  j["rate"] = Rate;
  j["discount"] = Discount;
  j["tax"] = Tax;
  j["refund"] = Refund;
  j["restock"] = Restock;
  return j;
}

ReturnedItem toView(const ReturnedItemWire& w) {
  ReturnedItem v;
  v.Detail = w.Detail;
  v.Sku = w.Sku;
  v.Unit = w.Unit;
  v.Quantity = plain(w.Quantity);
  if (w.UnitFactor && w.UnitFactor->sign() > 0) v.UnitFactor = plain(*w.UnitFactor);
  v.Rate = plain(w.Rate);
  v.Discount = plain(w.Discount);
  v.Tax = plain(w.Vat);
  // Subtracted exactly before rounding: 12.50 less 2.495 refunds 10.01, not 10.00.
  v.Refund = money(w.Amount - w.Discount);
  v.Restock = w.Restock.value_or(false);
  return v;
}

Json ReturnAdjustmentWire::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["operation"] = Operation;
  j["amount"] = decimalToJson(Amount);
  j["loyalty_points"] = optDecimalJson(LoyaltyPoints);
  return j;
}

Result<ReturnAdjustmentWire> ReturnAdjustmentWire::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnAdjustmentWire v;
  r.text("name", v.Name);
  r.text("operation", v.Operation);
  r.decimal("amount", v.Amount);
  r.optDecimal("loyalty_points", v.LoyaltyPoints);
  return r.finish(std::move(v));
}

Json ReturnDiscount::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["amount"] = Amount;
  j["points"] = Points;
  j["charge"] = Charge;
  return j;
}

ReturnDiscount toView(const ReturnAdjustmentWire& w) {
  ReturnDiscount v;
  v.Name = w.Name;
  v.Amount = plain(w.Amount);
  v.Points = w.LoyaltyPoints ? plain(*w.LoyaltyPoints) : 0.0;
  v.Charge = w.Operation == "ADDITION";
  return v;
}

Json ReturnPreviewWire::toJson() const {
  Json j = Json::object();
  j["currency_code"] = CurrencyCode;
  j["amount"] = decimalToJson(Amount);
  j["payout"] = decimalToJson(Payout);
  j["credit"] = decimalToJson(Credit);
  j["items"] = recordsJson(Items);
  j["adjustments"] = recordsJson(Adjustments);
  return j;
}

Result<ReturnPreviewWire> ReturnPreviewWire::fromJson(const Json& j) {
  RecordReader r(j);
  ReturnPreviewWire v;
  r.text("currency_code", v.CurrencyCode);
  r.decimal("amount", v.Amount);
  r.decimal("payout", v.Payout);
  r.decimal("credit", v.Credit);
  r.records("items", v.Items);
  r.records("adjustments", v.Adjustments);
  return r.finish(std::move(v));
}

Json ReturnPreview::toJson() const {
  Json j = Json::object();
  j["currency_code"] = CurrencyCode;
  j["amount"] = Amount;
  j["payout"] = Payout;
  j["credit"] = Credit;
  j["items"] = recordsJson(Items);
  j["discounts"] = recordsJson(Discounts);
  return j;
}

ReturnPreview toView(const ReturnPreviewWire& w) {
  ReturnPreview v;
  v.CurrencyCode = w.CurrencyCode;
  v.Amount = money(w.Amount);
  v.Payout = money(w.Payout);
  v.Credit = money(w.Credit);
  v.Items = toViews<ReturnedItem>(w.Items);
  v.Discounts = toViews<ReturnDiscount>(w.Adjustments);
  return v;
}

Json SaleReturnWire::toJson() const {
  Json j = Json::object();
  j["credit_note_id"] = CreditNoteId;
  j["note_reference"] = NoteReference;
  j["receipt_id"] = ReceiptId;
  j["receipt_reference"] = ReceiptReference;
  j["currency_code"] = CurrencyCode;
  j["note_date"] = NoteDate;
  j["amount"] = decimalToJson(Amount);
  j["refunded"] = decimalToJson(Refunded);
  j["credit"] = decimalToJson(Credit);
  j["items"] = recordsJson(Items);
  j["adjustments"] = recordsJson(Adjustments);
  j["tenders"] = recordsJson(Tenders);
  j["stock_warnings"] = textsJson(StockWarnings);
  return j;
}

Result<SaleReturnWire> SaleReturnWire::fromJson(const Json& j) {
  RecordReader r(j);
  SaleReturnWire v;
  r.text("credit_note_id", v.CreditNoteId);
  r.text("note_reference", v.NoteReference);
  r.text("receipt_id", v.ReceiptId);
  r.text("receipt_reference", v.ReceiptReference);
  r.text("currency_code", v.CurrencyCode);
  r.text("note_date", v.NoteDate);
  r.decimal("amount", v.Amount);
  r.decimal("refunded", v.Refunded);
  r.decimal("credit", v.Credit);
  r.records("items", v.Items);
  r.records("adjustments", v.Adjustments);
  r.records("tenders", v.Tenders);
  r.texts("stock_warnings", v.StockWarnings);
  return r.finish(std::move(v));
}

Json SaleReturn::toJson() const {
  Json j = Json::object();
  j["credit_note_id"] = CreditNoteId;
  j["note_reference"] = NoteReference;
  j["receipt_id"] = ReceiptId;
  j["receipt_reference"] = ReceiptReference;
  j["currency_code"] = CurrencyCode;
  j["note_date"] = NoteDate;
  j["amount"] = Amount;
  j["refunded"] = Refunded;
  j["credit"] = Credit;
  j["items"] = recordsJson(Items);
  j["discounts"] = recordsJson(Discounts);
  j["tenders"] = recordsJson(Tenders);
  j["stock_warnings"] = textsJson(StockWarnings);
  return j;
}

SaleReturn toView(const SaleReturnWire& w) {
  SaleReturn v;
  v.CreditNoteId = w.CreditNoteId;
  v.NoteReference = w.NoteReference;
  v.ReceiptId = w.ReceiptId;
  v.ReceiptReference = w.ReceiptReference;
  v.CurrencyCode = w.CurrencyCode;
  v.NoteDate = w.NoteDate;
  v.Amount = money(w.Amount);
  v.Refunded = money(w.Refunded);
  v.Credit = money(w.Credit);
  v.Items = toViews<ReturnedItem>(w.Items);
  v.Discounts = toViews<ReturnDiscount>(w.Adjustments);
  v.Tenders = toViews<QuoteTender>(w.Tenders);
  v.StockWarnings = w.StockWarnings;
  return v;
}

Json VoidedReturn::toJson() const {
  Json j = Json::object();
  j["credit_note_id"] = CreditNoteId;
  j["note_reference"] = NoteReference;
  j["warnings"] = textsJson(Warnings);
  return j;
}

Result<VoidedReturn> VoidedReturn::fromJson(const Json& j) {
  RecordReader r(j);
  VoidedReturn v;
  r.text("credit_note_id", v.CreditNoteId);
  r.text("note_reference", v.NoteReference);
  r.texts("warnings", v.Warnings);
  return r.finish(std::move(v));
}

}  // namespace ledgerfoil::gateway
