/*
 * Pins down the pricing pass by example. The small helpers each copy a sample cart, line or
 * adjustment, set one field and return the copy, so every input reads as one nested expression.
 * The table in RulesOfThePass pairs each input either with a check on the successful Result or
 * with the whole error message, and one loop runs Compute on every row. The remaining tests fix
 * the order of adjustments and code rejections and the shape of transaction items, then test the
 * manual-discount, service-adjustment, spreading, engine-line and JSON helpers on their own.
 */
#include "orm/domain/pricing/pricing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "orm/domain/pricing/sample_carts.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::orm::pricing {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::IsOk;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace samples;

// Builds the expected vector for per-line amounts such as LineAmounts, so a whole split can be
// compared in one EXPECT_EQ.
std::vector<Decimal> Ds(std::initializer_list<const char*> xs) {
  std::vector<Decimal> out;
  for (const char* x : xs) out.push_back(D(x));
  return out;
}

// The Input comes in by value and the changed copy goes out, so helpers like this one nest around
// cart(...) and no shared sample is changed.
Input withRate(Input in, const char* rate) {
  in.ExchangeRate = D(rate);
  return in;
}

Input withLoyalty(Input in, const char* points, const char* amount) {
  in.LoyaltyPoints = D(points);
  in.LoyaltyAmount = D(amount);
  return in;
}

Input withManual(Input in, models::CartManualDiscount d) {
  in.ManualDiscount = std::move(d);
  return in;
}

Input withAdjustments(Input in, models::CartAdjustments adjustments) {
  in.Adjustments = std::move(adjustments);
  return in;
}

Input withPromotions(Input in, std::vector<models::PromotionProfile> promotions) {
  in.Promotions = std::move(promotions);
  return in;
}

// The line-level counterpart of withManual: the discount is set on the line, and the result
// reports it with Level "LINE".
models::CartLine withLineManual(models::CartLine l, models::CartManualDiscount d) {
  l.ManualDiscount = std::move(d);
  return l;
}

// Used to check that Compute keeps a removed adjustment in CartAdjustments but prices it at zero.
models::CartAdjustment removed(models::CartAdjustment a) {
  a.Removed = true;
  return a;
}

// A row uses either check or error, never both. The loop tests error first, so failing rows pass
// nullptr as check.
struct ComputeCase {
  const char* label;
  Input input;
  std::function<void(const Result&)> check;  // for a pass that succeeds
  std::optional<std::string> error = std::nullopt;  // the whole message when the pass fails
};

