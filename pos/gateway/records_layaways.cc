#include "pos/gateway/records_layaways.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json QuoteTender::toJson() const {
  Json j = Json::object();
  j["method"] = Method;
  j["amount"] = Amount;
  if (Reference) j["reference"] = *Reference;
  return j;
}

Result<QuoteTender> QuoteTender::fromJson(const Json& j) {
  RecordReader r(j);
  QuoteTender v;
  r.text("method", v.Method);
  r.number("amount", v.Amount);
  r.optText("reference", v.Reference);
  return r.finish(std::move(v));
}

Json QuoteTenderWire::toJson() const {
  Json j = Json::object();
  j["method"] = Method;
  j["amount"] = decimalToJson(Amount);
  if (Reference) j["reference"] = *Reference;
  return j;
}

Result<QuoteTenderWire> QuoteTenderWire::fromJson(const Json& j) {
  RecordReader r(j);
  QuoteTenderWire v;
  r.text("method", v.Method);
  r.decimal("amount", v.Amount);
  r.optText("reference", v.Reference);
  return r.finish(std::move(v));
}

QuoteTender toView(const QuoteTenderWire& w) { return QuoteTender{w.Method, plain(w.Amount), w.Reference}; }

// Terms.

Json LayawayTermInstalmentWire::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["value"] = decimalToJson(Value);
  j["net_days"] = NetDays;
  return j;
}

Result<LayawayTermInstalmentWire> LayawayTermInstalmentWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayTermInstalmentWire v;
  r.text("type", v.Type);
  r.decimal("value", v.Value);
  r.integer("net_days", v.NetDays);
  return r.finish(std::move(v));
}

Json LayawayTermInstalment::toJson() const {
  Json j = Json::object();
  j["type"] = Type;
  j["value"] = Value;
  j["net_days"] = NetDays;
  return j;
}

LayawayTermInstalment toView(const LayawayTermInstalmentWire& w) {
  return LayawayTermInstalment{w.Type, plain(w.Value), w.NetDays};
}

Json LayawayTermWire::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["release_instalment"] = ReleaseInstalment;
  j["instalments"] = recordsJson(Instalments);
  return j;
}

Result<LayawayTermWire> LayawayTermWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayTermWire v;
  r.text("id", v.Id);
  r.text("name", v.Name);
  r.integer("release_instalment", v.ReleaseInstalment);
  r.records("instalments", v.Instalments);
  return r.finish(std::move(v));
}

Json LayawayTerm::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["name"] = Name;
  j["release_instalment"] = ReleaseInstalment;
  j["instalments"] = recordsJson(Instalments);
  return j;
}

LayawayTerm toView(const LayawayTermWire& w) {
  return LayawayTerm{w.Id, w.Name, w.ReleaseInstalment, toViews<LayawayTermInstalment>(w.Instalments)};
}

// Layaways.

Json LayawayInstalmentWire::toJson() const {
  Json j = Json::object();
  j["number"] = Number;
  j["due_date"] = DueDate;
  j["amount"] = decimalToJson(Amount);
  j["paid"] = decimalToJson(Paid);
  j["due"] = decimalToJson(Due);
  j["is_due"] = IsDue;
  j["is_overdue"] = IsOverdue;
  j["is_release"] = IsRelease;
  return j;
}

Result<LayawayInstalmentWire> LayawayInstalmentWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayInstalmentWire v;
  r.integer("number", v.Number);
  r.text("due_date", v.DueDate);
  r.decimal("amount", v.Amount);
  r.decimal("paid", v.Paid);
  r.decimal("due", v.Due);
  r.boolean("is_due", v.IsDue);
  r.boolean("is_overdue", v.IsOverdue);
  r.boolean("is_release", v.IsRelease);
  return r.finish(std::move(v));
}

Json LayawayInstalment::toJson() const {
  Json j = Json::object();
  j["number"] = Number;
  j["due_date"] = DueDate;
  j["amount"] = Amount;
  j["paid"] = Paid;
  j["due"] = Due;
  j["is_due"] = IsDue;
  j["is_overdue"] = IsOverdue;
  j["is_release"] = IsRelease;
  return j;
}

LayawayInstalment toView(const LayawayInstalmentWire& w) {
  LayawayInstalment v;
  v.Number = w.Number;
  v.DueDate = w.DueDate;
  v.Amount = money(w.Amount);
  v.Paid = money(w.Paid);
  v.Due = money(w.Due);
  v.IsDue = w.IsDue;
  v.IsOverdue = w.IsOverdue;
  v.IsRelease = w.IsRelease;
  return v;
}

