/*
 * Table-driven tests of computeOn, spreadProRata and bundleUnits, each row traced by hand to the
 * expected per-line and total amounts. Most tests build a Context with cartWith, take the open
 * amounts from the lines themselves with amountsOf, call computeOn and compare LineAmounts and
 * Amount. The helpers above the tests build ids, lines and promotions, and specific, withTiers,
 * withCurrencyValue and bxgy adjust a promotion for one kind of case.
 */
#include "orm/domain/promotions/discount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "testing/result_matchers.h"

namespace ledgerfoil {
// gtest finds PrintTo by argument-dependent lookup, so it sits in ledgerfoil rather than in the
// test namespace, and failing comparisons then print decimals as text.
static void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace ledgerfoil

namespace ledgerfoil::orm::promotions {
namespace {

using ::ledgerfoil::testing::HasKind;
using ::ledgerfoil::testing::IsOk;
using models::BuyXGetYConfig;

// Assumes the literal parses; every literal in these tables is a plain decimal.
Decimal D(const char* s) { return Decimal::parse(s).value(); }

std::vector<Decimal> Ds(std::initializer_list<const char*> xs) {
  std::vector<Decimal> out;
  for (const char* x : xs) out.push_back(D(x));
  return out;
}

// Distinct n give distinct ids: small numbers name products, 90 a collection and 200 the
// promotion.
Uuid id(uint8_t n) {
  std::array<uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// A line of product `product` whose open amount is `amount`.
CartLine line(uint8_t product, const char* unit, const char* qty, const char* amount) {
  // The product id fills both the first field and the id list, so a product scope can match the
  // line either way; collections start empty and are set only where a case needs them.
  return CartLine{id(product), {id(product)}, {}, unit, D(qty), D(amount)};
}

// Every promotion gets the same id, and its scope, requirement, tiers and currency values keep
// their defaults until a helper changes them.
PromotionProfile promotion(std::string_view type, const char* value) {
  PromotionProfile p;
  p.Id = id(200);
  p.Type = std::string(type);
  p.Value = D(value);
  return p;
}

// A rate of 1 makes reference and cart amounts equal unless a case's adjust hook changes it.
Context cartWith(std::vector<CartLine> lines) {
  Context c;
  c.ExchangeRate = D("1");
  c.Lines = std::move(lines);
  return c;
}

// Open amounts equal to the line amounts, as if no earlier promotion had taken anything.
std::vector<Decimal> amountsOf(const Context& c) {
  std::vector<Decimal> out;
  for (const auto& l : c.Lines) out.push_back(l.Amount);
  return out;
}

struct SimpleCase {
  const char* label;
  PromotionProfile promotion;
  std::vector<CartLine> lines;
  std::vector<Decimal> expectedLines;
  const char* expectedAmount;
  // Runs on the built context before computing; the currency cases use it to set the code and the
  // rate.
  std::function<void(Context&)> adjust = nullptr;
};

// Sets the scope and the per-item flag; an empty product list is allowed.
PromotionProfile specific(PromotionProfile p, std::vector<Uuid> products, bool perItem = false) {
  p.AppliesTo = std::string(enums::kScopeSpecificProducts);
  p.EligibleProductIds = std::move(products);
  p.AppliesOnEachItem = perItem;
  return p;
}

// A minimum-quantity requirement makes the tiers measured on the matched quantity: 10 or more
// units give 5, 20 or more give 8.
PromotionProfile withTiers(PromotionProfile p) {
  p.Requirement.Type = std::string(enums::kRequirementMinQuantity);
  p.Tiers = {{D("10"), D("5")}, {D("20"), D("8")}};
  return p;
}

// Only a fixed amount uses this entry; it is matched to the context currency case-insensitively.
PromotionProfile withCurrencyValue(PromotionProfile p) {
  p.CurrencyValues = {{"EUR", D("3")}};
  return p;
}

// Worked numbers: 10% of 19.99 is 1.999 and of 5.00 is 0.5. 50% of 3.33333 is 1.666665, rounded
// half away to 1.6667. Fixed 10 over 30 and 10 gives 10 × 30/40 = 7.5, and the second line, the
// last with a positive weight, takes the remaining 2.5. In thirds the first two get 3.3333 and the
// last takes 3.3334, so the total stays 10.
TEST(SimpleDiscountTest, PercentagesAndFixedAmountsOverLines) {
  // Per item at 2: three each units give 6, capped at the 4.50 open; the KG line counts as one
  // unit, giving 2; product 3 is outside the scope. Tiers with 5 units reach none, so the value is
  // zero even at 50%; 12 units reach the first tier's 5. A EUR value of 3 at rate 2 is 6 in the
  // reference currency. Lines with 0 and −2 open give nothing.
  const SimpleCase cases[] = {
      {"10% off 19.99 and 5.00", promotion(enums::kPromotionPercentage, "10"),
       {line(1, "EACH", "1", "19.99"), line(2, "EACH", "1", "5.00")}, Ds({"1.999", "0.5"}), "2.499"},
      {"150% is taken as 100%", promotion(enums::kPromotionPercentage, "150"),
       {line(1, "EACH", "1", "19.99"), line(2, "EACH", "1", "5")}, Ds({"19.99", "5"}), "24.99"},
      {"percentage only on the selected products", specific(promotion(enums::kPromotionPercentage, "50"), {id(2)}),
       {line(1, "EACH", "1", "10"), line(2, "EACH", "1", "3.33333")}, Ds({"0", "1.6667"}), "1.6667"},
      {"fixed 10 off a selection worth 6", promotion(enums::kPromotionFixedAmount, "10"),
       {line(1, "EACH", "2", "6")}, Ds({"6"}), "6"},
      {"fixed 10 over 30 and 10: the last positive line takes the remainder",
       promotion(enums::kPromotionFixedAmount, "10"),
       {line(1, "EACH", "1", "30"), line(2, "EACH", "1", "10"), line(3, "EACH", "1", "0")},
       Ds({"7.5", "2.5", "0"}), "10"},
      {"fixed 10 in thirds keeps the total exact", promotion(enums::kPromotionFixedAmount, "10"),
       {line(1, "EACH", "1", "5"), line(2, "EACH", "1", "5"), line(3, "EACH", "1", "5")},
       Ds({"3.3333", "3.3333", "3.3334"}), "10"},
      {"fixed 2 per item capped at the line's open amount",
       specific(promotion(enums::kPromotionFixedAmount, "2"), {id(1), id(2)}, true),
       {line(1, "EACH", "3", "4.50"), line(2, "KG", "0.8", "6"), line(3, "EACH", "5", "50")},
       Ds({"4.5", "2", "0"}), "6.5"},
      {"per item needs a specific scope, else it is a fixed amount once",
       [] {
         // The scope stays at its default, so the per-item flag is not honoured: 2 is taken once
         // and spread as 2 × 6/8 = 1.5 and 0.5.
         PromotionProfile p = promotion(enums::kPromotionFixedAmount, "2");
         p.AppliesOnEachItem = true;
         return p;
       }(),
       {line(1, "EACH", "3", "6"), line(2, "EACH", "1", "2")}, Ds({"1.5", "0.5"}), "2"},
      {"tiers present but none reached: nothing, whatever Value says",
       withTiers(promotion(enums::kPromotionPercentage, "50")), {line(1, "EACH", "5", "100")}, Ds({"0"}), "0"},
      {"the reached tier's value is used", withTiers(promotion(enums::kPromotionPercentage, "50")),
       {line(1, "EACH", "12", "100")}, Ds({"5"}), "5"},
      {"a cart-currency value at rate 2 counts double in the reference currency",
       withCurrencyValue(promotion(enums::kPromotionFixedAmount, "100")), {line(1, "EACH", "1", "30")},
       Ds({"6"}), "6",
       [](Context& c) {
         // The lowercase code still finds the EUR entry.
         c.CurrencyCode = "eur";
         c.ExchangeRate = D("2");
       }},
      {"no currency entry falls back to Value", withCurrencyValue(promotion(enums::kPromotionFixedAmount, "4")),
       {line(1, "EACH", "1", "30")}, Ds({"4"}), "4", [](Context& c) { c.CurrencyCode = "GBP"; }},
      {"a currency value is ignored for a percentage",
       withCurrencyValue(promotion(enums::kPromotionPercentage, "10")), {line(1, "EACH", "1", "30")}, Ds({"3"}),
       "3", [](Context& c) { c.CurrencyCode = "EUR"; }},
      {"nothing open on the selection", promotion(enums::kPromotionFixedAmount, "5"),
       {line(1, "EACH", "1", "0"), line(2, "EACH", "1", "-2")}, Ds({"0", "0"}), "0"},
      {"non-positive value", promotion(enums::kPromotionPercentage, "0"), {line(1, "EACH", "1", "10")}, Ds({"0"}),
       "0"},
      {"unknown type takes nothing", promotion("LOYALTY_BONUS", "10"), {line(1, "EACH", "1", "10")}, Ds({"0"}),
       "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Context ctx = cartWith(c.lines);
    if (c.adjust) c.adjust(ctx);
    // The base is zero because these contexts have lines, where only the amounts count.
    Result<Discount> d = computeOn(amountsOf(ctx), D("0"), c.promotion, ctx);
    ASSERT_THAT(d, IsOk());
    EXPECT_FALSE(d->FreeShipping);
    EXPECT_EQ(d->LineAmounts, c.expectedLines);
    EXPECT_EQ(d->Amount, D(c.expectedAmount));
  }
}

TEST(SimpleDiscountTest, OrderWideOnACartWithoutLinesWorksOnTheBase) {
  struct Row {
    const char* label;
    PromotionProfile promotion;
    const char* base;
    const char* amount;
  };
  const Row rows[] = {
      {"fixed below the base", promotion(enums::kPromotionFixedAmount, "10"), "25", "10"},
      {"fixed above the base", promotion(enums::kPromotionFixedAmount, "10"), "5", "5"},
      {"percentage rounds to 4 places", promotion(enums::kPromotionPercentage, "10"), "33.33333", "3.3333"},
      {"specific scope gives nothing", specific(promotion(enums::kPromotionPercentage, "10"), {}), "50", "0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Empty amounts against an empty line list agree in count, so no kInvalidInput is raised.
    Result<Discount> d = computeOn({}, D(row.base), row.promotion, cartWith({}));
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(d->Amount, D(row.amount));
    EXPECT_TRUE(d->LineAmounts.empty());
  }
}

// Free shipping sets only the flag; an amount list that is shorter or longer than the single line
// fails with kInvalidInput.
TEST(ComputeOnTest, FreeShippingAndMismatchedAmounts) {
  Context ctx = cartWith({line(1, "EACH", "1", "10")});
  Result<Discount> ship = computeOn(amountsOf(ctx), D("10"), promotion(enums::kPromotionFreeShipping, "0"), ctx);
  ASSERT_THAT(ship, IsOk());
  EXPECT_TRUE(ship->FreeShipping);
  EXPECT_TRUE(ship->Amount.isZero());
  EXPECT_TRUE(ship->LineAmounts.empty());

  for (const auto& amounts : {Ds({}), Ds({"10", "5"})}) {
    EXPECT_THAT(computeOn(amounts, D("10"), promotion(enums::kPromotionPercentage, "10"), ctx),
                HasKind(ErrorKind::kInvalidInput));
  }
}

// Weights 1 and 1 with total 5: the first share, 2.5, is capped at 1 and the last takes 4. With
// weights 1, 2, 0 the first gets 0.3333, the second takes 0.6667 and the zero-weight entry keeps
// its 9. Given {1, 0}, position 1 is computed first (0.6667) and position 0 takes 0.3333. With
// position 5 skipped, position 0 is the last positive and takes all of 1.
TEST(SpreadProRataTest, SharesAreCappedExceptTheRemainder) {
  struct Row {
    const char* label;
    std::vector<Decimal> weights;
    std::vector<size_t> positions;
    const char* total;
    std::vector<Decimal> expected;
  };
  const Row rows[] = {
      {"remainder is not capped at its weight", Ds({"1", "1"}), {0, 1}, "5", Ds({"1", "4"})},
      {"a zero weight takes nothing; the last positive takes the rest", Ds({"1", "2", "0"}), {0, 1, 2}, "1",
       Ds({"0.3333", "0.6667", "9"})},
      {"the last in the given order takes the remainder", Ds({"1", "2"}), {1, 0}, "1", Ds({"0.3333", "0.6667"})},
      {"zero total leaves the output", Ds({"1", "1"}), {0, 1}, "0", Ds({"9", "9"})},
      {"no positive weight leaves the output", Ds({"0", "-3"}), {0, 1}, "1", Ds({"9", "9"})},
      {"positions out of range are skipped", Ds({"1", "1"}), {0, 5}, "1", Ds({"1", "9"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Prefilled with 9 so that entries left untouched show up in the comparison.
    std::vector<Decimal> out(row.weights.size(), D("9"));
    spreadProRata(out, row.weights, row.positions, D(row.total));
    EXPECT_EQ(out, row.expected);
  }
}

// By default the get unit is 100% off, that is free.
BuyXGetYConfig bxgy(int64_t buy, int64_t get, std::optional<int64_t> maxUses = std::nullopt,
                    std::string_view type = enums::kRatePercentage, const char* value = "100") {
  BuyXGetYConfig c;
  c.BuyQuantity = buy;
  c.GetQuantity = get;
  c.MaxUsesPerOrder = maxUses;
  c.GetDiscountType = std::string(type);
  c.GetDiscountValue = D(value);
  return c;
}

TEST(BuyXGetYTest, RoundsGiveAwayTheCheapestUnitsWhileBuyUnitsLast) {
  struct Row {
    const char* label;
    std::optional<BuyXGetYConfig> config;
    std::vector<CartLine> lines;
    std::vector<Decimal> expectedLines;
    const char* expectedAmount;
  };
  BuyXGetYConfig getsOnlyB = bxgy(1, 1);
  getsOnlyB.GetProductIds = {id(2)};
  getsOnlyB.BuyCollectionIds = {id(90)};
  std::vector<CartLine> collectionCart = {line(1, "EACH", "2", "20"), line(2, "EACH", "2", "6")};
  collectionCart[0].CollectionIds = {id(90)};

  // Fractional 2.5 each units count as 2 whole units, each worth 12.5 of the 25 open. A weighed
  // line is one unit, so alone it cannot both buy and get.
  const Row rows[] = {
      {"buy 2 get 1: B's unit is free, then A's last unit finds no buyers",
       bxgy(2, 1), {line(1, "EACH", "3", "30"), line(2, "EACH", "1", "4")}, Ds({"0", "4"}), "4"},
      {"buy 1 get 1 limited to one use", bxgy(1, 1, 1), {line(1, "EACH", "4", "40")}, Ds({"10"}), "10"},
      {"buy 1 get 1 without a limit", bxgy(1, 1), {line(1, "EACH", "5", "50")}, Ds({"20"}), "20"},
      {"a use limit of 0 gives no round", bxgy(1, 1, 0), {line(1, "EACH", "4", "40")}, Ds({"0"}), "0"},
      {"get quantity 0 behaves as 1", bxgy(1, 0), {line(1, "EACH", "2", "20")}, Ds({"10"}), "10"},
      {"buy quantity 0 gives nothing", bxgy(0, 1), {line(1, "EACH", "4", "40")}, Ds({"0"}), "0"},
      {"no settings gives nothing", std::nullopt, {line(1, "EACH", "4", "40")}, Ds({"0"}), "0"},
      {"a weighed line is one unit whatever its weight", bxgy(1, 1), {line(1, "KG", "2.5", "12.5")}, Ds({"0"}),
       "0"},
      {"a weighed line can pay for an each item", bxgy(1, 1),
       {line(1, "KG", "2.5", "12.5"), line(2, "EACH", "1", "3")}, Ds({"0", "3"}), "3"},
      {"fractional each quantities count whole units only", bxgy(1, 1), {line(1, "EACH", "2.5", "25")},
       Ds({"12.5"}), "12.5"},
      {"half off the free unit", bxgy(1, 1, std::nullopt, enums::kRatePercentage, "50"),
       {line(1, "EACH", "2", "7")}, Ds({"1.75"}), "1.75"},
      {"flat value per free unit, capped at its price", bxgy(1, 1, std::nullopt, enums::kRateFlat, "1.5"),
       {line(1, "EACH", "4", "16"), line(2, "EACH", "2", "2")}, Ds({"1.5", "2"}), "3.5"},
      {"pools follow their product and collection lists", getsOnlyB, collectionCart, Ds({"0", "6"}), "6"},
      {"lines with nothing open take no part", bxgy(1, 1),
       {line(1, "EACH", "1", "0"), line(2, "EACH", "2", "8")}, Ds({"0", "4"}), "4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    PromotionProfile p = promotion(enums::kPromotionBuyXGetY, "0");
    p.BuyXGetY = row.config;
    Context ctx = cartWith(row.lines);
    Result<Discount> d = computeOn(amountsOf(ctx), D("0"), p, ctx);
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(d->LineAmounts, row.expectedLines);
    EXPECT_EQ(d->Amount, D(row.expectedAmount));
  }
}

// The expected values are what repeating the rounds one at a time would give. 7 + 1000 = 1007
// units make 335 rounds of three, and every free unit comes from the cheaper second line. With 3
// units at 1 and 10 at 10, 13 units make 6 rounds: the 3 cheap units go first, then 3 units worth
// 10.
TEST(BuyXGetYTest, LargeQuantitiesFinishAndMatchRoundByRound) {
  struct Row {
    const char* label;
    BuyXGetYConfig config;
    std::vector<CartLine> lines;
    std::vector<Decimal> expectedLines;
  };
  const Row rows[] = {
      {"a trillion units, buy 1 get 1", bxgy(1, 1), {line(1, "EACH", "1000000000000", "1000000000000")},
       Ds({"500000000000"})},
      {"a limit stops the repeats", bxgy(1, 1, 3), {line(1, "EACH", "1000000", "1000000")}, Ds({"3"})},
      {"repeats stop when a line runs out, then rounds draw on the next line", bxgy(2, 1),
       {line(1, "EACH", "7", "70"), line(2, "EACH", "1000", "1000")}, Ds({"0", "335"})},
      {"the cheap line is given away until it runs out", bxgy(1, 1),
       {line(1, "EACH", "3", "3"), line(2, "EACH", "10", "100")}, Ds({"3", "30"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    PromotionProfile p = promotion(enums::kPromotionBuyXGetY, "0");
    p.BuyXGetY = row.config;
    Context ctx = cartWith(row.lines);
    Result<Discount> d = computeOn(amountsOf(ctx), D("0"), p, ctx);
    ASSERT_THAT(d, IsOk());
    EXPECT_EQ(d->LineAmounts, row.expectedLines);
  }
}

TEST(BuyXGetYTest, StackingUsesTheOpenAmountsNotTheLineAmounts) {
  // An earlier promotion left 8 of the line's 20 open: the free unit is worth half of that.
  Context ctx = cartWith({line(1, "EACH", "2", "20")});
  PromotionProfile p = promotion(enums::kPromotionBuyXGetY, "0");
  p.BuyXGetY = bxgy(1, 1);
  // Two units share the 8 still open, so the free unit is worth 4, not the 10 the line amount
  // would give.
  Result<Discount> d = computeOn(Ds({"8"}), D("0"), p, ctx);
  ASSERT_THAT(d, IsOk());
  EXPECT_EQ(d->Amount, D("4"));
}

// Each quantities are truncated (3.9 gives 3) and an empty unit counts like each. Any positive
// measured quantity is one unit, and a zero measured quantity is none.
TEST(BundleUnitsTest, WholeEachUnitsAndOneMeasuredUnit) {
  EXPECT_EQ(bundleUnits(line(1, "EACH", "3.9", "1")), D("3"));
  EXPECT_EQ(bundleUnits(line(1, "", "2", "1")), D("2"));
  EXPECT_EQ(bundleUnits(line(1, "G", "750", "1")), D("1"));
  EXPECT_EQ(bundleUnits(line(1, "KG", "0", "1")), D("0"));
}

}  // namespace
}  // namespace ledgerfoil::orm::promotions
