// Return answers from exact wire decimals to the front-end's numbers, and the request bodies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pos/gateway/records_returns.h"
#include "pos/gateway/records_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using records_testing::parse;

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

// A failed read is recorded against the text and a default Wire is returned, so the test goes on
// and its later comparisons show what was lost instead of stopping at the first bad fixture.
template <class Wire>
Wire read(const std::string& text) {
  auto w = Wire::fromJson(parse(text));
  EXPECT_THAT(w, IsOk()) << text;
  return w.ok() ? *w : Wire{};
}

TEST(ReturnRecords, ReturnedItemRefundsAmountLessDiscountRoundedOnce) {
  struct Case {
    const char* label;
    const char* wire;
    const char* view;
  };
  // In the first case the refund is 12.50 minus 2.495, exactly 10.005, rounded once to 10.01;
  // rounding the discount to 2.50 first would give 10.00. The view renames vat to tax and amount
  // to refund, and the last case shows minus 1.005 going to minus 1.01.
  const Case cases[] = {
      {"discount of half a cent",
       R"({"detail":"Mug","sku":"MUG-1","unit":"EACH","quantity":"1","unit_factor":null,"rate":"12.50",)"
       R"("discount":"2.495","vat":"1.6667","amount":"12.50","restock":true})",
       R"({"detail":"Mug","sku":"MUG-1","unit":"EACH","quantity":1.0,"unit_factor":null,"rate":12.5,)"
       R"("discount":2.495,"tax":1.6667,"refund":10.01,"restock":true})"},
      {"pack factor kept, restock null is false",
       R"({"quantity":"0.125","unit_factor":"6","rate":"3.3333","discount":"0","vat":"0","amount":"0.41666",)"
       R"("restock":null})",
       R"({"detail":"","sku":"","unit":"","quantity":0.125,"unit_factor":6.0,"rate":3.3333,"discount":0.0,)"
       R"("tax":0.0,"refund":0.42,"restock":false})"},
      {"zero factor dropped", R"({"unit_factor":"0","amount":"1"})",
       R"({"detail":"","sku":"","unit":"","quantity":0.0,"unit_factor":null,"rate":0.0,"discount":0.0,)"
       R"("tax":0.0,"refund":1.0,"restock":false})"},
      {"negative factor dropped", R"({"unit_factor":-2,"amount":"-1.005"})",
       R"({"detail":"","sku":"","unit":"","quantity":0.0,"unit_factor":null,"rate":0.0,"discount":0.0,)"
       R"("tax":0.0,"refund":-1.01,"restock":false})"},
  };
  // The expected strings fix the key order toJson writes, so reordering the view's output breaks
  // these comparisons even when the values match.
  for (const auto& c : cases) EXPECT_EQ(dumpJson(toView(read<ReturnedItemWire>(c.wire)).toJson()), c.view) << c.label;
}

TEST(ReturnRecords, AdjustmentChargesOnlyOnAddition) {
  struct Case {
    const char* label;
    const char* wire;
    bool charge;
    double points;
  };
  // Charge is true only for the exact string ADDITION; points come from loyalty_points whatever
  // the operation, with null and a missing key both giving zero.
  const Case cases[] = {
      {"addition", R"({"name":"Loyalty","operation":"ADDITION","amount":"2.505","loyalty_points":"250"})", true, 250},
      {"subtraction", R"({"name":"Promo","operation":"SUBTRACTION","amount":"2.505"})", false, 0},
      {"lower-case is not the operation", R"({"operation":"addition","loyalty_points":null})", false, 0},
      {"no operation", R"({"loyalty_points":"12.5"})", false, 12.5},
  };
  for (const auto& c : cases) {
    ReturnDiscount d = toView(read<ReturnAdjustmentWire>(c.wire));
    EXPECT_EQ(d.Charge, c.charge) << c.label;
    EXPECT_EQ(d.Points, c.points) << c.label;
  }
  // The amount is not rounded.
  EXPECT_EQ(toView(read<ReturnAdjustmentWire>(R"({"amount":"2.505"})")).Amount, 2.505);
}

