// What one promotion takes off a cart and from which lines: percentages, fixed amounts (once or
// per item, with tiers and per-currency values), buy-X-get-Y offers, and the pro-rata spread of a
// fixed amount over lines.
//
// All amounts are in the reference currency and every result is rounded to 4 places half away
// from zero; divisions are carried to 16 places first. Eligibility is not checked here: callers
// ask `CheckEligibility` first.
//
// Thread safety: value types and pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "orm/domain/promotions/eligibility.h"
#include "orm/models/promotion.h"

namespace ledgerfoil::orm::promotions {

// The result for one promotion.
struct Discount {
  PromotionProfile Promotion;
  Decimal Amount;             // the total taken off
  bool FreeShipping = false;  // takes nothing off the lines
  // One entry per open amount, in line order (zero where untouched). Empty for free shipping and
  // for an order-wide discount on a context without lines.
  std::vector<Decimal> LineAmounts;
};

// The discount on the open amounts, one per context line; `base` is what an order-wide discount
// works on when the context has no lines. Fails with kInvalidInput when `amounts` and the context
// lines differ in number. Types other than the four known ones take nothing.
Result<Discount> computeOn(const std::vector<Decimal>& amounts, const Decimal& base,
                           const PromotionProfile& promotion, const Context& ctx);

// `computeOn` for one promotion on one cart, with what does not depend on the open amounts (the
// lines it matches, its value, a buy-X-get-Y offer's pools and units) worked out once, so that
// staging many combinations repeats only the arithmetic. Gives exactly what computeOn gives.
// Keeps references to `promotion` and `ctx`, which must outlive it.
class PreparedPromotion {
 public:
  PreparedPromotion(const PromotionProfile& promotion, const Context& ctx);

  const PromotionProfile& promotion() const { return *promotion_; }

  // computeOn on `amounts`, which must hold one entry per context line.
  Discount compute(const std::vector<Decimal>& amounts, const Decimal& base) const;
  // The same without building a Discount: gives its Amount and leaves its LineAmounts in
  // `lineAmounts` (emptied for free shipping).
  Decimal amountOn(const std::vector<Decimal>& amounts, const Decimal& base, std::vector<Decimal>& lineAmounts) const;
  bool freeShipping() const { return kind_ == Kind::kFreeShipping; }

 private:
  enum class Kind { kFreeShipping, kBuyXGetY, kSimple };
  Decimal simpleOn(const std::vector<Decimal>& amounts, const Decimal& base, std::vector<Decimal>& out) const;
  Decimal buyXGetYOn(const std::vector<Decimal>& amounts, std::vector<Decimal>& out) const;

  const PromotionProfile* promotion_;
  const Context* ctx_;
  Kind kind_;
  // Simple types.
  Decimal value_;                  // DiscountValue
  Decimal fraction_;               // a percentage's min(value, 100) ÷ 100
  std::vector<size_t> positions_;  // matchingLineIndexes
  bool perItemFixed_ = false;      // a fixed amount per item of a specific scope
  std::vector<Decimal> perItem_;   // its value × countable units, by position
  // Buy-X-get-Y.
  std::vector<Decimal> units_;  // bundleUnits of each line
  std::vector<size_t> getLines_, buyLines_;
};

// The value the promotion grants: the reached tier's value (zero when tiers exist but none is
// reached), else for a fixed amount the cart currency's own value × the exchange rate, else
// `Value`.
Decimal DiscountValue(const PromotionProfile& promotion, const Context& ctx);

// Splits `total` over `positions` of `out` in proportion to `weights`; the last position with a
// positive weight takes the uncapped remainder, every other share is capped at its weight. Leaves
// `out` untouched when the weights or the total are not positive. Positions outside either vector
// are skipped.
void spreadProRata(std::vector<Decimal>& out, const std::vector<Decimal>& weights,
                   const std::vector<size_t>& positions, const Decimal& total);

// The whole units of a line for buy-X-get-Y: whole items sold each, one for a measured line.
Decimal bundleUnits(const CartLine& line);

}  // namespace ledgerfoil::orm::promotions
