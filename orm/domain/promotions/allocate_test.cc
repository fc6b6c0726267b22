/*
 * Exercises how a cart's discounts are allocated onto its transaction items. It covers the whole
 * AllocateDiscounts pass and its helpers for ordering, eligibility, distribution and currency
 * conversion, plus one check that runs ResolveDiscounts first. Small builders create items as
 * pricing leaves them, line references that pair with items by position, promotions, and
 * adjustments from each source: promotion, cashier, loyalty and plain subtraction. Amounts are
 * compared as Decimal values, so expected results are written as the exact figures the code must
 * produce. Failures are checked by their message and their error kind.
 */
#include "orm/domain/promotions/allocate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "orm/domain/promotions/resolve.h"
#include "testing/result_matchers.h"

namespace ledgerfoil {
// Lets gtest print Decimal values as text in failure messages; gtest finds PrintTo by
// argument-dependent lookup, so it has to sit in Decimal's namespace.
static void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace ledgerfoil

namespace ledgerfoil::orm::promotions {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::HasKind;
using ::ledgerfoil::testing::IsOk;
using models::LineDiscountAllocation;
using models::TransactionAdjustment;
using models::TransactionAdjustments;
using models::TransactionItem;
using models::TransactionItems;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Parses a decimal literal; every literal in these tests is expected to be well formed.
Decimal D(const char* s) { return Decimal::parse(s).value(); }

// Builds a list of decimals from literals, used for line amounts and expected results.
std::vector<Decimal> Ds(std::initializer_list<const char*> xs) {
  std::vector<Decimal> out;
  for (const char* x : xs) out.push_back(D(x));
  return out;
}

// An id whose bytes are all zero except the last, so each small number gives a distinct id.
Uuid id(uint8_t n) {
  std::array<uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// Small numbers fed to id() to name products; ref() also derives an inventory id as the number
// plus 100, so these must stay below 156 to fit in a byte.
constexpr uint8_t kShirt = 1;
constexpr uint8_t kShoes = 2;
constexpr uint8_t kHats = 3;
constexpr uint8_t kSummer = 40;  // a collection

// An item of `qty` × `rate` net with `vat` tax, as pricing builds it before any discount.
TransactionItem item(const char* rate, const char* vat = "0", const char* qty = "1") {
  TransactionItem it;
  it.Rate = D(rate);
  it.Quantity = quantity::Quantity(D(qty));
  it.Vat = D(vat);
  // Amount is the rounded net plus the line's VAT, which is a total for the line and not per unit:
  // item("40", "6", "2") gives 80 + 6 = 86.
  it.Amount = (it.Rate * D(qty)).round(4) + it.Vat;
  return it;
}

// The item's ids are its inventory id (product + 100) and its product id, followed by its
// collections. The i-th reference describes the i-th item, and items past the end of the list have
// none.
LineReference ref(uint8_t product, std::vector<Uuid> collections = {}) {
  return LineReference{{id(product + 100), id(product)}, std::move(collections)};
}

// A fixed-amount promotion with the given id number and title; the scope defaults to the whole
// order and the product list to empty.
PromotionProfile promotion(uint8_t n, const char* title, std::string_view scope = enums::kScopeOrder,
                           std::vector<Uuid> products = {}) {
  PromotionProfile p;
  p.Id = id(n);
  p.Title = title;
  p.Type = std::string(enums::kPromotionFixedAmount);
  p.AppliesTo = std::string(scope);
  p.EligibleProductIds = std::move(products);
  return p;
}

// A flat subtraction whose Value equals its Amount. On its own it carries no promotion, cashier or
// loyalty detail, and SkipsWhatIsNotADiscount shows that allocation leaves such an adjustment
// alone.
TransactionAdjustment subtraction(const char* name, const char* amount) {
  TransactionAdjustment a;
  a.Name = name;
  a.Type = std::string(enums::kRateFlat);
  a.Operation = std::string(enums::kOperationSubtraction);
  a.Amount = D(amount);
  a.Value = a.Amount;
  return a;
}

// Links the adjustment to the promotion by id and names it after the title, which becomes the
// prefix of any error it raises.
TransactionAdjustment forPromotion(const PromotionProfile& p, const char* amount) {
  TransactionAdjustment a = subtraction(p.Title.c_str(), amount);
  a.PromotionId = p.Id;
  return a;
}

// A cashier discount named "Discount: <reason>". Its detail carries the reason, the level (line or
// order), a flat rate, the amount and, when given, one amount per item that allocation places
// exactly.
TransactionAdjustment manual(const char* reason, std::string_view level, const char* amount,
                             std::vector<Decimal> lineAmounts = {}) {
  const std::string name = std::string("Discount: ") + reason;
  TransactionAdjustment a = subtraction(name.c_str(), amount);
  a.Manual = models::ManualDiscountDetail{reason,       std::string(level), std::string(enums::kRateFlat), D(amount),
                                          std::nullopt, std::nullopt,       std::move(lineAmounts)};
  return a;
}

// A loyalty redemption; the nonzero point count is what marks it as one, since a copy with zero
// points is skipped.
TransactionAdjustment loyalty(const char* amount) {
  TransactionAdjustment a = subtraction("Loyalty redemption", amount);
  a.LoyaltyPoints = D("100");
  return a;
}

// Indexes promotions by id, the key that allocation uses to look them up from each adjustment's
// PromotionId.
PromotionsById byId(std::initializer_list<PromotionProfile> ps) {
  PromotionsById out;
  for (const PromotionProfile& p : ps) out[p.Id] = p;
  return out;
}

std::vector<std::string> names(const TransactionAdjustments& as) {
  std::vector<std::string> out;
  for (const TransactionAdjustment& a : as) out.push_back(a.Name);
  return out;
}

std::vector<std::string> allocationNames(const TransactionItem& it) {
  std::vector<std::string> out;
  for (const LineDiscountAllocation& a : it.DiscountAllocations) out.push_back(a.Name);
  return out;
}

std::vector<Decimal> discounts(const TransactionItems& items) {
  std::vector<Decimal> out;
  for (const TransactionItem& it : items) out.push_back(it.Discount);
  return out;
}

// A manual order-level allocation used as a template. distribute copies it onto each item it
// reaches, with that item's share as Amount: an amount of 0 here becomes 0.3334 in DistributeTest.
LineDiscountAllocation slice(const char* name, const char* amount = "0") {
  LineDiscountAllocation a;
  a.Source = std::string(enums::kDiscountSourceManual);
  a.Level = std::string(enums::kDiscountLevelOrder);
  a.Name = name;
  a.Amount = D(amount);
  return a;
}

// One item of 100 net and 15 VAT with 20 off. The VAT scales with the net, 15 × 80 / 100 = 12, so
// the amount becomes 80 + 12 = 112, and the original 15 is kept in UndiscountedVat.
TEST(AllocateDiscountsTest, RecomputesTaxOnTheDiscountedAmount) {
  const Result<TransactionItems> out = AllocateDiscounts(
      {item("100", "15")}, {manual("damaged", enums::kDiscountLevelOrder, "20")}, {}, {}, {ref(kShirt)});
  ASSERT_THAT(out, IsOk());
  const TransactionItem& it = (*out)[0];
  EXPECT_EQ(it.Discount, D("20"));
  EXPECT_EQ(it.Vat, D("12.0000"));
  EXPECT_EQ(it.UndiscountedVat, D("15"));
  EXPECT_EQ(it.Amount, D("112.0000"));
  ASSERT_EQ(it.DiscountAllocations.size(), 1u);
  const LineDiscountAllocation& a = it.DiscountAllocations[0];
  EXPECT_EQ(a.Source, enums::kDiscountSourceManual);
  EXPECT_EQ(a.Level, enums::kDiscountLevelOrder);
  EXPECT_EQ(a.Name, "Discount: damaged");
  EXPECT_EQ(a.Reason, "damaged");
  EXPECT_EQ(a.Amount, D("20"));
}

// The expected results show that allocation first undoes any earlier allocation on the items.
// Feeding its output back in with the same adjustments must change nothing, and feeding it no
// adjustments must restore every item, down to its JSON form.
TEST(AllocateDiscountsTest, RunningAgainOnItsOwnOutputGivesTheSameItems) {
  const PromotionProfile order = promotion(50, "Spring sale");
  const TransactionItems items = {item("100", "15"), item("40", "6", "2"), item("5")};
  const TransactionAdjustments adjustments = {forPromotion(order, "30"),
                                              manual("loyal", enums::kDiscountLevelOrder, "10"), loyalty("7.5")};
  const std::vector<LineReference> refs = {ref(kShirt), ref(kShoes), ref(kHats)};

  const Result<TransactionItems> first = AllocateDiscounts(items, adjustments, byId({order}), {}, refs);
  ASSERT_THAT(first, IsOk());
  const Result<TransactionItems> second = AllocateDiscounts(*first, adjustments, byId({order}), {}, refs);
  ASSERT_THAT(second, IsOk());
  ASSERT_EQ(second->size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*second)[i].toJson().dump(), (*first)[i].toJson().dump()) << "item " << i;
  }
  // And with nothing to allocate, the items are back to where pricing left them.
  const Result<TransactionItems> cleared = AllocateDiscounts(*first, {}, {}, {}, refs);
  ASSERT_THAT(cleared, IsOk());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ((*cleared)[i].toJson().dump(), items[i].toJson().dump()) << "item " << i;
  }
}

