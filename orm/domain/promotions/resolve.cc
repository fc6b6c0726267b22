#include "orm/domain/promotions/resolve.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>

namespace ledgerfoil::orm::promotions {
namespace {

const Decimal& minOf(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

// The scale that makes whole numbers of all `values`, when all of them taken positively add up to
// less than 2^62 in its units: then no sum or difference of them that capping forms leaves 64 bits.
std::optional<int32_t> unitScaleOf(const std::vector<const std::vector<Decimal>*>& values) {
  int32_t scale = 0;
  for (const auto* list : values) {
    for (const Decimal& v : *list) scale = std::max(scale, v.scale());
  }
  if (scale > 18) return std::nullopt;
  Decimal sum;
  for (const auto* list : values) {
    for (const Decimal& v : *list) sum += v.abs();
  }
  const std::optional<int64_t> units = (sum * Decimal::fromUnscaled(1, -scale)).toInt64();
  if (!units || *units >= int64_t{1} << 62) return std::nullopt;
  return scale;
}

std::vector<int64_t> unitsOf(const std::vector<Decimal>& values, int32_t scale) {
  const Decimal unit = Decimal::fromUnscaled(1, -scale);
  std::vector<int64_t> out;
  out.reserve(values.size());
  for (const Decimal& v : values) out.push_back((v * unit).toInt64().value_or(0));
  return out;
}

bool allows(const models::CombinationRules& rules, DiscountClass other) {
  switch (other) {
    case DiscountClass::kProduct:
      return rules.ProductDiscounts;
    case DiscountClass::kOrder:
      return rules.OrderDiscounts;
    case DiscountClass::kShipping:
      return rules.ShippingDiscounts;
  }
  return false;
}

struct Candidate {
  PreparedPromotion prepared;
  DiscountClass cls;
  Decimal standalone;
};

using Selection = std::vector<const PreparedPromotion*>;

// Stages prepared promotions (see stageDiscounts).
std::vector<Discount> stage(const Selection& promotions, const std::vector<Decimal>& amounts, const Context& ctx) {
  std::vector<Discount> product, order, shipping;
  std::vector<Decimal> open = amounts;

  Decimal productTotal;
  for (const PreparedPromotion* p : promotions) {
    if (discountClassOf(p->promotion()) != DiscountClass::kProduct) continue;
    Discount d = p->compute(open, ctx.Subtotal);
    for (size_t i = 0; i < open.size() && i < d.LineAmounts.size(); ++i) open[i] -= d.LineAmounts[i];
    productTotal += d.Amount;
    product.push_back(std::move(d));
  }

  Decimal base = ctx.Subtotal - productTotal;
  if (base.sign() < 0) base = Decimal();
  // Every order promotion is computed on what the product promotions left, then capped at what
  // the earlier order promotions left, so that stacking never takes a line below zero.
  const std::vector<Decimal> snapshot = open;
  Decimal orderTaken;
  for (const PreparedPromotion* p : promotions) {
    if (discountClassOf(p->promotion()) != DiscountClass::kOrder) continue;
    Discount d = p->compute(snapshot, base);
    if (!ctx.Lines.empty()) {
      d.LineAmounts.resize(open.size());
      d.Amount = Decimal();
      for (size_t i = 0; i < open.size(); ++i) {
        const Decimal room = open[i].sign() > 0 ? open[i] : Decimal();
        d.LineAmounts[i] = minOf(d.LineAmounts[i], room);
        open[i] -= d.LineAmounts[i];
        d.Amount += d.LineAmounts[i];
      }
    } else {
      d.Amount = minOf(d.Amount, base - orderTaken);
      orderTaken += d.Amount;
    }
    order.push_back(std::move(d));
  }

  for (const PreparedPromotion* p : promotions) {
    if (discountClassOf(p->promotion()) != DiscountClass::kShipping) continue;
    shipping.push_back(p->compute(open, ctx.Subtotal));
  }

  std::vector<Discount> out = std::move(product);
  for (Discount& d : order) out.push_back(std::move(d));
  for (Discount& d : shipping) out.push_back(std::move(d));
  return out;
}

Rejection reject(const PromotionProfile& p, Error reason) { return Rejection{p, p.Code, std::move(reason), Decimal()}; }

// Indexes into the sorted candidates.
std::vector<size_t> chooseGreedy(const std::vector<Candidate>& candidates) {
  std::vector<size_t> chosen;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const bool fits = std::all_of(chosen.begin(), chosen.end(), [&](size_t j) {
      return Combinable(candidates[j].prepared.promotion(), candidates[k].prepared.promotion());
    });
    if (fits) chosen.push_back(k);
  }
  return chosen;
}

// The staged total of every compatible subset of the sorted candidates, by bit mask. Staging a
// subset runs its product members in order, then its order members, then its shipping members, so
// it begins exactly as the staging of the subset without its last member of the class staged last
// does. The subsets are therefore walked as a tree (product members, then order, then shipping
// ones, each added in candidate order) and each is staged by one step from its parent: a cart
// with many lines pays for about one promotion per subset instead of a whole staging pass. The
// order promotions' own amounts depend only on the product members, so they are worked out once
// per product subset, and so is what they take from the lines none of their subsets can exhaust.
class SubsetTotals {
 public:
  SubsetTotals(const std::vector<Candidate>& candidates, const std::vector<Decimal>& amounts, const Context& ctx)
      : candidates_(candidates), ctx_(ctx), totals_(size_t{1} << candidates.size()),
        staged_(size_t{1} << candidates.size(), false), fits_(candidates.size()) {
    for (size_t k = 0; k < candidates.size(); ++k) {
      for (size_t j = 0; j < candidates.size(); ++j) {
        if (j == k || Combinable(candidates[j].prepared.promotion(), candidates[k].prepared.promotion())) {
          fits_[k] |= uint32_t{1} << j;
        }
      }
      switch (candidates[k].cls) {
        case DiscountClass::kProduct:
          product_.push_back(k);
          break;
        case DiscountClass::kOrder:
          order_.push_back(k);
          break;
        case DiscountClass::kShipping:
          shipping_.push_back(k);
          break;
      }
    }
    productStep(0, 0, amounts, Decimal());
  }

