/*
 * Works out how much a promotion takes off a cart, in total and per line, from each cart line's
 * open amount. PreparedPromotion does the per-promotion work once. It classifies the promotion as
 * free shipping, buy X get Y or simple, and caches the value, eligible positions, percentage
 * fraction, per-item caps or unit counts, so compute can then run on differing open amounts. It
 * holds pointers to the promotion and the context, so both must outlive it. computeOn is the
 * one-shot form that first checks the amounts match the lines.
 */
#include "orm/domain/promotions/discount.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "orm/domain/measure/measure.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::orm::promotions {
namespace {

// Money amounts are rounded to 4 places.
constexpr int kPlaces = 4;

// Built once, on first use.
const Decimal& kHundred() {
  static const Decimal v = Decimal::fromInt(100);
  return v;
}

// a ÷ b carried to 16 places; every caller has checked b ≠ 0, so the zero fallback never shows.
Decimal quotient(const Decimal& a, const Decimal& b) { return a.div(b).value_or(Decimal()); }

Decimal round4(const Decimal& v) { return v.round(kPlaces); }

// quotient(a, b) rounded to 4 places.
Decimal div4(const Decimal& a, const Decimal& b) { return a.divRound(b, kPlaces).value_or(Decimal()); }

// Returns a reference to one of its arguments, a on ties, so the result must be used while both
// arguments live.
const Decimal& minOf(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

// The line's quantity counted in units according to its unit of measure.
Decimal countable(const CartLine& line) {
  return measure::Countable(line.Unit, quantity::Quantity(line.Quantity)).decimal();
}

bool isSpecificScope(std::string_view scope) {
  return scope == enums::kScopeSpecificProducts || scope == enums::kScopeSpecificCollections;
}

// One line's entry in a get or buy pool; the pool is sorted by price.
struct UnitPool {
  size_t index;
  Decimal price;  // open amount per whole unit, 16 places
};

// Takes up to `need` units from the pool into `taken` (units already taken this round are not
// available again). True when the need was met.
bool takeUnits(const std::vector<UnitPool>& pool, const std::vector<Decimal>& unitsLeft, Decimal need,
               std::vector<Decimal>& taken, std::vector<Decimal>& into) {
  // Draws greedily in pool order. Availability subtracts what this round already took, so units
  // drawn for the get side cannot also count toward the buy side; into records only this call's
  // draw.
  for (const auto& entry : pool) {
    if (need.sign() <= 0) break;
    const Decimal avail = unitsLeft[entry.index] - taken[entry.index];
    if (avail.sign() <= 0) continue;
    const Decimal t = minOf(need, avail);
    taken[entry.index] += t;
    into[entry.index] += t;
    need -= t;
  }
  return need.sign() <= 0;
}

}  // namespace

Result<Discount> computeOn(const std::vector<Decimal>& amounts, const Decimal& base,
                           const PromotionProfile& promotion, const Context& ctx) {
  // prepare and compute index the amounts and the cart lines by the same position, so a length
  // mismatch is rejected here.
  if (amounts.size() != ctx.Lines.size()) {
    return Error("open amounts do not match the cart lines", ErrorKind::kInvalidInput);
  }
  return PreparedPromotion(promotion, ctx).compute(amounts, base);
}

PreparedPromotion::PreparedPromotion(const PromotionProfile& promotion, const Context& ctx)
    : promotion_(&promotion), ctx_(&ctx), kind_(Kind::kSimple) {
  if (promotion.Type == enums::kPromotionFreeShipping) {
    kind_ = Kind::kFreeShipping;
    return;
  }
  if (promotion.Type == enums::kPromotionBuyXGetY) {
    kind_ = Kind::kBuyXGetY;
    // Without a config, or with a non-positive buy quantity, the unit and line lists stay empty;
    // buyXGetYOn checks the same condition before reading them.
    if (!promotion.BuyXGetY || promotion.BuyXGetY->BuyQuantity <= 0) return;
    const auto& cfg = *promotion.BuyXGetY;
    units_.reserve(ctx.Lines.size());
    for (const CartLine& line : ctx.Lines) units_.push_back(bundleUnits(line));
    getLines_ = linesMatchingAny(ctx.Lines, cfg.GetProductIds, cfg.GetCollectionIds);
    buyLines_ = linesMatchingAny(ctx.Lines, cfg.BuyProductIds, cfg.BuyCollectionIds);
    return;
  }
  value_ = DiscountValue(promotion, ctx);
  // A non-positive value or an empty cart leaves positions_ empty; simpleOn then returns zero, or
  // works on the base when there are no lines.
  if (value_.sign() <= 0 || ctx.Lines.empty()) return;
  positions_ = matchingLineIndexes(ctx.Lines, promotion);
  if (promotion.Type == enums::kPromotionPercentage) {
    // Percentages above 100 are capped: a value of 150 gives a fraction of 1.
    fraction_ = quotient(minOf(value_, kHundred()), kHundred());
  } else if (promotion.Type == enums::kPromotionFixedAmount && promotion.AppliesOnEachItem &&
             isSpecificScope(promotion.AppliesTo)) {
    perItemFixed_ = true;
    perItem_.reserve(positions_.size());
    // One cap per eligible position, in positions_ order: a value of 5 on a line of 3 units caps
    // that line at 15.
    for (size_t i : positions_) perItem_.push_back(value_ * countable(ctx.Lines[i]));
  }
}

Discount PreparedPromotion::compute(const std::vector<Decimal>& amounts, const Decimal& base) const {
  Discount d{*promotion_, Decimal(), freeShipping(), {}};
  d.Amount = amountOn(amounts, base, d.LineAmounts);
  return d;
}

Decimal PreparedPromotion::amountOn(const std::vector<Decimal>& amounts, const Decimal& base,
                                    std::vector<Decimal>& lineAmounts) const {
  // Resets lineAmounts to one zero per amount, or to empty for free shipping, before the kind's
  // method fills it.
  switch (kind_) {
    case Kind::kFreeShipping:
      lineAmounts.clear();
      return Decimal();
    case Kind::kBuyXGetY:
      lineAmounts.assign(amounts.size(), Decimal());
      return buyXGetYOn(amounts, lineAmounts);
    case Kind::kSimple:
      break;
  }
  lineAmounts.assign(amounts.size(), Decimal());
  return simpleOn(amounts, base, lineAmounts);
}

Decimal PreparedPromotion::simpleOn(const std::vector<Decimal>& amounts, const Decimal& base,
                                    std::vector<Decimal>& out) const {
  Decimal total;
  const Decimal& v = value_;
  if (v.sign() <= 0) return total;
  const PromotionProfile& promotion = *promotion_;
  const auto& type = promotion.Type;

  // With no cart lines, only the base can be discounted: a fixed 10 on a base of 6 gives 6, and
  // 15% of 80 gives 12.
  if (ctx_->Lines.empty()) {
    if (isSpecificScope(promotion.AppliesTo)) return total;
    if (type == enums::kPromotionFixedAmount) total = minOf(base, v);
    if (type == enums::kPromotionPercentage) total = div4(base * minOf(v, kHundred()), kHundred());
    return total;
  }

  Decimal q;
  for (size_t i : positions_) q += amounts[i];
  // Nothing open on the eligible lines means no discount.
  if (q.sign() <= 0) return total;

  if (type == enums::kPromotionPercentage) {
    for (size_t i : positions_) {
      // Each line is rounded on its own, and the total is the sum of the rounded lines, so the two
      // agree.
      out[i] = amounts[i].mulRound(fraction_, kPlaces);
      total += out[i];
    }
  } else if (perItemFixed_) {
    for (size_t k = 0; k < positions_.size(); ++k) {
      const size_t i = positions_[k];
      if (amounts[i].sign() <= 0) continue;
      // Each eligible line with something open takes its own cap, limited to its open amount.
      out[i] = round4(minOf(amounts[i], perItem_[k]));
      total += out[i];
    }
  } else if (type == enums::kPromotionFixedAmount) {
    // A single fixed amount is limited to the eligible open total, then shared out by open amount.
    total = round4(minOf(q, v));
    spreadProRata(out, amounts, positions_, total);
  }
  return total;
}

Decimal PreparedPromotion::buyXGetYOn(const std::vector<Decimal>& amounts, std::vector<Decimal>& out) const {
  Decimal total;
  if (!promotion_->BuyXGetY || promotion_->BuyXGetY->BuyQuantity <= 0) return total;
  const auto& cfg = *promotion_->BuyXGetY;
  const size_t n = amounts.size();

  std::vector<Decimal> unitsLeft(n), price(n);
  // Lines with no whole units or nothing open drop out; price is the open amount per unit, so 30
  // over 3 units gives 10.
  for (size_t i = 0; i < n; ++i) {
    if (units_[i].sign() > 0 && amounts[i].sign() > 0) {
      unitsLeft[i] = units_[i];
      price[i] = quotient(amounts[i], units_[i]);
    }
  }
  auto pool = [&](const std::vector<size_t>& lines, bool cheapestFirst) {
    std::vector<UnitPool> out;
    for (size_t i : lines) {
      if (unitsLeft[i].sign() > 0) out.push_back({i, price[i]});
    }
    std::stable_sort(out.begin(), out.end(), [&](const UnitPool& a, const UnitPool& b) {
      return cheapestFirst ? a.price < b.price : b.price < a.price;
    });
    return out;
  };
  // The cheapest units are given away, the dearest are counted as bought.
  const std::vector<UnitPool> getPool = pool(getLines_, true);
  const std::vector<UnitPool> buyPool = pool(buyLines_, false);
  const Decimal buyNeed = Decimal::fromInt(cfg.BuyQuantity);
  // A get quantity below 1 still gives one unit per round.
  const Decimal getNeed = Decimal::fromInt(std::max<int64_t>(cfg.GetQuantity, 1));

  std::vector<Decimal> freeUnits(n);
  int64_t rounds = 0;
  // Each round draws the get units, then the buy units, and the loop stops when either side falls
  // short or the use limit is reached.
  while (!cfg.MaxUsesPerOrder || rounds < *cfg.MaxUsesPerOrder) {
    std::vector<Decimal> taken(n), gets(n), buys(n);
    if (!takeUnits(getPool, unitsLeft, getNeed, taken, gets)) break;
    if (!takeUnits(buyPool, unitsLeft, buyNeed, taken, buys)) break;
    // A round repeats exactly while every line it drew from can give the same again, so those
    // repeats are applied at once: a cart of a million units must not take a million rounds.
    Decimal repeats = Decimal::fromInt(1);
    std::optional<Decimal> more;
    for (size_t i = 0; i < n; ++i) {
      if (taken[i].sign() <= 0) continue;
      const Decimal rest = unitsLeft[i] - taken[i];
      // k is how many more times line i could give what it gave this round. With 9 left after
      // taking 1, and 18 left on a buy line after taking 2, both give 9, so the round applies 10
      // times.
      Decimal k = quotient(rest, taken[i]).floor();
      if (k * taken[i] > rest) k -= Decimal::fromInt(1);  // the quotient may have rounded up
      if (!more || k < *more) more = k;
    }
    if (more && more->sign() > 0) repeats += *more;
    if (cfg.MaxUsesPerOrder) {
      const Decimal allowed = Decimal::fromInt(*cfg.MaxUsesPerOrder - rounds);
      if (allowed < repeats) repeats = allowed;
    }
    for (size_t i = 0; i < n; ++i) {
      unitsLeft[i] -= taken[i] * repeats;
      freeUnits[i] += gets[i] * repeats;
    }
    // Rounds only matter against a limit, and there `repeats` is at most what is left of it.
    if (cfg.MaxUsesPerOrder) rounds += repeats.toInt64().value_or(*cfg.MaxUsesPerOrder - rounds);
  }

  const bool percentage = cfg.GetDiscountType == enums::kRatePercentage;
  for (size_t i = 0; i < n; ++i) {
    if (freeUnits[i].sign() <= 0) continue;
    // A free unit is discounted by the percentage of its price, or by the fixed value capped at
    // its price. The line never loses more than its open amount: 2 free units at 5 with a fixed 10
    // give 5 × 2 = 10.
    const Decimal perUnit = percentage ? quotient(price[i] * minOf(cfg.GetDiscountValue, kHundred()), kHundred())
                                       : minOf(price[i], cfg.GetDiscountValue);
    out[i] = round4(minOf(amounts[i], perUnit * freeUnits[i]));
    total += out[i];
  }
  return total;
}

// A tiered promotion takes its matching tier's value, or zero when none matches. A fixed amount
// with a positive exchange rate uses its per-currency value times the rate when one is set;
// otherwise the promotion's Value applies.
Decimal DiscountValue(const PromotionProfile& promotion, const Context& ctx) {
  if (!promotion.Tiers.empty()) {
    std::optional<PromotionTier> tier = TierFor(promotion, ctx);
    return tier ? tier->Value : Decimal();
  }
  if (promotion.Type == enums::kPromotionFixedAmount && ctx.ExchangeRate.sign() > 0) {
    // A per-currency value is stated in the cart's own currency.
    if (std::optional<Decimal> v = CurrencyValue(ctx.CurrencyCode, promotion)) return *v * ctx.ExchangeRate;
  }
  return promotion.Value;
}

void spreadProRata(std::vector<Decimal>& out, const std::vector<Decimal>& weights,
                   const std::vector<size_t>& positions, const Decimal& total) {
  // Positions outside either vector are ignored, as are weights that are not positive.
  std::vector<size_t> valid;
  for (size_t i : positions) {
    if (i < out.size() && i < weights.size()) valid.push_back(i);
  }
  Decimal sum;
  for (size_t i : valid) sum += weights[i];
  if (sum.sign() <= 0 || total.sign() <= 0) return;

  // A positive sum means some weight is positive, so last is set before it is read.
  std::optional<size_t> last;
  for (size_t k = 0; k < valid.size(); ++k) {
    if (weights[valid[k]].sign() > 0) last = k;
  }
  Decimal given;
  for (size_t k = 0; k < valid.size(); ++k) {
    const size_t i = valid[k];
    if (weights[i].sign() <= 0) continue;
    // The remainder keeps the shares summing to the total exactly despite rounding.
    const Decimal share = k == *last ? total - given : minOf(weights[i], div4(total * weights[i], sum));
    out[i] = share;
    given += share;
  }
}

// Only whole units form bundles: 2.5 counts as 2.
Decimal bundleUnits(const CartLine& line) { return countable(line).floor(); }

}  // namespace ledgerfoil::orm::promotions
