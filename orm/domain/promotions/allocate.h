// Spreads every discount of a cart (promotions, cashiers' discounts, a loyalty redemption) over
// its transaction items, records on each item where its discount came from, and recomputes each
// item's tax on the discounted amount.
//
// Amounts are in the cart currency, rounded to 4 places half away from zero; divisions are carried
// to 16 places first. An item's net amount is Round4(Rate × Quantity).
//
// Thread safety: value types and pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "base/uuid.h"
#include "orm/domain/promotions/discount.h"
#include "orm/models/discount.h"
#include "orm/models/promotion.h"
#include "orm/models/transaction.h"

namespace ledgerfoil::orm::promotions {

// What promotion matching knows of one cart line, by line position.
struct LineReference {
  std::vector<Uuid> Ids;            // inventory id (when present), variant id, product id
  std::vector<Uuid> CollectionIds;  // collections of the line's product
};

using PromotionsById = std::map<Uuid, PromotionProfile>;
// A promotion's discount per line in the cart currency, one entry per line.
using LineAmountsById = std::map<Uuid, std::vector<Decimal>>;

// Spreads every adjustment onto a copy of `items` and returns it. Repeatable: each item is first
// reset from its own fields (UndiscountedVat restores the tax before discount), so the output may
// be fed back in. Only positive SUBTRACTION adjustments are allocated, in `allocationOrder`;
// shipping promotions and adjustments that are neither promotion, manual nor loyalty are skipped.
// Fails (kInvalidInput) with "<adjustment name>: promotion not found" or
// "<adjustment name>: discount exceeds the value of the lines it applies to".
Result<models::TransactionItems> AllocateDiscounts(const models::TransactionItems& items,
                                                   const models::TransactionAdjustments& adjustments,
                                                   const PromotionsById& promotions, const LineAmountsById& lineAmounts,
                                                   const std::vector<LineReference>& references);

// The adjustments stably sorted by rank: product-class promotions 0, other (or unknown) promotions
// 1, manual discounts 2, everything else 3.
models::TransactionAdjustments allocationOrder(const models::TransactionAdjustments& adjustments,
                                               const PromotionsById& promotions);

// The positions a promotion's discount may go to: a buy-X-get-Y offer's get items, a specific
// scope's eligible products or collections, otherwise every item.
std::vector<size_t> eligibleLines(const models::TransactionItems& items, const std::vector<LineReference>& references,
                                  const PromotionProfile& promotion);

// Every position when both lists are empty; otherwise the items whose reference has an id in
// `productIds` or a collection in `collectionIds`. An item without a reference never matches.
std::vector<size_t> matchingItemLines(const models::TransactionItems& items,
                                      const std::vector<LineReference>& references, const std::vector<Uuid>& productIds,
                                      const std::vector<Uuid>& collectionIds);

// Adds `amount` to the items at `positions` in proportion to what each has left (net − Discount),
// recording `allocation` with each positive share; the last open item takes the remainder. Where
// rounding of the shares would miss the amount although it fits, the shares are kept within the
// amount and topped up from the last item backwards. Fails (kInvalidInput) with "discount exceeds
// the value of the lines it applies to", leaving `items` unchanged, when the items at `positions`
// with room left (net − Discount > 0) cannot absorb it.
Status distribute(models::TransactionItems& items, const std::vector<size_t>& positions, const Decimal& amount,
                  const models::LineDiscountAllocation& allocation);

// Adds `allocation.Amount` using `lineAmounts` (one per item, by item index): each item takes its
// line amount capped at its room and at what is left of the total; a remainder is `distribute`d
// over `positions`. Fails as `distribute` does; the exact part may then already be on `items`.
Status distributeExact(models::TransactionItems& items, const std::vector<size_t>& positions,
                       const std::vector<Decimal>& lineAmounts, const models::LineDiscountAllocation& allocation);

// A discount's line amounts converted to the cart currency: div4(line amount, rate) each (a rate
// that is not positive counts as 1), with the difference from `total` (the discount already
// converted) put on the last line with a positive converted amount, never below zero. Empty when
// the discount has no line amounts.
std::vector<Decimal> LineAmountsIn(const Decimal& rate, const Decimal& total, const Discount& discount);

struct ConvertedLineAmounts {
  std::vector<Decimal> LineAmounts;  // cart currency, one per line; empty when the discount has none
  Decimal Total;                     // the converted total, less what no line could hold
};

// As above, but no line amount exceeds its line's value in `lineValues` (the lines' net amounts in
// the cart currency, one per line): rounding can carry a whole-line discount past its line after
// converting back. An excess moves to earlier lines that already carry part of the discount and
// have room, latest first; what no line can hold is taken off the total. Wherever nothing exceeds a
// line, and without one value per line amount, this is the plain form with `total`.
ConvertedLineAmounts LineAmountsIn(const Decimal& rate, const Decimal& total, const Discount& discount,
                                   const std::vector<Decimal>& lineValues);

}  // namespace ledgerfoil::orm::promotions
