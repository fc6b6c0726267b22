/*
 * Tests the JSON that the gateway request types write and read: toJson for empty and fully set
 * inputs, the quote confirmation date format, and fromJson on front-end shapes, including which
 * key a bad member is reported under. Each test walks a table of labelled cases and compares the
 * dumped JSON text to one exact string. Key order and number formatting are therefore checked
 * along with the values.
 */
#include "pos/gateway/requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::IsOk;
using namespace std::chrono;

TEST(RequestsTest, AbsentMembersAreLeftOutAndGivenOnesWritten) {
  // Every member is set, so the expected text also fixes the order in which toJson writes the cart
  // members.
  CartUpdateInput fullCart;
  fullCart.CustomerId = "c1";
  fullCart.Label = "";
  fullCart.Held = false;
  fullCart.PromotionCode = "SPRING";
  fullCart.ClearPromotionCode = false;
  // The integer 0 appears as 0.0 in the expected text, so loyalty points are written as a
  // floating-point number.
  fullCart.LoyaltyPoints = 0;
  fullCart.Notes = "n";
  fullCart.RemoveAdjustment = "Service";
  fullCart.RestoreAdjustment = "Tip";
  fullCart.ApprovedBy = "m1";
  fullCart.DiscountType = "PERCENTAGE";
  fullCart.DiscountValue = 12.5;
  fullCart.DiscountReason = "loyal";
  fullCart.ClearDiscount = true;
  fullCart.SalesPersonnelId = "sp1";
  fullCart.ClearSalesPersonnel = false;

  CartItemUpdateInput fullLine;
  // A zero quantity is still written, as "quantity":0.0, rather than dropped.
  fullLine.Quantity = 0;
  fullLine.Note = "";
  fullLine.PriceOverride = 3.5;
  fullLine.ClearPriceOverride = false;
  fullLine.OverrideReason = "damaged";
  fullLine.ApprovedBy = "m1";
  fullLine.DiscountType = "AMOUNT";
  // An integer discount value of 1 comes out as 1.0.
  fullLine.DiscountValue = 1;
  fullLine.DiscountReason = "r";
  fullLine.ClearDiscount = false;

  // Only the code is set, yet the expected text also holds "quantity":0.0, since a cart item
  // always writes its quantity.
  CartItemInput item;
  item.Code = "400";

  // The expected text lists email before type, so the customer's key order differs from the order
  // in which the members are set here.
  CustomerInput customer;
  customer.DisplayName = "Ann";
  customer.Type = "INDIVIDUAL";
  customer.Email = "";

  // The label is printed with a failing comparison, `json` is the built value, and `want` is the
  // exact dumped text it must equal.
  struct Case {
    const char* label;
    Json json;
    const char* want;
  };
  // Positional initialisers such as CartItemInput{"v1", "pk1", std::nullopt, 2, 9.99} fill members
  // in declaration order, and the unset third member is absent from the text. A quote confirmation
  // always writes "paid":true and a tenders array, even an empty one, while an absent date and an
  // absent tender reference are left out.
  const Case cases[] = {
      {"empty cart update", CartUpdateInput{}.toJson(), "{}"},
      // False, zero and empty text are values here, not absence.
      {"full cart update", fullCart.toJson(),
       R"({"customer_id":"c1","label":"","held":false,"promotion_code":"SPRING","clear_promotion_code":false,)"
       R"("loyalty_points":0.0,"notes":"n","remove_adjustment":"Service","restore_adjustment":"Tip",)"
       R"("approved_by":"m1","discount_type":"PERCENTAGE","discount_value":12.5,"discount_reason":"loyal",)"
       R"("clear_discount":true,"sales_personnel_id":"sp1","clear_sales_personnel":false})"},
      {"empty line update", CartItemUpdateInput{}.toJson(), "{}"},
      {"full line update", fullLine.toJson(),
       R"({"quantity":0.0,"note":"","price_override":3.5,"clear_price_override":false,)"
       R"("override_reason":"damaged","approved_by":"m1","discount_type":"AMOUNT","discount_value":1.0,)"
       R"("discount_reason":"r","clear_discount":false})"},
      {"item always sends its quantity", CartItemInput{}.toJson(), R"({"quantity":0.0})"},
      {"item by code", item.toJson(), R"({"code":"400","quantity":0.0})"},
      {"item by variant and pack at a price",
       CartItemInput{"v1", "pk1", std::nullopt, 2, 9.99}.toJson(),
       R"({"variant_id":"v1","pack_id":"pk1","quantity":2.0,"price":9.99})"},
      {"customer", customer.toJson(), R"({"display_name":"Ann","email":"","type":"INDIVIDUAL"})"},
      {"till without install id", TillRegistration{"Front", "T1", std::nullopt}.toJson(),
       R"({"name":"Front","till_code":"T1"})"},
      {"till with install id", TillRegistration{"Front", "T1", "i1"}.toJson(),
       R"({"name":"Front","till_code":"T1","install_id":"i1"})"},
      {"open shift", OpenShiftInput{50, std::nullopt}.toJson(), R"({"opening_float":50.0})"},
      {"close shift with notes", CloseShiftInput{49.95, "short"}.toJson(),
       R"({"counted_cash":49.95,"notes":"short"})"},
      {"catalogue product", CatalogueProductInput{"400", 2.5, 10}.toJson(),
       R"({"code":"400","price":2.5,"quantity":10.0})"},
      {"quote void without reason", QuoteVoidRequest{}.toJson(), "{}"},
      {"quote confirmation without date", QuoteConfirmRequest{{{"CASH", 5, std::nullopt}}, std::nullopt}.toJson(),
       R"({"paid":true,"tenders":[{"method":"CASH","amount":5.0}]})"},
      {"quote confirmation without tenders", QuoteConfirmRequest{}.toJson(), R"({"paid":true,"tenders":[]})"},
      {"layaway checkout", LayawayCheckoutRequest{"term1"}.toJson(), R"({"layaway_term_id":"term1"})"},
      {"layaway payment", LayawayPaymentRequest{{{"CARD", 20, "ref-9"}}}.toJson(),
       R"({"tenders":[{"method":"CARD","amount":20.0,"reference":"ref-9"}]})"},
  };
  // Streaming the label names the failing row, since every row goes through the same comparison.
  for (const Case& c : cases) EXPECT_EQ(dumpJson(c.json), c.want) << c.label;
}

