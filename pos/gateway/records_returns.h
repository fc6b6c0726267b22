// Return records exchanged with the back office: what a receipt still allows to return, the return
// request, its preview, the completed return and its void. Answers come in a wire form (exact
// decimals) and are handed to the front-end in a view form (doubles): money rounded to 2 places,
// quantities, rates and factors not rounded.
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

struct ReturnCondition {
  std::string Condition;
  std::string Label;
  bool Current = false;
  bool Exists = false;

  Json toJson() const;
  static Result<ReturnCondition> fromJson(const Json& j);
};

struct ReturnableLineWire {
  int64_t Line = 0;  // the line's number on the receipt
  std::string Detail;
  std::string Sku;
  std::string Unit;
  Decimal Rate;
  Decimal Quantity;
  Decimal Returned;
  Decimal Remaining;
  Decimal UnitFactor;
  Decimal SoldUnits;
  Decimal ReturnedUnits;
  Decimal RemainingUnits;
  Decimal Refund;
  bool Stocked = false;
  std::vector<ReturnCondition> Conditions;

  Json toJson() const;
  static Result<ReturnableLineWire> fromJson(const Json& j);
};

struct ReturnableLine {
  int64_t Line = 0;
  std::string Detail;
  std::string Sku;
  std::string Unit;
  double Rate = 0;
  double Quantity = 0;
  double Returned = 0;
  double Remaining = 0;
  double UnitFactor = 0;
  double SoldUnits = 0;
  double ReturnedUnits = 0;
  double RemainingUnits = 0;
  double Refund = 0;
  bool Stocked = false;
  std::vector<ReturnCondition> Conditions;  // left out of the JSON when empty

  Json toJson() const;
};

struct SaleReturnNoteWire {
  std::string Id;
  std::string NoteReference;
  std::string Reason;
  Decimal Amount;
  std::string NoteDate;
  bool Voidable = false;

  Json toJson() const;
  static Result<SaleReturnNoteWire> fromJson(const Json& j);
};

struct SaleReturnNote {
  std::string Id;
  std::string NoteReference;
  std::string Reason;
  double Amount = 0;
  std::string NoteDate;
  bool Voidable = false;

  Json toJson() const;
};

struct ReturnableWire {
  std::string ReceiptId;
  std::string ReceiptReference;
  std::string CurrencyCode;
  std::string ReceiptDate;
  Decimal Amount;
  Decimal Refundable;
  Decimal CreditPaid;
  bool Eligible = false;
  std::string Message;
  int64_t WindowDays = 0;
  bool CreditAllowed = false;  // store credit may be chosen
  std::vector<ReturnableLineWire> Lines;
  std::vector<SaleReturnNoteWire> Returns;

  Json toJson() const;
  static Result<ReturnableWire> fromJson(const Json& j);
};

struct Returnable {
  std::string ReceiptId;
  std::string ReceiptReference;
  std::string CurrencyCode;
  std::string ReceiptDate;
  double Amount = 0;  // not rounded
  double Refundable = 0;
  double CreditPaid = 0;
  bool Eligible = false;
  std::string Message;
  int64_t WindowDays = 0;
  bool CreditAllowed = false;
  std::vector<ReturnableLine> Lines;
  std::vector<SaleReturnNote> Returns;

  Json toJson() const;
};

// One line of a return request.
struct ReturnLineInput {
  int64_t Line = 0;
  double Quantity = 0;          // left out when zero
  std::optional<double> Units;  // left out when absent
  bool Restock = false;
  std::string Condition;  // left out when empty

  Json toJson() const;
  static Result<ReturnLineInput> fromJson(const Json& j);
};

// Request body of a return and of its preview (the preview sends the lines only).
struct ReturnInput {
  std::vector<ReturnLineInput> Lines;
  std::optional<std::string> Method;      // left out when absent
  std::string Reason;                     // left out when empty
  std::optional<std::string> ApprovedBy;  // left out when absent

  Json toJson() const;
  static Result<ReturnInput> fromJson(const Json& j);
};