// Allocation does not follow input order. It runs the product-scoped promotion (line level), then
// the order promotion, then the cashier's line discount, then loyalty; the four add up to 4 + 3 +
// 2 + 1 = 10.
TEST(AllocateDiscountsTest, PromotionsFirstThenCashierThenLoyalty) {
  const PromotionProfile product = promotion(50, "Shirts", enums::kScopeSpecificProducts, {id(kShirt)});
  const PromotionProfile order = promotion(51, "Order");
  // Given in the reverse of the order they are allocated in.
  const TransactionAdjustments adjustments = {loyalty("1"), manual("scuffed", enums::kDiscountLevelLine, "2"),
                                              forPromotion(order, "3"), forPromotion(product, "4")};
  const Result<TransactionItems> out =
      AllocateDiscounts({item("100")}, adjustments, byId({product, order}), {}, {ref(kShirt)});
  ASSERT_THAT(out, IsOk());
  const TransactionItem& it = (*out)[0];
  EXPECT_THAT(allocationNames(it), ElementsAre("Shirts", "Order", "Discount: scuffed", "Loyalty redemption"));
  ASSERT_EQ(it.DiscountAllocations.size(), 4u);
  const auto& a = it.DiscountAllocations;
  EXPECT_EQ(a[0].Source, enums::kDiscountSourcePromotion);
  EXPECT_EQ(a[0].Level, enums::kDiscountLevelLine);
  EXPECT_EQ(a[0].PromotionId, product.Id);
  EXPECT_EQ(a[1].Level, enums::kDiscountLevelOrder);
  EXPECT_EQ(a[2].Source, enums::kDiscountSourceManual);
  EXPECT_EQ(a[2].Level, enums::kDiscountLevelLine);
  EXPECT_EQ(a[2].Reason, "scuffed");
  EXPECT_EQ(a[3].Source, enums::kDiscountSourceLoyalty);
  EXPECT_EQ(a[3].Level, enums::kDiscountLevelOrder);
  EXPECT_EQ(it.Discount, D("10"));
}

