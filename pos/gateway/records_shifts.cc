#include "pos/gateway/records_shifts.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

Json ShiftQuote::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["quote_id"] = QuoteId;
  j["quote_reference"] = QuoteReference;
  j["shift_id"] = ShiftId;
  j["register_id"] = RegisterId;
  j["cashier_id"] = CashierId;
  j["cashier_name"] = optTextJson(CashierName);
  j["customer_id"] = CustomerId;
  j["customer_name"] = optTextJson(CustomerName);
  j["currency_code"] = CurrencyCode;
  j["status"] = Status;
  j["amount"] = Amount;
  j["amount_paid"] = AmountPaid;
  j["amount_tendered"] = AmountTendered;
  j["change_due"] = ChangeDue;
  j["tenders"] = recordsJson(Tenders);
  j["paid_at"] = optTextJson(PaidAt);
  j["created_at"] = optTextJson(CreatedAt);
  return j;
}

Result<ShiftQuote> ShiftQuote::fromJson(const Json& j) {
  RecordReader r(j);
  ShiftQuote v;
  r.text("id", v.Id);
  r.text("quote_id", v.QuoteId);
  r.text("quote_reference", v.QuoteReference);
  r.text("shift_id", v.ShiftId);
  r.text("register_id", v.RegisterId);
  r.text("cashier_id", v.CashierId);
  r.optText("cashier_name", v.CashierName);
  r.text("customer_id", v.CustomerId);
  r.optText("customer_name", v.CustomerName);
  r.text("currency_code", v.CurrencyCode);
  r.text("status", v.Status);
  r.number("amount", v.Amount);
  r.number("amount_paid", v.AmountPaid);
  r.number("amount_tendered", v.AmountTendered);
  r.number("change_due", v.ChangeDue);
  r.records("tenders", v.Tenders);
  r.optText("paid_at", v.PaidAt);
  r.optText("created_at", v.CreatedAt);
  return r.finish(std::move(v));
}

Json ShiftPaymentWire::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["shift_id"] = ShiftId;
  j["register_id"] = RegisterId;
  j["cashier_id"] = CashierId;
  j["cashier_name"] = optTextJson(CashierName);
  j["customer_id"] = CustomerId;
  j["quote_id"] = QuoteId;
  j["invoice_id"] = optTextJson(InvoiceId);
  j["reference"] = Reference;
  j["kind"] = Kind;
  j["currency_code"] = CurrencyCode;
  j["amount"] = decimalToJson(Amount);
  j["cash_amount"] = decimalToJson(CashAmount);
  j["change_due"] = decimalToJson(ChangeDue);
  j["tenders"] = recordsJson(Tenders);
  j["created_at"] = CreatedAt;
  return j;
}

Result<ShiftPaymentWire> ShiftPaymentWire::fromJson(const Json& j) {
  RecordReader r(j);
  ShiftPaymentWire v;
  r.text("id", v.Id);
  r.text("shift_id", v.ShiftId);
  r.text("register_id", v.RegisterId);
  r.text("cashier_id", v.CashierId);
  r.optText("cashier_name", v.CashierName);
  r.text("customer_id", v.CustomerId);
  r.text("quote_id", v.QuoteId);
  r.optText("invoice_id", v.InvoiceId);
  r.text("reference", v.Reference);
  r.text("kind", v.Kind);
  r.text("currency_code", v.CurrencyCode);
  r.decimal("amount", v.Amount);
  r.decimal("cash_amount", v.CashAmount);
  r.decimal("change_due", v.ChangeDue);
  r.records("tenders", v.Tenders);
  r.text("created_at", v.CreatedAt);
  return r.finish(std::move(v));
}

Json ShiftPayment::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["shift_id"] = ShiftId;
  j["register_id"] = RegisterId;
  j["cashier_id"] = CashierId;
  j["cashier_name"] = optTextJson(CashierName);
  j["customer_id"] = CustomerId;
  j["quote_id"] = QuoteId;
  j["invoice_id"] = optTextJson(InvoiceId);
  j["reference"] = Reference;
  j["kind"] = Kind;
  j["currency_code"] = CurrencyCode;
  j["amount"] = Amount;
  j["cash_amount"] = CashAmount;
  j["change_due"] = ChangeDue;
  j["tenders"] = recordsJson(Tenders);
  j["created_at"] = CreatedAt;
  return j;
}