TEST(ComputeTest, RulesOfThePass) {
  const ComputeCase cases[] = {
      {"a cart without lines: zero totals, adjustments zeroed, the rate as given, no error",
       withManual(withAdjustments(withRate(cart({}), "0"),
                                  {[] {
                                    // A stale amount of 5 is set on purpose, so the check can see
                                    // Compute reset it to zero when the cart has no lines.
                                    auto a = adjustment("Service", enums::kRateFlat, enums::kOperationAddition, "5");
                                    a.Amount = D("5");
                                    return a;
                                  }()}),
                  manual(enums::kRatePercentage, "10", "friend")),
       [](const Result& r) {
         EXPECT_EQ(r.Subtotal, D("0"));
         EXPECT_EQ(r.DiscountTotal, D("0"));
         EXPECT_EQ(r.TaxTotal, D("0"));
         EXPECT_EQ(r.Total, D("0"));
         EXPECT_EQ(r.AdjustmentTotal, D("0"));
         // Without lines, a rate of 0 comes back unchanged. The row with lines below shows a rate
         // of 0 reported as 1.
         EXPECT_EQ(r.ExchangeRate, D("0"));
         EXPECT_THAT(r.Items, IsEmpty());
         EXPECT_THAT(r.Adjustments, IsEmpty());
         EXPECT_THAT(r.Discounts, IsEmpty());
         EXPECT_THAT(r.CodeRejections, IsEmpty());
         ASSERT_EQ(r.CartAdjustments.size(), 1u);
         EXPECT_EQ(r.CartAdjustments[0].Name, "Service");
         EXPECT_EQ(r.CartAdjustments[0].Amount, D("0"));
         // With nothing to discount, the cart-level manual discount is dropped, not kept at zero.
         EXPECT_FALSE(r.ManualDiscount.has_value());
       }},
      {"tax-inclusive 1 x 11.50 at 15%", cart({line(1, "11.50", "1", "15", true)}),
       [](const Result& r) {
         // 11.50 ÷ 1.15 gives a net unit rate of 10. Subtotal and undiscounted tax carry four
         // places, and the item amount is net plus tax, 11.5.
         const auto& l = r.Lines[0];
         EXPECT_EQ(l.Rate.toString(), "10");
         EXPECT_EQ(l.Subtotal, D("10.0000"));
         EXPECT_EQ(l.UndiscountedTax, D("1.5000"));
         EXPECT_EQ(l.Tax, D("1.5"));
         EXPECT_EQ(l.Total, D("11.5"));
         EXPECT_EQ(r.Items[0].Amount, D("11.5000"));
         EXPECT_EQ(r.Items[0].Vat, D("1.5"));
         EXPECT_EQ(r.Items[0].Rate, D("10"));
         EXPECT_EQ(r.Total, D("11.5"));
       }},
      {"the same line tax-exclusive", cart({line(1, "11.50", "1", "15", false)}),
       [](const Result& r) {
         // The rate is the price as given. Tax is 11.50 × 0.15 = 1.725, so the total is 13.225.
         EXPECT_EQ(r.Lines[0].Rate, D("11.5"));
         EXPECT_EQ(r.Lines[0].Subtotal, D("11.5000"));
         EXPECT_EQ(r.Lines[0].UndiscountedTax, D("1.7250"));
         EXPECT_EQ(r.Items[0].Amount, D("13.225"));
         EXPECT_EQ(r.TaxTotal, D("1.725"));
         EXPECT_EQ(r.Total, D("13.225"));
       }},
      {"the net unit price is rounded before it is multiplied", cart({line(1, "10", "3", "7", true)}),
       [](const Result& r) {
         // 10 / 1.07 = 9.34579… → 9.3458; × 3 = 28.0374; tax = 30 − 28.0374.
         EXPECT_EQ(r.Lines[0].Rate, D("9.3458"));
         EXPECT_EQ(r.Lines[0].Subtotal, D("28.0374"));
         EXPECT_EQ(r.Lines[0].UndiscountedTax, D("1.9626"));
         EXPECT_EQ(r.Total, D("30"));
       }},
      {"tax rate 0 has no tax whatever the inclusive flag",
       cart({line(1, "11.50", "2", "0", true), line(2, "3.333", "3", "0", false)}),
       [](const Result& r) {
         // 11.50 × 2 = 23 and 3.333 × 3 = 9.999, both untaxed, so the total is 32.999.
         EXPECT_EQ(r.Lines[0].Rate, D("11.5"));
         EXPECT_EQ(r.Lines[0].Subtotal, D("23"));
         EXPECT_EQ(r.Lines[0].UndiscountedTax, D("0"));
         EXPECT_EQ(r.Lines[1].Subtotal, D("9.999"));
         EXPECT_EQ(r.TaxTotal, D("0"));
         EXPECT_EQ(r.Total, D("32.999"));
       }},
      {"with lines, an exchange rate of 0 behaves as 1 and is reported as 1",
       withPromotions(withRate(cart({line(1, "10")}), "0"), {promotion(1, enums::kPromotionFixedAmount, "2")}),
       [](const Result& r) {
         // The flat promotion of 2 is taken at a rate of 1, leaving 10 − 2 = 8.
         EXPECT_EQ(r.ExchangeRate, D("1"));
         EXPECT_EQ(r.DiscountTotal, D("2"));
         EXPECT_EQ(r.Total, D("8"));
       }},
      {"10% on the cart of tax-free lines 30 and 10 takes 4, spread 3 and 1",
       withManual(cart({line(1, "30"), line(2, "10")}), manual(enums::kRatePercentage, "10", "regular")),
       [](const Result& r) {
         // 10% of 40 is 4, split by the bases 30 : 10 into 3 and 1, so the total is 40 − 4 = 36.
         // The adjustment name is "Discount: " followed by the reason.
         ASSERT_TRUE(r.ManualDiscount.has_value());
         EXPECT_EQ(r.ManualDiscount->Amount, D("4.0000"));
         EXPECT_EQ(r.ManualDiscount->Base, D("40"));
         ASSERT_EQ(r.Adjustments.size(), 1u);
         EXPECT_EQ(r.Adjustments[0].Name, "Discount: regular");
         ASSERT_TRUE(r.Adjustments[0].Manual.has_value());
         EXPECT_EQ(r.Adjustments[0].Manual->Level, "ORDER");
         EXPECT_EQ(r.Adjustments[0].Manual->Value, D("10"));
         EXPECT_EQ(r.Adjustments[0].Manual->LineAmounts, Ds({"3.0000", "1.0000"}));
         EXPECT_EQ(r.Lines[0].Discount, D("3"));
         EXPECT_EQ(r.Lines[1].Discount, D("1"));
         EXPECT_EQ(r.Total, D("36"));
       }},
      {"a flat cart discount larger than the cart takes what promotions and line discounts left",
       withManual(withPromotions(cart({withLineManual(line(1, "30"), manual(enums::kRateFlat, "10", "dent")),
                                       line(2, "10")}),
                                 {promotion(1, enums::kPromotionFixedAmount, "5")}),
                  manual(enums::kRateFlat, "100", "staff")),
       [](const Result& r) {
         // The promotion's 5 goes 3.75 / 1.25; the line discount leaves 16.25 / 8.75.
         ASSERT_TRUE(r.Lines[0].ManualDiscount.has_value());
         EXPECT_EQ(r.Lines[0].ManualDiscount->Base, D("26.25"));
         EXPECT_EQ(r.Lines[0].ManualDiscount->Amount, D("10"));
         ASSERT_TRUE(r.ManualDiscount.has_value());
         EXPECT_EQ(r.ManualDiscount->Base, D("25"));
         EXPECT_EQ(r.ManualDiscount->Amount, D("25"));
         EXPECT_EQ(r.ManualDiscount->Value, D("100"));
         EXPECT_EQ(r.DiscountTotal, D("40"));
         EXPECT_EQ(r.Total, D("0"));
         EXPECT_EQ(r.Lines[0].Total, D("0"));
         EXPECT_EQ(r.Lines[1].Total, D("0"));
       }},
      {"a percentage manual discount above 100 is taken as 100",
       cart({withLineManual(line(1, "20"), manual(enums::kRatePercentage, "150", "broken")), line(2, "5")}),
       [](const Result& r) {
         // 150% of 20 is capped at 20. Value keeps the 150 as entered, and LineAmounts holds 0 for
         // the line the discount did not touch.
         EXPECT_EQ(r.Lines[0].ManualDiscount->Amount, D("20"));
         EXPECT_EQ(r.Lines[0].Discount, D("20"));
         ASSERT_EQ(r.Adjustments.size(), 1u);
         EXPECT_EQ(r.Adjustments[0].Manual->Level, "LINE");
         EXPECT_EQ(r.Adjustments[0].Manual->Value, D("150"));
         EXPECT_EQ(r.Adjustments[0].Manual->LineAmounts, Ds({"20", "0"}));
         EXPECT_EQ(r.Total, D("5"));
       }},
      {"a loyalty redemption equal to what is left is accepted",
       withLoyalty(withRate(cart({line(1, "50")}), "2"), "1000", "100"),
       [](const Result& r) {
         // At rate 2 the redemption of 100 is 50 in the cart currency, exactly the line's 50, so
         // the cart comes to zero.
         EXPECT_EQ(r.LoyaltyAmount, D("50"));
         EXPECT_EQ(r.DiscountTotal, D("50"));
         EXPECT_EQ(r.Total, D("0"));
         ASSERT_EQ(r.Adjustments.size(), 1u);
         EXPECT_EQ(r.Adjustments[0].Name, "Loyalty redemption");
         EXPECT_EQ(r.Adjustments[0].LoyaltyPoints, D("1000"));
         ASSERT_EQ(r.Lines[0].DiscountAllocations.size(), 1u);
         EXPECT_EQ(r.Lines[0].DiscountAllocations[0].Source, "LOYALTY");
       }},
      {"one cent more fails, showing the converted amount with two decimals",
       withLoyalty(withRate(cart({line(1, "50")}), "2"), "1000", "100.02"), nullptr,
       "loyalty redemption of 50.01 exceeds the remaining cart value"},
      {"the converted redemption is shown rounded to two decimals",
       withLoyalty(withRate(cart({line(1, "5")}), "3"), "10", "15.0297"), nullptr,
       "loyalty redemption of 5.01 exceeds the remaining cart value"},
      {"a deduction larger than the total takes it to exactly zero",
       withAdjustments(cart({line(1, "20")}),
                       {adjustment("Voucher", enums::kRateFlat, enums::kOperationSubtraction, "50")}),
       [](const Result& r) {
         // The voucher of 50 can only take the 20 there is. Amount shows the capped 20 while Value
         // keeps the 50 asked for.
         EXPECT_EQ(r.CartAdjustments[0].Amount, D("20"));
         EXPECT_EQ(r.AdjustmentTotal, D("-20"));
         EXPECT_EQ(r.Total, D("0"));
         ASSERT_EQ(r.Adjustments.size(), 1u);
         EXPECT_EQ(r.Adjustments[0].Amount, D("20"));
         EXPECT_EQ(r.Adjustments[0].Value, D("50"));
       }},
      {"a removed adjustment keeps zero and leaves no transaction adjustment",
       withAdjustments(cart({line(1, "20")}),
                       {removed(adjustment("Service", enums::kRateFlat, enums::kOperationAddition, "5"))}),
       [](const Result& r) {
         // The adjustment stays listed with the Removed flag, but adds nothing and yields no
         // transaction adjustment.
         EXPECT_EQ(r.CartAdjustments[0].Amount, D("0"));
         EXPECT_TRUE(r.CartAdjustments[0].Removed);
         EXPECT_THAT(r.Adjustments, IsEmpty());
         EXPECT_EQ(r.Total, D("20"));
       }},
      {"a percentage adjustment takes the line totals, not the total earlier adjustments changed",
       withAdjustments(cart({line(1, "100", "1", "10")}),
                       {adjustment("Delivery", enums::kRateFlat, enums::kOperationAddition, "10"),
                        adjustment("Service", enums::kRatePercentage, enums::kOperationAddition, "10")}),
       [](const Result& r) {
         // The line is 100 plus 10% tax = 110. Service is 10% of 110 = 11, not of 120 after
         // Delivery, so the total is 110 + 10 + 11 = 131.
         EXPECT_EQ(r.CartAdjustments[0].Amount, D("10"));
         EXPECT_EQ(r.CartAdjustments[1].Amount, D("11"));
         EXPECT_EQ(r.AdjustmentTotal, D("21"));
         EXPECT_EQ(r.Total, D("131"));
       }},
      {"a flat adjustment is in the reference currency",
       withAdjustments(withRate(cart({line(1, "100")}), "4"),
                       {adjustment("Delivery", enums::kRateFlat, enums::kOperationAddition, "10")}),
       [](const Result& r) { EXPECT_EQ(r.AdjustmentTotal, D("2.5")); }},
      {"a shipping code is rejected, an automatic shipping promotion ignored",
       withPromotions(cart({line(1, "20")}),
                      {withCode(promotion(1, enums::kPromotionFreeShipping, "0"), "SHIPFREE"),
                       promotion(2, enums::kPromotionFreeShipping, "0"),
                       [] {
                         // A percentage promotion scoped to shipping counts as a shipping discount
                         // too, so its code is rejected like SHIPFREE.
                         auto p = withCode(promotion(3, enums::kPromotionPercentage, "10"), "SHIP10");
                         p.AppliesTo = std::string(enums::kScopeShipping);
                         return p;
                       }()}),
       [](const Result& r) {
         // Only the two code promotions are reported. The automatic shipping promotion 2 is
         // dropped without a rejection.
         ASSERT_EQ(r.CodeRejections.size(), 2u);
         EXPECT_EQ(r.CodeRejections[0].Promotion.Id, promotionId(1));
         EXPECT_EQ(r.CodeRejections[0].Code, "SHIPFREE");
         EXPECT_EQ(r.CodeRejections[0].Reason.message(), "shipping discounts cannot be applied to this cart");
         EXPECT_EQ(r.CodeRejections[1].Promotion.Id, promotionId(3));
         EXPECT_THAT(r.Discounts, IsEmpty());
         EXPECT_EQ(r.Total, D("20"));
       }},
      {"a tax-inclusive rate of -100 cannot be priced", cart({line(1, "10", "1", "-100", true)}), nullptr,
       "tax rate -100% of \"Item 1\" cannot be included in a price: division by zero"},
      {"a whole-line product promotion at a rate below 1 still prices",
       withPromotions(withRate(cart({line(1, "10.0002"), line(2, "5")}), "0.3"),
                      {onProducts(promotion(1, enums::kPromotionPercentage, "100"), {productId(1)})}),
       [](const Result& r) {
         // 10.0002 × 0.3 = 3.00006 → 3.0001; ÷ 0.3 = 10.0003, more than the line holds.
         ASSERT_EQ(r.Discounts.size(), 1u);
         // The discount is held to the 10.0002 the line holds, not the converted 10.0003.
         EXPECT_EQ(r.Discounts[0].Amount, D("10.0002"));
         EXPECT_EQ(r.Lines[0].Discount, D("10.0002"));
         EXPECT_EQ(r.Lines[0].Total, D("0"));
         EXPECT_EQ(r.Total, D("5"));
       }},
  };
  // An ASSERT failure returns from the whole test, so one row that fails to price ends the
  // remaining rows.
  for (const ComputeCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ledgerfoil::Result<Result> r = Compute(c.input);
    // HasError matches the whole message, so a changed wording or amount format fails the row.
    if (c.error) {
      EXPECT_THAT(r, HasError(*c.error));
      continue;
    }
    ASSERT_THAT(r, IsOk());
    c.check(*r);
  }
}