// The expected order ranks promotions on specific products or collections first, then buy X get Y,
// order promotions, and adjustments naming an unknown promotion. Cashier discounts come next in
// their given order whatever their level, then loyalty, and other subtractions last.
TEST(AllocationOrderTest, RanksAreStable) {
  const PromotionProfile product = promotion(50, "P", enums::kScopeSpecificCollections);
  const PromotionProfile bxgy = [] {
    PromotionProfile p = promotion(52, "BXGY");
    p.Type = std::string(enums::kPromotionBuyXGetY);
    return p;
  }();
  const PromotionProfile order = promotion(51, "O");
  TransactionAdjustment unknown = subtraction("U", "1");
  unknown.PromotionId = id(99);
  const TransactionAdjustments adjustments = {loyalty("1"),
                                              manual("m1", enums::kDiscountLevelOrder, "1"),
                                              subtraction("service", "1"),
                                              forPromotion(order, "1"),
                                              unknown,
                                              manual("m2", enums::kDiscountLevelLine, "1"),
                                              forPromotion(product, "1"),
                                              forPromotion(bxgy, "1")};
  EXPECT_THAT(names(allocationOrder(adjustments, byId({product, order, bxgy}))),
              ElementsAre("P", "BXGY", "O", "U", "Discount: m1", "Discount: m2", "Loyalty redemption", "service"));
}

