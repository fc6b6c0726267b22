/*
 * Gives each shift, payment, approval and register-summary record one constant table that pairs
 * its members with JSON keys, and sends every toJson, fromJson and toView in this file through
 * those tables, so reading and writing a record use the same key names. Payments alone come in two
 * forms: a wire form read from the answer and a view form for the front-end, converted through the
 * same table. Every other record here is one type, read and written as it stands. The tables sit
 * in an unnamed namespace and are built at compile time, so nothing here holds state or needs
 * calls in any order.
 */
#include "pos/gateway/records_shifts.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Each field entry binds one member to the key written and read for it. The key string, not the
// member's name, is what the JSON shows, so renaming a member changes nothing on the wire, while
// editing a string changes reading and writing at once. The quote's amount, amount_paid,
// amount_tendered and change_due carry no money tag, and ShiftQuote has no view form to convert
// into.
constexpr auto kShiftQuoteFields = describe(
    field<&ShiftQuote::Id>("id"), field<&ShiftQuote::QuoteId>("quote_id"),
    field<&ShiftQuote::QuoteReference>("quote_reference"), field<&ShiftQuote::ShiftId>("shift_id"),
    field<&ShiftQuote::RegisterId>("register_id"), field<&ShiftQuote::CashierId>("cashier_id"),
    field<&ShiftQuote::CashierName>("cashier_name"), field<&ShiftQuote::CustomerId>("customer_id"),
    field<&ShiftQuote::CustomerName>("customer_name"), field<&ShiftQuote::CurrencyCode>("currency_code"),
    field<&ShiftQuote::Status>("status"), field<&ShiftQuote::Amount>("amount"),
    field<&ShiftQuote::AmountPaid>("amount_paid"), field<&ShiftQuote::AmountTendered>("amount_tendered"),
    field<&ShiftQuote::ChangeDue>("change_due"), field<&ShiftQuote::Tenders>("tenders"),
    field<&ShiftQuote::PaidAt>("paid_at"), field<&ShiftQuote::CreatedAt>("created_at"));

using PW = ShiftPaymentWire;
using PV = ShiftPayment;
// Each both entry pairs a ShiftPaymentWire member with the ShiftPayment member that receives it,
// under one key. The table serves the wire's reading and writing, the view's writing and toView,
// so a key edited or dropped here changes all four. Only amount, cash_amount and change_due carry
// the money tag; the other entries, tenders among them, have none.
constexpr auto kShiftPaymentFields = describe(
    both<&PW::Id, &PV::Id>("id"), both<&PW::ShiftId, &PV::ShiftId>("shift_id"),
    both<&PW::RegisterId, &PV::RegisterId>("register_id"), both<&PW::CashierId, &PV::CashierId>("cashier_id"),
    both<&PW::CashierName, &PV::CashierName>("cashier_name"), both<&PW::CustomerId, &PV::CustomerId>("customer_id"),
    both<&PW::QuoteId, &PV::QuoteId>("quote_id"), both<&PW::InvoiceId, &PV::InvoiceId>("invoice_id"),
    both<&PW::Reference, &PV::Reference>("reference"), both<&PW::Kind, &PV::Kind>("kind"),
    both<&PW::CurrencyCode, &PV::CurrencyCode>("currency_code"), both<&PW::Amount, &PV::Amount, money>("amount"),
    both<&PW::CashAmount, &PV::CashAmount, money>("cash_amount"),
    both<&PW::ChangeDue, &PV::ChangeDue, money>("change_due"), both<&PW::Tenders, &PV::Tenders>("tenders"),
    both<&PW::CreatedAt, &PV::CreatedAt>("created_at"));