TEST(ComputeTest, PromotionsBecomeAdjustmentsAndDiscountsInTheCartCurrency) {
  Input in = withRate(cart({line(1, "40"), line(2, "10")}), "2");
  // 10% of 100 (the cart in the reference currency) comes back as 5 in the cart currency.
  in.Promotions = {withCode(combiningWithAll(promotion(1, enums::kPromotionPercentage, "10")), "TEN"),
                   combiningWithAll(onProducts(promotion(2, enums::kPromotionFixedAmount, "4"), {productId(2)}))};
  const auto r = Compute(in);
  ASSERT_THAT(r, IsOk());
  // Product promotions stage first: 4 (ref) → 2 off line 2; then 10% of what is left.
  ASSERT_EQ(r->Discounts.size(), 2u);
  EXPECT_EQ(r->Discounts[0].PromotionId, promotionId(2));
  EXPECT_EQ(r->Discounts[0].Amount, D("2"));
  EXPECT_FALSE(r->Discounts[0].Code.has_value());
  EXPECT_EQ(r->Discounts[0].AppliesTo, "SPECIFIC_PRODUCTS");
  EXPECT_EQ(r->Discounts[1].PromotionId, promotionId(1));
  EXPECT_EQ(r->Discounts[1].Code, "TEN");
  EXPECT_EQ(r->Discounts[1].Amount, D("4.8"));
  EXPECT_EQ(r->Discounts[1].Type, "PERCENTAGE");

  ASSERT_EQ(r->Adjustments.size(), 2u);
  // Each promotion becomes a flat-rate subtraction named after its number, with a nil account,
  // carrying the amount in the cart currency as both Value and Amount.
  const auto& a = r->Adjustments[1];
  EXPECT_EQ(a.Name, "Promotion 1");
  EXPECT_EQ(a.PromotionId, promotionId(1));
  EXPECT_EQ(a.CodeUsed, "TEN");
  EXPECT_EQ(a.Operation, "SUBTRACTION");
  EXPECT_EQ(a.Type, "FLAT_RATE");
  EXPECT_TRUE(a.AccountId.isNil());
  EXPECT_EQ(a.Value, D("4.8"));
  EXPECT_EQ(a.Amount, D("4.8"));
  EXPECT_FALSE(r->Adjustments[0].CodeUsed.has_value());

  EXPECT_EQ(r->DiscountTotal, D("6.8"));
  EXPECT_EQ(r->Lines[0].Discount, D("4"));
  EXPECT_EQ(r->Lines[1].Discount, D("2.8"));
  EXPECT_EQ(r->Total, D("43.2"));
}

