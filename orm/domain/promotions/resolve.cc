#include "orm/domain/promotions/resolve.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ledgerfoil::orm::promotions {
namespace {

const Decimal& minOf(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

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
  const PromotionProfile* promotion;
  Decimal standalone;
};

using Selection = std::vector<const PromotionProfile*>;

bool compatibleSelection(const Selection& ps) {
  for (size_t i = 0; i < ps.size(); ++i) {
    for (size_t j = i + 1; j < ps.size(); ++j) {
      if (!Combinable(*ps[i], *ps[j])) return false;
    }
  }
  return true;
}

// Works on pointers so that the exhaustive search does not copy promotions for every subset.
std::vector<Discount> stage(const Selection& promotions, const std::vector<Decimal>& amounts, const Context& ctx) {
  std::vector<Discount> product, order, shipping;
  std::vector<Decimal> open = amounts;

  Decimal productTotal;
  for (const PromotionProfile* p : promotions) {
    if (discountClassOf(*p) != DiscountClass::kProduct) continue;
    Result<Discount> d = computeOn(open, ctx.Subtotal, *p, ctx);
    if (!d.ok()) continue;
    for (size_t i = 0; i < open.size() && i < d->LineAmounts.size(); ++i) open[i] -= d->LineAmounts[i];
    productTotal += d->Amount;
    product.push_back(std::move(*d));
  }

  Decimal base = ctx.Subtotal - productTotal;
  if (base.sign() < 0) base = Decimal();
  // Every order promotion is computed on what the product promotions left, then capped at what
  // the earlier order promotions left, so that stacking never takes a line below zero.
  const std::vector<Decimal> snapshot = open;
  Decimal orderTaken;
  for (const PromotionProfile* p : promotions) {
    if (discountClassOf(*p) != DiscountClass::kOrder) continue;
    Result<Discount> r = computeOn(snapshot, base, *p, ctx);
    if (!r.ok()) continue;
    Discount& d = *r;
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

  for (const PromotionProfile* p : promotions) {
    if (discountClassOf(*p) != DiscountClass::kShipping) continue;
    Result<Discount> d = computeOn(open, ctx.Subtotal, *p, ctx);
    if (d.ok()) shipping.push_back(std::move(*d));
  }

  std::vector<Discount> out = std::move(product);
  for (Discount& d : order) out.push_back(std::move(d));
  for (Discount& d : shipping) out.push_back(std::move(d));
  return out;
}

Decimal totalOf(const std::vector<Discount>& discounts) {
  Decimal sum;
  for (const Discount& d : discounts) sum += d.Amount;
  return sum;
}

Rejection reject(const PromotionProfile& p, Error reason) { return Rejection{p, p.Code, std::move(reason), Decimal()}; }

// Indexes into the sorted candidates.
std::vector<size_t> chooseGreedy(const std::vector<Candidate>& candidates) {
  std::vector<size_t> chosen;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const bool fits = std::all_of(chosen.begin(), chosen.end(), [&](size_t j) {
      return Combinable(*candidates[j].promotion, *candidates[k].promotion);
    });
    if (fits) chosen.push_back(k);
  }
  return chosen;
}

std::vector<size_t> chooseExhaustive(const std::vector<Candidate>& candidates, const std::vector<Decimal>& amounts,
                                     const Context& ctx) {
  const size_t n = candidates.size();
  std::vector<size_t> best;
  Decimal bestTotal = Decimal::fromInt(-1);
  for (uint32_t mask = 1; mask < (uint32_t{1} << n); ++mask) {
    std::vector<size_t> members;
    Selection subset;
    for (size_t k = 0; k < n; ++k) {
      if (mask & (uint32_t{1} << k)) {
        members.push_back(k);
        subset.push_back(candidates[k].promotion);
      }
    }
    if (!compatibleSelection(subset)) continue;
    const Decimal total = totalOf(stage(subset, amounts, ctx));
    // Ties go to the larger set; among equal sizes the earlier mask stays.
    if (total > bestTotal || (total == bestTotal && members.size() > best.size())) {
      bestTotal = total;
      best = std::move(members);
    }
  }
  return best;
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
  Selection ps;
  for (const PromotionProfile& p : promotions) ps.push_back(&p);
  return compatibleSelection(ps);
}

std::vector<Discount> stageDiscounts(const std::vector<PromotionProfile>& promotions,
                                     const std::vector<Decimal>& amounts, const Context& ctx) {
  Selection ps;
  for (const PromotionProfile& p : promotions) ps.push_back(&p);
  return stage(ps, amounts, ctx);
}

Resolution ResolveDiscounts(const std::vector<PromotionProfile>& promotions, const Context& ctx) {
  Resolution out;
  std::vector<Decimal> amounts;
  amounts.reserve(ctx.Lines.size());
  for (const CartLine& line : ctx.Lines) amounts.push_back(line.Amount);

  std::vector<Candidate> candidates;
  for (const PromotionProfile& p : promotions) {
    Result<Discount> d = computeOn(amounts, ctx.Subtotal, p, ctx);
    if (!d.ok() || (!d->FreeShipping && d->Amount.sign() <= 0)) {
      out.Rejections.push_back(reject(p, errNothingQualifies()));
      continue;
    }
    candidates.push_back(Candidate{&p, d->Amount});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.standalone > b.standalone; });

  const std::vector<size_t> chosen =
      candidates.size() > kExhaustiveLimit ? chooseGreedy(candidates) : chooseExhaustive(candidates, amounts, ctx);

  Selection selected;
  for (size_t k = 0, c = 0; k < candidates.size(); ++k) {
    if (c < chosen.size() && chosen[c] == k) {
      selected.push_back(candidates[k].promotion);
      ++c;
    } else {
      out.Rejections.push_back(reject(*candidates[k].promotion, errNotCombinable()));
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
