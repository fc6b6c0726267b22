// The promotion search written as plainly as it can be, for tests to hold ResolveDiscounts to: up
// to ten candidates every compatible combination is staged from scratch, above that the greedy
// walk; the chosen one is staged by stageDiscounts. ResolveDiscounts stages each combination from its parent's staging and
// follows only the lines that can run out; whatever it saves, it must choose and stack exactly as
// this does.
//
// Header only, so the library itself never carries it. Thread safety: a pure function.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "orm/domain/promotions/resolve.h"

namespace ledgerfoil::orm::promotions {

// The staged total of the members of `mask` on fresh open amounts: product promotions in order,
// then order promotions on what those left (each capped at what the earlier ones left of a line,
// or without lines of the base), then shipping. Members are prepared once, staged from scratch.
inline Decimal PlainStagedTotal(const std::vector<PreparedPromotion>& prepared, uint32_t mask,
                                const std::vector<Decimal>& amounts, const Context& ctx) {
  auto classOf = [&](size_t k) { return discountClassOf(prepared[k].promotion()); };
  std::vector<Decimal> open = amounts, lineAmounts;
  Decimal total, productTotal;
  for (size_t k = 0; k < prepared.size(); ++k) {
    if (!(mask >> k & 1u) || classOf(k) != DiscountClass::kProduct) continue;
    const Decimal amount = prepared[k].amountOn(open, ctx.Subtotal, lineAmounts);
    for (size_t i = 0; i < open.size() && i < lineAmounts.size(); ++i) open[i] -= lineAmounts[i];
    productTotal += amount;
  }
  total = productTotal;
  Decimal base = ctx.Subtotal - productTotal;
  if (base.sign() < 0) base = Decimal();
  const std::vector<Decimal> snapshot = open;
  Decimal orderTaken;
  for (size_t k = 0; k < prepared.size(); ++k) {
    if (!(mask >> k & 1u) || classOf(k) != DiscountClass::kOrder) continue;
    const Decimal amount = prepared[k].amountOn(snapshot, base, lineAmounts);
    if (ctx.Lines.empty()) {
      const Decimal share = std::min(amount, base - orderTaken);
      orderTaken += share;
      total += share;
      continue;
    }
    for (size_t i = 0; i < open.size(); ++i) {
      const Decimal share = std::min(i < lineAmounts.size() ? lineAmounts[i] : Decimal(),
                                     open[i].sign() > 0 ? open[i] : Decimal());
      open[i] -= share;
      total += share;
    }
  }
  for (size_t k = 0; k < prepared.size(); ++k) {
    if (!(mask >> k & 1u) || classOf(k) != DiscountClass::kShipping) continue;
    total += prepared[k].amountOn(open, ctx.Subtotal, lineAmounts);
  }
  return total;
}

inline Resolution PlainResolve(const std::vector<PromotionProfile>& promotions, const Context& ctx) {
  Resolution out;
  std::vector<Decimal> amounts;
  for (const CartLine& l : ctx.Lines) amounts.push_back(l.Amount);
  std::vector<std::pair<PromotionProfile, Decimal>> candidates;
  for (const PromotionProfile& p : promotions) {
    const Discount d = computeOn(amounts, ctx.Subtotal, p, ctx).value();
    if (!d.FreeShipping && d.Amount.sign() <= 0) {
      out.Rejections.push_back({p, p.Code, errNothingQualifies(), Decimal()});
    } else {
      candidates.emplace_back(p, d.Amount);
    }
  }
  // Ties keep the caller's order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  const uint32_t n = static_cast<uint32_t>(candidates.size());
  auto combines = [&](uint32_t mask) {
    for (uint32_t a = 0; a < n; ++a) {
      for (uint32_t b = a + 1; b < n; ++b) {
        if ((mask >> a & 1u) && (mask >> b & 1u) && !Combinable(candidates[a].first, candidates[b].first)) {
          return false;
        }
      }
    }
    return true;
  };
  uint32_t best = 0;
  if (n > kExhaustiveLimit) {
    for (uint32_t k = 0; k < n; ++k) {
      if (combines(best | (1u << k))) best |= 1u << k;
    }
  } else {
    std::vector<PreparedPromotion> prepared;
    for (const auto& c : candidates) prepared.emplace_back(c.first, ctx);
    Decimal bestTotal = Decimal::fromInt(-1);
    for (uint32_t mask = 1; mask < (1u << n); ++mask) {
      if (!combines(mask)) continue;
      const Decimal total = PlainStagedTotal(prepared, mask, amounts, ctx);
      // The larger set wins a tie; among equal sizes the earlier mask stays.
      if (total > bestTotal || (total == bestTotal && std::popcount(mask) > std::popcount(best))) {
        bestTotal = total;
        best = mask;
      }
    }
  }
  std::vector<PromotionProfile> members;
  for (uint32_t k = 0; k < n; ++k) {
    if (best & (1u << k)) {
      members.push_back(candidates[k].first);
    } else {
      out.Rejections.push_back({candidates[k].first, candidates[k].first.Code, errNotCombinable(), Decimal()});
    }
  }
  for (Discount& d : stageDiscounts(members, amounts, ctx)) {
    if (!d.FreeShipping && d.Amount.sign() <= 0) {
      out.Rejections.push_back({d.Promotion, d.Promotion.Code, errNothingQualifies(), Decimal()});
    } else {
      out.Discounts.push_back(std::move(d));
    }
  }
  return out;
}

}  // namespace ledgerfoil::orm::promotions