// Each case fails the whole allocation with kInvalidInput and a message prefixed by the
// adjustment's name. The shirt line is worth 10, so 15 cannot fit on it even though the cart holds
// 110. A discount of 105 off a 110 cart leaves 5, too little for a loyalty of 6. After 5 of the
// shirt deal the shirt line has 5 left, below the cashier's 6 for it.
TEST(AllocateDiscountsTest, Failures) {
  const PromotionProfile shirts = promotion(50, "Shirt deal", enums::kScopeSpecificProducts, {id(kShirt)});
  const TransactionItems items = {item("10"), item("100")};
  const std::vector<LineReference> refs = {ref(kShirt), ref(kShoes)};
  TransactionAdjustment unknown = subtraction("Mystery", "1");
  unknown.PromotionId = id(99);

  struct Case {
    const char* label;
    TransactionAdjustments adjustments;
    const char* error;
  };
  const Case cases[] = {
      {"flat promotion larger than its eligible line, though the cart has room",
       {forPromotion(shirts, "15")},
       "Shirt deal: discount exceeds the value of the lines it applies to"},
      {"adjustment naming a promotion that is not known", {unknown}, "Mystery: promotion not found"},
      {"loyalty after a manual discount took most of the cart",
       {manual("big", enums::kDiscountLevelOrder, "105"), loyalty("6")},
       "Loyalty redemption: discount exceeds the value of the lines it applies to"},
      {"cashier's line amounts beyond what the lines have left",
       {forPromotion(shirts, "5"), manual("x", enums::kDiscountLevelLine, "106", Ds({"6", "100"}))},
       "Discount: x: discount exceeds the value of the lines it applies to"},
  };
  for (const Case& c : cases) {
    const Result<TransactionItems> out = AllocateDiscounts(items, c.adjustments, byId({shirts}), {}, refs);
    EXPECT_THAT(out, HasError(c.error)) << c.label;
    EXPECT_THAT(out, HasKind(ErrorKind::kInvalidInput)) << c.label;
  }
}

// None of these lowers a line: free shipping, a shipping-scoped promotion, an addition, a
// zero-amount loyalty, a loyalty with zero points and a subtraction with no source. The item keeps
// its 10 + 1.5 = 11.5, and no UndiscountedVat is recorded.
TEST(AllocateDiscountsTest, SkipsWhatIsNotADiscount) {
  PromotionProfile ship = promotion(50, "Free shipping");
  ship.Type = std::string(enums::kPromotionFreeShipping);
  const PromotionProfile shippingScope = promotion(51, "Cheap shipping", enums::kScopeShipping);
  TransactionAdjustment addition = loyalty("5");
  addition.Operation = std::string(enums::kOperationAddition);
  TransactionAdjustment zeroPoints = loyalty("5");
  zeroPoints.LoyaltyPoints = D("0");

  const TransactionAdjustments adjustments = {forPromotion(ship, "5"),
                                              forPromotion(shippingScope, "5"),
                                              addition,
                                              loyalty("0"),
                                              zeroPoints,
                                              subtraction("Service deduction", "5")};
  const Result<TransactionItems> out =
      AllocateDiscounts({item("10", "1.5")}, adjustments, byId({ship, shippingScope}), {}, {ref(kShirt)});
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ((*out)[0].Discount, D("0"));
  EXPECT_THAT((*out)[0].DiscountAllocations, IsEmpty());
  EXPECT_EQ((*out)[0].UndiscountedVat, std::nullopt);
  EXPECT_EQ((*out)[0].Amount, D("11.5"));
}