// Keys of an approval's detail record, used by ApprovalDetail's own toJson and fromJson below, so
// a detail can be read and written apart from an approval.
constexpr auto kApprovalDetailFields = describe(
    field<&ApprovalDetail::Sku>("sku"), field<&ApprovalDetail::Title>("title"),
    field<&ApprovalDetail::Quantity>("quantity"), field<&ApprovalDetail::Lines>("lines"),
    field<&ApprovalDetail::Amount>("amount"), field<&ApprovalDetail::ListPrice>("list_price"),
    field<&ApprovalDetail::Price>("price"), field<&ApprovalDetail::Reason>("reason"),
    field<&ApprovalDetail::Changes>("changes"));

// The cashier and the manager each appear as an id and a name under separate keys; nothing here
// checks that the two match.
constexpr auto kShiftApprovalFields = describe(
    field<&ShiftApproval::Id>("id"), field<&ShiftApproval::Action>("action"),
    field<&ShiftApproval::TillName>("till_name"), field<&ShiftApproval::ShiftId>("shift_id"),
    field<&ShiftApproval::CashierId>("cashier_id"), field<&ShiftApproval::CashierName>("cashier_name"),
    field<&ShiftApproval::ManagerId>("manager_id"), field<&ShiftApproval::ManagerName>("manager_name"),
    field<&ShiftApproval::Detail>("detail"), field<&ShiftApproval::ApprovedAt>("approved_at"));

// Tendered, change and net are separate keys, and nothing here derives net from the other two, so
// the record carries whatever the answer sent.
constexpr auto kTenderSummaryFields = describe(
    field<&TenderSummary::Method>("method"), field<&TenderSummary::Count>("count"),
    field<&TenderSummary::Tendered>("tendered"), field<&TenderSummary::Change>("change"),
    field<&TenderSummary::Net>("net"));

// Keys of a quote summary: a status with its count and amount.
constexpr auto kQuoteSummaryFields = describe(
    field<&QuoteSummary::Status>("status"), field<&QuoteSummary::Count>("count"),
    field<&QuoteSummary::Amount>("amount"));

// Opening float, cash sales, expected and counted cash, variance and the counts are each read as
// sent. No key is computed from the others, so totals that disagree with their parts pass through
// unchanged.
constexpr auto kShiftFields = describe(
    field<&Shift::Id>("id"), field<&Shift::RegisterId>("register_id"), field<&Shift::CashierId>("cashier_id"),
    field<&Shift::CashierName>("cashier_name"), field<&Shift::ClosedBy>("closed_by"),
    field<&Shift::ClosedByName>("closed_by_name"), field<&Shift::TillId>("till_id"), field<&Shift::Status>("status"),
    field<&Shift::CurrencyCode>("currency_code"), field<&Shift::OpeningFloat>("opening_float"),
    field<&Shift::CashSales>("cash_sales"), field<&Shift::ExpectedCash>("expected_cash"),
    field<&Shift::CountedCash>("counted_cash"), field<&Shift::Variance>("variance"),
    field<&Shift::QuoteCount>("quote_count"), field<&Shift::SalesCount>("sales_count"),
    field<&Shift::SalesTotal>("sales_total"), field<&Shift::CashRefunds>("cash_refunds"),
    field<&Shift::RefundsTotal>("refunds_total"), field<&Shift::ReturnsCount>("returns_count"),
    field<&Shift::Notes>("notes"), field<&Shift::OpenedAt>("opened_at"), field<&Shift::ClosedAt>("closed_at"),
    field<&Shift::CashPayments>("cash_payments"), field<&Shift::PaymentsTotal>("payments_total"));

// A report holds the shift under the shift key and lists under tenders and quotes, beside its own
// totals, pending figures and the register, location and channel names.
constexpr auto kShiftReportFields = describe(
    field<&ShiftReport::Shift>("shift"), field<&ShiftReport::Tenders>("tenders"),
    field<&ShiftReport::Quotes>("quotes"), field<&ShiftReport::TenderedTotal>("tendered_total"),
    field<&ShiftReport::ChangeTotal>("change_total"), field<&ShiftReport::NetTotal>("net_total"),
    field<&ShiftReport::AverageSale>("average_sale"), field<&ShiftReport::PendingCount>("pending_count"),
    field<&ShiftReport::PendingTotal>("pending_total"), field<&ShiftReport::RegisterName>("register_name"),
    field<&ShiftReport::RegisterCode>("register_code"), field<&ShiftReport::LocationName>("location_name"),
    field<&ShiftReport::ChannelName>("channel_name"), field<&ShiftReport::GeneratedAt>("generated_at"));

