// Invariants of the pricing pass over seeded random carts: whatever the promotions, discounts and
// adjustments, the books must balance, and the promotion search must price as the plain one does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>

#include "orm/domain/pricing/pricing.h"
#include "orm/domain/pricing/sample_carts.h"
#include "orm/domain/promotions/resolve_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::orm::pricing {
namespace {

using ::testing::StartsWith;

constexpr int kCarts = 400;
constexpr int kSearchCarts = 1000;

// Which adjustment an allocation slice belongs to.
std::string sliceKey(const models::LineDiscountAllocation& a) {
  if (a.PromotionId) return "promotion " + a.PromotionId->toString();
  return a.Source + " " + a.Level + " " + a.Name;
}

std::string adjustmentKey(const models::TransactionAdjustment& a) {
  if (a.PromotionId) return "promotion " + a.PromotionId->toString();
  if (a.Manual) return "MANUAL " + a.Manual->Level + " " + a.Name;
  return "LOYALTY ORDER " + a.Name;
}

void checkBalances(const Input& in, const Result& r) {
  EXPECT_EQ(r.Total, r.Subtotal - r.DiscountTotal + r.TaxTotal + r.AdjustmentTotal);
  EXPECT_GE(r.Total.sign(), 0);
  ASSERT_EQ(r.Lines.size(), in.Lines.size());
  ASSERT_EQ(r.Items.size(), in.Lines.size());

  Decimal subtotal, tax, lineTotals, allocated;
  std::map<std::string, Decimal> slices;
  for (size_t i = 0; i < r.Lines.size(); ++i) {
    const models::CartLine& l = r.Lines[i];
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_GE(l.Discount.sign(), 0);
    EXPECT_LE(l.Discount, l.Subtotal) << "a line's discount exceeds its net";
    EXPECT_EQ(l.Total, l.Subtotal - l.Discount + l.Tax);
    Decimal fromSlices;
    for (const auto& a : l.DiscountAllocations) {
      EXPECT_GT(a.Amount.sign(), 0);
      fromSlices += a.Amount;
      slices[sliceKey(a)] += a.Amount;
    }
    EXPECT_EQ(fromSlices, l.Discount);
    subtotal += l.Subtotal;
    tax += l.Tax;
    lineTotals += l.Total;
    allocated += l.Discount;
  }
  EXPECT_EQ(subtotal, r.Subtotal);
  EXPECT_EQ(tax, r.TaxTotal);
  EXPECT_EQ(allocated, r.DiscountTotal);
  EXPECT_EQ(lineTotals, r.Total - r.AdjustmentTotal);

  // Every discount adjustment lands on the lines in full; service adjustments never do.
  std::map<std::string, Decimal> discounts;
  Decimal service;
  for (const auto& a : r.Adjustments) {
    if (a.PromotionId || a.Manual || a.LoyaltyPoints) {
      discounts[adjustmentKey(a)] += a.Amount;
    } else {
      service += a.Operation == enums::kOperationAddition ? a.Amount : -a.Amount;
    }
  }
  EXPECT_EQ(slices, discounts);
  EXPECT_EQ(service, r.AdjustmentTotal);
  Decimal fromCart;
  for (const auto& a : r.CartAdjustments) {
    fromCart += a.Operation == enums::kOperationAddition ? a.Amount : -a.Amount;
  }
  EXPECT_EQ(fromCart, r.AdjustmentTotal);
}

TEST(PricingPropertyTest, RandomCartsBalance) {
  for (uint32_t seed = 1; seed <= kCarts; ++seed) {
    std::mt19937 rng(seed);
    const Input in = samples::randomCart(rng);
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + dumpJson(in.toJson()));
    const std::string before = dumpJson(in.toJson());
    const ledgerfoil::Result<Result> r = Compute(in);
    EXPECT_EQ(dumpJson(in.toJson()), before) << "Compute changed its input";
    if (!r.ok()) {
      // Only a redemption larger than what promotions left may refuse a generated cart.
      EXPECT_THAT(r.error().message(), StartsWith("loyalty redemption of "));
      EXPECT_GT(in.LoyaltyPoints.sign(), 0);
      continue;
    }
    checkBalances(in, *r);
    const ledgerfoil::Result<Result> again = Compute(in);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(dumpJson(again->toJson()), dumpJson(r->toJson())) << "a second pass differs";
    if (HasFailure()) break;  // one seed's story is enough to read
  }
}

TEST(PricingPropertyTest, ManyPromotionsTakeTheGreedyPathAndStillBalance) {
  for (uint32_t seed = 1000; seed < 1000 + kCarts / 4; ++seed) {
    std::mt19937 rng(seed);
    const Input in = samples::randomCart(rng, 12, 16);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const ledgerfoil::Result<Result> r = Compute(in);
    if (!r.ok()) {
      EXPECT_THAT(r.error().message(), StartsWith("loyalty redemption of "));
      continue;
    }
    checkBalances(in, *r);
    if (HasFailure()) break;
  }
}

// Every field of a resolution that pricing reads, amounts with their scale.
std::vector<std::string> describe(const promotions::Resolution& r) {
  auto exact = [](const Decimal& d) { return d.toString() + "@" + std::to_string(d.scale()); };
  std::vector<std::string> out;
  for (const promotions::Discount& d : r.Discounts) {
    std::string s = "discount " + d.Promotion.Id.toString() + " " + exact(d.Amount) + (d.FreeShipping ? " free" : "");
    for (const Decimal& a : d.LineAmounts) s += " " + exact(a);
    out.push_back(std::move(s));
  }
  for (const promotions::Rejection& j : r.Rejections) {
    out.push_back("rejected " + j.Promotion.Id.toString() + " " + j.Code.value_or("-") + " " + exact(j.Shortfall) +
                  ": " + j.Reason.message());
  }
  return out;
}

// The search as Compute runs it, held to the plain search on the very promotions and cart view
// Compute gives it. Everything else Compute does follows from the resolution, so equal resolutions
// price a cart byte for byte the same.
promotions::Resolution resolveBothWays(const std::vector<models::PromotionProfile>& eligible,
                                       const promotions::Context& ctx) {
  promotions::Resolution searched = promotions::ResolveDiscounts(eligible, ctx);
  EXPECT_EQ(describe(searched), describe(promotions::PlainResolve(eligible, ctx)));
  return searched;
}

// The search stages each combination from its parent's staging and follows only the lines that can
// run out, so carts of every shape are priced with it checked against every combination staged
// from scratch.
TEST(PricingPropertyTest, GeneratedCartsResolveAsWithThePlainSearch) {
  for (uint32_t seed = 1; seed <= kSearchCarts; ++seed) {
    std::mt19937 rng(seed);
    const Input in = samples::randomSearchCart(rng);
    SCOPED_TRACE("seed " + std::to_string(seed));
    (void)ComputeWith(in, resolveBothWays);  // carts it refuses are still resolved first
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::pricing