TEST(AllocateDiscountsTest, KnownLineAmountsArePlacedExactly) {
  const PromotionProfile order = promotion(50, "Order");
  const TransactionItems items = {item("30"), item("10")};
  const std::vector<LineReference> refs = {ref(kShirt), ref(kShoes)};
  // Pro rata would give 3 and 1; the engine's own split is kept instead.
  const Result<TransactionItems> exact =
      AllocateDiscounts(items, {forPromotion(order, "4")}, byId({order}), {{order.Id, Ds({"1", "3"})}}, refs);
  ASSERT_THAT(exact, IsOk());
  EXPECT_THAT(discounts(*exact), ElementsAre(D("1"), D("3")));
  // Line amounts that are not one per item fall back to the pro-rata spread.
  const Result<TransactionItems> spread =
      AllocateDiscounts(items, {forPromotion(order, "4")}, byId({order}), {{order.Id, Ds({"1"})}}, refs);
  ASSERT_THAT(spread, IsOk());
  EXPECT_THAT(discounts(*spread), ElementsAre(D("3"), D("1")));
  // A cashier's cart-level spread is honoured the same way.
  const Result<TransactionItems> cashier =
      AllocateDiscounts(items, {manual("m", enums::kDiscountLevelOrder, "4", Ds({"0", "4"}))}, {}, {}, refs);
  ASSERT_THAT(cashier, IsOk());
  EXPECT_THAT(discounts(*cashier), ElementsAre(D("0"), D("4")));
}