// Sets every kind of adjustment at once, so the order of Result::Adjustments can be read off in
// one list.
TEST(ComputeTest, AdjustmentsComeInTheirFixedOrder) {
  Input in = cart({withLineManual(line(1, "50", "1", "20"), manual(enums::kRateFlat, "5", "scratch")), line(2, "50")});
  in.Promotions = {combiningWithAll(promotion(1, enums::kPromotionPercentage, "10"))};
  in.ManualDiscount = manual(enums::kRatePercentage, "10", "loyal customer");
  in.LoyaltyPoints = D("100");
  in.LoyaltyAmount = D("1");
  in.Adjustments = {adjustment("Service", enums::kRatePercentage, enums::kOperationAddition, "10"),
                    adjustment("Voucher", enums::kRateFlat, enums::kOperationSubtraction, "2")};
  const auto r = Compute(in);
  ASSERT_THAT(r, IsOk());
  std::vector<std::string> names;
  for (const auto& a : r->Adjustments) names.push_back(a.Name);
  // Promotions come first, then line manual discounts, the cart manual discount and loyalty, and
  // last the service adjustments in their input order.
  EXPECT_THAT(names, ElementsAre("Promotion 1", "Discount: scratch", "Discount: loyal customer", "Loyalty redemption",
                                 "Service", "Voucher"));
  // Promotion 10 (5 + 5); line 1 manual 5 of 45; cart 10% of 40 + 45 = 8.5; loyalty 1.
  EXPECT_EQ(r->DiscountTotal, D("24.5"));
  EXPECT_EQ(r->Adjustments[2].Manual->LineAmounts, Ds({"4", "4.5"}));
  Decimal lineTotals;
  for (const auto& l : r->Lines) lineTotals += l.Total;
  EXPECT_EQ(r->Total - r->AdjustmentTotal, lineTotals);
  // Service is 10% of the line totals, rounded to four places, and the flat voucher of 2 is then
  // subtracted.
  EXPECT_EQ(r->AdjustmentTotal, (lineTotals * D("0.1")).round(4) - D("2"));
}