Json LayawayWire::toJson() const {
  Json j = Json::object();
  j["quote_id"] = QuoteId;
  j["quote_reference"] = QuoteReference;
  j["currency_code"] = CurrencyCode;
  j["status"] = Status;
  j["total"] = decimalToJson(Total);
  j["paid"] = decimalToJson(Paid);
  j["balance"] = decimalToJson(Balance);
  j["overdue"] = decimalToJson(Overdue);
  j["invoice_id"] = optTextJson(InvoiceId);
  j["invoice_reference"] = optTextJson(InvoiceReference);
  j["release_instalment"] = ReleaseInstalment;
  j["left_to_release"] = decimalToJson(LeftToRelease);
  j["next_due"] = NextDue ? NextDue->toJson() : Json(nullptr);
  j["instalments"] = recordsJson(Instalments);
  j["ordered_on"] = OrderedOn;
  return j;
}

Result<LayawayWire> LayawayWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayWire v;
  r.text("quote_id", v.QuoteId);
  r.text("quote_reference", v.QuoteReference);
  r.text("currency_code", v.CurrencyCode);
  r.text("status", v.Status);
  r.decimal("total", v.Total);
  r.decimal("paid", v.Paid);
  r.decimal("balance", v.Balance);
  r.decimal("overdue", v.Overdue);
  r.optText("invoice_id", v.InvoiceId);
  r.optText("invoice_reference", v.InvoiceReference);
  r.integer("release_instalment", v.ReleaseInstalment);
  r.decimal("left_to_release", v.LeftToRelease);
  r.optRecord("next_due", v.NextDue);
  r.records("instalments", v.Instalments);
  r.text("ordered_on", v.OrderedOn);
  return r.finish(std::move(v));
}

Json Layaway::toJson() const {
  Json j = Json::object();
  j["quote_id"] = QuoteId;
  j["quote_reference"] = QuoteReference;
  j["currency_code"] = CurrencyCode;
  j["status"] = Status;
  j["total"] = Total;
  j["paid"] = Paid;
  j["balance"] = Balance;
  j["overdue"] = Overdue;
  j["invoice_id"] = optTextJson(InvoiceId);
  j["invoice_reference"] = optTextJson(InvoiceReference);
  j["release_instalment"] = ReleaseInstalment;
  j["left_to_release"] = LeftToRelease;
  j["next_due"] = NextDue ? NextDue->toJson() : Json(nullptr);
  j["instalments"] = recordsJson(Instalments);
  j["ordered_on"] = OrderedOn;
  return j;
}

Layaway toView(const LayawayWire& w) {
  Layaway v;
  v.QuoteId = w.QuoteId;
  v.QuoteReference = w.QuoteReference;
  v.CurrencyCode = w.CurrencyCode;
  v.Status = w.Status;
  v.Total = money(w.Total);
  v.Paid = money(w.Paid);
  v.Balance = money(w.Balance);
  v.Overdue = money(w.Overdue);
  v.InvoiceId = w.InvoiceId;
  v.InvoiceReference = w.InvoiceReference;
  v.ReleaseInstalment = w.ReleaseInstalment;
  v.LeftToRelease = money(w.LeftToRelease);
  if (w.NextDue) v.NextDue = toView(*w.NextDue);
  v.Instalments = toViews<LayawayInstalment>(w.Instalments);
  v.OrderedOn = w.OrderedOn;
  return v;
}

// Tenders, payments and cancellations.

Json LayawayTenderWire::toJson() const {
  Json j = Json::object();
  j["method"] = Method;
  j["amount"] = decimalToJson(Amount);
  j["tendered"] = decimalToJson(Tendered);
  j["reference"] = optTextJson(Reference);
  return j;
}

Result<LayawayTenderWire> LayawayTenderWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayTenderWire v;
  r.text("method", v.Method);
  r.decimal("amount", v.Amount);
  r.decimal("tendered", v.Tendered);
  r.optText("reference", v.Reference);
  return r.finish(std::move(v));
}

Json LayawayTender::toJson() const {
  Json j = Json::object();
  j["method"] = Method;
  j["amount"] = Amount;
  j["tendered"] = Tendered;
  j["reference"] = optTextJson(Reference);
  return j;
}

LayawayTender toView(const LayawayTenderWire& w) {
  return LayawayTender{w.Method, money(w.Amount), money(w.Tendered), w.Reference};
}

Json LayawayPaymentWire::toJson() const {
  Json j = Json::object();
  j["kind"] = Kind;
  j["amount"] = decimalToJson(Amount);
  j["change"] = decimalToJson(Change);
  j["documents"] = textsJson(Documents);
  j["tenders"] = recordsJson(Tenders);
  j["register"] = Register;
  j["released"] = Released;
  j["release_problem"] = optTextJson(ReleaseProblem);
  j["paid_at"] = PaidAt;
  j["layaway"] = Layaway.toJson();
  return j;
}

