// Which of the promotions that qualify for a cart apply together, and what each takes once they
// are stacked: product promotions first, then order promotions on what those leave, then shipping.
// Among the combinations the promotions' rules allow, the one that saves the customer the most
// wins; up to ten candidates every combination is tried, beyond that a single greedy walk.
//
// Amounts are in the reference currency, rounded to 4 places. Resolution never fails: promotions
// that cannot apply come back as rejections.
//
// Thread safety: value types and pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "base/decimal.h"
#include "orm/domain/promotions/discount.h"
#include "orm/domain/promotions/eligibility.h"
#include "orm/models/promotion.h"

namespace ledgerfoil::orm::promotions {

// Candidates above this many are chosen greedily instead of by trying every combination.
inline constexpr size_t kExhaustiveLimit = 10;

// What a promotion discounts; decides combination, stacking and allocation order.
enum class DiscountClass {
  kProduct,   // BUY_X_GET_Y, or scoped to specific products or collections
  kOrder,     // everything else
  kShipping,  // FREE_SHIPPING, or scoped to shipping (checked first)
};

DiscountClass discountClassOf(const PromotionProfile& promotion);

// True when a's rules allow b's class and b's rules allow a's class.
bool Combinable(const PromotionProfile& a, const PromotionProfile& b);

// True when every pair in the list is Combinable (so an empty or single list is).
bool compatible(const std::vector<PromotionProfile>& promotions);

// Stacks `promotions` on `amounts` (one open amount per context line): product promotions in list
// order, then order promotions on what the product ones left (later ones capped at what earlier
// ones left of each line), then shipping. Gives one discount per promotion that `computeOn` could
// compute, listed product, order, shipping. Does not check combinability.
std::vector<Discount> stageDiscounts(const std::vector<PromotionProfile>& promotions,
                                     const std::vector<Decimal>& amounts, const Context& ctx);

struct Resolution {
  std::vector<Discount> Discounts;    // in staged order: product, order, shipping
  std::vector<Rejection> Rejections;  // in the order they arose; each carries the promotion's code
};

// Chooses and stacks the promotions that apply. `promotions` are those already found eligible, in
// the caller's order, which breaks ties between equal amounts. A promotion that takes nothing is
// rejected with errNothingQualifies(), one left out of the best combination with
// errNotCombinable().
Resolution ResolveDiscounts(const std::vector<PromotionProfile>& promotions, const Context& ctx);

}  // namespace ledgerfoil::orm::promotions