// Each code fails a different check: LATER starts tomorrow, MIN needs 40 on a 30 cart, FIFTH loses
// to HALF, and the automatic promotion 5 is never reported.
TEST(ComputeTest, CodeRejectionsKeepTheOrderTheyAroseIn) {
  Input in = cart({line(1, "30")});
  auto notYet = withCode(promotion(1, enums::kPromotionPercentage, "10"), "LATER");
  notYet.StartsAt = kNow + 24h;
  auto big = withCode(promotion(2, enums::kPromotionPercentage, "50"), "HALF");
  auto small = withCode(promotion(3, enums::kPromotionPercentage, "20"), "FIFTH");
  auto minimum = withCode(promotion(4, enums::kPromotionFixedAmount, "5"), "MIN");
  minimum.Requirement = {std::string(enums::kRequirementMinPurchaseAmount), D("40")};
  auto silent = promotion(5, enums::kPromotionPercentage, "10");  // automatic: beaten, never reported
  in.Promotions = {notYet, big, small, minimum, silent};
  const auto r = Compute(in);
  ASSERT_THAT(r, IsOk());
  std::vector<std::string> got;
  for (const auto& rej : r->CodeRejections) got.push_back(*rej.Code + ": " + rej.Reason.message());
  // The expected order is the order the checks arose in: timing, then requirement, then
  // combination.
  EXPECT_THAT(got, ElementsAre("LATER: promotion has not started yet",
                               "MIN: document does not meet the promotion requirement",
                               "FIFTH: promotion cannot be combined with the better discounts already applied"));
  // The shortfall is the requirement 40 minus the cart's 30.
  EXPECT_EQ(r->CodeRejections[1].Shortfall, D("10"));
  // HALF takes 50% of 30, leaving 15.
  EXPECT_EQ(r->Total, D("15"));
}