ShiftPayment toView(const ShiftPaymentWire& w) {
  ShiftPayment v;
  v.Id = w.Id;
  v.ShiftId = w.ShiftId;
  v.RegisterId = w.RegisterId;
  v.CashierId = w.CashierId;
  v.CashierName = w.CashierName;
  v.CustomerId = w.CustomerId;
  v.QuoteId = w.QuoteId;
  v.InvoiceId = w.InvoiceId;
  v.Reference = w.Reference;
  v.Kind = w.Kind;
  v.CurrencyCode = w.CurrencyCode;
  v.Amount = money(w.Amount);
  v.CashAmount = money(w.CashAmount);
  v.ChangeDue = money(w.ChangeDue);
  v.Tenders = toViews<LayawayTender>(w.Tenders);
  v.CreatedAt = w.CreatedAt;
  return v;
}

Json ApprovalDetail::toJson() const {
  Json j = Json::object();
  j["sku"] = Sku;
  j["title"] = Title;
  j["quantity"] = optNumberJson(Quantity);
  j["lines"] = Lines;
  j["amount"] = optNumberJson(Amount);
  j["list_price"] = optNumberJson(ListPrice);
  j["price"] = optNumberJson(Price);
  j["reason"] = Reason;
  j["changes"] = textsJson(Changes);
  return j;
}

Result<ApprovalDetail> ApprovalDetail::fromJson(const Json& j) {
  RecordReader r(j);
  ApprovalDetail v;
  r.text("sku", v.Sku);
  r.text("title", v.Title);
  r.optNumber("quantity", v.Quantity);
  r.integer("lines", v.Lines);
  r.optNumber("amount", v.Amount);
  r.optNumber("list_price", v.ListPrice);
  r.optNumber("price", v.Price);
  r.text("reason", v.Reason);
  r.texts("changes", v.Changes);
  return r.finish(std::move(v));
}

Json ShiftApproval::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["action"] = Action;
  j["till_name"] = optTextJson(TillName);
  j["shift_id"] = optTextJson(ShiftId);
  j["cashier_id"] = CashierId;
  j["cashier_name"] = CashierName;
  j["manager_id"] = ManagerId;
  j["manager_name"] = ManagerName;
  j["detail"] = Detail.toJson();
  j["approved_at"] = ApprovedAt;
  return j;
}

Result<ShiftApproval> ShiftApproval::fromJson(const Json& j) {
  RecordReader r(j);
  ShiftApproval v;
  r.text("id", v.Id);
  r.text("action", v.Action);
  r.optText("till_name", v.TillName);
  r.optText("shift_id", v.ShiftId);
  r.text("cashier_id", v.CashierId);
  r.text("cashier_name", v.CashierName);
  r.text("manager_id", v.ManagerId);
  r.text("manager_name", v.ManagerName);
  r.record("detail", v.Detail);
  r.text("approved_at", v.ApprovedAt);
  return r.finish(std::move(v));
}

Json TenderSummary::toJson() const {
  Json j = Json::object();
  j["method"] = Method;
  j["count"] = Count;
  j["tendered"] = Tendered;
  j["change"] = Change;
  j["net"] = Net;
  return j;
}

Result<TenderSummary> TenderSummary::fromJson(const Json& j) {
  RecordReader r(j);
  TenderSummary v;
  r.text("method", v.Method);
  r.integer("count", v.Count);
  r.number("tendered", v.Tendered);
  r.number("change", v.Change);
  r.number("net", v.Net);
  return r.finish(std::move(v));
}

Json QuoteSummary::toJson() const {
  Json j = Json::object();
  j["status"] = Status;
  j["count"] = Count;
  j["amount"] = Amount;
  return j;
}

Result<QuoteSummary> QuoteSummary::fromJson(const Json& j) {
  RecordReader r(j);
  QuoteSummary v;
  r.text("status", v.Status);
  r.integer("count", v.Count);
  r.number("amount", v.Amount);
  return r.finish(std::move(v));
}

// Register summary.

Json SummarySales::toJson() const {
  Json j = Json::object();
  j["count"] = Count;
  j["total"] = Total;
  j["average"] = Average;
  j["quote_count"] = QuoteCount;
  j["pending_count"] = PendingCount;
  j["pending_total"] = PendingTotal;
  return j;
}