// Count, total and average are separate keys, with pending_count and pending_total beside them,
// and none is derived here.
constexpr auto kSummarySalesFields = describe(
    field<&SummarySales::Count>("count"), field<&SummarySales::Total>("total"),
    field<&SummarySales::Average>("average"), field<&SummarySales::QuoteCount>("quote_count"),
    field<&SummarySales::PendingCount>("pending_count"), field<&SummarySales::PendingTotal>("pending_total"));

// Shift counts are split into open and closed and into short and over, next to the cash totals;
// variance is read as sent.
constexpr auto kSummaryDrawerFields = describe(
    field<&SummaryDrawer::Shifts>("shifts"), field<&SummaryDrawer::OpenShifts>("open_shifts"),
    field<&SummaryDrawer::ClosedShifts>("closed_shifts"), field<&SummaryDrawer::ShortShifts>("short_shifts"),
    field<&SummaryDrawer::OverShifts>("over_shifts"), field<&SummaryDrawer::OpeningFloat>("opening_float"),
    field<&SummaryDrawer::CashSales>("cash_sales"), field<&SummaryDrawer::CashRefunds>("cash_refunds"),
    field<&SummaryDrawer::RefundsTotal>("refunds_total"), field<&SummaryDrawer::ReturnsCount>("returns_count"),
    field<&SummaryDrawer::CashPayments>("cash_payments"), field<&SummaryDrawer::ExpectedCash>("expected_cash"),
    field<&SummaryDrawer::CountedCash>("counted_cash"), field<&SummaryDrawer::Variance>("variance"));

// Keys of one cashier's figures, with variance and short_shifts taken as sent.
constexpr auto kSummaryCashierFields = describe(
    field<&SummaryCashier::CashierId>("cashier_id"), field<&SummaryCashier::CashierName>("cashier_name"),
    field<&SummaryCashier::Shifts>("shifts"), field<&SummaryCashier::SalesCount>("sales_count"),
    field<&SummaryCashier::SalesTotal>("sales_total"), field<&SummaryCashier::Average>("average"),
    field<&SummaryCashier::Variance>("variance"), field<&SummaryCashier::ShortShifts>("short_shifts"));

// Keys of one day's figures, keyed by the date string as sent.
constexpr auto kSummaryDayFields = describe(
    field<&SummaryDay::Date>("date"), field<&SummaryDay::Shifts>("shifts"),
    field<&SummaryDay::SalesCount>("sales_count"), field<&SummaryDay::SalesTotal>("sales_total"),
    field<&SummaryDay::NetTotal>("net_total"), field<&SummaryDay::Variance>("variance"));

constexpr auto kSummaryTaxFields = describe(
    field<&SummaryTax::Name>("name"), field<&SummaryTax::NetSales>("net_sales"), field<&SummaryTax::Tax>("tax"));

// Quantity and unit sit beside net_sales and tax, so a product's figures read as one record.
constexpr auto kSummaryProductFields = describe(
    field<&SummaryProduct::Sku>("sku"), field<&SummaryProduct::Title>("title"), field<&SummaryProduct::Unit>("unit"),
    field<&SummaryProduct::Quantity>("quantity"), field<&SummaryProduct::NetSales>("net_sales"),
    field<&SummaryProduct::Tax>("tax"));

constexpr auto kSummaryPromotionFields = describe(
    field<&SummaryPromotion::PromotionId>("promotion_id"), field<&SummaryPromotion::Title>("title"),
    field<&SummaryPromotion::Code>("code"), field<&SummaryPromotion::Uses>("uses"),
    field<&SummaryPromotion::Amount>("amount"));

