// Layaway answers from exact wire decimals to the front-end's numbers, and the cancellation body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pos/gateway/records_layaways.h"
#include "pos/gateway/records_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using records_testing::parse;

using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::IsOk;

// Reads a wire record from JSON text and records a test failure, with the text, if reading fails.
// It then returns a default-constructed record so the test can go on and report its other
// expectations rather than stop.
template <class Wire>
Wire read(const std::string& text) {
  auto w = Wire::fromJson(parse(text));
  EXPECT_THAT(w, IsOk()) << text;
  return w.ok() ? *w : Wire{};
}

// A layaway answer that mixes decimal strings with a bare number ("paid": 10), carries a null
// invoice id and a nanosecond timestamp, and has one key the record does not know, which reading
// must tolerate. Rounding half away from zero to cents gives "30.015" → 30.02, "10.005" → 10.01,
// "0.004" → 0.0 and "20.0149" → 20.01.
constexpr const char* kLayaway = R"({
  "quote_id": "q-1", "quote_reference": "LAY-0007", "currency_code": "EUR", "status": "OPEN",
  "total": "30.015", "paid": 10, "balance": "10.005", "overdue": "0.004",
  "invoice_id": null, "invoice_reference": "INV-9",
  "release_instalment": 2, "left_to_release": "20.0149",
  "next_due": {"number": 2, "due_date": "2026-01-15", "amount": "10.005", "paid": "0", "due": "10.005",
               "is_due": true, "is_overdue": false, "is_release": true},
  "instalments": [
    {"number": 1, "due_date": "2026-01-01", "amount": "10.005", "paid": "10.005", "due": "0",
     "is_due": false, "is_overdue": false, "is_release": false}
  ],
  "ordered_on": "2026-01-01T09:30:00.123456789Z",
  "added_by_a_newer_back_office": {"x": 1}
})";

// The expected text shows the unknown key dropped, the null invoice id still written as null, the
// bare 10 written as 10.0, and strings such as ordered_on passed through unchanged.
TEST(LayawayRecords, LayawayViewRoundsMoneyToCentsAndKeepsTheRestAsSent) {
  Layaway v = toView(read<LayawayWire>(kLayaway));
  EXPECT_EQ(dumpJson(v.toJson()),
            R"({"quote_id":"q-1","quote_reference":"LAY-0007","currency_code":"EUR","status":"OPEN",)"
            R"("total":30.02,"paid":10.0,"balance":10.01,"overdue":0.0,"invoice_id":null,"invoice_reference":"INV-9",)"
            R"("release_instalment":2,"left_to_release":20.01,)"
            R"("next_due":{"number":2,"due_date":"2026-01-15","amount":10.01,"paid":0.0,"due":10.01,)"
            R"("is_due":true,"is_overdue":false,"is_release":true},)"
            R"("instalments":[{"number":1,"due_date":"2026-01-01","amount":10.01,"paid":10.01,"due":0.0,)"
            R"("is_due":false,"is_overdue":false,"is_release":false}],)"
            R"("ordered_on":"2026-01-01T09:30:00.123456789Z"})");
}

// Only two keys are given, yet the view still writes next_due, as null, and instalments, as an
// empty list, rather than leaving either out.
TEST(LayawayRecords, LayawayWithoutNextDueOrInstalmentsGivesNullAndEmptyList) {
  Layaway v = toView(read<LayawayWire>(R"({"quote_id":"q-2","balance":"0"})"));
  Json j = v.toJson();
  EXPECT_TRUE(j["next_due"].is_null());
  EXPECT_EQ(j["instalments"], Json::array());
}

// The first two values are given once as a string and once as a number and both read as 33.3333,
// not 33.33. The third, 10.005, also stays unrounded where a money field would show 10.01.
TEST(LayawayRecords, TermInstalmentValuesAreNotRounded) {
  LayawayTerm v = toView(read<LayawayTermWire>(R"({"id":"t-1","name":"Three months","release_instalment":3,
      "instalments":[{"type":"PERCENTAGE","value":"33.3333","net_days":0},
                     {"type":"PERCENTAGE","value":33.3333,"net_days":30},
                     {"type":"FIXED","value":"10.005","net_days":60}]})"));
  ASSERT_EQ(v.Instalments.size(), 3u);
  EXPECT_EQ(v.Instalments[0].Value, 33.3333);
  EXPECT_EQ(v.Instalments[1].Value, 33.3333);
  EXPECT_EQ(v.Instalments[2].Value, 10.005);
  EXPECT_EQ(dumpJson(v.toJson()),
            R"({"id":"t-1","name":"Three months","release_instalment":3,"instalments":[)"
            R"({"type":"PERCENTAGE","value":33.3333,"net_days":0},)"
            R"({"type":"PERCENTAGE","value":33.3333,"net_days":30},)"
            R"({"type":"FIXED","value":10.005,"net_days":60}]})");
}