TEST(ReturnRecords, ReturnableKeepsQuantitiesExactRoundsMoneyAndDropsEmptyConditions) {
  // Amount stays 25.005 while refundable, credit_paid, each line refund and each note amount are
  // rounded to cents; rate and the quantity fields come through as sent.
  auto w = read<ReturnableWire>(R"({"receipt_id":"q-1","receipt_reference":"R-1","currency_code":"EUR",
      "receipt_date":"2026-01-02","amount":"25.005","refundable":"25.005","credit_paid":"5.555","eligible":true,
      "message":"","window_days":30,"credit_allowed":true,
      "lines":[{"line":1,"detail":"Flour","sku":"FL","unit":"KG","rate":"1.2345","quantity":"2.5","returned":"0.5",
                "remaining":"2","unit_factor":"1","sold_units":"2.5","returned_units":"0.5","remaining_units":"2",
                "refund":"2.4695","stocked":true,
                "conditions":[{"condition":"DAMAGED","label":"Damaged","current":false,"exists":true}]},
               {"line":2,"refund":"1.005"}],
      "returns":[{"id":"n-1","note_reference":"CN-1","reason":"wrong size","amount":"0.615","note_date":"2026-01-03",
                  "voidable":true}]})");
  Json j = toView(w).toJson();
  EXPECT_EQ(j["amount"], 25.005);
  EXPECT_EQ(j["refundable"], 25.01);
  EXPECT_EQ(j["credit_paid"], 5.56);
  EXPECT_EQ(dumpJson(j["lines"][0]),
            R"({"line":1,"detail":"Flour","sku":"FL","unit":"KG","rate":1.2345,"quantity":2.5,"returned":0.5,)"
            R"("remaining":2.0,"unit_factor":1.0,"sold_units":2.5,"returned_units":0.5,"remaining_units":2.0,)"
            R"("refund":2.47,"stocked":true,)"
            R"("conditions":[{"condition":"DAMAGED","label":"Damaged","current":false,"exists":true}]})");
  EXPECT_FALSE(j["lines"][1].contains("conditions"));
  // 1.005 and, below, 0.615 have no exact double and are stored just under the half, so 1.01 and
  // 0.62 hold only because the cents are rounded on the exact decimal before conversion.
  EXPECT_EQ(j["lines"][1]["refund"], 1.01);
  EXPECT_EQ(dumpJson(j["returns"]),
            R"([{"id":"n-1","note_reference":"CN-1","reason":"wrong size","amount":0.62,"note_date":"2026-01-03",)"
            R"("voidable":true}])");
}

TEST(ReturnRecords, PreviewAndSaleReturnConvertItemsAdjustmentsAndTenders) {
  constexpr const char* kItem = R"({"sku":"MUG-1","quantity":"1","rate":"12.50","discount":"2.495","vat":"0",
                                    "amount":"12.50","restock":true})";
  constexpr const char* kAdjustment = R"({"name":"Loyalty","operation":"ADDITION","amount":"1.5",
                                          "loyalty_points":"150"})";
  // The preview's adjustments reach the front-end under the key discounts, with charge set from
  // ADDITION and the amount 1.5 and points 150 as sent.
  auto preview = toView(read<ReturnPreviewWire>(std::string(R"({"currency_code":"EUR","amount":"10.005",)") +
                                                R"("payout":"10.005","credit":"0","items":[)" + kItem +
                                                R"(],"adjustments":[)" + kAdjustment + "]}"));
  EXPECT_EQ(dumpJson(preview.toJson()),
            R"({"currency_code":"EUR","amount":10.01,"payout":10.01,"credit":0.0,)"
            R"("items":[{"detail":"","sku":"MUG-1","unit":"","quantity":1.0,"unit_factor":null,"rate":12.5,)"
            R"("discount":2.495,"tax":0.0,"refund":10.01,"restock":true}],)"
            R"("discounts":[{"name":"Loyalty","amount":1.5,"points":150.0,"charge":true}]})");

  auto sale = toView(read<SaleReturnWire>(std::string(R"({"credit_note_id":"n-1","note_reference":"CN-1",)") +
                                          R"("receipt_id":"q-1","receipt_reference":"R-1","currency_code":"EUR",)"
                                          R"("note_date":"2026-01-03","amount":"10.005","refunded":"7.505",)"
                                          R"("credit":"2.5","items":[)" + kItem + R"(],"adjustments":[)" +
                                          kAdjustment +
                                          R"(],"tenders":[{"method":"CASH","amount":"7.505"},)"
                                          R"({"method":"STORE_CREDIT","amount":"2.5","reference":"SC-1"}]})"));
  Json j = sale.toJson();
  EXPECT_EQ(j["amount"], 10.01);
  // Refunded 7.505 becomes 7.51 while the same 7.505 on the cash tender stays as sent, so in the
  // view the tenders need not add up to refunded.
  EXPECT_EQ(j["refunded"], 7.51);
  EXPECT_EQ(j["credit"], 2.5);
  EXPECT_EQ(j["items"][0]["refund"], 10.01);
  EXPECT_EQ(j["discounts"][0]["charge"], true);
  // The adjustments appear only under discounts.
  EXPECT_FALSE(j.contains("adjustments"));
  // Tender amounts are not rounded; a reference is left out when the back office sent none.
  EXPECT_EQ(dumpJson(j["tenders"]),
            R"([{"method":"CASH","amount":7.505},{"method":"STORE_CREDIT","amount":2.5,"reference":"SC-1"}])");
  // stock_warnings was absent from the answer, yet the view still writes it as an empty array.
  EXPECT_EQ(j["stock_warnings"], Json::array());
}

