/*
 * Spreads a cart's subtracting adjustments over copies of its transaction items and then rescales
 * each discounted item's tax. AllocateDiscounts first resets every item from its own fields. It
 * then takes the adjustments in allocationOrder, and allocateOne picks each one's target positions
 * through eligibleLines and matchingItemLines. The amount is placed by distributeExact when
 * per-line amounts exist for every item, otherwise by distribute in proportion to each item's
 * remaining room. Discount builds up on the items from one adjustment to the next, so the order
 * decides how much room later adjustments find. LineAmountsIn converts a discount's per-line
 * amounts before they reach allocation.
 */
#include "orm/domain/promotions/allocate.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "orm/domain/promotions/id_set.h"
#include "orm/domain/promotions/resolve.h"

namespace ledgerfoil::orm::promotions {
namespace {

using models::LineDiscountAllocation;
using models::TransactionAdjustment;
using models::TransactionAdjustments;
using models::TransactionItem;
using models::TransactionItems;

// The scale of every stored amount and of every rounded division here.
constexpr int kPlaces = 4;

// a ÷ b to 16 places, then to 4; every caller has checked b ≠ 0.
Decimal div4(const Decimal& a, const Decimal& b) { return a.divRound(b, kPlaces).value_or(Decimal()); }

// On a tie this returns `a`; callers copy the result into a Decimal before any temporary argument
// goes away.
const Decimal& minOf(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

// Rounded once, so for example a rate of 2.5 at quantity 1.333 gives 3.3325.
Decimal netOf(const TransactionItem& item) { return item.Rate.mulRound(item.Quantity.decimal(), kPlaces); }

// Negative for a line at a negative price or a line already over-discounted, and distribute skips
// any line whose room is not positive.
Decimal roomOf(const TransactionItem& item) { return netOf(item) - item.Discount; }

Error errExceedsLines() {
  return Error("discount exceeds the value of the lines it applies to", ErrorKind::kInvalidInput);
}

bool isShipping(const PromotionProfile& p) { return discountClassOf(p) == DiscountClass::kShipping; }

// Loyalty and any other adjustment rank 3, so they only take what the promotions and manual
// discounts have left.
int rankOf(const TransactionAdjustment& a, const PromotionsById& promotions) {
  if (a.PromotionId) {
    auto it = promotions.find(*a.PromotionId);
    return it != promotions.end() && discountClassOf(it->second) == DiscountClass::kProduct ? 0 : 1;
  }
  return a.Manual ? 2 : 3;
}

std::vector<size_t> everyPosition(const TransactionItems& items) {
  std::vector<size_t> out(items.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = i;
  return out;
}

// Carries the adjustment's full amount; addShare replaces it with each item's own share.
LineDiscountAllocation allocationFor(enums::DiscountSource source, std::string_view level,
                                     const TransactionAdjustment& a) {
  LineDiscountAllocation out;
  out.Source = std::move(source);
  out.Level = std::string(level);
  out.Name = a.Name;
  out.Amount = a.Amount;
  return out;
}

// Because AllocateDiscounts clears both fields first, an item's Discount ends equal to the sum of
// its slices.
void addShare(TransactionItem& item, const Decimal& share, const LineDiscountAllocation& allocation) {
  item.Discount += share;
  LineDiscountAllocation slice = allocation;
  slice.Amount = share;
  item.DiscountAllocations.push_back(std::move(slice));
}

// One adjustment onto the items. A skipped adjustment gives ok.
Status allocateOne(TransactionItems& items, const TransactionAdjustment& a, const PromotionsById& promotions,
                   const LineAmountsById& lineAmounts, const std::vector<LineReference>& references) {
  if (a.PromotionId) {
    auto it = promotions.find(*a.PromotionId);
    // An unknown promotion fails before the shipping check, so even a shipping adjustment with a
    // stale id is refused.
    if (it == promotions.end()) return Error("promotion not found", ErrorKind::kInvalidInput);
    const PromotionProfile& p = it->second;
    if (isShipping(p)) return okStatus();
    const bool product = discountClassOf(p) == DiscountClass::kProduct;
    LineDiscountAllocation allocation =
        allocationFor(std::string(enums::kDiscountSourcePromotion),
                      product ? enums::kDiscountLevelLine : enums::kDiscountLevelOrder, a);
    allocation.PromotionId = p.Id;
    const std::vector<size_t> positions = eligibleLines(items, references, p);
    auto amounts = lineAmounts.find(p.Id);
    // The engine's per-line amounts are used only when there is exactly one per item; otherwise
    // the whole amount is spread by room.
    if (amounts != lineAmounts.end() && amounts->second.size() == items.size()) {
      return distributeExact(items, positions, amounts->second, allocation);
    }
    return distribute(items, positions, a.Amount, allocation);
  }
  if (a.Manual) {
    const bool line = a.Manual->Level == enums::kDiscountLevelLine;
    LineDiscountAllocation allocation = allocationFor(std::string(enums::kDiscountSourceManual),
                                                      line ? enums::kDiscountLevelLine : enums::kDiscountLevelOrder, a);
    allocation.Reason = a.Manual->Reason;
    // A manual discount may land on any item, whatever its level says.
    const std::vector<size_t> positions = everyPosition(items);
    if (a.Manual->LineAmounts.size() == items.size()) {
      return distributeExact(items, positions, a.Manual->LineAmounts, allocation);
    }
    return distribute(items, positions, a.Amount, allocation);
  }
  // A redemption without positive points is skipped even when it carries an amount.
  if (a.LoyaltyPoints && a.LoyaltyPoints->sign() > 0) {
    const LineDiscountAllocation allocation =
        allocationFor(std::string(enums::kDiscountSourceLoyalty), enums::kDiscountLevelOrder, a);
    return distribute(items, everyPosition(items), a.Amount, allocation);
  }
  return okStatus();
}

}  // namespace

Result<TransactionItems> AllocateDiscounts(const TransactionItems& items, const TransactionAdjustments& adjustments,
                                           const PromotionsById& promotions, const LineAmountsById& lineAmounts,
                                           const std::vector<LineReference>& references) {
  TransactionItems out = items;
  // The tax before any discount, so that a second pass over our own output starts afresh.
  std::vector<Decimal> baseTax;
  baseTax.reserve(out.size());
  for (TransactionItem& item : out) {
    // For an item produced by an earlier pass, for example UndiscountedVat 1.50 and Vat 1.20, this
    // restores Vat 1.50 and Amount = net + 1.50 before anything is allocated again.
    const Decimal tax = item.UndiscountedVat.value_or(item.Vat);
    if (item.UndiscountedVat) item.Amount = netOf(item) + tax;
    item.Vat = tax;
    item.Discount = Decimal();
    item.UndiscountedVat.reset();
    item.DiscountAllocations.clear();
    baseTax.push_back(tax);
  }

  for (const TransactionAdjustment& a : allocationOrder(adjustments, promotions)) {
    // Additions, zero amounts and negative amounts never reach the items.
    if (a.Operation != enums::kOperationSubtraction || a.Amount.sign() <= 0) continue;
    if (Status s = allocateOne(out, a, promotions, lineAmounts, references); !s.ok()) {
      // Returning here discards `out`, so a failed adjustment leaves nothing partly allocated in
      // the result.
      return Error::wrap(a.Name, s.error());
    }
  }

  for (size_t i = 0; i < out.size(); ++i) {
    TransactionItem& item = out[i];
    const Decimal net = netOf(item);
    // A discount only lands where there was room, so net is positive wherever Discount is not zero.
    if (item.Discount.isZero() || net.isZero()) continue;
    item.UndiscountedVat = baseTax[i];
    // Tax follows the discounted share of net: base tax 1.50, net 10 and discount 2 give Vat =
    // 1.50 × 8 ÷ 10 = 1.20 and Amount 9.20.
    item.Vat = div4(baseTax[i] * (net - item.Discount), net);
    item.Amount = net + item.Vat;
  }
  return out;
}

TransactionAdjustments allocationOrder(const TransactionAdjustments& adjustments, const PromotionsById& promotions) {
  std::vector<std::pair<int, size_t>> ranked;
  ranked.reserve(adjustments.size());
  for (size_t i = 0; i < adjustments.size(); ++i) ranked.emplace_back(rankOf(adjustments[i], promotions), i);
  // Stable, so adjustments of the same rank keep their input order.
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  TransactionAdjustments out;
  out.reserve(adjustments.size());
  for (const auto& [rank, i] : ranked) out.push_back(adjustments[i]);
  return out;
}

std::vector<size_t> eligibleLines(const TransactionItems& items, const std::vector<LineReference>& references,
                                  const PromotionProfile& promotion) {
  // When the config is missing, the offer falls through to the scope checks below.
  if (promotion.Type == enums::kPromotionBuyXGetY && promotion.BuyXGetY) {
    return matchingItemLines(items, references, promotion.BuyXGetY->GetProductIds,
                             promotion.BuyXGetY->GetCollectionIds);
  }
  if (promotion.AppliesTo == enums::kScopeSpecificProducts) {
    return matchingItemLines(items, references, promotion.EligibleProductIds, {});
  }
  if (promotion.AppliesTo == enums::kScopeSpecificCollections) {
    return matchingItemLines(items, references, {}, promotion.EligibleCollectionIds);
  }
  return everyPosition(items);
}

std::vector<size_t> matchingItemLines(const TransactionItems& items, const std::vector<LineReference>& references,
                                      const std::vector<Uuid>& productIds, const std::vector<Uuid>& collectionIds) {
  // A buy-X-get-Y offer with empty get lists therefore reaches every item.
  if (productIds.empty() && collectionIds.empty()) return everyPosition(items);
  const IdSet products(productIds), collections(collectionIds);
  std::vector<size_t> out;
  // Items past the end of `references` are never matched.
  for (size_t i = 0; i < items.size() && i < references.size(); ++i) {
    const LineReference& ref = references[i];
    if (products.containsAny(ref.Ids) || collections.containsAny(ref.CollectionIds)) out.push_back(i);
  }
  return out;
}

Status distribute(TransactionItems& items, const std::vector<size_t>& positions, const Decimal& amount,
                  const LineDiscountAllocation& allocation) {
  std::vector<size_t> open;
  std::vector<Decimal> rooms;
  Decimal pool;
  for (size_t i : positions) {
    if (i >= items.size()) continue;
    const Decimal room = roomOf(items[i]);
    if (room.sign() <= 0) continue;
    open.push_back(i);
    rooms.push_back(room);
    pool += room;
  }
  // Fails before any item is touched, and also when no position has room.
  if (open.empty() || amount > pool) return errExceedsLines();

  std::vector<Decimal> shares(open.size());
  Decimal given;
  for (size_t k = 0; k < open.size(); ++k) {
    // The last open item takes the remainder so that rounding never loses or adds a fraction.
    Decimal share = k + 1 == open.size() ? amount - given : div4(amount * rooms[k], pool);
    share = minOf(share, rooms[k]);
    if (share.sign() <= 0) continue;
    shares[k] = share;
    given += share;
  }
  if (given != amount) {
    // Shares rounded up on tiny rooms can overshoot, or rounded down leave the last item more than
    // it can hold. The amount fits the pool, so keep the shares within what is still to give and
    // top up from the last item backwards rather than refuse the cart.
    given = Decimal();
    for (size_t k = 0; k < open.size(); ++k) {
      Decimal share = minOf(k + 1 == open.size() ? amount - given : shares[k], amount - given);
      share = minOf(share, rooms[k]);
      shares[k] = share.sign() > 0 ? share : Decimal();
      given += shares[k];
    }
    // Walks back from the last item, filling each one up to its room until the amount is reached.
    for (size_t k = open.size(); k-- > 0 && given < amount;) {
      const Decimal more = minOf(rooms[k] - shares[k], amount - given);
      shares[k] += more;
      given += more;
    }
  }
  // Shares are applied only after this check, so a failure leaves `items` exactly as they were.
  if (given != amount) return errExceedsLines();
  for (size_t k = 0; k < open.size(); ++k) {
    if (shares[k].sign() > 0) addShare(items[open[k]], shares[k], allocation);
  }
  return okStatus();
}

Status distributeExact(TransactionItems& items, const std::vector<size_t>& positions,
                       const std::vector<Decimal>& lineAmounts, const LineDiscountAllocation& allocation) {
  const Decimal& total = allocation.Amount;
  Decimal given;
  // Indexes every item rather than `positions`, relying on the line amounts to be zero where the
  // discount does not apply.
  for (size_t i = 0; i < items.size() && i < lineAmounts.size(); ++i) {
    // Example: room 2, line amount 3 and 5 left to give yield a share of 2, and the unplaced 1
    // joins the remainder below.
    const Decimal share = minOf(minOf(roomOf(items[i]), lineAmounts[i]), total - given);
    if (share.sign() <= 0) continue;
    addShare(items[i], share, allocation);
    given += share;
  }
  const Decimal rest = total - given;
  // Any exact shares already added stay on the items if this call fails.
  if (rest.sign() > 0) return distribute(items, positions, rest, allocation);
  return okStatus();
}

std::vector<Decimal> LineAmountsIn(const Decimal& rate, const Decimal& total, const Discount& discount) {
  if (discount.LineAmounts.empty()) return {};
  // A zero or negative rate leaves the amounts unconverted.
  const Decimal r = rate.sign() > 0 ? rate : Decimal::fromInt(1);
  std::vector<Decimal> out;
  out.reserve(discount.LineAmounts.size());
  Decimal sum;
  std::optional<size_t> last;
  for (const Decimal& amount : discount.LineAmounts) {
    // At rate 1.37, line amounts 5 and 5 become 3.6496 each (sum 7.2992); with a converted total
    // of 7.2993 the last positive line rises to 3.6497.
    out.push_back(div4(amount, r));
    sum += out.back();
    if (out.back().sign() > 0) last = out.size() - 1;
  }
  if (last) {
    out[*last] += total - sum;
    // Clamping at zero means the amounts can then sum to more than `total`.
    if (out[*last].sign() < 0) out[*last] = Decimal();
  }
  return out;
}

ConvertedLineAmounts LineAmountsIn(const Decimal& rate, const Decimal& total, const Discount& discount,
                                   const std::vector<Decimal>& lineValues) {
  ConvertedLineAmounts out{LineAmountsIn(rate, total, discount), total};
  if (out.LineAmounts.size() != lineValues.size()) return out;
  // Rounding in the reference currency can carry a whole-line discount a fraction past its line
  // once converted back. The excess goes to earlier lines the discount already covers (never to a
  // line it does not apply to), and what none can hold is not taken at all, since allocation could
  // not place it.
  Decimal carry;
  // Walks from the last line back, so excess found on a later line can only move to earlier lines.
  for (size_t i = out.LineAmounts.size(); i-- > 0;) {
    Decimal& amount = out.LineAmounts[i];
    // A line with a negative value has no room, so its whole amount becomes carry.
    const Decimal room = lineValues[i].sign() > 0 ? lineValues[i] : Decimal();
    if (amount > room) {
      carry += amount - room;
      amount = room;
    } else if (carry.sign() > 0 && amount.sign() > 0) {
      const Decimal moved = minOf(carry, room - amount);
      amount += moved;
      carry -= moved;
    }
  }
  // Only carry that no earlier line could hold is taken off the total.
  out.Total -= carry;
  return out;
}

}  // namespace ledgerfoil::orm::promotions
