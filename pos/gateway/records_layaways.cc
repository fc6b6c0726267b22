/*
 * Describes each layaway and quote-tender record once, as pairs of a wire member and a view
 * member, and builds each record's toJson, fromJson and toView from that one list. Wire records
 * are read leniently and written with their exact decimals. Views are written as doubles: money
 * fields are rounded to 2 places by money, while term values and quote-tender amounts are
 * converted unrounded by plain. When a nested list or optional has a view type different from its
 * wire type, it is converted through that type's own toView, so the layaway, payment and cancel
 * views depend on the instalment and tender lists.
 */
#include "pos/gateway/records_layaways.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Each wire record and its view share one description; the views' `message` is the envelope's,
// not the record's, so it is described on the view alone and set by toView.

constexpr auto kQuoteTenderFields = describe(both<&QuoteTenderWire::Method, &QuoteTender::Method>("method"),
                                             both<&QuoteTenderWire::Amount, &QuoteTender::Amount, plain>("amount"),
                                             both<&QuoteTenderWire::Reference, &QuoteTender::Reference, nullptr,
                                                  kOmitEmpty>("reference"));

using TIW = LayawayTermInstalmentWire;
using TIV = LayawayTermInstalment;
// value goes through plain and keeps every place, unlike the money fields. Type and net_days are
// copied.
constexpr auto kTermInstalmentFields = describe(both<&TIW::Type, &TIV::Type>("type"),
                                                both<&TIW::Value, &TIV::Value, plain>("value"),
                                                both<&TIW::NetDays, &TIV::NetDays>("net_days"));

using TW = LayawayTermWire;
using TV = LayawayTerm;
// When the wire and view types of instalments differ, each item goes through its own toView and so
// follows kTermInstalmentFields; when they match, the list is copied.
constexpr auto kTermFields = describe(
    both<&TW::Id, &TV::Id>("id"), both<&TW::Name, &TV::Name>("name"),
    both<&TW::ReleaseInstalment, &TV::ReleaseInstalment>("release_instalment"),
    both<&TW::Instalments, &TV::Instalments>("instalments"));

using IW = LayawayInstalmentWire;
using IV = LayawayInstalment;
// Amount, paid and due go through money, so a wire amount of "33.3333" reaches the view as 33.33.
// Members with matching types are copied.
constexpr auto kInstalmentFields = describe(
    both<&IW::Number, &IV::Number>("number"), both<&IW::DueDate, &IV::DueDate>("due_date"),
    both<&IW::Amount, &IV::Amount, money>("amount"), both<&IW::Paid, &IV::Paid, money>("paid"),
    both<&IW::Due, &IV::Due, money>("due"), both<&IW::IsDue, &IV::IsDue>("is_due"),
    both<&IW::IsOverdue, &IV::IsOverdue>("is_overdue"), both<&IW::IsRelease, &IV::IsRelease>("is_release"));

using LW = LayawayWire;
using LV = Layaway;
// Each money field is rounded on its own. For example, a total of 10.005 and a paid of 5.003 give
// 10.01 and 5.00, but a sent balance of 5.002 gives 5.00, not 10.01 minus 5.00.
constexpr auto kLayawayFields = describe(
    both<&LW::QuoteId, &LV::QuoteId>("quote_id"), both<&LW::QuoteReference, &LV::QuoteReference>("quote_reference"),
    both<&LW::CurrencyCode, &LV::CurrencyCode>("currency_code"), both<&LW::Status, &LV::Status>("status"),
    both<&LW::Total, &LV::Total, money>("total"), both<&LW::Paid, &LV::Paid, money>("paid"),
    both<&LW::Balance, &LV::Balance, money>("balance"), both<&LW::Overdue, &LV::Overdue, money>("overdue"),
    both<&LW::InvoiceId, &LV::InvoiceId>("invoice_id"),
    both<&LW::InvoiceReference, &LV::InvoiceReference>("invoice_reference"),
    both<&LW::ReleaseInstalment, &LV::ReleaseInstalment>("release_instalment"),
    both<&LW::LeftToRelease, &LV::LeftToRelease, money>("left_to_release"),
    both<&LW::NextDue, &LV::NextDue>("next_due"), both<&LW::Instalments, &LV::Instalments>("instalments"),
    both<&LW::OrderedOn, &LV::OrderedOn>("ordered_on"));

