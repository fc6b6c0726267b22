// Shift history and register summary records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pos/gateway/records_shifts.h"
#include "pos/gateway/records_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using records_testing::parse;
using records_testing::roundTrip;

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

// Records passed on unchanged: a complete answer, read and written back, is the same JSON.
TEST(ShiftRecords, PassedOnRecordsRoundTrip) {
  // Each case pairs a label for failure messages, the roundTrip template instantiated for one
  // record type, and the fixture text.
  struct Case {
    const char* label;
    Result<Json> (*roundTrip)(const Json&);
    const char* json;
  };
  // The fixtures mix null and set optionals, fractional quantities, nested parts and lists, so
  // every key that is read must be written back under the same name and with the same JSON type
  // for the equality below to hold.
  const Case cases[] = {
      {"shift quote", roundTrip<ShiftQuote>,
       R"({"id":"sq-1","quote_id":"q-1","quote_reference":"Q-1","shift_id":"s-1","register_id":"r-1",)"
       R"("cashier_id":"c-1","cashier_name":null,"customer_id":"cu-1","customer_name":"Ann Lee","currency_code":"EUR",)"
       R"("status":"PAID","amount":12.5,"amount_paid":12.5,"amount_tendered":20.0,"change_due":7.5,)"
       R"("tenders":[{"method":"CASH","amount":20.0},{"method":"CARD","amount":0.5,"reference":"auth"}],)"
       R"("paid_at":"2026-01-01T10:00:00Z","created_at":null})"},
      {"approval with detail", roundTrip<ShiftApproval>,
       R"({"id":"a-1","action":"price_override","till_name":"Till 2","shift_id":null,"cashier_id":"c-1",)"
       R"("cashier_name":"Bo","manager_id":"m-1","manager_name":"Mia",)"
       R"("detail":{"sku":"MUG-1","title":"Mug","quantity":1.5,"lines":1,"amount":null,"list_price":12.5,)"
       R"("price":9.99,"reason":"damaged box","changes":["price 12.50 -> 9.99"]},)"
       R"("approved_at":"2026-01-01T10:00:00.5Z"})"},
      {"register summary", roundTrip<RegisterSummary>,
       R"({"register_id":"r-1","register_name":"Front","register_code":"F1","location_name":"Main St",)"
       R"("channel_name":null,"currency_code":"EUR","from":"2026-01-01","to":"2026-01-31","timezone":"Europe/Paris",)"
       R"("all_cashiers":true,)"
       R"("sales":{"count":3,"total":30.5,"average":10.1667,"quote_count":4,"pending_count":1,"pending_total":5.0},)"
       R"("drawer":{"shifts":2,"open_shifts":1,"closed_shifts":1,"short_shifts":1,"over_shifts":0,)"
       R"("opening_float":100.0,"cash_sales":20.0,"cash_refunds":1.0,"refunds_total":2.0,"returns_count":1,)"
       R"("cash_payments":3.0,"expected_cash":122.0,"counted_cash":121.5,"variance":-0.5},)"
       R"("tenders":[{"method":"CASH","count":2,"tendered":40.0,"change":19.5,"net":20.5}],)"
       R"("tendered_total":40.0,"change_total":19.5,"net_total":20.5,)"
       R"("quotes":[{"status":"PAID","count":3,"amount":30.5}],)"
       R"("cashiers":[{"cashier_id":"c-1","cashier_name":null,"shifts":2,"sales_count":3,"sales_total":30.5,)"
       R"("average":10.1667,"variance":-0.5,"short_shifts":1}],)"
       R"("days":[{"date":"2026-01-02","shifts":1,"sales_count":3,"sales_total":30.5,"net_total":25.0,"variance":0.0}],)"
       R"("net_sales":25.0,"tax_total":5.5,"taxes":[{"name":"VAT 20%","net_sales":25.0,"tax":5.5}],)"
       R"("top_products":[{"sku":"FL","title":"Flour","unit":"KG","quantity":2.5,"net_sales":3.75,"tax":0.2}],)"
       R"("discounts":{"total":4.0,"promotions":3.0,"loyalty":1.0,"loyalty_uses":1,"discounted_sales":2,"rate":0.6667,)"
       R"("top_promotions":[{"promotion_id":"p-1","title":"Spring","code":"SPRING","uses":2,"amount":3.0}]},)"
       R"("generated_at":"2026-02-01T00:00:00Z"})"},
  };
  // ASSERT_THAT leaves the whole test on a failed read, so later cases are skipped and out is
  // never dereferenced while it holds an error.
  for (const auto& c : cases) {
    Json in = parse(c.json);
    auto out = c.roundTrip(in);
    // The label is streamed into each failure so the failing record type is named.
    ASSERT_THAT(out, IsOk()) << c.label;
    EXPECT_EQ(*out, in) << c.label;
  }
}