Result<SummarySales> SummarySales::fromJson(const Json& j) {
  RecordReader r(j);
  SummarySales v;
  r.integer("count", v.Count);
  r.number("total", v.Total);
  r.number("average", v.Average);
  r.integer("quote_count", v.QuoteCount);
  r.integer("pending_count", v.PendingCount);
  r.number("pending_total", v.PendingTotal);
  return r.finish(std::move(v));
}

Json SummaryDrawer::toJson() const {
  Json j = Json::object();
  j["shifts"] = Shifts;
  j["open_shifts"] = OpenShifts;
  j["closed_shifts"] = ClosedShifts;
  j["short_shifts"] = ShortShifts;
  j["over_shifts"] = OverShifts;
  j["opening_float"] = OpeningFloat;
  j["cash_sales"] = CashSales;
  j["cash_refunds"] = CashRefunds;
  j["refunds_total"] = RefundsTotal;
  j["returns_count"] = ReturnsCount;
  j["cash_payments"] = CashPayments;
  j["expected_cash"] = ExpectedCash;
  j["counted_cash"] = CountedCash;
  j["variance"] = Variance;
  return j;
}

Result<SummaryDrawer> SummaryDrawer::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryDrawer v;
  r.integer("shifts", v.Shifts);
  r.integer("open_shifts", v.OpenShifts);
  r.integer("closed_shifts", v.ClosedShifts);
  r.integer("short_shifts", v.ShortShifts);
  r.integer("over_shifts", v.OverShifts);
  r.number("opening_float", v.OpeningFloat);
  r.number("cash_sales", v.CashSales);
  r.number("cash_refunds", v.CashRefunds);
  r.number("refunds_total", v.RefundsTotal);
  r.integer("returns_count", v.ReturnsCount);
  r.number("cash_payments", v.CashPayments);
  r.number("expected_cash", v.ExpectedCash);
  r.number("counted_cash", v.CountedCash);
  r.number("variance", v.Variance);
  return r.finish(std::move(v));
}

Json SummaryCashier::toJson() const {
  Json j = Json::object();
  j["cashier_id"] = CashierId;
  j["cashier_name"] = optTextJson(CashierName);
  j["shifts"] = Shifts;
  j["sales_count"] = SalesCount;
  j["sales_total"] = SalesTotal;
  j["average"] = Average;
  j["variance"] = Variance;
  j["short_shifts"] = ShortShifts;
  return j;
}

Result<SummaryCashier> SummaryCashier::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryCashier v;
  r.text("cashier_id", v.CashierId);
  r.optText("cashier_name", v.CashierName);
  r.integer("shifts", v.Shifts);
  r.integer("sales_count", v.SalesCount);
  r.number("sales_total", v.SalesTotal);
  r.number("average", v.Average);
  r.number("variance", v.Variance);
  r.integer("short_shifts", v.ShortShifts);
  return r.finish(std::move(v));
}

Json SummaryDay::toJson() const {
  Json j = Json::object();
  j["date"] = Date;
  j["shifts"] = Shifts;
  j["sales_count"] = SalesCount;
  j["sales_total"] = SalesTotal;
  j["net_total"] = NetTotal;
  j["variance"] = Variance;
  return j;
}

Result<SummaryDay> SummaryDay::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryDay v;
  r.text("date", v.Date);
  r.integer("shifts", v.Shifts);
  r.integer("sales_count", v.SalesCount);
  r.number("sales_total", v.SalesTotal);
  r.number("net_total", v.NetTotal);
  r.number("variance", v.Variance);
  return r.finish(std::move(v));
}

Json SummaryTax::toJson() const {
  Json j = Json::object();
  j["name"] = Name;
  j["net_sales"] = NetSales;
  j["tax"] = Tax;
  return j;
}

Result<SummaryTax> SummaryTax::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryTax v;
  r.text("name", v.Name);
  r.number("net_sales", v.NetSales);
  r.number("tax", v.Tax);
  return r.finish(std::move(v));
}

Json SummaryProduct::toJson() const {
  Json j = Json::object();
  j["sku"] = Sku;
  j["title"] = Title;
  j["unit"] = Unit;
  j["quantity"] = Quantity;
  j["net_sales"] = NetSales;
  j["tax"] = Tax;
  return j;
}