// The payment text splices kLayaway in as the value of "layaway", so the nested layaway is read
// and rounded like the standalone one. The answer has no "documents" key, and the tender's null
// reference is read as absent but written as null in this view.
TEST(LayawayRecords, PaymentWithoutDocumentsShowsAnEmptyListAndCarriesTheMessage) {
  auto w = read<LayawayPaymentWire>(std::string(R"({"kind":"INSTALMENT","amount":"10.005","change":"0.125",
      "tenders":[{"method":"CASH","amount":"10.005","tendered":"20","reference":null}],
      "register":"Front","released":false,"release_problem":"stock is short","paid_at":"2026-01-15T10:00:00Z",
      "layaway":)") + kLayaway + "}");
  LayawayPayment v = toView(w, "Payment taken");
  Json j = v.toJson();
  EXPECT_EQ(j["documents"], Json::array());
  // Rounded to cents half away from zero: "10.005" becomes 10.01, and the change "0.125" becomes
  // 0.13.
  EXPECT_EQ(j["amount"], 10.01);
  EXPECT_EQ(j["change"], 0.13);
  EXPECT_EQ(dumpJson(j["tenders"]), R"([{"method":"CASH","amount":10.01,"tendered":20.0,"reference":null}])");
  EXPECT_EQ(j["layaway"]["balance"], 10.01);
  EXPECT_EQ(j["release_problem"], "stock is short");
  EXPECT_EQ(j["message"], "Payment taken");
  // The view's keys in the record's order, the envelope's message last.
  std::vector<std::string> keys;
  // This check relies on the Json type listing keys in the order they were written.
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("kind", "amount", "change", "documents", "tenders", "register", "released",
                                           "release_problem", "paid_at", "layaway", "message"));
}

// Rounding to cents gives refunded "15.005" → 15.01 and credit_kept "5.0049" → 5.0. The absent
// documents list is written as []. A null refund_problem is written back as null.
TEST(LayawayRecords, CancellationRoundsMoneyAndDefaultsDocuments) {
  auto w = read<LayawayCancelWire>(R"({"quote_reference":"LAY-0007","currency_code":"EUR","paid":"20.01",
      "refunded":"15.005","credit_kept":"5.0049","tenders":[{"method":"CARD","amount":"15.005","tendered":"15.005",
      "reference":"auth-1"}],"register":"Front","cancelled_at":"2026-02-01T08:00:00Z","refund_problem":null})");
  LayawayCancel v = toView(w, "Layaway cancelled");
  EXPECT_EQ(dumpJson(v.toJson()),
            R"({"quote_reference":"LAY-0007","currency_code":"EUR","paid":20.01,"refunded":15.01,"credit_kept":5.0,)"
            R"("documents":[],"tenders":[{"method":"CARD","amount":15.01,"tendered":15.01,"reference":"auth-1"}],)"
            R"("register":"Front","cancelled_at":"2026-02-01T08:00:00Z","refund_problem":null,)"
            R"("message":"Layaway cancelled"})");
}

// An empty Refunds list and an absent ApprovedBy are left out of the body, as is a tender's absent
// Reference. Each body must also read back through fromJson and write the same JSON again.
TEST(LayawayRecords, RequestBodiesLeaveOutWhatIsAbsentOrEmpty) {
  struct Case {
    const char* label;
    CancelLayawayInput input;
    const char* json;
  };
  const Case cases[] = {
      {"reason only", {"changed mind", {}, std::nullopt}, R"({"reason":"changed mind"})"},
      {"refunds and approval",
       {"damaged", {{"CASH", 12.5, std::nullopt}, {"CARD", 7.25, "auth-9"}}, "mgr-1"},
       R"({"reason":"damaged","refunds":[{"method":"CASH","amount":12.5},)"
       R"({"method":"CARD","amount":7.25,"reference":"auth-9"}],"approved_by":"mgr-1"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dumpJson(c.input.toJson()), c.json) << c.label;
    auto back = CancelLayawayInput::fromJson(c.input.toJson());
    ASSERT_THAT(back, IsOk()) << c.label;
    EXPECT_EQ(back->toJson(), c.input.toJson()) << c.label;
  }
}

// Wire records write decimals as strings, so the exact "30.015" and the nested "10.005" survive a
// write and a second read. Writing the re-read record must give identical JSON.
TEST(LayawayRecords, WireRecordsRoundTripExactly) {
  auto w = read<LayawayWire>(kLayaway);
  Json written = w.toJson();
  auto again = LayawayWire::fromJson(written);
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->toJson(), written);
  EXPECT_EQ(written["total"], "30.015");
  EXPECT_EQ(written["next_due"]["amount"], "10.005");
}

// Errors name the path to the bad value: each nesting level adds a `field "…": ` prefix, and list
// elements appear with their index, as in "tenders[0]". Only the start of each message is matched.
TEST(LayawayRecords, BadAnswersFailNamingTheKey) {
  struct Case {
    const char* label;
    Result<LayawayPaymentWire> result;
    const char* error;
  };
  const Case cases[] = {
      {"bad tender amount",
       LayawayPaymentWire::fromJson(parse(R"({"tenders":[{"method":"CASH","amount":"ten"}]})")),
       R"(field "tenders[0]": field "amount": invalid decimal number: "ten")"},
      {"bad nested instalment",
       LayawayPaymentWire::fromJson(parse(R"({"layaway":{"instalments":[{"number":"one"}]}})")),
       R"(field "layaway": field "instalments[0]": field "number": expected a whole number)"},
      {"documents not texts", LayawayPaymentWire::fromJson(parse(R"({"documents":[1]})")),
       R"(field "documents[0]": expected a string)"},
  };
  for (const auto& c : cases) EXPECT_THAT(c.result, HasErrorStartingWith(std::string(c.error))) << c.label;
}

}  // namespace
}  // namespace ledgerfoil::gateway