  // False for the empty set and for subsets with a pair that does not combine.
  bool staged(uint32_t mask) const { return staged_[mask]; }
  const Decimal& total(uint32_t mask) const { return totals_[mask]; }

 private:
  // An order promotion's own discount on what a product subset left. With lines, the lines that no
  // combination of the order promotions can exhaust are summed once (`untouched`); only the others
  // are followed through the subsets.
  struct OrderDiscount {
    bool fits = false;
    Decimal amount;
    Decimal untouched;
    std::vector<Decimal> tight;       // what it wants of each tight line
    std::vector<int64_t> tightUnits;  // the same in whole units, when they fit (see unitStep)
  };

  bool fits(uint32_t mask, size_t k) const { return (mask & ~fits_[k]) == 0; }
  static uint32_t bit(size_t k) { return uint32_t{1} << k; }

  void productStep(uint32_t mask, size_t from, const std::vector<Decimal>& open, const Decimal& productTotal) {
    orderPhase(mask, open, productTotal);
    for (size_t p = from; p < product_.size(); ++p) {
      const size_t k = product_[p];
      if (!fits(mask, k)) continue;
      const Decimal amount = candidates_[k].prepared.amountOn(open, ctx_.Subtotal, scratch_);
      std::vector<Decimal> next = open;
      for (size_t i = 0; i < next.size() && i < scratch_.size(); ++i) next[i] -= scratch_[i];
      productStep(mask | bit(k), p + 1, next, productTotal + amount);
    }
  }

  // Staged one after another, order promotions take from a line what each wants, capped at what
  // the earlier ones left of it. A line that can give every order promotion here all it wants at
  // once therefore gives each one exactly that in every subset, whatever else the subset holds:
  // such lines are added up once per promotion and the subsets follow only the lines that may run
  // out. (Sums of exact decimals, so the totals are the very values staging gives.) Shipping
  // promotions are computed on what the order ones leave of every line, so with any of them all
  // lines are followed.
  void orderPhase(uint32_t mask, const std::vector<Decimal>& open, const Decimal& productTotal) {
    Decimal base = ctx_.Subtotal - productTotal;
    if (base.sign() < 0) base = Decimal();
    std::vector<OrderDiscount> own(order_.size());
    wanted_.resize(order_.size());
    for (size_t o = 0; o < order_.size(); ++o) {
      const size_t k = order_[o];
      if (!fits(mask, k)) continue;
      own[o].fits = true;
      own[o].amount = candidates_[k].prepared.amountOn(open, base, wanted_[o]);
      wanted_[o].resize(open.size());
    }

    std::vector<size_t> tight;
    for (size_t i = 0; i < open.size(); ++i) {
      bool mayRunOut = !shipping_.empty();
      Decimal all;
      for (size_t o = 0; o < order_.size() && !mayRunOut; ++o) {
        if (!own[o].fits) continue;
        mayRunOut = wanted_[o][i].sign() < 0;
        all += wanted_[o][i];
      }
      if (mayRunOut || all > (open[i].sign() > 0 ? open[i] : Decimal())) tight.push_back(i);
    }
    std::vector<Decimal> tightOpen;
    tightOpen.reserve(tight.size());
    for (size_t i : tight) tightOpen.push_back(open[i]);
    for (size_t o = 0; o < order_.size(); ++o) {
      if (!own[o].fits) continue;
      own[o].tight.reserve(tight.size());
      for (size_t i = 0, t = 0; i < open.size(); ++i) {
        if (t < tight.size() && tight[t] == i) {
          own[o].tight.push_back(wanted_[o][i]);
          ++t;
        } else if (!wanted_[o][i].isZero()) {
          own[o].untouched += wanted_[o][i];
        }
      }
    }
    if (!ctx_.Lines.empty() && shipping_.empty() && !tight.empty()) {
      std::vector<const std::vector<Decimal>*> values = {&tightOpen};
      for (const OrderDiscount& d : own) {
        if (d.fits) values.push_back(&d.tight);
      }
      if (const std::optional<int32_t> scale = unitScaleOf(values)) {
        unitScale_ = *scale;
        for (OrderDiscount& d : own) {
          if (d.fits) d.tightUnits = unitsOf(d.tight, *scale);
        }
        unitStep(mask, 0, own, unitsOf(tightOpen, *scale), productTotal);
        return;
      }
    }
    orderStep(mask, 0, own, base, tightOpen, Decimal(), productTotal);
  }

