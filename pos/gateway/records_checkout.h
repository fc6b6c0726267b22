// Checkout records exchanged with the back office: the quote a cart becomes, the quote as confirmed
// or voided, the receipt, the confirmation of a payment, and the answer to a cart's checkout. The
// till answers a local sale in the same shapes.
//
// Read leniently (records_fields.h); written with the same keys in the same order.
//
// Thread safety: value types and pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/records_shifts.h"

namespace ledgerfoil::gateway {

// The quote a checkout made, as the front-end keeps it for paying or voiding.
struct CheckoutQuote {
  std::string Id;
  std::string QuoteReference;
  std::string CustomerId;
  std::string CurrencyCode;
  std::string Status;
  double Amount = 0;

  Json toJson() const;
  static Result<CheckoutQuote> fromJson(const Json& j);
};

// A quote as the back office answers a confirmation or a void; the amount stays text.
struct Quote {
  std::string Id;
  std::string QuoteReference;
  std::string Amount;
  std::string CurrencyCode;
  std::string Status;

  Json toJson() const;
  static Result<Quote> fromJson(const Json& j);
};

struct QuoteReceipt {
  std::string Id;
  std::string ReceiptReference;

  Json toJson() const;
  static Result<QuoteReceipt> fromJson(const Json& j);
};

// A quote confirmed as paid.
struct QuoteConfirmation {
  gateway::Quote Quote;
  std::optional<QuoteReceipt> Receipt;
  std::optional<double> ChangeDue;
  std::vector<std::string> StockWarnings;

  Json toJson() const;
  static Result<QuoteConfirmation> fromJson(const Json& j);
};

// The back office's answer to a cart's checkout.
struct Checkout {
  gateway::Cart Cart;
  CheckoutQuote Quote;
  std::optional<gateway::ShiftQuote> ShiftQuote;

  Json toJson() const;
  static Result<Checkout> fromJson(const Json& j);
};

}  // namespace ledgerfoil::gateway
