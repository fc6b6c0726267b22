/*
 * Table-driven tests pin down the promotion eligibility rules and the lookups built on them. Each
 * row starts from a fresh passing baseline (activePromotion and cartWith) and applies one change.
 * It then checks that the direct check (Availability, CheckEligibility or MeetsRequirement) and
 * Explain agree, and that the Rejection gives the expected reason code, message and shortfall.
 * Every moment is an offset from the fixed kNow, so results never depend on the clock. The last
 * tests cover TierFor, CurrencyValue and how lines are matched and counted.
 */
#include "orm/domain/promotions/eligibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "testing/result_matchers.h"

namespace ledgerfoil {
// Lets gtest print a Decimal in failure output through its string form; gtest looks PrintTo up by
// argument-dependent lookup on the printed type.
static void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString(); }
}  // namespace ledgerfoil

namespace ledgerfoil::orm::promotions {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace std::chrono_literals;

Decimal D(const char* s) { return Decimal::parse(s).value(); }

// A distinct, repeatable id per small number, so rows can name products, collections, channels,
// customers and segments by number; the nil id is written Uuid() where a case needs it.
Uuid id(uint8_t n) {
  std::array<uint8_t, 16> b{};
  b[15] = n;
  return Uuid(b);
}

// The fixed moment that every schedule offset and Context::Now use, so availability results do not
// depend on when the tests run.
const TimePoint kNow = std::chrono::sys_days{std::chrono::year{2026} / 6 / 15} + 12h;

// An item line for one product: its inventory id and its sole match id are both the product's id,
// with no collections and unit EACH, so its quantity counts fully in matchedQuantity.
CartLine eachLine(uint8_t product, const char* qty, const char* amount) {
  return CartLine{id(product), {id(product)}, {}, "EACH", D(qty), D(amount)};
}

// Baseline each row alters: active status, started a day before kNow, no end, carrying code SAVE
// that a Rejection must echo.
PromotionProfile activePromotion() {
  PromotionProfile p;
  p.Id = id(200);
  p.Code = "SAVE";
  p.Status = std::string(enums::kStatusActive);
  p.StartsAt = kNow - 24h;
  return p;
}

// The subtotal is the sum of the line amounts and the rate is 1, so reference and cart currency
// amounts coincide unless a row overrides them.
Context cartWith(std::vector<CartLine> lines) {
  Context c;
  c.Now = kNow;
  c.ExchangeRate = D("1");
  for (const auto& l : lines) c.Subtotal += l.Amount;
  c.Lines = std::move(lines);
  return c;
}

// startsIn and endsIn are offsets from kNow; code and message are what ReasonCode and Message must
// return when error is set.
struct AvailabilityCase {
  const char* label;
  std::string status;
  std::chrono::hours startsIn;
  std::optional<std::chrono::hours> endsIn;
  std::optional<std::string> error;  // none: available
  std::string code;
  std::string message;
};

// Rows show the order of the checks: DISABLED wins over dates already past, a future start wins
// over an EXPIRED status, and EXPIRED reports expiry only within the dates. The window includes
// its start and excludes its end, so ending at 0h is expired and starting at 0h has started. An
// unknown or empty status inside the dates gives the generic not-active reason, which ReasonCode
// maps to NOT_APPLICABLE.
TEST(AvailabilityTest, StatusBeforeDatesAndTheWindowIncludesItsStartOnly) {
  const AvailabilityCase cases[] = {
      {"disabled with past dates is disabled, not expired", "DISABLED", -48h, -24h, "promotion is disabled",
       "DISABLED", "Promotion is disabled"},
      {"expired status with a future start has not started", "EXPIRED", 24h, std::nullopt,
       "promotion has not started yet", "NOT_STARTED", "Promotion has not started yet"},
      {"expired status within dates", "EXPIRED", -24h, std::nullopt, "promotion has expired", "EXPIRED",
       "Promotion has expired"},
      {"ends exactly now is expired", "ACTIVE", -24h, 0h, "promotion has expired", "EXPIRED",
       "Promotion has expired"},
      {"starts exactly now has started", "SCHEDULED", 0h, 24h, std::nullopt, "", ""},
      {"active, open-ended", "ACTIVE", -24h, std::nullopt, std::nullopt, "", ""},
      {"unknown status within dates", "PAUSED", -24h, 24h, "promotion is not active for this date",
       "NOT_APPLICABLE", "Promotion is not active for this date"},
      {"empty status within dates", "", -24h, std::nullopt, "promotion is not active for this date",
       "NOT_APPLICABLE", "Promotion is not active for this date"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PromotionProfile p = activePromotion();
    p.Status = c.status;
    p.StartsAt = kNow + c.startsIn;
    // Left unset otherwise, so the promotion is open-ended.
    if (c.endsIn) p.EndsAt = kNow + *c.endsIn;
    std::optional<Rejection> r = Explain(p, cartWith({eachLine(1, "1", "10")}));
    if (!c.error) {
      EXPECT_THAT(Availability(kNow, p), IsOk());
      EXPECT_FALSE(r.has_value());
      continue;
    }
    EXPECT_THAT(Availability(kNow, p), HasError(*c.error));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Code, std::optional<std::string>("SAVE"));
    EXPECT_EQ(r->ReasonCode(), c.code);
    EXPECT_EQ(r->Message(), c.message);
    // A schedule or status refusal has nothing missing, so no shortfall is shown.
    EXPECT_EQ(r->ShortfallIn(D("1")), std::nullopt);
  }
}

// setUp is a plain function pointer, so the table's captureless lambdas convert to it; it edits
// the baseline promotion and cart of one row.
struct CheckCase {
  const char* label;
  void (*setUp)(PromotionProfile&, Context&);
  std::optional<std::string> error;
  std::string code;
};

// A usage limit of 0 fails at once, 4 uses of 5 pass and 1 of 1 fails, before the channel is
// looked at. The per-customer limit applies only with a non-nil customer. It counts a promotion
// missing from CustomerUsage as zero uses and fails at 2 of 2. A cart without a channel passes any
// channel list, and an unknown eligibility type admits everyone. A specific scope with an empty id
// list matches every line, and on an empty cart only the order scope passes.
TEST(CheckEligibilityTest, ChecksRunInOrderAndFirstFailureWins) {
  const CheckCase cases[] = {
      {"usage limit 0 is reached at once", [](PromotionProfile& p, Context&) { p.UsageLimit = 0; },
       "promotion usage limit reached", "USAGE_LIMIT_REACHED"},
      {"usage limit not yet reached",
       [](PromotionProfile& p, Context&) {
         p.UsageLimit = 5;
         p.UsageCount = 4;
       },
       std::nullopt, ""},
      {"per-customer limit ignored without a customer",
       [](PromotionProfile& p, Context& c) {
         p.UsageLimitPerCustomer = 1;
         c.CustomerUsage[p.Id] = 7;
       },
       std::nullopt, ""},
      {"per-customer limit ignored for a nil customer",
       [](PromotionProfile& p, Context& c) {
         p.UsageLimitPerCustomer = 1;
         c.CustomerId = Uuid();
         c.CustomerUsage[p.Id] = 7;
       },
       std::nullopt, ""},
      {"per-customer limit used up",
       [](PromotionProfile& p, Context& c) {
         p.UsageLimitPerCustomer = 2;
         c.CustomerId = id(50);
         c.CustomerUsage[p.Id] = 2;
       },
       "promotion usage limit reached for this customer", "CUSTOMER_LIMIT_REACHED"},
      {"per-customer limit counts absent usage as zero",
       [](PromotionProfile& p, Context& c) {
         p.UsageLimitPerCustomer = 1;
         c.CustomerId = id(50);
         c.CustomerUsage[id(99)] = 5;
       },
       std::nullopt, ""},
      {"overall limit is checked before the channel",
       [](PromotionProfile& p, Context& c) {
         p.UsageLimit = 1;
         p.UsageCount = 1;
         p.ChannelIds = {id(60)};
         c.ChannelId = id(61);
       },
       "promotion usage limit reached", "USAGE_LIMIT_REACHED"},
      {"channel not listed",
       [](PromotionProfile& p, Context& c) {
         p.ChannelIds = {id(60)};
         c.ChannelId = id(61);
       },
       "promotion is not available on this channel", "CHANNEL_NOT_ELIGIBLE"},
      {"channel listed",
       [](PromotionProfile& p, Context& c) {
         p.ChannelIds = {id(60), id(61)};
         c.ChannelId = id(61);
       },
       std::nullopt, ""},
      {"no channel in the cart passes", [](PromotionProfile& p, Context&) { p.ChannelIds = {id(60)}; },
       std::nullopt, ""},
      {"segment rule without segments",
       [](PromotionProfile& p, Context&) {
         p.CustomerEligibility.Type = std::string(enums::kEligibilitySpecificSegments);
         p.CustomerEligibility.SegmentIds = {id(70)};
       },
       "customer is not eligible for this promotion", "CUSTOMER_NOT_ELIGIBLE"},
      {"segment rule with a listed segment",
       [](PromotionProfile& p, Context& c) {
         p.CustomerEligibility.Type = std::string(enums::kEligibilitySpecificSegments);
         p.CustomerEligibility.SegmentIds = {id(70)};
         c.CustomerSegmentIds = {id(71), id(70)};
       },
       std::nullopt, ""},
      {"customer rule without a customer",
       [](PromotionProfile& p, Context&) {
         p.CustomerEligibility.Type = std::string(enums::kEligibilitySpecificCustomers);
         p.CustomerEligibility.CustomerIds = {id(50)};
       },
       "customer is not eligible for this promotion", "CUSTOMER_NOT_ELIGIBLE"},
      {"customer rule with a listed customer",
       [](PromotionProfile& p, Context& c) {
         p.CustomerEligibility.Type = std::string(enums::kEligibilitySpecificCustomers);
         p.CustomerEligibility.CustomerIds = {id(50)};
         c.CustomerId = id(50);
       },
       std::nullopt, ""},
      {"unknown eligibility type lets everyone in",
       [](PromotionProfile& p, Context&) { p.CustomerEligibility.Type = "VIP_ONLY"; }, std::nullopt, ""},
      {"specific products, nothing matches",
       [](PromotionProfile& p, Context&) {
         p.AppliesTo = std::string(enums::kScopeSpecificProducts);
         p.EligibleProductIds = {id(9)};
       },
       "nothing in the cart qualifies for this promotion", "NOT_APPLICABLE"},
      {"specific products with an empty list matches every line",
       [](PromotionProfile& p, Context&) { p.AppliesTo = std::string(enums::kScopeSpecificProducts); },
       std::nullopt, ""},
      {"specific collections, a line in the collection",
       [](PromotionProfile& p, Context& c) {
         p.AppliesTo = std::string(enums::kScopeSpecificCollections);
         p.EligibleCollectionIds = {id(80)};
         c.Lines[1].CollectionIds = {id(80)};
       },
       std::nullopt, ""},
      {"specific scope on an empty cart",
       [](PromotionProfile& p, Context& c) {
         p.AppliesTo = std::string(enums::kScopeSpecificCollections);
         c.Lines.clear();
       },
       "nothing in the cart qualifies for this promotion", "NOT_APPLICABLE"},
      {"order scope on an empty cart", [](PromotionProfile&, Context& c) { c.Lines.clear(); }, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PromotionProfile p = activePromotion();
    // Two item lines: product 1 with 2 items for 10 and product 2 with 1 item for 5, subtotal 15;
    // Lines[1] is the line the collection row places in collection 80.
    Context ctx = cartWith({eachLine(1, "2", "10"), eachLine(2, "1", "5")});
    c.setUp(p, ctx);
    std::optional<Rejection> r = Explain(p, ctx);
    if (!c.error) {
      EXPECT_THAT(CheckEligibility(p, ctx), IsOk());
      EXPECT_FALSE(r.has_value());
      continue;
    }
    EXPECT_THAT(CheckEligibility(p, ctx), HasError(*c.error));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ReasonCode(), c.code);
    // None of these refusals concerns a minimum, so Explain reports a zero shortfall.
    EXPECT_TRUE(r->Shortfall.isZero());
  }
}

// shortfall is expected in the reference currency and shown is what ShortfallIn gives at the row's
// rate; none for both means the requirement is met.
struct ShortfallCase {
  const char* label;
  std::string requirement;
  std::string scope;
  const char* minimum;
  std::vector<CartLine> lines;
  const char* subtotal;
  const char* rate;
  std::optional<const char*> shortfall;  // none: requirement met
  std::optional<const char*> shown;
  std::string code;
  std::string message;
};

// Worked rows: 50 − 42.5 leaves 7.5. At rate 2 a shortfall of 10 shows as 10 ÷ 2 = 5, at rate 3 as
// 3.33, and a zero rate is not positive, so 10 shows unchanged. Under SPECIFIC_PRODUCTS only
// product 1 counts, giving 20 − 15 = 5 although the subtotal is 115. Two KG lines count one each,
// so 3 − 2 = 1, and that stays 1 at rate 2 because a quantity shortfall is not converted.
TEST(RequirementTest, ShortfallIsMeasuredInTheReferenceCurrencyAndShownInTheCartCurrency) {
  const char* kAmountMsg = "Minimum purchase amount for this promotion has not been reached";
  const char* kQtyMsg = "Minimum quantity for this promotion has not been reached";
  const std::vector<CartLine> twoMeasured = {CartLine{id(1), {id(1)}, {}, "KG", D("1"), D("8")},
                                             CartLine{id(2), {id(2)}, {}, "KG", D("0.5"), D("3")}};
  const ShortfallCase cases[] = {
      {"minimum purchase 50 against 42.5 at rate 1", "MIN_PURCHASE_AMOUNT", "ORDER", "50",
       {eachLine(1, "1", "42.5")}, "42.5", "1", "7.5", "7.5", "MIN_PURCHASE_NOT_MET", kAmountMsg},
      {"rate 2: shortfall 10 in reference, 5 in the cart currency", "MIN_PURCHASE_AMOUNT", "ORDER", "50",
       {eachLine(1, "1", "40")}, "40", "2", "10", "5", "MIN_PURCHASE_NOT_MET", kAmountMsg},
      {"shown amount rounds to two places", "MIN_PURCHASE_AMOUNT", "ORDER", "50", {eachLine(1, "1", "40")},
       "40", "3", "10", "3.33", "MIN_PURCHASE_NOT_MET", kAmountMsg},
      {"zero rate shows the reference shortfall", "MIN_PURCHASE_AMOUNT", "ORDER", "50",
       {eachLine(1, "1", "40")}, "40", "0", "10", "10", "MIN_PURCHASE_NOT_MET", kAmountMsg},
      {"specific scope sums only matching lines, not the subtotal", "MIN_PURCHASE_AMOUNT",
       "SPECIFIC_PRODUCTS", "20", {eachLine(1, "1", "15"), eachLine(2, "1", "100")}, "115", "1", "5", "5",
       "MIN_PURCHASE_NOT_MET", kAmountMsg},
      {"minimum met exactly", "MIN_PURCHASE_AMOUNT", "ORDER", "50", {eachLine(1, "1", "50")}, "50", "1",
       std::nullopt, std::nullopt, "", ""},
      {"minimum quantity 3: measured lines count one each", "MIN_QUANTITY", "ORDER", "3", twoMeasured, "11",
       "2", "1", "1", "MIN_QUANTITY_NOT_MET", kQtyMsg},
      {"minimum quantity met by each-items", "MIN_QUANTITY", "ORDER", "3",
       {eachLine(1, "2", "4"), eachLine(2, "1", "1")}, "5", "1", std::nullopt, std::nullopt, "", ""},
      {"unknown requirement type is no requirement", "MIN_WEIGHT", "ORDER", "1000", {eachLine(1, "1", "1")},
       "1", "1", std::nullopt, std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PromotionProfile p = activePromotion();
    p.Requirement.Type = c.requirement;
    p.Requirement.Value = D(c.minimum);
    p.AppliesTo = c.scope;
    // Used only by the SPECIFIC_PRODUCTS row; the ORDER scope matches every line whatever the list
    // holds.
    p.EligibleProductIds = {id(1)};
    Context ctx = cartWith(c.lines);
    ctx.Subtotal = D(c.subtotal);
    ctx.ExchangeRate = D(c.rate);
    std::optional<Rejection> r = Explain(p, ctx);
    if (!c.shortfall) {
      EXPECT_TRUE(MeetsRequirement(p, ctx));
      EXPECT_TRUE(RequirementShortfall(p, ctx).isZero());
      EXPECT_FALSE(r.has_value());
      continue;
    }
    EXPECT_FALSE(MeetsRequirement(p, ctx));
    ASSERT_TRUE(r.has_value());
    EXPECT_THAT(CheckEligibility(p, ctx), HasError("document does not meet the promotion requirement"));
    EXPECT_EQ(r->Shortfall, D(*c.shortfall));
    // Exact decimal comparison, so the 3.33 row checks rounding to two places and not mere
    // closeness.
    EXPECT_EQ(r->ShortfallIn(ctx.ExchangeRate), std::optional<Decimal>(D(*c.shown)));
    EXPECT_EQ(r->ReasonCode(), c.code);
    EXPECT_EQ(r->Message(), c.message);
  }
}

// ReasonCode looks through Error::wrap, so a wrapped already-used error still gives
// CODE_ALREADY_USED, while Message capitalises the whole wrapped text, prefix included. An error
// that matches none of the fixed reasons maps to NOT_APPLICABLE and keeps its own sentence.
TEST(RejectionTest, ReasonCodesRecogniseWrappedAndForeignReasons) {
  struct Row {
    const char* label;
    Error reason;
    std::string code;
    std::string message;
  };
  const Row rows[] = {
      {"code not found", errCodeNotFound(), "CODE_NOT_FOUND", "Promotion code not found"},
      {"wrapped code already used", Error::wrap("apply code", errCodeAlreadyUsed()), "CODE_ALREADY_USED",
       "Apply code: promotion code has already been used"},
      {"not combinable", errNotCombinable(), "NOT_COMBINABLE",
       "Promotion cannot be combined with the better discounts already applied"},
      {"shipping", errShippingNotSupported(), "SHIPPING_NOT_SUPPORTED",
       "Shipping discounts cannot be applied to this cart"},
      {"foreign reason", Error("something else went wrong"), "NOT_APPLICABLE", "Something else went wrong"},
      {"empty reason", Error(""), "NOT_APPLICABLE", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Rejection r{activePromotion(), "SAVE", row.reason, D("0")};
    EXPECT_EQ(r.ReasonCode(), row.code);
    EXPECT_EQ(r.Message(), row.message);
  }
}

TEST(TierForTest, LargestReachedThresholdWinsAndTheFirstOfEquals) {
  struct Row {
    const char* label;
    const char* quantity;
    std::optional<const char*> value;
  };
  const Row rows[] = {
      {"measure 25 picks the first tier at 20", "25", "2"},
      {"measure 5 reaches none", "5", std::nullopt},
      {"a threshold equal to the measure is reached", "10", "1"},
      {"measure 60 reaches the top tier", "60", "5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    PromotionProfile p = activePromotion();
    p.Requirement.Type = std::string(enums::kRequirementMinQuantity);
    // Threshold and value pairs at 10, 20, 20 and 50. Under MIN_QUANTITY the measure is the line's
    // item count. At 25 the largest threshold not above it is 20, held by two tiers, and the first
    // (value 2) wins. 5 reaches none, 10 reaches the tier at 10 exactly, and 60 reaches the one at
    // 50.
    p.Tiers = {{D("10"), D("1")}, {D("20"), D("2")}, {D("20"), D("3")}, {D("50"), D("5")}};
    std::optional<PromotionTier> t = TierFor(p, cartWith({eachLine(1, row.quantity, "100")}));
    if (!row.value) {
      EXPECT_FALSE(t.has_value());
    } else {
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->Value, D(*row.value));
    }
  }
  // Without a requirement the measure is zero: only a zero threshold is reached.
  PromotionProfile p = activePromotion();
  p.Tiers = {{D("0"), D("4")}, {D("1"), D("9")}};
  ASSERT_TRUE(TierFor(p, cartWith({eachLine(1, "5", "100")})).has_value());
  EXPECT_EQ(TierFor(p, cartWith({eachLine(1, "5", "100")}))->Value, D("4"));
}

TEST(CurrencyValueTest, FirstEntryForTheCodeIgnoringCase) {
  PromotionProfile p = activePromotion();
  // EUR and eur both exist; the first entry in list order wins (4, not 9), and case is ignored
  // both ways, so Usd finds usd.
  p.CurrencyValues = {{"usd", D("3")}, {"EUR", D("4")}, {"eur", D("9")}};
  EXPECT_EQ(CurrencyValue("EUR", p), std::optional<Decimal>(D("4")));
  EXPECT_EQ(CurrencyValue("Usd", p), std::optional<Decimal>(D("3")));
  EXPECT_EQ(CurrencyValue("GBP", p), std::nullopt);
  EXPECT_EQ(CurrencyValue("", p), std::nullopt);
  // A query with no code finds nothing even once an entry stored with no code exists.
  p.CurrencyValues.push_back({"", D("1")});
  EXPECT_EQ(CurrencyValue("", p), std::nullopt);
}

TEST(LineMatchingTest, MatchesByAnyIdOrCollection) {
  // Inventory id 10 is not among Ids, yet the id(10) query below selects this line, so the
  // inventory id is matched as well.
  CartLine byInventory{id(10), {id(11), id(12)}, {}, "EACH", D("1"), D("1")};
  CartLine byCollection{id(20), {id(21)}, {id(30)}, "EACH", D("1"), D("1")};
  // A line with a nil inventory id, for the nil-id query below.
  CartLine noInventory{Uuid(), {id(41)}, {}, "EACH", D("1"), D("1")};
  const std::vector<CartLine> lines = {byInventory, byCollection, noInventory};

  EXPECT_THAT(linesMatchingAny(lines, {}, {}), ElementsAre(0u, 1u, 2u));
  EXPECT_THAT(linesMatchingAny(lines, {id(10)}, {}), ElementsAre(0u));
  EXPECT_THAT(linesMatchingAny(lines, {id(12)}, {id(30)}), ElementsAre(0u, 1u));
  EXPECT_THAT(linesMatchingAny(lines, {id(99)}, {}), ElementsAre());
  // A nil id in the list must not pick up lines without an inventory id.
  EXPECT_THAT(linesMatchingAny(lines, {Uuid()}, {}), ElementsAre());
  // Product ids are not looked up among collections, nor the other way round.
  EXPECT_FALSE(lineMatches({id(30)}, {}, byCollection));
  EXPECT_FALSE(lineMatches({}, {id(21)}, byCollection));

  PromotionProfile p = activePromotion();
  p.AppliesTo = std::string(enums::kScopeSpecificCollections);
  p.EligibleProductIds = {id(10)};  // ignored for a collection scope
  p.EligibleCollectionIds = {id(30)};
  EXPECT_THAT(matchingLineIndexes(lines, p), ElementsAre(1u));
  p.AppliesTo = std::string(enums::kScopeSpecificProducts);
  EXPECT_THAT(matchingLineIndexes(lines, p), ElementsAre(0u));
  p.EligibleProductIds.clear();
  // An emptied product list under a specific scope matches every line.
  EXPECT_THAT(matchingLineIndexes(lines, p), ElementsAreArray({0u, 1u, 2u}));
  p.AppliesTo = std::string(enums::kScopeShipping);
  // Shipping is not a specific scope, so every line counts.
  EXPECT_THAT(matchingLineIndexes(lines, p), ElementsAreArray({0u, 1u, 2u}));
}

TEST(LineMatchingTest, MatchedQuantityCountsMeasuredLinesAsOne) {
  const std::vector<CartLine> lines = {
      CartLine{id(1), {}, {}, "EACH", D("3"), D("1")},
      CartLine{id(2), {}, {}, "", D("2"), D("1")},  // empty unit is EACH
      CartLine{id(3), {}, {}, "KG", D("2.75"), D("1")},
      CartLine{id(4), {}, {}, "KG", D("0"), D("1")},
  };
  // 3 + 2 items, plus one for the 2.75 kg line; the zero-quantity kg line adds nothing, giving 6.
  EXPECT_EQ(matchedQuantity(lines, {0, 1, 2, 3}), D("6"));
  // A measured line alone counts 1, not 2.75.
  EXPECT_EQ(matchedQuantity(lines, {2}), D("1"));
  // A position past the end is skipped, giving 0.
  EXPECT_EQ(matchedQuantity(lines, {7}), D("0"));
}

}  // namespace
}  // namespace ledgerfoil::orm::promotions