struct ReturnedItemWire {
  std::string Detail;
  std::string Sku;
  std::string Unit;
  Decimal Quantity;
  std::optional<Decimal> UnitFactor;
  Decimal Rate;
  Decimal Discount;
  Decimal Vat;
  Decimal Amount;  // before the discount
  std::optional<bool> Restock;

  Json toJson() const;
  static Result<ReturnedItemWire> fromJson(const Json& j);
};

struct ReturnedItem {
  std::string Detail;
  std::string Sku;
  std::string Unit;
  double Quantity = 0;
  std::optional<double> UnitFactor;  // only when positive
  double Rate = 0;
  double Discount = 0;
  double Tax = 0;
  double Refund = 0;  // amount less discount, money
  bool Restock = false;

  Json toJson() const;
};

// An adjustment of a return as the back office sends it.
struct ReturnAdjustmentWire {
  std::string Name;
  std::string Operation;  // "ADDITION" charges the customer
  Decimal Amount;
  std::optional<Decimal> LoyaltyPoints;

  Json toJson() const;
  static Result<ReturnAdjustmentWire> fromJson(const Json& j);
};

struct ReturnDiscount {
  std::string Name;
  double Amount = 0;
  double Points = 0;
  bool Charge = false;

  Json toJson() const;
};

struct ReturnPreviewWire {
  std::string CurrencyCode;
  Decimal Amount;
  Decimal Payout;
  Decimal Credit;
  std::vector<ReturnedItemWire> Items;
  std::vector<ReturnAdjustmentWire> Adjustments;

  Json toJson() const;
  static Result<ReturnPreviewWire> fromJson(const Json& j);
};

struct ReturnPreview {
  std::string CurrencyCode;
  double Amount = 0;
  double Payout = 0;
  double Credit = 0;
  std::vector<ReturnedItem> Items;
  std::vector<ReturnDiscount> Discounts;

  Json toJson() const;
};

struct SaleReturnWire {
  std::string CreditNoteId;
  std::string NoteReference;
  std::string ReceiptId;
  std::string ReceiptReference;
  std::string CurrencyCode;
  std::string NoteDate;
  Decimal Amount;
  Decimal Refunded;
  Decimal Credit;
  std::vector<ReturnedItemWire> Items;
  std::vector<ReturnAdjustmentWire> Adjustments;
  std::vector<QuoteTenderWire> Tenders;
  std::vector<std::string> StockWarnings;  // empty when the answer has none

  Json toJson() const;
  static Result<SaleReturnWire> fromJson(const Json& j);
};

struct SaleReturn {
  std::string CreditNoteId;
  std::string NoteReference;
  std::string ReceiptId;
  std::string ReceiptReference;
  std::string CurrencyCode;
  std::string NoteDate;
  double Amount = 0;
  double Refunded = 0;
  double Credit = 0;
  std::vector<ReturnedItem> Items;
  std::vector<ReturnDiscount> Discounts;
  std::vector<QuoteTender> Tenders;
  std::vector<std::string> StockWarnings;

  Json toJson() const;
};

// Request body of a return's void.
struct VoidReturnInput {
  std::string Reason;
  std::optional<std::string> ApprovedBy;  // left out when absent

  Json toJson() const;
  static Result<VoidReturnInput> fromJson(const Json& j);
};

struct VoidedReturn {
  std::string CreditNoteId;
  std::string NoteReference;
  std::vector<std::string> Warnings;  // empty when the answer has none

  Json toJson() const;
  static Result<VoidedReturn> fromJson(const Json& j);
};

ReturnableLine toView(const ReturnableLineWire& w);
SaleReturnNote toView(const SaleReturnNoteWire& w);
Returnable toView(const ReturnableWire& w);
ReturnedItem toView(const ReturnedItemWire& w);
ReturnDiscount toView(const ReturnAdjustmentWire& w);
ReturnPreview toView(const ReturnPreviewWire& w);
SaleReturn toView(const SaleReturnWire& w);

}  // namespace ledgerfoil::gateway