TEST(ReturnRecords, MissingListsBecomeEmpty) {
  // Every string defaults to empty, every amount to 0.0 and every list to an empty array, so a
  // near-empty answer still yields a complete view.
  EXPECT_EQ(dumpJson(toView(read<SaleReturnWire>(R"({"credit_note_id":"n-1"})")).toJson()),
            R"({"credit_note_id":"n-1","note_reference":"","receipt_id":"","receipt_reference":"",)"
            R"("currency_code":"","note_date":"","amount":0.0,"refunded":0.0,"credit":0.0,"items":[],)"
            R"("discounts":[],"tenders":[],"stock_warnings":[]})");
  // VoidedReturn has no separate view; it is read and written directly, and a missing warnings
  // list becomes empty.
  EXPECT_EQ(dumpJson(read<VoidedReturn>(R"({"credit_note_id":"n-1","note_reference":"CN-1"})").toJson()),
            R"({"credit_note_id":"n-1","note_reference":"CN-1","warnings":[]})");
  EXPECT_EQ(dumpJson(read<VoidedReturn>(R"({"warnings":["restock later"]})").toJson()),
            R"({"credit_note_id":"","note_reference":"","warnings":["restock later"]})");
}

TEST(ReturnRecords, RequestBodiesLeaveOutWhatIsAbsentOrEmpty) {
  struct Case {
    const char* label;
    ReturnInput input;
    const char* json;
  };
  // Quantity 0 is dropped but units 0.0 is kept, since units is left out only when absent; an
  // empty reason and an absent method or approver are dropped, and lines is written even when
  // empty.
  const Case cases[] = {
      {"lines only (preview)",
       {{{1, 2, std::nullopt, true, ""}, {2, 0, 0.5, false, "DAMAGED"}}, std::nullopt, "", std::nullopt},
       R"({"lines":[{"line":1,"quantity":2.0,"restock":true},)"
       R"({"line":2,"units":0.5,"restock":false,"condition":"DAMAGED"}]})"},
      {"everything",
       {{{3, 1.5, 0.0, false, ""}}, "STORE_CREDIT", "wrong size", "mgr-1"},
       R"({"lines":[{"line":3,"quantity":1.5,"units":0.0,"restock":false}],"method":"STORE_CREDIT",)"
       R"("reason":"wrong size","approved_by":"mgr-1"})"},
      {"no lines", {{}, std::nullopt, "", std::nullopt}, R"({"lines":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dumpJson(c.input.toJson()), c.json) << c.label;
    // Reading the written body back and writing it again must give the same JSON, so fromJson has
    // to accept everything toJson leaves out.
    auto back = ReturnInput::fromJson(c.input.toJson());
    ASSERT_THAT(back, IsOk()) << c.label;
    EXPECT_EQ(back->toJson(), c.input.toJson()) << c.label;
  }
  // A void body carries the reason and adds approved_by only when it is set.
  EXPECT_EQ(dumpJson(VoidReturnInput{"keyed twice", std::nullopt}.toJson()), R"({"reason":"keyed twice"})");
  EXPECT_EQ(dumpJson(VoidReturnInput{"keyed twice", "mgr-1"}.toJson()),
            R"({"reason":"keyed twice","approved_by":"mgr-1"})");
}

TEST(ReturnRecords, BadAnswersFailNamingTheKey) {
  // The error names the path from the outer key down, with the list index in brackets, so a bad
  // value can be found in a long answer.
  EXPECT_THAT(ReturnableWire::fromJson(parse(R"({"lines":[{"line":1},{"refund":"1.2.3"}]})")),
              HasError(R"(field "lines[1]": field "refund": invalid decimal number: "1.2.3")"));
  // A list key holding a string fails the whole read instead of being treated as empty.
  EXPECT_THAT(SaleReturnWire::fromJson(parse(R"({"stock_warnings":"none"})")),
              HasError(R"(field "stock_warnings": expected an array, got a string)"));
  EXPECT_THAT(ReturnPreviewWire::fromJson(parse(R"({"items":[{"restock":"yes"}]})")),
              HasError(R"(field "items[0]": field "restock": expected true or false, got a string)"));
  // Each value fits a double but the refund they make would not.
  EXPECT_THAT(ReturnedItemWire::fromJson(parse(R"({"amount":"1e308","discount":"-1e308"})")),
              HasError(R"(field "amount": number out of range)"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