// top_promotions is listed like the scalar keys, and its entries take the keys of
// kSummaryPromotionFields when its member is of that type.
constexpr auto kSummaryDiscountsFields = describe(
    field<&SummaryDiscounts::Total>("total"), field<&SummaryDiscounts::Promotions>("promotions"),
    field<&SummaryDiscounts::Loyalty>("loyalty"), field<&SummaryDiscounts::LoyaltyUses>("loyalty_uses"),
    field<&SummaryDiscounts::DiscountedSales>("discounted_sales"), field<&SummaryDiscounts::Rate>("rate"),
    field<&SummaryDiscounts::TopPromotions>("top_promotions"));

// The period from, to and timezone and the all_cashiers flag sit beside the parts laid out by the
// summary tables above, under keys such as sales, drawer, cashiers, days, taxes and discounts.
constexpr auto kRegisterSummaryFields = describe(
    field<&RegisterSummary::RegisterId>("register_id"), field<&RegisterSummary::RegisterName>("register_name"),
    field<&RegisterSummary::RegisterCode>("register_code"), field<&RegisterSummary::LocationName>("location_name"),
    field<&RegisterSummary::ChannelName>("channel_name"), field<&RegisterSummary::CurrencyCode>("currency_code"),
    field<&RegisterSummary::From>("from"), field<&RegisterSummary::To>("to"),
    field<&RegisterSummary::Timezone>("timezone"), field<&RegisterSummary::AllCashiers>("all_cashiers"),
    field<&RegisterSummary::Sales>("sales"), field<&RegisterSummary::Drawer>("drawer"),
    field<&RegisterSummary::Tenders>("tenders"), field<&RegisterSummary::TenderedTotal>("tendered_total"),
    field<&RegisterSummary::ChangeTotal>("change_total"), field<&RegisterSummary::NetTotal>("net_total"),
    field<&RegisterSummary::Quotes>("quotes"), field<&RegisterSummary::Cashiers>("cashiers"),
    field<&RegisterSummary::Days>("days"), field<&RegisterSummary::NetSales>("net_sales"),
    field<&RegisterSummary::TaxTotal>("tax_total"), field<&RegisterSummary::Taxes>("taxes"),
    field<&RegisterSummary::TopProducts>("top_products"), field<&RegisterSummary::Discounts>("discounts"),
    field<&RegisterSummary::GeneratedAt>("generated_at"));

}  // namespace

// Writing and reading share kShiftQuoteFields, so a quote written by toJson reads back under the
// same keys.
Json ShiftQuote::toJson() const { return writeFields(*this, kShiftQuoteFields); }
// The Result carries either the quote or the read error, so callers must check it before use.
Result<ShiftQuote> ShiftQuote::fromJson(const Json& j) { return readAnswer<ShiftQuote>(j, kShiftQuoteFields); }

Json ShiftPaymentWire::toJson() const { return writeFields(*this, kShiftPaymentFields); }
// Reads the back office's payment in its wire form; toView below turns it into ShiftPayment.
Result<ShiftPaymentWire> ShiftPaymentWire::fromJson(const Json& j) {
  return readAnswer<ShiftPaymentWire>(j, kShiftPaymentFields);
}
// The view is written through the wire's table, so the front-end receives the same keys the back
// office sent, holding the converted values.
Json ShiftPayment::toJson() const { return writeFields(*this, kShiftPaymentFields); }
// viewOf fills each view member from the wire member paired with it in a both entry, with the
// money-tagged entries marked as such.
ShiftPayment toView(const ShiftPaymentWire& w) { return viewOf<ShiftPayment>(w, kShiftPaymentFields); }

Json ApprovalDetail::toJson() const { return writeFields(*this, kApprovalDetailFields); }
// An approval's detail can be read on its own through this, apart from a whole approval.
Result<ApprovalDetail> ApprovalDetail::fromJson(const Json& j) {
  return readAnswer<ApprovalDetail>(j, kApprovalDetailFields);
}