// Only register_id is given and sales is an explicit null, yet the read succeeds. Each missing
// list comes back as an empty array rather than null, and a null or missing part comes back with
// zero members. An unset optional string is written as null.
TEST(ShiftRecords, SparseSummaryGetsEmptyListsAndZeroParts) {
  auto s = RegisterSummary::fromJson(parse(R"({"register_id":"r-1","sales":null})"));
  ASSERT_THAT(s, IsOk());
  Json j = s->toJson();
  // The six top-level lists are checked together; the top_promotions list nested inside discounts
  // is checked on its own below.
  for (const char* list : {"tenders", "quotes", "cashiers", "days", "taxes", "top_products"})
    EXPECT_EQ(j[list], Json::array()) << list;
  EXPECT_EQ(j["sales"]["count"], 0);
  EXPECT_EQ(j["discounts"]["top_promotions"], Json::array());
  EXPECT_TRUE(j["location_name"].is_null());
}

TEST(ShiftRecords, PaymentViewRoundsMoneyAndItsTenders) {
  auto w = ShiftPaymentWire::fromJson(parse(R"({"id":"p-1","shift_id":"s-1","register_id":"r-1","cashier_id":"c-1",
      "cashier_name":null,"customer_id":"cu-1","quote_id":"q-1","invoice_id":"i-1","reference":"PAY-1",
      "kind":"LAYAWAY","currency_code":"EUR","amount":"10.005","cash_amount":"20","change_due":"9.995",
      "tenders":[{"method":"CASH","amount":"10.005","tendered":"20","reference":null}],
      "created_at":"2026-01-01T10:00:00Z"})"));
  ASSERT_THAT(w, IsOk());
  // Comparing dumped text also fixes key order and the written form of each number, such as 20.0
  // rather than 20.
  EXPECT_EQ(dumpJson(toView(*w).toJson()),
            R"({"id":"p-1","shift_id":"s-1","register_id":"r-1","cashier_id":"c-1","cashier_name":null,)"
            R"("customer_id":"cu-1","quote_id":"q-1","invoice_id":"i-1","reference":"PAY-1","kind":"LAYAWAY",)"
            R"("currency_code":"EUR","amount":10.01,"cash_amount":20.0,"change_due":10.0,)"
            R"("tenders":[{"method":"CASH","amount":10.01,"tendered":20.0,"reference":null}],)"
            R"("created_at":"2026-01-01T10:00:00Z"})");
  // Reading the wire record's own output and writing it again gives the same JSON, so the
  // unrounded decimals survive a wire round trip; only toView rounds.
  auto again = ShiftPaymentWire::fromJson(w->toJson());
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->toJson(), w->toJson());
}

// Money may come as decimal text or as a JSON number, at the top level and inside tenders: "12.50"
// reads as 12.5 and "3" as 3.0, and keys left out keep their defaults.
TEST(ShiftRecords, NumbersArriveAsJsonNumbersOrDecimalText) {
  auto q = ShiftQuote::fromJson(parse(R"({"amount":"12.50","change_due":0.1,"tenders":[{"amount":"3"}]})"));
  ASSERT_THAT(q, IsOk());
  EXPECT_EQ(q->Amount, 12.5);
  EXPECT_EQ(q->ChangeDue, 0.1);
  EXPECT_EQ(q->Tenders.at(0).Amount, 3.0);
}

// Each error names the path from the outer key inward, with a list index in brackets. A fraction
// where a whole number is expected fails, a string where a list is expected fails naming both
// types, and decimal text that is too large fails as out of range.
TEST(ShiftRecords, BadAnswersFailNamingTheKey) {
  EXPECT_THAT(RegisterSummary::fromJson(parse(R"({"discounts":{"top_promotions":[{"uses":1.5}]}})")),
              HasError(R"(field "discounts": field "top_promotions[0]": field "uses": expected a whole number)"));
  EXPECT_THAT(ShiftApproval::fromJson(parse(R"({"detail":{"changes":"all"}})")),
              HasError(R"(field "detail": field "changes": expected an array, got a string)"));
  EXPECT_THAT(ShiftPaymentWire::fromJson(parse(R"({"cash_amount":"1e400"})")),
              HasError(R"(field "cash_amount": number out of range)"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