TEST(ComputeTest, TransactionItemsDescribeTheLines) {
  // Built as tax-inclusive at 10%: 12 ÷ 1.1 rounds to 10.9091, times 2 is a net of 21.8182, with
  // tax 2.1818.
  models::CartLine answered = line(1, "12", "2", "10", true);
  answered.InventoryId = idOf(8, 1);
  answered.FormId = idOf(9, 1);
  answered.NeededBy = std::chrono::year{2026} / 7 / 4;
  models::RequestAnswer size;
  size.Key = "size";
  size.Label = "Size";
  size.Type = std::string(enums::kFieldNumber);
  size.Number = D("12.50");
  size.Unit = "cm";
  answered.Answers = {size};
  answered.ManualDiscount = manual(enums::kRatePercentage, "5", "regular");
  answered.ManualDiscount->AppliedBy = idOf(10, 1);

  models::CartLine pack = line(2, "9", "2");
  pack.PackId = idOf(7, 2);
  pack.PackName = "6-pack";
  pack.UnitFactor = D("6");
  pack.Kind = std::string(enums::kItemTypeService);

  models::CartLine packWithoutName = line(3, "1", "1");
  packWithoutName.PackId = idOf(7, 3);
  packWithoutName.UnitFactor = D("6");
  packWithoutName.Unit = "";

  models::CartLine dateOnly = line(4, "1", "1");
  dateOnly.NeededBy = std::chrono::year{2026} / 12 / 1;

  const auto r = Compute(cart({answered, pack, packWithoutName, dateOnly}));
  ASSERT_THAT(r, IsOk());
  ASSERT_EQ(r->Items.size(), 4u);

  const auto& a = r->Items[0];
  // Detail is the line name followed by each answer as "label: value unit". The number 12.50 is
  // printed as 12.5.
  EXPECT_EQ(a.Detail, "Item 1 — Size: 12.5 cm");
  EXPECT_EQ(a.Unit, "EACH");
  EXPECT_EQ(a.InventoryId, idOf(8, 1));
  EXPECT_EQ(a.Quantity.toString(), "2");
  ASSERT_TRUE(a.ManualDiscount.has_value());
  EXPECT_EQ(a.ManualDiscount->Reason, "regular");
  EXPECT_EQ(a.ManualDiscount->AppliedBy, idOf(10, 1));
  EXPECT_EQ(a.ManualDiscount->Value, D("5"));
  EXPECT_EQ(dumpJson(a.DynamicFields),
            R"({"request_answers":[{"key":"size","label":"Size","unit":"cm","type":"NUMBER","number":"12.5"}],)"
            R"("request_form_id":")" + idOf(9, 1).toString() + R"(","needed_by":"2026-07-04"})");
  // 5 % of the net 21.8182 is 1.0909; the tax follows the discounted net.
  EXPECT_EQ(r->Lines[0].ManualDiscount->Amount, D("1.0909"));
  EXPECT_EQ(a.Discount, D("1.0909"));
  EXPECT_EQ(a.UndiscountedVat, D("2.1818"));

  const auto& p = r->Items[1];
  EXPECT_EQ(p.Detail, "Item 2");
  // A pack line uses its pack name as the unit and keeps its unit factor.
  EXPECT_EQ(p.Unit, "6-pack");
  EXPECT_EQ(p.UnitFactor, D("6"));
  EXPECT_EQ(p.Kind, "SERVICE");
  // With no answers, form or date, DynamicFields stays null and is not an empty object.
  EXPECT_TRUE(p.DynamicFields.is_null());
  EXPECT_FALSE(p.ManualDiscount.has_value());

  // A pack with no name falls back to EACH and reports no unit factor, even though its PackId and
  // factor are set.
  EXPECT_EQ(r->Items[2].Unit, "EACH");
  EXPECT_FALSE(r->Items[2].UnitFactor.has_value());
  // A date alone still brings an empty request_answers array into the fields.
  EXPECT_EQ(dumpJson(r->Items[3].DynamicFields), R"({"request_answers":[],"needed_by":"2026-12-01"})");
}

