// Shift history records from the back office: the sales (quotes), payments and manager approvals
// of a shift, the per-method tender and per-status quote summaries, and the register summary over
// a date range.
//
// Shift payments arrive with exact decimals (ShiftPaymentWire) and reach the front-end as doubles
// with money rounded to 2 places (ShiftPayment); every other record here is passed on unchanged,
// its numbers held as doubles (read from JSON numbers or decimal text).
//
// Thread safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "pos/gateway/records_layaways.h"

namespace ledgerfoil::gateway {

// One sale of a shift; also the `shift_quote` of a back-office checkout.
struct ShiftQuote {
  std::string Id;
  std::string QuoteId;
  std::string QuoteReference;
  std::string ShiftId;
  std::string RegisterId;
  std::string CashierId;
  std::optional<std::string> CashierName;
  std::string CustomerId;
  std::optional<std::string> CustomerName;
  std::string CurrencyCode;
  std::string Status;
  double Amount = 0;
  double AmountPaid = 0;
  double AmountTendered = 0;
  double ChangeDue = 0;
  std::vector<QuoteTender> Tenders;
  std::optional<std::string> PaidAt;
  std::optional<std::string> CreatedAt;

  Json toJson() const;
  static Result<ShiftQuote> fromJson(const Json& j);
};

struct ShiftPaymentWire {
  std::string Id;
  std::string ShiftId;
  std::string RegisterId;
  std::string CashierId;
  std::optional<std::string> CashierName;
  std::string CustomerId;
  std::string QuoteId;
  std::optional<std::string> InvoiceId;
  std::string Reference;
  std::string Kind;
  std::string CurrencyCode;
  Decimal Amount;
  Decimal CashAmount;
  Decimal ChangeDue;
  std::vector<LayawayTenderWire> Tenders;
  std::string CreatedAt;

  Json toJson() const;
  static Result<ShiftPaymentWire> fromJson(const Json& j);
};

struct ShiftPayment {
  std::string Id;
  std::string ShiftId;
  std::string RegisterId;
  std::string CashierId;
  std::optional<std::string> CashierName;
  std::string CustomerId;
  std::string QuoteId;
  std::optional<std::string> InvoiceId;
  std::string Reference;
  std::string Kind;
  std::string CurrencyCode;
  double Amount = 0;
  double CashAmount = 0;
  double ChangeDue = 0;
  std::vector<LayawayTender> Tenders;
  std::string CreatedAt;

  Json toJson() const;
};

ShiftPayment toView(const ShiftPaymentWire& w);

// What a manager approved; the till fills the same shape for approvals it records.
struct ApprovalDetail {
  std::string Sku;
  std::string Title;
  std::optional<double> Quantity;
  int64_t Lines = 0;
  std::optional<double> Amount;
  std::optional<double> ListPrice;
  std::optional<double> Price;
  std::string Reason;
  std::vector<std::string> Changes;

  Json toJson() const;
  static Result<ApprovalDetail> fromJson(const Json& j);
};

struct ShiftApproval {
  std::string Id;
  std::string Action;
  std::optional<std::string> TillName;
  std::optional<std::string> ShiftId;
  std::string CashierId;
  std::string CashierName;
  std::string ManagerId;
  std::string ManagerName;
  ApprovalDetail Detail;
  std::string ApprovedAt;

  Json toJson() const;
  static Result<ShiftApproval> fromJson(const Json& j);
};

// Per tender method: the shift tally, shift reports and the register summary share it.
struct TenderSummary {
  std::string Method;
  int64_t Count = 0;
  double Tendered = 0;
  double Change = 0;
  double Net = 0;

  Json toJson() const;
  static Result<TenderSummary> fromJson(const Json& j);
};

// Per quote status: shift reports and the register summary share it.
struct QuoteSummary {
  std::string Status;
  int64_t Count = 0;
  double Amount = 0;

  Json toJson() const;
  static Result<QuoteSummary> fromJson(const Json& j);
};

// A cash shift as the back office shows it; the till builds the same view for the shifts it keeps.
struct Shift {
  std::string Id;
  std::string RegisterId;
  std::string CashierId;
  std::optional<std::string> CashierName;
  std::optional<std::string> ClosedBy;
  std::optional<std::string> ClosedByName;
  std::optional<std::string> TillId;
  std::string Status;
  std::string CurrencyCode;
  double OpeningFloat = 0;
  double CashSales = 0;
  double ExpectedCash = 0;
  std::optional<double> CountedCash;
  std::optional<double> Variance;
  int64_t QuoteCount = 0;
  int64_t SalesCount = 0;
  double SalesTotal = 0;
  double CashRefunds = 0;
  double RefundsTotal = 0;
  int64_t ReturnsCount = 0;
  std::optional<std::string> Notes;
  std::string OpenedAt;  // RFC 3339
  std::optional<std::string> ClosedAt;
  double CashPayments = 0;
  double PaymentsTotal = 0;