// Quote dates are UTC with exactly three fraction digits, and extra precision is cut off.
TEST(RequestsTest, QuoteDateIsUtcWithExactlyThreeFractionDigits) {
  const TimePoint day = sys_days{2026y / 12 / 14};
  struct Case {
    const char* label;
    TimePoint at;
    const char* want;
  };
  // The pre-1970 case sits 0.5 ms before the epoch. Its expected text, 23:59:59.999, shows the
  // milliseconds are taken toward the earlier time, not toward zero, which would give
  // 1970-01-01T00:00:00.000.
  const Case cases[] = {
      {"whole second", day + 8h, "2026-12-14T08:00:00.000Z"},
      {"nanoseconds are cut, not rounded", day + 8h + 999999999ns, "2026-12-14T08:00:00.999Z"},
      {"milliseconds", day + 23h + 59min + 59s + 5ms, "2026-12-14T23:59:59.005Z"},
      {"before 1970", sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 999500us, "1969-12-31T23:59:59.999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRfc3339Millis(c.at), c.want) << c.label;
    // Checking the request's "date" against the same text shows the confirmation uses this
    // formatter for its date.
    const QuoteConfirmRequest confirm{{}, c.at};
    EXPECT_EQ(confirm.toJson()["date"], c.want) << c.label;
  }
}

TEST(RequestsTest, FrontEndShapesReadBackAndBadMembersNameTheKey) {
  // The text holds a number written as a string, a null member and an unknown key. The round trip
  // below shows the string "7.5" is read as 7.5, and that the null and unknown members are left
  // out.
  auto cart = CartUpdateInput::fromJson(
      Json::parse(R"({"held":true,"discount_value":"7.5","approved_by":null,"unknown":[1]})"));
  ASSERT_THAT(cart, IsOk());
  EXPECT_EQ(dumpJson(cart->toJson()), R"({"held":true,"discount_value":7.5})");

  // A fractional quantity of 1.5 survives the round trip unrounded.
  auto item = CartItemInput::fromJson(Json::parse(R"({"variant_id":"v1","quantity":1.5})"));
  ASSERT_THAT(item, IsOk());
  EXPECT_EQ(dumpJson(item->toJson()), R"({"variant_id":"v1","quantity":1.5})");

  // Errors must begin with field "name", so the failing key leads the message.
  EXPECT_THAT(CartUpdateInput::fromJson(Json::parse(R"({"held":"yes"})")), HasErrorStartingWith("field \"held\""));
  EXPECT_THAT(CartItemUpdateInput::fromJson(Json::parse(R"({"price_override":"cheap"})")),
              HasErrorStartingWith("field \"price_override\""));
  EXPECT_THAT(CustomerInput::fromJson(Json::parse(R"({"phone":612})")), HasErrorStartingWith("field \"phone\""));
  // A JSON array instead of an object must fail; only failure is checked, not the message.
  EXPECT_FALSE(OpenShiftInput::fromJson(Json::parse("[]")).ok());
}

}  // namespace
}  // namespace ledgerfoil::gateway
