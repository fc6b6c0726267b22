// The checkout records read from the back office's answers and written back with the same keys.
#include "pos/gateway/records_checkout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

TEST(CheckoutRecordsTest, AnswersReadAndWriteBackUnderTheirKeys) {
  const Json quote = {{"id", "q-1"}, {"quote_reference", "QT-1"}, {"customer_id", "c-1"},
                      {"currency_code", "EUR"}, {"status", "PENDING"}, {"amount", 12.5}};
  // The back office may send the amount as decimal text.
  Json sent = quote;
  // Decimal text in a double field: the check below expects the number 12.5 back, which shows the
  // text was read as a number and not kept.
  sent["amount"] = "12.50";
  // The extra "added" key is ignored by the lenient reader, and the null shift_quote leaves the
  // optional empty.
  auto checkout = Checkout::fromJson(Json{{"cart", {{"id", "cart-1"}}}, {"quote", sent}, {"shift_quote", nullptr},
                                          {"added", true}});
  ASSERT_THAT(checkout, IsOk());
  EXPECT_EQ(checkout->Cart.Id, "cart-1");
  // The expected value is the untouched quote, whose amount is the number 12.5 rather than the
  // text that was sent.
  EXPECT_EQ(checkout->toJson()["quote"], quote);
  EXPECT_TRUE(checkout->toJson()["shift_quote"].is_null());

  const Json confirmation = {
      {"quote", {{"id", "q-1"}, {"quote_reference", "QT-1"}, {"amount", "12.50"}, {"currency_code", "EUR"},
                 {"status", "PAID"}}},
      {"receipt", nullptr},
      {"change_due", nullptr},
      {"stock_warnings", Json::array({"Tea is low"})}};
  auto confirmed = QuoteConfirmation::fromJson(confirmation);
  ASSERT_THAT(confirmed, IsOk());
  // The whole confirmation must come back unchanged: the text amount, both nulls and the single
  // stock warning.
  EXPECT_EQ(confirmed->toJson(), confirmation);
}

TEST(CheckoutRecordsTest, AMemberOfTheWrongTypeFailsNamingIt) {
  struct Case {
    Json answer;
    const char* error;
  };
  // Each message gives the path from the outermost key inward, so the failing member can be found
  // in a nested answer.
  const Case cases[] = {
      {Json{{"quote", {{"amount", "lots"}}}}, R"(field "quote": field "amount": invalid decimal number: "lots")"},
      {Json{{"quote", {{"id", 7}}}}, R"(field "quote": field "id": expected a string, got a number)"},
      {Json{{"shift_quote", "none"}}, R"(field "shift_quote": expected an object, got a string)"},
  };
  // Prints the failing answer with each case, because the cases share one loop.
  for (const Case& c : cases) EXPECT_THAT(Checkout::fromJson(c.answer), HasError(c.error)) << dumpJson(c.answer);
  EXPECT_THAT(QuoteConfirmation::fromJson(Json{{"stock_warnings", "low"}}),
              HasError(R"(field "stock_warnings": expected an array, got a string)"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