using DW = LayawayTenderWire;
using DV = LayawayTender;
// Both amount and tendered are rounded to cents for the view.
constexpr auto kTenderFields = describe(
    both<&DW::Method, &DV::Method>("method"), both<&DW::Amount, &DV::Amount, money>("amount"),
    both<&DW::Tendered, &DV::Tendered, money>("tendered"), both<&DW::Reference, &DV::Reference>("reference"));

using PW = LayawayPaymentWire;
using PV = LayawayPayment;
// documents, tenders and layaway are nested. Where their wire and view types differ they are
// converted with toView, item by item or as a whole record, so they follow the tender and layaway
// lists.
constexpr auto kPaymentFields = describe(
    both<&PW::Kind, &PV::Kind>("kind"), both<&PW::Amount, &PV::Amount, money>("amount"),
    both<&PW::Change, &PV::Change, money>("change"), both<&PW::Documents, &PV::Documents>("documents"),
    both<&PW::Tenders, &PV::Tenders>("tenders"), both<&PW::Register, &PV::Register>("register"),
    both<&PW::Released, &PV::Released>("released"),
    both<&PW::ReleaseProblem, &PV::ReleaseProblem>("release_problem"), both<&PW::PaidAt, &PV::PaidAt>("paid_at"),
    both<&PW::Layaway, &PV::Layaway>("layaway"), field<&PV::Message>("message"));

using CW = LayawayCancelWire;
using CV = LayawayCancel;
// paid, refunded and credit_kept are each rounded to cents on their own.
constexpr auto kCancelFields = describe(
    both<&CW::QuoteReference, &CV::QuoteReference>("quote_reference"),
    both<&CW::CurrencyCode, &CV::CurrencyCode>("currency_code"), both<&CW::Paid, &CV::Paid, money>("paid"),
    both<&CW::Refunded, &CV::Refunded, money>("refunded"),
    both<&CW::CreditKept, &CV::CreditKept, money>("credit_kept"), both<&CW::Documents, &CV::Documents>("documents"),
    both<&CW::Tenders, &CV::Tenders>("tenders"), both<&CW::Register, &CV::Register>("register"),
    both<&CW::CancelledAt, &CV::CancelledAt>("cancelled_at"),
    both<&CW::RefundProblem, &CV::RefundProblem>("refund_problem"), field<&CV::Message>("message"));

// Has no view. refunds and approved_by are left out of the written object when empty, while reason
// is written even when empty.
constexpr auto kCancelInputFields = describe(field<&CancelLayawayInput::Reason>("reason"),
                                             field<&CancelLayawayInput::Refunds, kOmitEmpty>("refunds"),
                                             field<&CancelLayawayInput::ApprovedBy, kOmitEmpty>("approved_by"));

}  // namespace

// The quote tender's view is also read back, using the view side of each pair. reference is left
// out of both forms when empty, because its kOmitEmpty flag carries over to the view.
Json QuoteTender::toJson() const { return writeFields(*this, kQuoteTenderFields); }
Result<QuoteTender> QuoteTender::fromJson(const Json& j) { return readAnswer<QuoteTender>(j, kQuoteTenderFields); }
Json QuoteTenderWire::toJson() const { return writeFields(*this, kQuoteTenderFields); }
Result<QuoteTenderWire> QuoteTenderWire::fromJson(const Json& j) {
  return readAnswer<QuoteTenderWire>(j, kQuoteTenderFields);
}
// The view's amount is the wire decimal converted by plain, without rounding.
QuoteTender toView(const QuoteTenderWire& w) { return viewOf<QuoteTender>(w, kQuoteTenderFields); }

// Terms.

