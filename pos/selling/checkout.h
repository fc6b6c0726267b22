// Checkout: a cart and the tenders taken become a finished sale. A back-office cart is checked out
// into a quote by the back office and the quote confirmed as paid; a local cart is priced, numbered,
// queued in the outbox and deleted here, in one transaction, and answered in the same shape, marked
// offline. A quote whose payment failed can be paid again or voided.
//
// Uses the till's database, client, clock, session and install identity through the seam, and the
// local carts (their pricing and their cart lock).
//
// Thread safety: every member may be called from any thread. A local checkout holds the local
// carts' cart lock from reading the cart until its sale is stored, so two checkouts of one cart
// queue one sale and an edit can never bring a sold cart back; checkouts of different carts take
// distinct receipt numbers from the store's own transaction. The lock is never held across a
// back-office call.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "orm/domain/quantity/quantity.h"
#include "pos/context/till_context.h"
#include "pos/gateway/records_checkout.h"
#include "pos/gateway/records_layaways.h"
#include "pos/selling/local_carts.h"
#include "pos/store/catalog.h"

namespace ledgerfoil::selling {

// What a checkout answers the front-end.
struct Sale {
  gateway::CheckoutQuote Quote;
  std::optional<gateway::QuoteConfirmation> Confirmation;  // null when paying failed
  std::string PaymentError;  // the quote was made but paying it failed
  bool Offline = false;      // taken on this till

  Json toJson() const;
  static Result<Sale> fromJson(const Json& j);
};

// One warning per variant that the lines take more of than this till may still sell, in the order
// of first appearance; `quantities` are the lines' stock quantities, parallel to `products`.
std::vector<std::string> stockWarnings(const std::vector<store::Product>& products,
                                       const std::vector<orm::quantity::Quantity>& quantities,
                                       const std::map<std::string, orm::quantity::Quantity>& left);

// "OFF-<first group of the fingerprint>-<sequence, at least five digits>".
std::string offlineReceiptNumber(std::string_view fingerprint, int64_t sequence);

class Checkout {
 public:
  // `paying` counts the checkouts and payments in progress (the till's).
  Checkout(context::TillContext& till, LocalCarts& carts, std::atomic<int32_t>& paying)
      : till_(till), carts_(carts), paying_(paying) {}
  Checkout(const Checkout&) = delete;
  Checkout& operator=(const Checkout&) = delete;

  // A local cart is sold here (store credit refused: it needs the back office); any other is
  // checked out by the back office and its quote confirmed, a failed payment answered in
  // `PaymentError` with the quote kept.
  Result<Sale> Charge(std::string_view cartId, const std::vector<gateway::QuoteTender>& tenders);
  // Confirms the quote as paid with the tenders; the back office's answer or error as it is.
  Result<gateway::QuoteConfirmation> PayQuote(std::string_view quoteId,
                                              const std::vector<gateway::QuoteTender>& tenders);
  // The reason is trimmed and left out when empty.
  Result<gateway::Quote> VoidQuote(std::string_view quoteId, std::string_view reason);

  // The local checkout of `cart` (read again under the cart lock: a cart gone by then fails with
  // "this cart is no longer available" and nothing is stored).
  Result<Sale> chargeLocal(const std::vector<gateway::QuoteTender>& tenders, const store::Cart& cart);

 private:
  Result<Sale> chargeLocked(const std::vector<gateway::QuoteTender>& tenders, const store::Cart& cart);
  Result<gateway::QuoteConfirmation> confirm(std::string_view quoteId,
                                             const std::vector<gateway::QuoteTender>& tenders);

  context::TillContext& till_;
  LocalCarts& carts_;
  std::atomic<int32_t>& paying_;
};

}  // namespace ledgerfoil::selling
