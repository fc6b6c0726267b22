// Layaway records exchanged with the back office: terms, layaways with their instalments, payments
// and cancellations, each in its wire form (exact decimals, as the back office sends them) and its
// view form (doubles, as the front-end receives them); the cancellation request; and the tender
// the front-end sends with every payment.
//
// Wire forms read from JSON (fromJson) and write it back with decimals as strings (toJson); views
// write the front-end's JSON. Money in a view is the wire value rounded to 2 places (half away from
// zero); instalment values of a term are not rounded.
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

namespace ledgerfoil::gateway {

// One payment taken: sent by the front-end and on to the back office as given.
struct QuoteTender {
  std::string Method;
  double Amount = 0;
  std::optional<std::string> Reference;  // left out of the JSON when absent

  Json toJson() const;
  static Result<QuoteTender> fromJson(const Json& j);
};

// A tender as the back office sends it back (a sale return's refunds), amount exact.
struct QuoteTenderWire {
  std::string Method;
  Decimal Amount;
  std::optional<std::string> Reference;  // left out of the JSON when absent

  Json toJson() const;
  static Result<QuoteTenderWire> fromJson(const Json& j);
};

struct LayawayTermInstalmentWire {
  std::string Type;
  Decimal Value;
  int64_t NetDays = 0;

  Json toJson() const;
  static Result<LayawayTermInstalmentWire> fromJson(const Json& j);
};

struct LayawayTermInstalment {
  std::string Type;
  double Value = 0;  // not rounded: it may be a share such as 33.3333
  int64_t NetDays = 0;

  Json toJson() const;
};

struct LayawayTermWire {
  std::string Id;
  std::string Name;
  int64_t ReleaseInstalment = 0;  // the goods are released after this instalment
  std::vector<LayawayTermInstalmentWire> Instalments;

  Json toJson() const;
  static Result<LayawayTermWire> fromJson(const Json& j);
};

struct LayawayTerm {
  std::string Id;
  std::string Name;
  int64_t ReleaseInstalment = 0;
  std::vector<LayawayTermInstalment> Instalments;

  Json toJson() const;
};

struct LayawayInstalmentWire {
  int64_t Number = 0;
  std::string DueDate;
  Decimal Amount;
  Decimal Paid;
  Decimal Due;
  bool IsDue = false;
  bool IsOverdue = false;
  bool IsRelease = false;

  Json toJson() const;
  static Result<LayawayInstalmentWire> fromJson(const Json& j);
};

struct LayawayInstalment {
  int64_t Number = 0;
  std::string DueDate;
  double Amount = 0;
  double Paid = 0;
  double Due = 0;
  bool IsDue = false;
  bool IsOverdue = false;
  bool IsRelease = false;

  Json toJson() const;
};

struct LayawayWire {
  std::string QuoteId;
  std::string QuoteReference;
  std::string CurrencyCode;
  std::string Status;
  Decimal Total;
  Decimal Paid;
  Decimal Balance;
  Decimal Overdue;
  std::optional<std::string> InvoiceId;
  std::optional<std::string> InvoiceReference;
  int64_t ReleaseInstalment = 0;
  Decimal LeftToRelease;
  std::optional<LayawayInstalmentWire> NextDue;
  std::vector<LayawayInstalmentWire> Instalments;
  std::string OrderedOn;

  Json toJson() const;
  static Result<LayawayWire> fromJson(const Json& j);
};

struct Layaway {
  std::string QuoteId;
  std::string QuoteReference;
  std::string CurrencyCode;
  std::string Status;
  double Total = 0;
  double Paid = 0;
  double Balance = 0;
  double Overdue = 0;
  std::optional<std::string> InvoiceId;
  std::optional<std::string> InvoiceReference;
  int64_t ReleaseInstalment = 0;
  double LeftToRelease = 0;
  std::optional<LayawayInstalment> NextDue;
  std::vector<LayawayInstalment> Instalments;
  std::string OrderedOn;

  Json toJson() const;
};

struct LayawayTenderWire {
  std::string Method;
  Decimal Amount;
  Decimal Tendered;
  std::optional<std::string> Reference;

  Json toJson() const;
  static Result<LayawayTenderWire> fromJson(const Json& j);
};

struct LayawayTender {
  std::string Method;
  double Amount = 0;
  double Tendered = 0;
  std::optional<std::string> Reference;

  Json toJson() const;
};

struct LayawayPaymentWire {
  std::string Kind;
  Decimal Amount;
  Decimal Change;
  std::vector<std::string> Documents;  // empty when the answer has none
  std::vector<LayawayTenderWire> Tenders;
  std::string Register;
  bool Released = false;
  std::optional<std::string> ReleaseProblem;
  std::string PaidAt;
  LayawayWire Layaway;

  Json toJson() const;
  static Result<LayawayPaymentWire> fromJson(const Json& j);
};

struct LayawayPayment {
  std::string Kind;
  double Amount = 0;
  double Change = 0;
  std::vector<std::string> Documents;
  std::vector<LayawayTender> Tenders;
  std::string Register;
  bool Released = false;
  std::optional<std::string> ReleaseProblem;
  std::string PaidAt;
  gateway::Layaway Layaway;
  std::string Message;  // the answer envelope's message

  Json toJson() const;
};

struct LayawayCancelWire {
  std::string QuoteReference;
  std::string CurrencyCode;
  Decimal Paid;
  Decimal Refunded;
  Decimal CreditKept;
  std::vector<std::string> Documents;  // empty when the answer has none
  std::vector<LayawayTenderWire> Tenders;
  std::string Register;
  std::string CancelledAt;
  std::optional<std::string> RefundProblem;

  Json toJson() const;
  static Result<LayawayCancelWire> fromJson(const Json& j);
};

struct LayawayCancel {
  std::string QuoteReference;
  std::string CurrencyCode;
  double Paid = 0;
  double Refunded = 0;
  double CreditKept = 0;
  std::vector<std::string> Documents;
  std::vector<LayawayTender> Tenders;
  std::string Register;
  std::string CancelledAt;
  std::optional<std::string> RefundProblem;
  std::string Message;  // the answer envelope's message

  Json toJson() const;
};

// Request body of a layaway cancellation.
struct CancelLayawayInput {
  std::string Reason;
  std::vector<QuoteTender> Refunds;        // left out when empty
  std::optional<std::string> ApprovedBy;  // manager user id; left out when absent

  Json toJson() const;
  static Result<CancelLayawayInput> fromJson(const Json& j);
};

// The amount not rounded.
QuoteTender toView(const QuoteTenderWire& w);
LayawayTermInstalment toView(const LayawayTermInstalmentWire& w);
LayawayTerm toView(const LayawayTermWire& w);
LayawayInstalment toView(const LayawayInstalmentWire& w);
Layaway toView(const LayawayWire& w);
LayawayTender toView(const LayawayTenderWire& w);
// `message` is the envelope's message, carried into the view.
LayawayPayment toView(const LayawayPaymentWire& w, std::string message);
LayawayCancel toView(const LayawayCancelWire& w, std::string message);

}  // namespace ledgerfoil::gateway