// eligibleLines returns the indexes of the items a promotion may discount. A buy X get Y goes by
// its get products and collections, and by its plain scope when BuyXGetY is unset.
TEST(EligibleLinesTest, WhichItemsAPromotionMayReach) {
  const TransactionItems items = {item("1"), item("1"), item("1")};
  // Matched by inventory id (product + 100), by product id and by collection.
  const std::vector<LineReference> refs = {ref(kShirt), ref(kShoes, {id(kSummer)}), ref(kHats)};
  // The buy side is always the shirt, so a result containing item 0 would show the buy side had
  // been used.
  const auto bxgy = [](std::vector<Uuid> products, std::vector<Uuid> collections) {
    PromotionProfile p = promotion(60, "BXGY", enums::kScopeSpecificProducts, {id(kShirt)});
    p.Type = std::string(enums::kPromotionBuyXGetY);
    p.BuyXGetY = models::BuyXGetYConfig{};
    p.BuyXGetY->BuyProductIds = {id(kShirt)};
    p.BuyXGetY->GetProductIds = std::move(products);
    p.BuyXGetY->GetCollectionIds = std::move(collections);
    return p;
  };
  PromotionProfile collections = promotion(61, "C", enums::kScopeSpecificCollections);
  collections.EligibleCollectionIds = {id(kSummer)};
  PromotionProfile bxgyWithout = promotion(62, "BXGY bare", enums::kScopeSpecificProducts, {id(kHats)});
  bxgyWithout.Type = std::string(enums::kPromotionBuyXGetY);

  struct Case {
    const char* label;
    PromotionProfile promotion;
    std::vector<size_t> expected;
  };
  const Case cases[] = {
      {"order scope: every item", promotion(63, "O"), {0, 1, 2}},
      {"specific products by product id", promotion(64, "P", enums::kScopeSpecificProducts, {id(kHats)}), {2}},
      {"specific products by inventory id", promotion(65, "P", enums::kScopeSpecificProducts, {id(kShoes + 100)}), {1}},
      {"specific products with an empty list: every item",
       promotion(66, "P", enums::kScopeSpecificProducts),
       {0, 1, 2}},
      {"specific collections", collections, {1}},
      {"buy X get Y: the get products, not the buy ones", bxgy({id(kHats)}, {}), {2}},
      {"buy X get Y: the get collections", bxgy({}, {id(kSummer)}), {1}},
      {"buy X get Y without settings goes by its scope", bxgyWithout, {2}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(eligibleLines(items, refs, c.promotion), ElementsAreArray(c.expected)) << c.label;
  }
}

// With id lists given, item 2 has no reference and does not match even though kHats is listed.
// With both lists empty, every item matches, item 2 included.
TEST(MatchingItemLinesTest, ItemsWithoutAReferenceNeverMatch) {
  const TransactionItems items = {item("1"), item("1"), item("1")};
  const std::vector<LineReference> refs = {ref(kShirt), ref(kShoes)};
  EXPECT_THAT(matchingItemLines(items, refs, {id(kShirt), id(kHats)}, {}), ElementsAre(0u));
  EXPECT_THAT(matchingItemLines(items, refs, {}, {}), ElementsAre(0u, 1u, 2u));
}

// Room is a line's value less its discount. Four lines with 1 of room each take 4 as 1 apiece, the
// last one as the remainder.
TEST(DistributeTest, SharesFollowTheRoomLeftAndTheLastTakesTheRemainder) {
  TransactionItems items = {item("1"), item("1"), item("1"), item("50")};
  items[3].Discount = D("49");  // one left
  ASSERT_THAT(distribute(items, {0, 1, 2, 3}, D("4"), slice("d", "4")), IsOk());
  EXPECT_THAT(discounts(items), ElementsAre(D("1"), D("1"), D("1"), D("50")));

  TransactionItems thirds = {item("1"), item("1"), item("1")};
  // One third rounds to 0.3333 twice, and the last line takes 1 − 0.6666 = 0.3334.
  ASSERT_THAT(distribute(thirds, {0, 1, 2}, D("1"), slice("d")), IsOk());
  EXPECT_THAT(discounts(thirds), ElementsAre(D("0.3333"), D("0.3333"), D("0.3334")));
  ASSERT_EQ(thirds[2].DiscountAllocations.size(), 1u);
  EXPECT_EQ(thirds[2].DiscountAllocations[0].Amount, D("0.3334"));
  EXPECT_EQ(thirds[2].DiscountAllocations[0].Name, "d");
}

// Each case must fail with the items untouched. Item 2 is fully discounted (3 of 3), positions 7
// and 9 are out of range, and positions 0 and 2 have 10 + 0 of room, short of 10.0001.
TEST(DistributeTest, Failures) {
  struct Case {
    const char* label;
    std::vector<size_t> positions;
    const char* amount;
  };
  const Case cases[] = {
      {"no positions", {}, "1"},
      {"only positions without room", {2}, "1"},
      {"positions outside the items", {7, 9}, "1"},
      {"more than the room of the positions", {0, 2}, "10.0001"},
  };
  for (const Case& c : cases) {
    TransactionItems items = {item("10"), item("5"), item("3")};
    items[2].Discount = D("3");
    const TransactionItems before = items;
    EXPECT_THAT(distribute(items, c.positions, D(c.amount), slice("d")),
                HasError("discount exceeds the value of the lines it applies to"))
        << c.label;
    EXPECT_THAT(discounts(items), ElementsAreArray(discounts(before))) << c.label << ": items changed";
  }
}

TEST(DistributeTest, RoundingThatWouldMissTheAmountStillPlacesIt) {
  // Each proportional share of 0.00005 rounds up to 0.0001: three of them would overshoot 0.0002
  // and the cart would not price although four lines have room for it.
  TransactionItems tiny = {item("0.0001"), item("0.0001"), item("0.0001"), item("0.0001")};
  ASSERT_THAT(distribute(tiny, {0, 1, 2, 3}, D("0.0002"), slice("d")), IsOk());
  // The amount lands whole on the first two lines, 0.0001 each, and the others take nothing.
  EXPECT_THAT(discounts(tiny), ElementsAre(D("0.0001"), D("0.0001"), D("0"), D("0")));
}

TEST(DistributeExactTest, CapsAtRoomAndTotalAndSpreadsTheRest) {
  {
    // Line 0 can take only 2 of its 5; the 3 left go pro rata over the positions with room.
    TransactionItems items = {item("10"), item("10"), item("20")};
    items[0].Discount = D("8");
    ASSERT_THAT(distributeExact(items, {1, 2}, Ds({"5", "0", "0"}), slice("d", "5")), IsOk());
    EXPECT_THAT(discounts(items), ElementsAre(D("10"), D("1"), D("2")));
  }
  {
    // Line amounts adding up to more than the total stop at the total.
    TransactionItems items = {item("10"), item("10")};
    ASSERT_THAT(distributeExact(items, {0, 1}, Ds({"3", "3"}), slice("d", "4")), IsOk());
    EXPECT_THAT(discounts(items), ElementsAre(D("3"), D("1")));
  }
  {
    TransactionItems items = {item("10"), item("10")};
    // The rest may only go to the positions, and the one given is full by then.
    EXPECT_THAT(distributeExact(items, {1}, Ds({"0", "10"}), slice("d", "15")),
                HasError("discount exceeds the value of the lines it applies to"));
  }
}

// Builds a discount whose Amount is the sum of its line amounts.
Discount withLines(std::vector<Decimal> lineAmounts) {
  Discount d;
  for (const Decimal& a : lineAmounts) d.Amount += a;
  d.LineAmounts = std::move(lineAmounts);
  return d;
}

// LineAmountsIn divides each line amount by the rate and rounds it, then adds the total minus
// their sum to the last positive line, stopping that line at zero. At rate 3, each 1 becomes
// 0.3333 and the missing 0.0001 goes to the third line. For 2 and 0.5 with a total of 1, the
// difference of −1.5 would push the 0.5 line below zero, so that line stops at 0.
TEST(LineAmountsInTest, ConvertsAndPutsTheDifferenceOnTheLastPositiveLine) {
  struct Case {
    const char* label;
    const char* rate;
    const char* total;
    std::vector<Decimal> lineAmounts;
    std::vector<Decimal> expected;
  };
  const Case cases[] = {
      {"no line amounts", "2", "5", {}, {}},
      {"rate 1", "1", "10", Ds({"4", "6"}), Ds({"4", "6"})},
      {"a rate that is not positive counts as 1", "0", "10", Ds({"4", "6"}), Ds({"4", "6"})},
      {"negative rate", "-3", "10", Ds({"4", "6"}), Ds({"4", "6"})},
      {"the difference goes to the last positive line", "3", "1", Ds({"1", "1", "1", "0"}),
       Ds({"0.3333", "0.3333", "0.3334", "0"})},
      {"a missing part lands on the last positive line", "1", "1", Ds({"0.5", "0"}), Ds({"1", "0"})},
      {"a negative difference stops at zero", "1", "1", Ds({"2", "0.5"}), Ds({"2", "0"})},
      {"no positive line: the difference has nowhere to go", "1", "5", Ds({"0", "0"}), Ds({"0", "0"})},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(LineAmountsIn(D(c.rate), D(c.total), withLines(c.lineAmounts)), ElementsAreArray(c.expected))
        << c.label;
  }
}

// The overload with line values must give the plain result and keep the total when no converted
// line exceeds its value, and also when the values do not pair one per line.
TEST(LineAmountsInTest, WithLineValuesMatchesThePlainFormWhereNothingExceeds) {
  struct Case {
    const char* label;
    const char* rate;
    const char* total;
    std::vector<Decimal> lineAmounts;
    std::vector<Decimal> values;
  };
  const Case cases[] = {
      {"room everywhere", "3", "1", Ds({"1", "1", "1", "0"}), Ds({"5", "5", "5", "5"})},
      {"exactly the line values", "1", "10", Ds({"4", "6"}), Ds({"4", "6"})},
      {"values not one per line", "0.3", "10.0003", Ds({"3.0001"}), Ds({"1", "1"})},
      {"no line amounts", "2", "5", {}, {}},
  };
  for (const Case& c : cases) {
    const Discount d = withLines(c.lineAmounts);
    const ConvertedLineAmounts out = LineAmountsIn(D(c.rate), D(c.total), d, c.values);
    EXPECT_THAT(out.LineAmounts, ElementsAreArray(LineAmountsIn(D(c.rate), D(c.total), d))) << c.label;
    EXPECT_EQ(out.Total, D(c.total)) << c.label;
  }
}

TEST(LineAmountsInTest, WithLineValuesNoLineExceedsItsValue) {
  struct Case {
    const char* label;
    std::vector<Decimal> lineAmounts;
    const char* total;
    std::vector<Decimal> values;
    std::vector<Decimal> expected;
    const char* expectedTotal;
  };
  const Case cases[] = {
      // 10.0002 × 0.3 = 3.00006, taken whole it rounds to 3.0001, and 3.0001 ÷ 0.3 = 10.0003.
      {"a whole line at rate 0.3", Ds({"3.0001"}), "10.0003", Ds({"10.0002"}), Ds({"10.0002"}), "10.0002"},
      {"the excess moves to an earlier covered line", Ds({"3", "3.0001"}), "20.0003", Ds({"12", "10.0002"}),
       Ds({"10.0001", "10.0002"}), "20.0003"},
      {"never to a line the discount does not cover", Ds({"0", "3.0001"}), "10.0003", Ds({"12", "10.0002"}),
       Ds({"0", "10.0002"}), "10.0002"},
      {"latest first, over full lines", Ds({"3", "3", "3.0001"}), "30.0003", Ds({"20", "10", "10.0002"}),
       Ds({"10.0001", "10", "10.0002"}), "30.0003"},
  };
  for (const Case& c : cases) {
    const ConvertedLineAmounts out = LineAmountsIn(D("0.3"), D(c.total), withLines(c.lineAmounts), c.values);
    EXPECT_THAT(out.LineAmounts, ElementsAreArray(c.expected)) << c.label;
    EXPECT_EQ(out.Total, D(c.expectedTotal)) << c.label;
  }
}

TEST(LineAmountsInTest, AWholeLineDiscountAtARateBelowOneCanBeAllocated) {
  // Regression: a cart of one line worth 10.0002 with a 100% promotion at rate 0.3 could not be
  // priced, because the converted discount came back 0.0001 larger than the line.
  const Decimal rate = D("0.3");
  PromotionProfile all = promotion(70, "Everything free", enums::kScopeSpecificProducts, {id(kShirt)});
  all.Type = std::string(enums::kPromotionPercentage);
  all.Value = D("100");
  Context ctx;
  ctx.ExchangeRate = rate;
  // The cart line is priced at 10.0002 × 0.3 = 3.00006, while the item holds the 10.0002 that the
  // converted discount must fit onto.
  ctx.Lines = {CartLine{id(kShirt), {id(kShirt)}, {}, "", D("1"), D("10.0002") * rate}};
  ctx.Subtotal = ctx.Lines[0].Amount;
  const Resolution resolved = ResolveDiscounts({all}, ctx);
  ASSERT_EQ(resolved.Discounts.size(), 1u);
  const Discount& d = resolved.Discounts[0];
  ASSERT_EQ(d.Amount, D("3.0001"));
  // Converting back, 3.0001 ÷ 0.3 = 10.000333… rounds to 10.0003, one step above the item's
  // 10.0002.
  const Decimal total = d.Amount.div(rate).value().round(4);
  ASSERT_EQ(total, D("10.0003"));

  const TransactionItems items = {item("10.0002")};
  const std::vector<LineReference> refs = {ref(kShirt)};
  const auto allocate = [&](const Decimal& amount, std::vector<Decimal> lineAmounts) {
    return AllocateDiscounts(items, {forPromotion(all, amount.toString().c_str())}, byId({all}),
                             {{all.Id, std::move(lineAmounts)}}, refs);
  };
  // Plain conversion puts all 10.0003 on the one line, more than its value, so allocation fails.
  EXPECT_THAT(allocate(total, LineAmountsIn(rate, total, d)),
              HasError("Everything free: discount exceeds the value of the lines it applies to"));

  // Passing the line's value caps both the line and the total at 10.0002, which allocation
  // accepts.
  const ConvertedLineAmounts mended = LineAmountsIn(rate, total, d, {D("10.0002")});
  const Result<TransactionItems> out = allocate(mended.Total, mended.LineAmounts);
  ASSERT_THAT(out, IsOk());
  EXPECT_EQ((*out)[0].Discount, D("10.0002"));
}

}  // namespace
}  // namespace ledgerfoil::orm::promotions