Json LayawayTermInstalmentWire::toJson() const { return writeFields(*this, kTermInstalmentFields); }
Result<LayawayTermInstalmentWire> LayawayTermInstalmentWire::fromJson(const Json& j) {
  return readAnswer<LayawayTermInstalmentWire>(j, kTermInstalmentFields);
}
Json LayawayTermInstalment::toJson() const { return writeFields(*this, kTermInstalmentFields); }
LayawayTermInstalment toView(const LayawayTermInstalmentWire& w) {
  return viewOf<LayawayTermInstalment>(w, kTermInstalmentFields);
}

Json LayawayTermWire::toJson() const { return writeFields(*this, kTermFields); }
Result<LayawayTermWire> LayawayTermWire::fromJson(const Json& j) { return readAnswer<LayawayTermWire>(j, kTermFields); }
Json LayawayTerm::toJson() const { return writeFields(*this, kTermFields); }
// The term's view takes its instalments through the instalment list's pairs.
LayawayTerm toView(const LayawayTermWire& w) { return viewOf<LayawayTerm>(w, kTermFields); }

// Layaways.

Json LayawayInstalmentWire::toJson() const { return writeFields(*this, kInstalmentFields); }
Result<LayawayInstalmentWire> LayawayInstalmentWire::fromJson(const Json& j) {
  return readAnswer<LayawayInstalmentWire>(j, kInstalmentFields);
}
Json LayawayInstalment::toJson() const { return writeFields(*this, kInstalmentFields); }
LayawayInstalment toView(const LayawayInstalmentWire& w) { return viewOf<LayawayInstalment>(w, kInstalmentFields); }

Json LayawayWire::toJson() const { return writeFields(*this, kLayawayFields); }
Result<LayawayWire> LayawayWire::fromJson(const Json& j) { return readAnswer<LayawayWire>(j, kLayawayFields); }
Json Layaway::toJson() const { return writeFields(*this, kLayawayFields); }
Layaway toView(const LayawayWire& w) { return viewOf<Layaway>(w, kLayawayFields); }

// Tenders, payments and cancellations.

Json LayawayTenderWire::toJson() const { return writeFields(*this, kTenderFields); }
Result<LayawayTenderWire> LayawayTenderWire::fromJson(const Json& j) {
  return readAnswer<LayawayTenderWire>(j, kTenderFields);
}
Json LayawayTender::toJson() const { return writeFields(*this, kTenderFields); }
LayawayTender toView(const LayawayTenderWire& w) { return viewOf<LayawayTender>(w, kTenderFields); }

Json LayawayPaymentWire::toJson() const { return writeFields(*this, kPaymentFields); }
Result<LayawayPaymentWire> LayawayPaymentWire::fromJson(const Json& j) {
  return readAnswer<LayawayPaymentWire>(j, kPaymentFields);
}
Json LayawayPayment::toJson() const { return writeFields(*this, kPaymentFields); }
LayawayPayment toView(const LayawayPaymentWire& w, std::string message) {
  // viewOf fills only the paired members. The message is set afterwards, and taking it by value
  // lets the caller move it in.
  LayawayPayment v = viewOf<LayawayPayment>(w, kPaymentFields);
  v.Message = std::move(message);
  return v;
}

Json LayawayCancelWire::toJson() const { return writeFields(*this, kCancelFields); }
Result<LayawayCancelWire> LayawayCancelWire::fromJson(const Json& j) {
  return readAnswer<LayawayCancelWire>(j, kCancelFields);
}
Json LayawayCancel::toJson() const { return writeFields(*this, kCancelFields); }
LayawayCancel toView(const LayawayCancelWire& w, std::string message) {
  // Same order as for the payment: fill the pairs first, then set the message.
  LayawayCancel v = viewOf<LayawayCancel>(w, kCancelFields);
  v.Message = std::move(message);
  return v;
}

// A plain record with no wire form or view: the same list both reads it leniently and writes it.
Json CancelLayawayInput::toJson() const { return writeFields(*this, kCancelInputFields); }
Result<CancelLayawayInput> CancelLayawayInput::fromJson(const Json& j) {
  return readAnswer<CancelLayawayInput>(j, kCancelInputFields);
}

}  // namespace ledgerfoil::gateway