Result<LayawayPaymentWire> LayawayPaymentWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayPaymentWire v;
  r.text("kind", v.Kind);
  r.decimal("amount", v.Amount);
  r.decimal("change", v.Change);
  r.texts("documents", v.Documents);
  r.records("tenders", v.Tenders);
  r.text("register", v.Register);
  r.boolean("released", v.Released);
  r.optText("release_problem", v.ReleaseProblem);
  r.text("paid_at", v.PaidAt);
  r.record("layaway", v.Layaway);
  return r.finish(std::move(v));
}

Json LayawayPayment::toJson() const {
  Json j = Json::object();
  j["kind"] = Kind;
  j["amount"] = Amount;
  j["change"] = Change;
  j["documents"] = textsJson(Documents);
  j["tenders"] = recordsJson(Tenders);
  j["register"] = Register;
  j["released"] = Released;
  j["release_problem"] = optTextJson(ReleaseProblem);
  j["paid_at"] = PaidAt;
  j["layaway"] = Layaway.toJson();
  j["message"] = Message;
  return j;
}

LayawayPayment toView(const LayawayPaymentWire& w, std::string message) {
  LayawayPayment v;
  v.Kind = w.Kind;
  v.Amount = money(w.Amount);
  v.Change = money(w.Change);
  v.Documents = w.Documents;
  v.Tenders = toViews<LayawayTender>(w.Tenders);
  v.Register = w.Register;
  v.Released = w.Released;
  v.ReleaseProblem = w.ReleaseProblem;
  v.PaidAt = w.PaidAt;
  v.Layaway = toView(w.Layaway);
  v.Message = std::move(message);
  return v;
}

Json LayawayCancelWire::toJson() const {
  Json j = Json::object();
  j["quote_reference"] = QuoteReference;
  j["currency_code"] = CurrencyCode;
  j["paid"] = decimalToJson(Paid);
  j["refunded"] = decimalToJson(Refunded);
  j["credit_kept"] = decimalToJson(CreditKept);
  j["documents"] = textsJson(Documents);
  j["tenders"] = recordsJson(Tenders);
  j["register"] = Register;
  j["cancelled_at"] = CancelledAt;
  j["refund_problem"] = optTextJson(RefundProblem);
  return j;
}

Result<LayawayCancelWire> LayawayCancelWire::fromJson(const Json& j) {
  RecordReader r(j);
  LayawayCancelWire v;
  r.text("quote_reference", v.QuoteReference);
  r.text("currency_code", v.CurrencyCode);
  r.decimal("paid", v.Paid);
  r.decimal("refunded", v.Refunded);
  r.decimal("credit_kept", v.CreditKept);
  r.texts("documents", v.Documents);
  r.records("tenders", v.Tenders);
  r.text("register", v.Register);
  r.text("cancelled_at", v.CancelledAt);
  r.optText("refund_problem", v.RefundProblem);
  return r.finish(std::move(v));
}

Json LayawayCancel::toJson() const {
  Json j = Json::object();
  j["quote_reference"] = QuoteReference;
  j["currency_code"] = CurrencyCode;
  j["paid"] = Paid;
  j["refunded"] = Refunded;
  j["credit_kept"] = CreditKept;
  j["documents"] = textsJson(Documents);
  j["tenders"] = recordsJson(Tenders);
  j["register"] = Register;
  j["cancelled_at"] = CancelledAt;
  j["refund_problem"] = optTextJson(RefundProblem);
  j["message"] = Message;
  return j;
}

LayawayCancel toView(const LayawayCancelWire& w, std::string message) {
  LayawayCancel v;
  v.QuoteReference = w.QuoteReference;
  v.CurrencyCode = w.CurrencyCode;
  v.Paid = money(w.Paid);
  v.Refunded = money(w.Refunded);
  v.CreditKept = money(w.CreditKept);
  v.Documents = w.Documents;
  v.Tenders = toViews<LayawayTender>(w.Tenders);
  v.Register = w.Register;
  v.CancelledAt = w.CancelledAt;
  v.RefundProblem = w.RefundProblem;
  v.Message = std::move(message);
  return v;
}

Json CancelLayawayInput::toJson() const {
  Json j = Json::object();
  j["reason"] = Reason;
  if (!Refunds.empty()) j["refunds"] = recordsJson(Refunds);
  if (ApprovedBy) j["approved_by"] = *ApprovedBy;
  return j;
}

Result<CancelLayawayInput> CancelLayawayInput::fromJson(const Json& j) {
  RecordReader r(j);
  CancelLayawayInput v;
  r.text("reason", v.Reason);
  r.records("refunds", v.Refunds);
  r.optText("approved_by", v.ApprovedBy);
  return r.finish(std::move(v));
}

}  // namespace ledgerfoil::gateway