TEST(ComputeTest, LeavesItsInputAlone) {
  Input in = cart({withLineManual(line(1, "30", "1", "15", true), manual(enums::kRateFlat, "5", "dent")),
                   line(2, "10", "2")});
  // The stale 999 must come back unchanged; comparing the JSON dumps before and after catches any
  // write to the input.
  in.Lines[0].Total = D("999");  // stale figures from an earlier pricing stay in the input
  in.Promotions = {promotion(1, enums::kPromotionPercentage, "10")};
  in.ManualDiscount = manual(enums::kRatePercentage, "10", "friend");
  in.Adjustments = {adjustment("Service", enums::kRatePercentage, enums::kOperationAddition, "10")};
  const std::string before = dumpJson(in.toJson());
  ASSERT_THAT(Compute(in), IsOk());
  EXPECT_EQ(dumpJson(in.toJson()), before);
}

TEST(ManualDiscountAmountTest, PercentagesCapAt100AndFlatAmountsAtTheBase) {
  struct Case {
    const char* label;
    const char* base;
    std::string_view type;
    const char* value;
    const char* want;
  };
  // Results are rounded half away from zero to four places. For example, 10% of 0.0005 is 0.00005,
  // which rounds to 0.0001. A non-positive base or value gives 0.
  const Case cases[] = {
      {"percentage", "40", enums::kRatePercentage, "10", "4"},
      {"percentage rounds half away from zero", "0.0005", enums::kRatePercentage, "10", "0.0001"},
      {"percentage above 100", "40", enums::kRatePercentage, "150", "40"},
      {"flat below the base", "40", enums::kRateFlat, "7.25", "7.25"},
      {"flat above the base", "40", enums::kRateFlat, "70", "40"},
      {"flat of more than 4 places", "40", enums::kRateFlat, "1.23456", "1.2346"},
      {"unknown type counts as flat", "40", "SOMETHING", "5", "5"},
      {"zero base", "0", enums::kRatePercentage, "10", "0"},
      {"negative base", "-5", enums::kRateFlat, "10", "0"},
      {"zero value", "40", enums::kRateFlat, "0", "0"},
      {"negative value", "40", enums::kRatePercentage, "-10", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ManualDiscountAmount(D(c.base), manual(c.type, c.value, "r")), D(c.want)) << c.label;
  }
}

TEST(ServiceAdjustmentAmountTest, FlatInTheReferenceCurrencyPercentageOfTheBase) {
  struct Case {
    const char* label;
    const char* base;
    const char* rate;
    std::string_view type;
    const char* value;
    const char* want;
  };
  // Flat amounts are divided by the rate, so 10 ÷ 3 = 3.3333. A rate of zero or below counts as 1.
  // A percentage ignores the rate: 12.5% of 123.45 = 15.43125, which rounds to 15.4313.
  const Case cases[] = {
      {"flat at rate 1", "100", "1", enums::kRateFlat, "5", "5"},
      {"flat converted", "100", "3", enums::kRateFlat, "10", "3.3333"},
      {"flat at a zero rate counts rate 1", "100", "0", enums::kRateFlat, "10", "10"},
      {"flat at a negative rate counts rate 1", "100", "-2", enums::kRateFlat, "10", "10"},
      {"percentage ignores the rate", "123.45", "3", enums::kRatePercentage, "12.5", "15.4313"},
      {"unknown type is nothing", "100", "1", "PER_ITEM", "5", "0"},
  };
  for (const Case& c : cases) {
    const auto a = adjustment("x", c.type, enums::kOperationAddition, c.value);
    EXPECT_EQ(ServiceAdjustmentAmount(D(c.base), D(c.rate), a), D(c.want)) << c.label;
  }
}