  // orderStep on lines with no shipping promotions to follow, with what is left of the tight lines
  // and what each promotion wants of them in whole units of 10^-unitScale_: the same values, but a
  // thousand subsets over many tight lines then cost integer steps rather than decimal ones.
  void unitStep(uint32_t mask, size_t from, const std::vector<OrderDiscount>& own, const std::vector<int64_t>& open,
                const Decimal& total) {
    shippingStep(mask, 0, {}, total);
    for (size_t o = from; o < order_.size(); ++o) {
      const size_t k = order_[o];
      if (!own[o].fits || !fits(mask, k)) continue;
      std::vector<int64_t> next = open;
      int64_t taken = 0;
      for (size_t t = 0; t < next.size(); ++t) {
        const int64_t wanted = own[o].tightUnits[t];
        if (wanted == 0) continue;
        const int64_t share = std::min(wanted, std::max<int64_t>(next[t], 0));
        next[t] -= share;
        taken += share;
      }
      unitStep(mask | bit(k), o + 1, own, next, total + own[o].untouched + Decimal::fromUnscaled(taken, unitScale_));
    }
  }

  // `open` holds what is left of the tight lines only.
  void orderStep(uint32_t mask, size_t from, const std::vector<OrderDiscount>& own, const Decimal& base,
                 const std::vector<Decimal>& open, const Decimal& orderTaken, const Decimal& total) {
    shippingPhase(mask, open, total);
    for (size_t o = from; o < order_.size(); ++o) {
      const size_t k = order_[o];
      if (!own[o].fits || !fits(mask, k)) continue;
      std::vector<Decimal> next = open;
      Decimal amount, taken = orderTaken;
      if (!ctx_.Lines.empty()) {
        amount = own[o].untouched;
        for (size_t t = 0; t < next.size(); ++t) {
          const Decimal& wanted = own[o].tight[t];
          if (wanted.isZero()) continue;  // takes nothing from this line, whatever is left of it
          const Decimal room = next[t].sign() > 0 ? next[t] : Decimal();
          const Decimal share = minOf(wanted, room);
          next[t] -= share;
          amount += share;
        }
      } else {
        amount = minOf(own[o].amount, base - orderTaken);
        taken += amount;
      }
      orderStep(mask | bit(k), o + 1, own, base, next, taken, total + amount);
    }
  }

  void shippingPhase(uint32_t mask, const std::vector<Decimal>& open, const Decimal& total) {
    std::vector<std::optional<Decimal>> own(shipping_.size());
    for (size_t s = 0; s < shipping_.size(); ++s) {
      const size_t k = shipping_[s];
      if (fits(mask, k)) own[s] = candidates_[k].prepared.amountOn(open, ctx_.Subtotal, scratch_);
    }
    shippingStep(mask, 0, own, total);
  }

  void shippingStep(uint32_t mask, size_t from, const std::vector<std::optional<Decimal>>& own, const Decimal& total) {
    if (mask != 0) {
      staged_[mask] = true;
      totals_[mask] = total;
    }
    for (size_t s = from; s < shipping_.size(); ++s) {
      const size_t k = shipping_[s];
      if (!own[s] || !fits(mask, k)) continue;
      shippingStep(mask | bit(k), s + 1, own, total + *own[s]);
    }
  }