  Json toJson() const;
  static Result<Shift> fromJson(const Json& j);
};

struct ShiftReport {
  gateway::Shift Shift;
  std::vector<TenderSummary> Tenders;
  std::vector<QuoteSummary> Quotes;
  double TenderedTotal = 0;
  double ChangeTotal = 0;
  double NetTotal = 0;
  double AverageSale = 0;
  int64_t PendingCount = 0;
  double PendingTotal = 0;
  std::optional<std::string> RegisterName;
  std::optional<std::string> RegisterCode;
  std::optional<std::string> LocationName;
  std::optional<std::string> ChannelName;
  std::string GeneratedAt;

  Json toJson() const;
  static Result<ShiftReport> fromJson(const Json& j);
};

struct SummarySales {
  int64_t Count = 0;
  double Total = 0;
  double Average = 0;
  int64_t QuoteCount = 0;
  int64_t PendingCount = 0;
  double PendingTotal = 0;

  Json toJson() const;
  static Result<SummarySales> fromJson(const Json& j);
};

struct SummaryDrawer {
  int64_t Shifts = 0;
  int64_t OpenShifts = 0;
  int64_t ClosedShifts = 0;
  int64_t ShortShifts = 0;
  int64_t OverShifts = 0;
  double OpeningFloat = 0;
  double CashSales = 0;
  double CashRefunds = 0;
  double RefundsTotal = 0;
  int64_t ReturnsCount = 0;
  double CashPayments = 0;
  double ExpectedCash = 0;
  double CountedCash = 0;
  double Variance = 0;

  Json toJson() const;
  static Result<SummaryDrawer> fromJson(const Json& j);
};

struct SummaryCashier {
  std::string CashierId;
  std::optional<std::string> CashierName;
  int64_t Shifts = 0;
  int64_t SalesCount = 0;
  double SalesTotal = 0;
  double Average = 0;
  double Variance = 0;
  int64_t ShortShifts = 0;

  Json toJson() const;
  static Result<SummaryCashier> fromJson(const Json& j);
};

struct SummaryDay {
  std::string Date;
  int64_t Shifts = 0;
  int64_t SalesCount = 0;
  double SalesTotal = 0;
  double NetTotal = 0;
  double Variance = 0;

  Json toJson() const;
  static Result<SummaryDay> fromJson(const Json& j);
};

struct SummaryTax {
  std::string Name;
  double NetSales = 0;
  double Tax = 0;

  Json toJson() const;
  static Result<SummaryTax> fromJson(const Json& j);
};

struct SummaryProduct {
  std::string Sku;
  std::string Title;
  std::string Unit;
  double Quantity = 0;
  double NetSales = 0;
  double Tax = 0;

  Json toJson() const;
  static Result<SummaryProduct> fromJson(const Json& j);
};

struct SummaryPromotion {
  std::string PromotionId;
  std::string Title;
  std::string Code;
  int64_t Uses = 0;
  double Amount = 0;

  Json toJson() const;
  static Result<SummaryPromotion> fromJson(const Json& j);
};

struct SummaryDiscounts {
  double Total = 0;
  double Promotions = 0;
  double Loyalty = 0;
  int64_t LoyaltyUses = 0;
  int64_t DiscountedSales = 0;  // number of sales that carried a discount
  double Rate = 0;
  std::vector<SummaryPromotion> TopPromotions;

  Json toJson() const;
  static Result<SummaryDiscounts> fromJson(const Json& j);
};

struct RegisterSummary {
  std::string RegisterId;
  std::string RegisterName;
  std::string RegisterCode;
  std::optional<std::string> LocationName;
  std::optional<std::string> ChannelName;
  std::string CurrencyCode;
  std::string From;
  std::string To;
  std::string Timezone;
  bool AllCashiers = false;
  SummarySales Sales;
  SummaryDrawer Drawer;
  std::vector<TenderSummary> Tenders;
  double TenderedTotal = 0;
  double ChangeTotal = 0;
  double NetTotal = 0;
  std::vector<QuoteSummary> Quotes;
  std::vector<SummaryCashier> Cashiers;
  std::vector<SummaryDay> Days;
  double NetSales = 0;
  double TaxTotal = 0;
  std::vector<SummaryTax> Taxes;
  std::vector<SummaryProduct> TopProducts;
  SummaryDiscounts Discounts;
  std::string GeneratedAt;

  Json toJson() const;
  static Result<RegisterSummary> fromJson(const Json& j);
};

}  // namespace ledgerfoil::gateway