TEST(SpreadManualTest, ProRataOverPositiveBasesWithTheRemainderLast) {
  struct Case {
    const char* label;
    std::vector<Decimal> bases;
    const char* amount;
    std::vector<Decimal> want;
  };
  // Shares are rounded to four places, and the last positive base takes what is left: 10 − 2 ×
  // 3.3333 = 3.3334. In the capped row, each share stops at its own base.
  const Case cases[] = {
      {"in proportion", Ds({"30", "10"}), "4", Ds({"3", "1"})},
      {"thirds: the last takes the remainder", Ds({"5", "5", "5"}), "10", Ds({"3.3333", "3.3333", "3.3334"})},
      {"non-positive bases take nothing, the last positive one the remainder", Ds({"0", "5", "-3", "5", "0"}), "10",
       Ds({"0", "5", "0", "5", "0"})},
      {"a share is capped at its base", Ds({"0.0001", "0.0001", "100"}), "100.0002",
       Ds({"0.0001", "0.0001", "100"})},
      {"no positive base", Ds({"0", "-1"}), "5", Ds({"0", "0"})},
      {"no lines", {}, "5", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(spreadManual(c.bases, D(c.amount)), c.want) << c.label;
  }
}

TEST(CartLinesTest, TheEngineSeesReferenceAmountsAndStockQuantities) {
  // The pack's quantity is 2 × 6 = 12 stock units, and its amount is 6.6666 × 0.3 = 1.99998, left
  // unrounded. The weighed line has no pack, so it keeps 0.75 and 3 × 0.3 = 0.9.
  models::CartLine pack = line(1, "3.3333", "2");
  pack.PackId = idOf(7, 1);
  pack.UnitFactor = D("6");
  pack.Subtotal = D("6.6666");
  pack.Unit = "";
  models::CartLine weighed = line(2, "4", "0.75");
  weighed.Unit = "KG";
  weighed.Subtotal = D("3");
  const std::vector<promotions::LineReference> refs = {{{idOf(8, 1), idOf(5, 1), productId(1)}, {collectionId(1)}},
                                                       {{idOf(5, 2), productId(2)}, {}}};
  const auto lines = CartLines({pack, weighed}, refs, D("0.3"));
  ASSERT_EQ(lines.size(), 2u);
  // Each InventoryId expected here is the first of that line's reference Ids.
  EXPECT_EQ(lines[0].InventoryId, idOf(8, 1));
  EXPECT_EQ(lines[0].Ids, refs[0].Ids);
  EXPECT_EQ(lines[0].CollectionIds, refs[0].CollectionIds);
  EXPECT_EQ(lines[0].Quantity, D("12"));
  EXPECT_EQ(lines[0].Amount.toString(), "1.99998");  // not rounded
  EXPECT_EQ(lines[0].Unit, "");
  EXPECT_EQ(lines[1].InventoryId, idOf(5, 2));
  EXPECT_EQ(lines[1].Unit, "KG");
  EXPECT_EQ(lines[1].Quantity, D("0.75"));
  EXPECT_EQ(lines[1].Amount, D("0.9"));
}

// A full Input must survive toJson then fromJson with an identical dump. An empty object must
// parse to the defaults.
TEST(InputJsonTest, RoundTripsAndNamesTheBadKey) {
  Input in = cart({line(1, "9.99", "2", "15", true)});
  in.CustomerId = idOf(11, 1);
  in.CustomerUsage = {{promotionId(1), 2}};
  in.CustomerSegmentIds = {idOf(12, 1)};
  in.Promotions = {withCode(promotion(1, enums::kPromotionPercentage, "10"), "TEN")};
  in.ManualDiscount = manual(enums::kRateFlat, "1", "why");
  in.LoyaltyPoints = D("10");
  in.LoyaltyAmount = D("0.5");
  in.Adjustments = {adjustment("Service", enums::kRatePercentage, enums::kOperationAddition, "10")};
  const Json j = in.toJson();
  const auto back = Input::fromJson(j);
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(dumpJson(back->toJson()), dumpJson(j));

  const auto empty = Input::fromJson(Json::object());
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(empty->Lines, IsEmpty());
  EXPECT_EQ(empty->ExchangeRate, D("0"));
  EXPECT_FALSE(empty->ManualDiscount.has_value());

  struct Case {
    const char* label;
    const char* json;
    const char* want;
  };
  // Errors name the failing key and nest the path for inner fields, as in lines[0] then
  // unit_price. Only the prefix is checked, so the wording of the parser's own message is not
  // fixed here.
  const Case cases[] = {
      {"not an object", "[]", "expected a JSON object, got an array"},
      {"unknown key", R"({"exchange_rat":"2"})", "unknown key \"exchange_rat\""},
      {"bad decimal", R"({"exchange_rate":"two"})", "field \"exchange_rate\": "},
      {"bad line", R"({"lines":[{"unit_price":"x"}]})", "field \"lines[0]\": field \"unit_price\": "},
      {"usage key not a UUID", R"({"customer_usage":{"abc":1}})", "field \"customer_usage\": invalid UUID"},
      {"usage count not a number", R"({"customer_usage":{"00000000-0000-0000-0000-000000000001":"x"}})",
       "field \"customer_usage\": field \"00000000-0000-0000-0000-000000000001\": "},
      {"usage not an object", R"({"customer_usage":[1]})", "field \"customer_usage\": expected an object"},
      {"bad time", R"({"now":"yesterday"})", "field \"now\": "},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(Input::fromJson(parseJson(c.json).value()), HasErrorStartingWith(c.want)) << c.label;
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::pricing
