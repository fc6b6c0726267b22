/*
 * Tests promotion resolution at each layer, from classifying a promotion and pairing its rules up
 * to staging amounts and choosing which promotions apply together. Small builders make carts with
 * one line per product and promotions with fresh ids; applied and rejected flatten a Resolution
 * into (title, text) pairs so table cases can list expected outcomes in order. The final test
 * builds 400 seeded random carts and promotion sets. It compares every discount, line amount,
 * scale and rejection from ResolveDiscounts with those from PlainResolve in resolve_testing.h.
 */
#include "orm/domain/promotions/resolve.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "orm/domain/promotions/resolve_testing.h"

namespace ledgerfoil {
// Lets gtest print a Decimal in failure messages as its string form. It sits in Decimal's
// namespace so argument-dependent lookup finds it.
static void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace ledgerfoil

namespace ledgerfoil::orm::promotions {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Pair;

// Only for literals written in the tests; the parse result is taken with value() unchecked.
Decimal D(const char* s) { return Decimal::parse(s).value(); }

// Every byte but the last is zero, so each small n gives its own id and equal n give equal ids.
// That is how a line's product id meets a promotion's EligibleProductIds.
Uuid id(uint8_t n) {
  std::array<uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// Shoes never appear in the fixed carts; they are the target for promotions that should find
// nothing to discount.
constexpr uint8_t kShirt = 1;
constexpr uint8_t kShoes = 2;

// One line for the product with quantity 1 and the given amount. Its Ids list holds only the
// product id, with no collections and an empty unit.
CartLine line(uint8_t product, const char* amount) {
  return CartLine{id(product), {id(product)}, {}, "", D("1"), D(amount)};
}

// An exchange rate of 1 makes reference-currency amounts equal the line amounts. Subtotal is
// summed from the lines, so an empty list leaves it as Context holds it; the line-less staging
// case and randomContext set it afterwards.
Context cart(std::vector<CartLine> lines) {
  Context c;
  c.ExchangeRate = D("1");
  for (const CartLine& l : lines) c.Subtotal += l.Amount;
  c.Lines = std::move(lines);
  return c;
}

// The three flags say which classes (product, order, shipping) this promotion allows beside it.
// Shipping is refused unless asked for.
models::CombinationRules combinesWith(bool product, bool order, bool shipping = false) {
  return models::CombinationRules{product, order, shipping};
}

// Scope defaults to the whole order, which makes a fixed or percentage promotion order class. The
// callers below narrow it when they need another class.
PromotionProfile promo(const char* title, std::string_view type, const char* value,
                       models::CombinationRules rules = {}) {
  // Function-static, so successive calls across all tests get different Ids. Tests compare a
  // rejection's Promotion.Id against the one built here.
  static uint8_t next = 0;
  PromotionProfile p;
  ++next;
  // Immediately invoked lambda so the Uuid can be built from an array in one expression.
  p.Id = Uuid([&] {
    std::array<uint8_t, 16> b{};
    b[0] = 0xA0;  // apart from the product ids
    b[15] = next;
    return b;
  }());
  p.Title = title;
  p.Type = std::string(type);
  p.AppliesTo = std::string(enums::kScopeOrder);
  p.Value = D(value);
  p.CombinesWith = rules;
  return p;
}

PromotionProfile fixedOff(const char* title, const char* value, models::CombinationRules rules = {}) {
  return promo(title, enums::kPromotionFixedAmount, value, rules);
}

PromotionProfile percentOff(const char* title, const char* value, models::CombinationRules rules = {}) {
  return promo(title, enums::kPromotionPercentage, value, rules);
}

// Takes the promotion by value and returns the changed copy. Specific-products scope turns a fixed
// or percentage promotion into a product-class one, as DiscountClassTest shows.
PromotionProfile onProducts(PromotionProfile p, std::vector<Uuid> products) {
  p.AppliesTo = std::string(enums::kScopeSpecificProducts);
  p.EligibleProductIds = std::move(products);
  return p;
}

PromotionProfile freeShipping(const char* title, models::CombinationRules rules = {}) {
  // Value "0": free shipping computes no amount. The resolve cases expect it applied with amount
  // "0" and FreeShipping set.
  return promo(title, enums::kPromotionFreeShipping, "0", rules);
}

// (title, amount) of each applied discount, in order.
std::vector<std::pair<std::string, std::string>> applied(const Resolution& r) {
  std::vector<std::pair<std::string, std::string>> out;
  // Amounts become strings so expected tables can be written as literals.
  for (const Discount& d : r.Discounts) out.emplace_back(d.Promotion.Title, d.Amount.toString());
  return out;
}

// (title, reason) of each rejection, in order.
std::vector<std::pair<std::string, std::string>> rejected(const Resolution& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Rejection& j : r.Rejections) out.emplace_back(j.Promotion.Title, j.Reason.message());
  return out;
}

// These must equal Reason.message() exactly. The tables use them for the two rejection kinds
// ResolveDiscounts raises: left out of the best combination, and taking nothing.
const std::string kNotCombinable = "promotion cannot be combined with the better discounts already applied";
const std::string kNothing = "nothing in the cart qualifies for this promotion";

// Shipping scope or type wins over everything, so free shipping on specific products and buy X get
// Y on shipping are both shipping. Buy X get Y is product even when scoped to the order.
TEST(DiscountClassTest, ShippingIsCheckedBeforeProduct) {
  struct Case {
    const char* label;
    std::string_view type;
    std::string_view scope;
    DiscountClass expected;
  };
  const Case cases[] = {
      {"percentage on the order", enums::kPromotionPercentage, enums::kScopeOrder, DiscountClass::kOrder},
      {"fixed on specific products", enums::kPromotionFixedAmount, enums::kScopeSpecificProducts,
       DiscountClass::kProduct},
      {"percentage on collections", enums::kPromotionPercentage, enums::kScopeSpecificCollections,
       DiscountClass::kProduct},
      {"buy X get Y on the order", enums::kPromotionBuyXGetY, enums::kScopeOrder, DiscountClass::kProduct},
      {"free shipping on products", enums::kPromotionFreeShipping, enums::kScopeSpecificProducts,
       DiscountClass::kShipping},
      {"percentage on shipping", enums::kPromotionPercentage, enums::kScopeShipping, DiscountClass::kShipping},
      {"buy X get Y on shipping", enums::kPromotionBuyXGetY, enums::kScopeShipping, DiscountClass::kShipping},
  };
  for (const Case& c : cases) {
    // The scope is set after promo so it overrides the default order scope.
    PromotionProfile p = promo(c.label, c.type, "10");
    p.AppliesTo = std::string(c.scope);
    EXPECT_EQ(discountClassOf(p), c.expected) << c.label;
  }
}

// Each case is checked in both argument orders, so any one-sided check would fail the swapped run.
// In "order with shipping", the shipping side allows orders, but orderBoth refuses shipping, so
// the pair fails.
TEST(CombinableTest, BothSidesMustAllowTheOthersClass) {
  const PromotionProfile productBoth = onProducts(percentOff("p", "10", combinesWith(true, true)), {id(kShirt)});
  const PromotionProfile productOnlyProduct =
      onProducts(percentOff("p", "10", combinesWith(true, false)), {id(kShirt)});
  const PromotionProfile orderBoth = percentOff("o", "10", combinesWith(true, true));
  const PromotionProfile orderOnlyOrder = percentOff("o", "10", combinesWith(false, true));
  const PromotionProfile shipping = freeShipping("s", combinesWith(true, true, false));
  const PromotionProfile shippingOpen = freeShipping("s", combinesWith(true, true, true));

  struct Case {
    const char* label;
    const PromotionProfile& a;
    const PromotionProfile& b;
    bool expected;
  };
  const Case cases[] = {
      {"product with product, both allow", productBoth, productOnlyProduct, true},
      {"product with order, order side refuses products", productBoth, orderOnlyOrder, false},
      {"product with order, product side refuses orders", productOnlyProduct, orderBoth, false},
      {"order with order", orderBoth, orderOnlyOrder, true},
      {"order with shipping that allows orders", orderBoth, shipping, false},  // order side refuses shipping
      {"two shipping promotions, one refuses shipping", shipping, shippingOpen, false},
      {"nothing allowed on either side", percentOff("x", "1"), percentOff("y", "1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Combinable(c.a, c.b), c.expected) << c.label;
    EXPECT_EQ(Combinable(c.b, c.a), c.expected) << c.label << " (swapped)";
  }
}

// Order promotions that allow orders combine in any number. Adding one default-rule promotion
// breaks the list, because it refuses the others' class.
TEST(CompatibleTest, EveryPairMustCombine) {
  const auto order = [](const char* t) { return fixedOff(t, "1", combinesWith(false, true)); };
  EXPECT_TRUE(compatible({}));
  EXPECT_TRUE(compatible({fixedOff("alone", "1")}));
  EXPECT_TRUE(compatible({order("a"), order("b"), order("c")}));
  EXPECT_FALSE(compatible({order("a"), order("b"), fixedOff("loner", "1")}));
}

// Input comes in shipping, order, product order, but output follows class order. The product 50%
// takes 50 of 100, and the order 10% works on the 50 left, so it takes 5. That 5 is recorded per
// line in LineAmounts.
TEST(StageDiscountsTest, ListsProductThenOrderThenShippingAndStacks) {
  const Context ctx = cart({line(kShirt, "100")});
  const auto rules = combinesWith(true, true, true);
  const std::vector<PromotionProfile> ps = {freeShipping("ship", rules), percentOff("order 10%", "10", rules),
                                            onProducts(percentOff("shirts 50%", "50", rules), {id(kShirt)})};
  const std::vector<Discount> staged = stageDiscounts(ps, {D("100")}, ctx);
  ASSERT_EQ(staged.size(), 3u);
  EXPECT_EQ(staged[0].Promotion.Title, "shirts 50%");
  EXPECT_EQ(staged[0].Amount, D("50"));
  EXPECT_EQ(staged[1].Promotion.Title, "order 10%");
  EXPECT_EQ(staged[1].Amount, D("5"));  // on the 50 the product promotion left
  EXPECT_THAT(staged[1].LineAmounts, ElementsAre(D("5")));
  EXPECT_EQ(staged[2].Promotion.Title, "ship");
  EXPECT_TRUE(staged[2].FreeShipping);
}

// The first block starts with a at 60% of 100 and 50, giving 60 + 30 = 90. b computes the same 60
// and 30 from the snapshot but is capped at the 40 and 20 a left, 60 in all.
TEST(StageDiscountsTest, LaterOrderPromotionsAreCappedByEarlierOnes) {
  const auto rules = combinesWith(false, true);
  {
    // Each computes 60 of the same snapshot; the second only gets what the first left per line.
    const Context ctx = cart({line(kShirt, "100"), line(kShoes, "50")});
    const std::vector<Discount> staged =
        stageDiscounts({percentOff("a", "60", rules), percentOff("b", "60", rules)}, {D("100"), D("50")}, ctx);
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0].Amount, D("90"));
    EXPECT_THAT(staged[1].LineAmounts, ElementsAre(D("40"), D("20")));
    EXPECT_EQ(staged[1].Amount, D("60"));
  }
  {
    // Without lines the cap is the base less what earlier order promotions took.
    Context ctx = cart({});
    ctx.Subtotal = D("100");
    const std::vector<Discount> staged =
        stageDiscounts({fixedOff("a", "70", rules), fixedOff("b", "70", rules)}, {}, ctx);
    ASSERT_EQ(staged.size(), 2u);
    EXPECT_EQ(staged[0].Amount, D("70"));
    EXPECT_EQ(staged[1].Amount, D("30"));
  }
}

TEST(StageDiscountsTest, AmountsNotMatchingTheLinesGiveNothing) {
  const Context ctx = cart({line(kShirt, "100")});
  // Two amounts for a one-line cart do not match, so nothing is staged rather than a partial
  // result.
  EXPECT_THAT(stageDiscounts({percentOff("a", "10")}, {D("100"), D("5")}, ctx), IsEmpty());
}

// Expected applied and rejected pairs are compared in order, not as sets.
struct ResolveCase {
  const char* label;
  std::vector<CartLine> lines;
  std::vector<PromotionProfile> promotions;
  std::vector<std::pair<std::string, std::string>> applied;
  std::vector<std::pair<std::string, std::string>> rejected;
};

TEST(ResolveDiscountsTest, ChoosesTheBestCombination) {
  const auto order = combinesWith(false, true);
  const auto all = combinesWith(true, true, true);
  // Default-rule promotions combine with nothing, so the loner cases compare a single promotion
  // against a group. With 10 against 7 + 6 = 13 the group wins; with 10 against 6 + 4 = 10 the tie
  // goes to the larger group.
  const ResolveCase cases[] = {
      {"two order promotions that do not combine: the larger applies",
       {line(kShirt, "100")},
       {fixedOff("eight", "8"), fixedOff("ten", "10")},
       {{"ten", "10"}},
       {{"eight", kNotCombinable}}},
      {"both take the whole cart: staging leaves the second with nothing",
       {line(kShirt, "50")},
       {percentOff("first", "100", order), percentOff("second", "100", order)},
       {{"first", "50"}},
       {{"second", kNothing}}},
      {"a pair that combines beats a larger loner",
       {line(kShirt, "100")},
       {fixedOff("A", "10"), fixedOff("B", "7", order), fixedOff("C", "6", order)},
       {{"B", "7"}, {"C", "6"}},
       {{"A", kNotCombinable}}},
      {"equal totals: more promotions win",
       {line(kShirt, "100")},
       {fixedOff("A", "10"), fixedOff("B", "6", order), fixedOff("C", "4", order)},
       {{"B", "6"}, {"C", "4"}},
       {{"A", kNotCombinable}}},
      {"product 50% then order 10% on what is left",
       {line(kShirt, "100")},
       {percentOff("order 10%", "10", combinesWith(true, false)),
        onProducts(percentOff("shirts 50%", "50", combinesWith(false, true)), {id(kShirt)})},
       {{"shirts 50%", "50"}, {"order 10%", "5"}},
       {}},
      {"a promotion for goods not in the cart takes nothing",
       {line(kShirt, "100")},
       {onProducts(percentOff("shoes", "10"), {id(kShoes)})},
       {},
       {{"shoes", kNothing}}},
      {"free shipping applies though it takes nothing",
       {line(kShirt, "100")},
       {freeShipping("ship", all), percentOff("order 10%", "10", all)},
       {{"order 10%", "10"}, {"ship", "0"}},
       {}},
      {"no promotions", {line(kShirt, "100")}, {}, {}, {}},
      {"an empty cart: nothing to take from", {}, {fixedOff("five", "5")}, {}, {{"five", kNothing}}},
  };
  for (const ResolveCase& c : cases) {
    const Resolution r = ResolveDiscounts(c.promotions, cart(c.lines));
    EXPECT_THAT(applied(r), ElementsAreArray(c.applied)) << c.label;
    EXPECT_THAT(rejected(r), ElementsAreArray(c.rejected)) << c.label;
  }
}

TEST(ResolveDiscountsTest, EqualTotalAndSizeKeepsTheEarlierMask) {
  // Sorted A 6, B 5, C 4, D 3 (bits 0 to 3). {A, D} and {B, C} both give 9 with two promotions;
  // {B, C} is mask 0110 and comes before {A, D} at 1001, so it stays although A is the largest.
  const Context ctx = cart({line(kShirt, "100"), line(kShoes, "100")});
  // A is product-scoped at 6% of the 100 shirt line, giving 6. D is an order promotion allowing
  // only products, so it pairs with A but not with B or C.
  const std::vector<PromotionProfile> ps = {
      fixedOff("D", "3", combinesWith(true, false)),
      fixedOff("C", "4", combinesWith(false, true)),
      fixedOff("B", "5", combinesWith(false, true)),
      onProducts(percentOff("A", "6", combinesWith(false, true)), {id(kShirt)}),
  };
  const Resolution r = ResolveDiscounts(ps, ctx);
  EXPECT_THAT(applied(r), ElementsAre(Pair("B", "5"), Pair("C", "4")));
  // Left-out promotions are rejected in sorted order, largest first, so A comes before D.
  EXPECT_THAT(rejected(r), ElementsAre(Pair("A", kNotCombinable), Pair("D", kNotCombinable)));
}

TEST(ResolveDiscountsTest, GreedyAboveTenCandidates) {
  // A loner worth 20 against n − 1 promotions of 3 that combine: the search finds the group once
  // it may try combinations; the greedy walk takes the largest first and keeps it.
  for (const int n : {10, 11}) {
    std::vector<PromotionProfile> ps = {fixedOff("loner", "20")};
    for (int i = 1; i < n; ++i) ps.push_back(fixedOff("group", "3", combinesWith(false, true)));
    const Resolution r = ResolveDiscounts(ps, cart({line(kShirt, "1000")}));
    // At n = 10 the count equals kExhaustiveLimit, so every combination is tried and 9 × 3 = 27
    // beats 20. At 11 the greedy walk keeps the loner, which refuses every group member.
    if (n <= static_cast<int>(kExhaustiveLimit)) {
      EXPECT_EQ(r.Discounts.size(), static_cast<size_t>(n - 1)) << n;
      ASSERT_EQ(r.Rejections.size(), 1u) << n;
      EXPECT_EQ(r.Rejections[0].Promotion.Title, "loner");
    } else {
      EXPECT_THAT(applied(r), ElementsAre(Pair("loner", "20"))) << n;
      EXPECT_EQ(r.Rejections.size(), static_cast<size_t>(n - 1)) << n;
      for (const Rejection& j : r.Rejections) EXPECT_EQ(j.Reason.message(), kNotCombinable);
    }
  }
}

TEST(ResolveDiscountsTest, GreedyAcceptsOnlyWhatCombinesWithEveryEarlierChoice) {
  // Sorted: big (order, combines with orders), prod (product, combines with products only), then
  // nine small order promotions. prod does not combine with big, so it is passed over.
  std::vector<PromotionProfile> ps = {fixedOff("big", "50", combinesWith(false, true)),
                                      onProducts(fixedOff("prod", "40", combinesWith(true, false)), {id(kShirt)})};
  for (int i = 0; i < 9; ++i) ps.push_back(fixedOff("small", "1", combinesWith(false, true)));
  const Resolution r = ResolveDiscounts(ps, cart({line(kShirt, "1000")}));
  // Ten applied: big plus the nine small ones, 59 in all. prod, second largest at 40, is the only
  // rejection.
  ASSERT_EQ(r.Discounts.size(), 10u);
  EXPECT_EQ(r.Discounts[0].Promotion.Title, "big");
  EXPECT_THAT(rejected(r), ElementsAre(Pair("prod", kNotCombinable)));
}

TEST(ResolveDiscountsTest, RejectionsFollowTheStepsThatRaisedThem) {
  const auto order = combinesWith(false, true);
  PromotionProfile lonerSmall = fixedOff("loner 5", "5");
  lonerSmall.Code = "SAVE5";
  const std::vector<PromotionProfile> ps = {
      lonerSmall,
      fixedOff("loner 7", "7"),
      percentOff("whole cart 1", "100", order),
      percentOff("whole cart 2", "100", order),
      onProducts(percentOff("shoes", "10"), {id(kShoes)}),
  };
  // The 50 cart lets both whole-cart promotions beat either loner as a combination. Staging then
  // leaves the second with nothing, so it is rejected last.
  const Resolution r = ResolveDiscounts(ps, cart({line(kShirt, "50")}));
  EXPECT_THAT(applied(r), ElementsAre(Pair("whole cart 1", "50")));
  // Nothing to work on first, then those left out in sorted order, then the one staging emptied.
  EXPECT_THAT(rejected(r), ElementsAre(Pair("shoes", kNothing), Pair("loner 7", kNotCombinable),
                                       Pair("loner 5", kNotCombinable), Pair("whole cart 2", kNothing)));
  // A rejection carries the promotion's Code and the promotion itself, here the third rejection.
  ASSERT_EQ(r.Rejections.size(), 4u);
  EXPECT_EQ(r.Rejections[2].Code, "SAVE5");
  EXPECT_EQ(r.Rejections[2].Promotion.Id, lonerSmall.Id);
}


// Amounts with their scale, so that a value reached another way shows.
std::string exact(const Decimal& d) { return d.toString() + "@" + std::to_string(d.scale()); }

// One string per discount and per rejection. Each records scale, the free-shipping flag, every
// line amount, and the code or "-". Any difference in order, scale, rounding or reason text then
// shows in the comparison.
std::vector<std::string> describe(const Resolution& r) {
  std::vector<std::string> out;
  for (const Discount& d : r.Discounts) {
    std::string s = "discount " + d.Promotion.Title + " " + exact(d.Amount) + (d.FreeShipping ? " free shipping" : "");
    for (const Decimal& a : d.LineAmounts) s += " " + exact(a);
    out.push_back(s);
  }
  for (const Rejection& j : r.Rejections) {
    out.push_back("rejected " + j.Promotion.Title + " " + j.Code.value_or("-") + ": " + j.Reason.message());
  }
  return out;
}

// Lines over a few products and collections, some weighed, a few negative; promotions of every type
// and scope, with tiers, per-item amounts and buy-X-get-Y pools, mostly combining so that many
// subsets stage. A third of the sets are order promotions only, with percentages that together
// come to a line's whole amount or just past it, so that rounding decides which lines run out.
Context randomContext(std::mt19937& rng, std::vector<PromotionProfile>& promotions) {
  // Inclusive bounds on both ends.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto chance = [&](int percent) { return pick(1, 100) <= percent; };
  // Up to 9,999,999 unscaled, at 4 places or, one time in five, at 6. For example, 1234567 at
  // scale 4 is 123.4567, and the 6-place ones carry more places than the 4 amounts are rounded to.
  auto amount = [&] { return Decimal::fromUnscaled(pick(0, 9'999'999), chance(20) ? 6 : 4); };
  auto someProducts = [&] {
    std::vector<Uuid> ids;
    // Zero to five picks from ids 1 to 8, so the list may be empty or hold repeats.
    for (int k = pick(0, 5); k > 0; --k) ids.push_back(id(static_cast<uint8_t>(pick(1, 8))));
    return ids;
  };
  // About one cart in twenty has no lines, so the line-less path is reached.
  const int lines = chance(5) ? 0 : pick(1, 12);
  std::vector<CartLine> cartLines;
  for (int i = 0; i < lines; ++i) {
    const uint8_t product = static_cast<uint8_t>(pick(1, 8));
    CartLine l{id(product), {id(product)}, {}, "", Decimal::fromInt(pick(1, 5)), amount()};
    if (chance(4)) l.Amount = -l.Amount;
    // Ids 100 + i are unique to each line, adding a second id to match against.
    if (chance(30)) l.Ids.push_back(id(static_cast<uint8_t>(100 + i)));
    if (chance(40)) l.CollectionIds = {id(static_cast<uint8_t>(200 + pick(1, 3)))};
    if (chance(20)) {
      // Weighed lines get a quantity to 3 places, up to 30.
      l.Unit = "KG";
      l.Quantity = Decimal::fromUnscaled(pick(1, 30000), 3);
    }
    cartLines.push_back(std::move(l));
  }
  Context ctx = cart(std::move(cartLines));
  // Gives order promotions a base to work on when there are no lines.
  if (lines == 0) ctx.Subtotal = amount();

  promotions.clear();
  const bool orderOnly = chance(33);
  // One set in ten has 11 to 14 promotions, so the greedy path above kExhaustiveLimit is covered
  // too.
  const int count = chance(10) ? pick(11, 14) : pick(0, 10);
  for (int i = 0; i < count; ++i) {
    const std::string title = "P" + std::to_string(i);
    const models::CombinationRules rules = chance(50) ? combinesWith(true, true, true)
                                                      : combinesWith(chance(70), chance(70), chance(70));
    PromotionProfile p;
    if (orderOnly) {
      static constexpr std::array<const char*, 9> kPercentages = {"10", "25", "33", "34", "50", "66", "67", "75", "100"};
      // Fixed amounts are either the exact subtotal or a random amount. Paired percentages like 33
      // and 67, or 34 and 66, meet or pass 100 so rounding decides which lines run out.
      p = chance(75) ? percentOff(title.c_str(), kPercentages[pick(0, kPercentages.size() - 1)], rules)
                     : fixedOff(title.c_str(), (chance(50) ? ctx.Subtotal : amount()).toString().c_str(), rules);
      promotions.push_back(std::move(p));
      continue;
    }
    // Cases 0 and 1 make percentages up to 120, past the whole amount; 2 and 3 make fixed amounts;
    // 4 makes buy X get Y; 5 makes shipping-scoped promotions.
    switch (pick(0, 5)) {
      case 0:
      case 1:
        p = percentOff(title.c_str(), std::to_string(pick(1, 120)).c_str(), rules);
        break;
      case 2:
      case 3:
        p = fixedOff(title.c_str(), amount().toString().c_str(), rules);
        p.AppliesOnEachItem = chance(40);
        break;
      case 4: {
        p = promo(title.c_str(), enums::kPromotionBuyXGetY, "0", rules);
        models::BuyXGetYConfig cfg;
        // Buy and get quantities of zero are included on purpose as edge inputs.
        cfg.BuyQuantity = pick(0, 2);
        cfg.GetQuantity = pick(0, 2);
        if (chance(30)) cfg.MaxUsesPerOrder = pick(0, 2);
        cfg.BuyProductIds = someProducts();
        cfg.GetProductIds = someProducts();
        if (chance(30)) cfg.GetCollectionIds = {id(static_cast<uint8_t>(200 + pick(1, 3)))};
        cfg.GetDiscountType = std::string(chance(50) ? enums::kRatePercentage : enums::kRateFlat);
        cfg.GetDiscountValue = Decimal::fromInt(pick(1, 100));
        p.BuyXGetY = std::move(cfg);
        break;
      }
      default:
        p = chance(50) ? freeShipping(title.c_str(), rules) : percentOff(title.c_str(), "10", rules);
        p.AppliesTo = std::string(enums::kScopeShipping);
        break;
    }
    // Only fixed and percentage promotions off shipping are narrowed. Buy X get Y and shipping
    // keep the class their type or scope gives them.
    if (p.Type != enums::kPromotionBuyXGetY && p.AppliesTo != enums::kScopeShipping) {
      if (const int scope = pick(0, 2); scope == 1) {
        p = onProducts(std::move(p), someProducts());
      } else if (scope == 2) {
        p.AppliesTo = std::string(enums::kScopeSpecificCollections);
        p.EligibleCollectionIds = {id(static_cast<uint8_t>(200 + pick(1, 3)))};
      }
    }
    // Tiers pair a threshold from 0 to 8 with an amount under either minimum-quantity or
    // minimum-purchase requirements.
    if (chance(15)) {
      p.Requirement.Type = std::string(chance(50) ? enums::kRequirementMinQuantity : enums::kRequirementMinPurchaseAmount);
      for (int t = pick(1, 3); t > 0; --t) p.Tiers.push_back({Decimal::fromInt(pick(0, 8)), amount()});
    }
    if (chance(20)) p.Code = "CODE" + std::to_string(i);
    promotions.push_back(std::move(p));
  }
  return ctx;
}

// Seeds 1 to 400 make the run repeatable, and each failure names its seed so it can be replayed.
TEST(ResolveDiscountsTest, AgreesWithStagingEveryCombinationFromScratch) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    std::vector<PromotionProfile> ps;
    const Context ctx = randomContext(rng, ps);
    EXPECT_EQ(describe(ResolveDiscounts(ps, ctx)), describe(PlainResolve(ps, ctx))) << "seed " << seed;
    // Stops at the first failing seed so one fault does not flood the output.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::promotions