Result<SummaryProduct> SummaryProduct::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryProduct v;
  r.text("sku", v.Sku);
  r.text("title", v.Title);
  r.text("unit", v.Unit);
  r.number("quantity", v.Quantity);
  r.number("net_sales", v.NetSales);
  r.number("tax", v.Tax);
  return r.finish(std::move(v));
}

Json SummaryPromotion::toJson() const {
  Json j = Json::object();
  j["promotion_id"] = PromotionId;
  j["title"] = Title;
  j["code"] = Code;
  j["uses"] = Uses;
  j["amount"] = Amount;
  return j;
}

Result<SummaryPromotion> SummaryPromotion::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryPromotion v;
  r.text("promotion_id", v.PromotionId);
  r.text("title", v.Title);
  r.text("code", v.Code);
  r.integer("uses", v.Uses);
  r.number("amount", v.Amount);
  return r.finish(std::move(v));
}

Json SummaryDiscounts::toJson() const {
  Json j = Json::object();
  j["total"] = Total;
  j["promotions"] = Promotions;
  j["loyalty"] = Loyalty;
  j["loyalty_uses"] = LoyaltyUses;
  j["discounted_sales"] = DiscountedSales;
  j["rate"] = Rate;
  j["top_promotions"] = recordsJson(TopPromotions);
  return j;
}

Result<SummaryDiscounts> SummaryDiscounts::fromJson(const Json& j) {
  RecordReader r(j);
  SummaryDiscounts v;
  r.number("total", v.Total);
  r.number("promotions", v.Promotions);
  r.number("loyalty", v.Loyalty);
  r.integer("loyalty_uses", v.LoyaltyUses);
  r.integer("discounted_sales", v.DiscountedSales);
  r.number("rate", v.Rate);
  r.records("top_promotions", v.TopPromotions);
  return r.finish(std::move(v));
}

Json RegisterSummary::toJson() const {
  Json j = Json::object();
  j["register_id"] = RegisterId;
  j["register_name"] = RegisterName;
  j["register_code"] = RegisterCode;
  j["location_name"] = optTextJson(LocationName);
  j["channel_name"] = optTextJson(ChannelName);
  j["currency_code"] = CurrencyCode;
  j["from"] = From;
  j["to"] = To;
  j["timezone"] = Timezone;
  j["all_cashiers"] = AllCashiers;
  j["sales"] = Sales.toJson();
  j["drawer"] = Drawer.toJson();
  j["tenders"] = recordsJson(Tenders);
  j["tendered_total"] = TenderedTotal;
  j["change_total"] = ChangeTotal;
  j["net_total"] = NetTotal;
  j["quotes"] = recordsJson(Quotes);
  j["cashiers"] = recordsJson(Cashiers);
  j["days"] = recordsJson(Days);
  j["net_sales"] = NetSales;
  j["tax_total"] = TaxTotal;
  j["taxes"] = recordsJson(Taxes);
  j["top_products"] = recordsJson(TopProducts);
  j["discounts"] = Discounts.toJson();
  j["generated_at"] = GeneratedAt;
  return j;
}

Result<RegisterSummary> RegisterSummary::fromJson(const Json& j) {
  RecordReader r(j);
  RegisterSummary v;
  r.text("register_id", v.RegisterId);
  r.text("register_name", v.RegisterName);
  r.text("register_code", v.RegisterCode);
  r.optText("location_name", v.LocationName);
  r.optText("channel_name", v.ChannelName);
  r.text("currency_code", v.CurrencyCode);
  r.text("from", v.From);
  r.text("to", v.To);
  r.text("timezone", v.Timezone);
  r.boolean("all_cashiers", v.AllCashiers);
  r.record("sales", v.Sales);
  r.record("drawer", v.Drawer);
  r.records("tenders", v.Tenders);
  r.number("tendered_total", v.TenderedTotal);
  r.number("change_total", v.ChangeTotal);
  r.number("net_total", v.NetTotal);
  r.records("quotes", v.Quotes);
  r.records("cashiers", v.Cashiers);
  r.records("days", v.Days);
  r.number("net_sales", v.NetSales);
  r.number("tax_total", v.TaxTotal);
  r.records("taxes", v.Taxes);
  r.records("top_products", v.TopProducts);
  r.record("discounts", v.Discounts);
  r.text("generated_at", v.GeneratedAt);
  return r.finish(std::move(v));
}

}  // namespace ledgerfoil::gateway