Json ShiftApproval::toJson() const { return writeFields(*this, kShiftApprovalFields); }
Result<ShiftApproval> ShiftApproval::fromJson(const Json& j) {
  return readAnswer<ShiftApproval>(j, kShiftApprovalFields);
}

Json TenderSummary::toJson() const { return writeFields(*this, kTenderSummaryFields); }
Result<TenderSummary> TenderSummary::fromJson(const Json& j) {
  return readAnswer<TenderSummary>(j, kTenderSummaryFields);
}

Json QuoteSummary::toJson() const { return writeFields(*this, kQuoteSummaryFields); }
Result<QuoteSummary> QuoteSummary::fromJson(const Json& j) { return readAnswer<QuoteSummary>(j, kQuoteSummaryFields); }

// Register summary.

Json SummarySales::toJson() const { return writeFields(*this, kSummarySalesFields); }
// Each register-summary part has its own fromJson, so a part can be read by itself as well as
// inside RegisterSummary.
Result<SummarySales> SummarySales::fromJson(const Json& j) { return readAnswer<SummarySales>(j, kSummarySalesFields); }

Json SummaryDrawer::toJson() const { return writeFields(*this, kSummaryDrawerFields); }
Result<SummaryDrawer> SummaryDrawer::fromJson(const Json& j) {
  return readAnswer<SummaryDrawer>(j, kSummaryDrawerFields);
}

Json SummaryCashier::toJson() const { return writeFields(*this, kSummaryCashierFields); }
Result<SummaryCashier> SummaryCashier::fromJson(const Json& j) {
  return readAnswer<SummaryCashier>(j, kSummaryCashierFields);
}

Json SummaryDay::toJson() const { return writeFields(*this, kSummaryDayFields); }
Result<SummaryDay> SummaryDay::fromJson(const Json& j) { return readAnswer<SummaryDay>(j, kSummaryDayFields); }

Json SummaryTax::toJson() const { return writeFields(*this, kSummaryTaxFields); }
Result<SummaryTax> SummaryTax::fromJson(const Json& j) { return readAnswer<SummaryTax>(j, kSummaryTaxFields); }

Json SummaryProduct::toJson() const { return writeFields(*this, kSummaryProductFields); }
Result<SummaryProduct> SummaryProduct::fromJson(const Json& j) {
  return readAnswer<SummaryProduct>(j, kSummaryProductFields);
}

Json SummaryPromotion::toJson() const { return writeFields(*this, kSummaryPromotionFields); }
Result<SummaryPromotion> SummaryPromotion::fromJson(const Json& j) {
  return readAnswer<SummaryPromotion>(j, kSummaryPromotionFields);
}

Json SummaryDiscounts::toJson() const { return writeFields(*this, kSummaryDiscountsFields); }
Result<SummaryDiscounts> SummaryDiscounts::fromJson(const Json& j) {
  return readAnswer<SummaryDiscounts>(j, kSummaryDiscountsFields);
}

Json RegisterSummary::toJson() const { return writeFields(*this, kRegisterSummaryFields); }
// Reads the whole register summary through its one table, nested parts included under their keys.
Result<RegisterSummary> RegisterSummary::fromJson(const Json& j) {
  return readAnswer<RegisterSummary>(j, kRegisterSummaryFields);
}

Json Shift::toJson() const { return writeFields(*this, kShiftFields); }
// Shift and ShiftReport are read and written through their own tables; neither has a view form.
Result<Shift> Shift::fromJson(const Json& j) { return readAnswer<Shift>(j, kShiftFields); }

Json ShiftReport::toJson() const { return writeFields(*this, kShiftReportFields); }
Result<ShiftReport> ShiftReport::fromJson(const Json& j) { return readAnswer<ShiftReport>(j, kShiftReportFields); }

}  // namespace ledgerfoil::gateway