  const std::vector<Candidate>& candidates_;
  const Context& ctx_;
  std::vector<Decimal> totals_;
  std::vector<bool> staged_;
  std::vector<uint32_t> fits_;  // per candidate, the candidates it combines with (itself included)
  std::vector<size_t> product_, order_, shipping_;
  std::vector<Decimal> scratch_;
  std::vector<std::vector<Decimal>> wanted_;  // each order promotion's line amounts in orderPhase
  int32_t unitScale_ = 0;
};

std::vector<size_t> chooseExhaustive(const std::vector<Candidate>& candidates, const std::vector<Decimal>& amounts,
                                     const Context& ctx) {
  const size_t n = candidates.size();
  const SubsetTotals subsets(candidates, amounts, ctx);
  uint32_t best = 0;
  int bestSize = 0;
  Decimal bestTotal = Decimal::fromInt(-1);
  for (uint32_t mask = 1; mask < (uint32_t{1} << n); ++mask) {
    if (!subsets.staged(mask)) continue;
    const Decimal& total = subsets.total(mask);
    const int size = std::popcount(mask);
    // Ties go to the larger set; among equal sizes the earlier mask stays.
    if (total > bestTotal || (total == bestTotal && size > bestSize)) {
      bestTotal = total;
      best = mask;
      bestSize = size;
    }
  }
  std::vector<size_t> members;
  for (size_t k = 0; k < n; ++k) {
    if (best & (uint32_t{1} << k)) members.push_back(k);
  }
  return members;
}

}  // namespace

DiscountClass discountClassOf(const PromotionProfile& promotion) {
  if (promotion.Type == enums::kPromotionFreeShipping || promotion.AppliesTo == enums::kScopeShipping) {
    return DiscountClass::kShipping;
  }
  if (promotion.Type == enums::kPromotionBuyXGetY || promotion.AppliesTo == enums::kScopeSpecificProducts ||
      promotion.AppliesTo == enums::kScopeSpecificCollections) {
    return DiscountClass::kProduct;
  }
  return DiscountClass::kOrder;
}

bool Combinable(const PromotionProfile& a, const PromotionProfile& b) {
  return allows(a.CombinesWith, discountClassOf(b)) && allows(b.CombinesWith, discountClassOf(a));
}

bool compatible(const std::vector<PromotionProfile>& promotions) {
  for (size_t i = 0; i < promotions.size(); ++i) {
    for (size_t j = i + 1; j < promotions.size(); ++j) {
      if (!Combinable(promotions[i], promotions[j])) return false;
    }
  }
  return true;
}

std::vector<Discount> stageDiscounts(const std::vector<PromotionProfile>& promotions,
                                     const std::vector<Decimal>& amounts, const Context& ctx) {
  // Open amounts that do not match the lines leave nothing computable.
  if (amounts.size() != ctx.Lines.size()) return {};
  std::vector<PreparedPromotion> prepared;
  prepared.reserve(promotions.size());
  for (const PromotionProfile& p : promotions) prepared.emplace_back(p, ctx);
  Selection ps;
  for (const PreparedPromotion& p : prepared) ps.push_back(&p);
  return stage(ps, amounts, ctx);
}

Resolution ResolveDiscounts(const std::vector<PromotionProfile>& promotions, const Context& ctx) {
  Resolution out;
  std::vector<Decimal> amounts;
  amounts.reserve(ctx.Lines.size());
  for (const CartLine& line : ctx.Lines) amounts.push_back(line.Amount);

  std::vector<Candidate> candidates;
  std::vector<Decimal> lineAmounts;
  for (const PromotionProfile& p : promotions) {
    PreparedPromotion prepared(p, ctx);
    const Decimal standalone = prepared.amountOn(amounts, ctx.Subtotal, lineAmounts);
    if (!prepared.freeShipping() && standalone.sign() <= 0) {
      out.Rejections.push_back(reject(p, errNothingQualifies()));
      continue;
    }
    candidates.push_back(Candidate{std::move(prepared), discountClassOf(p), standalone});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.standalone > b.standalone; });

  const std::vector<size_t> chosen =
      candidates.size() > kExhaustiveLimit ? chooseGreedy(candidates) : chooseExhaustive(candidates, amounts, ctx);

  Selection selected;
  for (size_t k = 0, c = 0; k < candidates.size(); ++k) {
    if (c < chosen.size() && chosen[c] == k) {
      selected.push_back(&candidates[k].prepared);
      ++c;
    } else {
      out.Rejections.push_back(reject(candidates[k].prepared.promotion(), errNotCombinable()));
    }
  }

  for (Discount& d : stage(selected, amounts, ctx)) {
    if (!d.FreeShipping && d.Amount.sign() <= 0) {
      out.Rejections.push_back(reject(d.Promotion, errNothingQualifies()));
      continue;
    }
    out.Discounts.push_back(std::move(d));
  }
  return out;
}

}  // namespace ledgerfoil::orm::promotions
