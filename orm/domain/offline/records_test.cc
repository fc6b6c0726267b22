/*
 * Tests the offline records. Each Validate method gets a table of single changes, each applied to
 * a fresh copy of a valid record, which fixes both every rule and which rule is reported first.
 * The JSON form is checked key by key, including optional members left out, null ids and round
 * trips. Decoding errors must name the key, and payload sections must keep their records byte for
 * byte and write the same text again.
 */
#include "orm/domain/offline/records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

namespace ledgerfoil::orm::offline {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The nanoseconds make the written timestamp carry all nine fractional digits, and the round trip
// must keep them.
const TimePoint kAt = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h + 123456789ns;

Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }
// Puts n in the last twelve digits, so id(9) is "00000000-0000-4000-8000-000000000009", as the
// JSON tests expect.
Uuid id(int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)).value(); }

// A flat subtraction with the same value and amount. validSale turns a copy of it into an addition
// by changing Operation.
models::TransactionAdjustment subtraction(std::string name, std::string_view amount) {
  models::TransactionAdjustment a;
  a.Name = std::move(name);
  a.Type = std::string(enums::kRateFlat);
  a.Operation = std::string(enums::kOperationSubtraction);
  a.Value = dec(amount);
  a.Amount = dec(amount);
  return a;
}

models::ManualDiscountDetail manual(std::string_view level) {
  models::ManualDiscountDetail d;
  d.Reason = "loyal customer";
  d.Level = std::string(level);
  d.Type = std::string(enums::kRateFlat);
  return d;
}

// Rate is set to the unit price and Tax is left at zero, so a line adds up when total = subtotal -
// discount: 10 - 1.5 = 8.5.
SaleLine line(int variant, std::string_view qty, std::string_view unitPrice, std::string_view subtotal,
              std::string_view discount, std::string_view total) {
  SaleLine l;
  l.VariantId = id(variant);
  l.ProductId = id(variant + 100);
  l.Sku = fmt::format("SKU-{}", variant);
  l.Title = "Item";
  l.Quantity = quantity::Quantity::parse(qty).value();
  l.UnitPrice = dec(unitPrice);
  l.Rate = dec(unitPrice);
  l.Subtotal = dec(subtotal);
  l.Discount = dec(discount);
  l.Total = dec(total);
  return l;
}

models::TransactionItem item(std::string_view amount) {
  models::TransactionItem i;
  i.Amount = dec(amount);
  return i;
}

// Two lines of 30 before discounts: a promotion of 1 on line 1, a cashier's discount of 2 on line 2
// and one of 3 on the whole cart (0.5 and 2.5 of it on the lines), and a service charge of 1.5.
Sale validSale() {
  Sale s;
  s.Id = id(1);
  s.RegisterId = id(2);
  s.CashierId = id(3);
  s.ShiftId = id(4);
  s.ReceiptNumber = "OFF-AB12-00001";
  s.CurrencyCode = "EUR";
  s.ExchangeRate = dec("1");
  s.Subtotal = dec("30");
  s.DiscountTotal = dec("6");
  s.AdjustmentTotal = dec("1.5");
  s.Total = dec("25.5");
  s.OccurredAt = kAt;
  s.Lines = {line(10, "2", "5", "10", "1.5", "8.5"), line(11, "1", "20", "20", "4.5", "15.5")};
  // One item per line at the line subtotal. With the signed adjustments of -4.5, these reach the
  // total of 25.5.
  s.Items = {item("10"), item("20")};
  s.Discounts = {SaleDiscount{id(20), "Spring", std::nullopt, dec("1")}};
  auto promotion = subtraction("Spring", "1");
  promotion.PromotionId = id(20);
  auto lineManual = subtraction("Discount: loyal customer", "2");
  lineManual.Manual = manual(enums::kDiscountLevelLine);
  auto cartManual = subtraction("Discount: loyal customer", "3");
  cartManual.Manual = manual(enums::kDiscountLevelOrder);
  auto service = subtraction("Service", "1.5");
  service.Operation = std::string(enums::kOperationAddition);
  // The order matters to the cases below, which reach the cart's manual discount as
  // Adjustments[2].
  s.Adjustments = {promotion, lineManual, cartManual, service};
  s.Tenders = {SaleTender{std::string(enums::kTenderCash), dec("30"), std::nullopt}};
  return s;
}

// An ok status maps to "", the value the cases use for a valid record.
std::string messageOf(const Status& s) { return s.ok() ? "" : s.error().message(); }

// Each case changes one fresh valid sale. Where a change breaks two rules, the expected sentence
// fixes which rule is checked first.
TEST(SaleValidate, EveryRuleInOrder) {
  struct Case {
    const char* label;
    std::function<void(Sale&)> change;
    std::string want;  // "" for valid
  };
  const Case cases[] = {
      {"the sale as built, with line and cart manual discounts", [](Sale&) {}, ""},
      {"no id", [](Sale& s) { s.Id = Uuid(); }, "sale has no id"},
      {"no id comes before no register", [](Sale& s) { s.Id = s.RegisterId = Uuid(); }, "sale has no id"},
      {"no register", [](Sale& s) { s.RegisterId = Uuid(); }, "sale has no register"},
      {"no cashier", [](Sale& s) { s.CashierId = Uuid(); }, "sale has no cashier"},
      {"blank currency", [](Sale& s) { s.CurrencyCode = " \t"; }, "sale has no currency"},
      {"no time", [](Sale& s) { s.OccurredAt = kZeroTime; }, "sale has no time"},
      {"no lines", [](Sale& s) { s.Lines.clear(); s.Items.clear(); }, "sale has no lines"},
      {"no tenders", [](Sale& s) { s.Tenders.clear(); }, "sale has no tenders"},
      {"an item short", [](Sale& s) { s.Items.pop_back(); }, "sale items do not match its lines"},
      {"second line of quantity 0",
       [](Sale& s) { s.Lines[1].Quantity = quantity::Quantity(); },
       "line 2 is incomplete"},
      {"line without variant", [](Sale& s) { s.Lines[0].VariantId = Uuid(); }, "line 1 is incomplete"},
      {"negative unit price", [](Sale& s) { s.Lines[1].UnitPrice = dec("-1"); }, "line 2 has a negative amount"},
      {"negative tax", [](Sale& s) { s.Lines[0].Tax = dec("-0.01"); }, "line 1 has a negative amount"},
      {"override without manager",
       [](Sale& s) { s.Lines[0].Override = LineOverride{dec("6"), "damaged", Uuid()}; },
       "line 1 has an incomplete price override"},
      {"override with negative list price",
       [](Sale& s) { s.Lines[0].Override = LineOverride{dec("-6"), "damaged", id(9)}; },
       "line 1 has an incomplete price override"},
      {"override with blank reason",
       [](Sale& s) { s.Lines[0].Override = LineOverride{dec("6"), "  ", id(9)}; },
       "line 1 has an incomplete price override"},
      {"complete override", [](Sale& s) { s.Lines[0].Override = LineOverride{dec("6"), "damaged", id(9)}; }, ""},
      {"line off by a ten-thousandth", [](Sale& s) { s.Lines[1].Total = dec("15.5001"); }, "line 2 does not add up"},
      {"line subtotals 0.009 from the subtotal",
       [](Sale& s) {
         // 30.009 - 6 + 0 + 1.5 = 25.509, which is 0.009 from the total of 25.5, so the sum check
         // after this one also passes.
         s.Subtotal = dec("30.009");
       },
       ""},
      {"line subtotals exactly 0.01 from the subtotal",
       [](Sale& s) { s.Subtotal = dec("30.01"); },
       "sale totals do not match its lines"},
      {"tax total off", [](Sale& s) { s.TaxTotal = dec("0.5"); }, "sale totals do not match its lines"},
      {"a manual discount without its detail counts as a service subtraction",
       [](Sale& s) { s.Adjustments[2].Manual.reset(); },
       "sale totals do not match its lines"},
      {"promotions list short of the discount total",
       [](Sale& s) { s.Discounts[0].Amount = dec("0.5"); },
       "sale totals do not match its lines"},
      {"total off", [](Sale& s) { s.Total = dec("25"); }, "sale total does not add up"},
      {"adjustment total off the service adjustments",
       [](Sale& s) {
         // Raising Total to 26 with the adjustment total keeps 30 - 6 + 2 = 26 true, so the first
         // rule broken is the service sum of 1.5 against 2.
         s.AdjustmentTotal = dec("2");
         s.Total = dec("26");
       },
       "sale adjustments do not match its adjustment total"},
      {"items short of the total", [](Sale& s) { s.Items[0].Amount = dec("9"); }, "sale items do not add up to its total"},
      {"a loyalty redemption counts as a discount, not a service",
       [](Sale& s) {
         auto loyalty = subtraction("Loyalty redemption", "1");
         loyalty.LoyaltyPoints = dec("100");
         s.Adjustments.push_back(loyalty);
         s.Lines[1].Discount = dec("5.5");
         s.Lines[1].Total = dec("14.5");
         s.DiscountTotal = dec("7");
         s.Total = dec("24.5");
       },
       ""},
      {"tender of 0 beside one that covers", [](Sale& s) { s.Tenders.push_back(SaleTender{"CARD", Decimal(), {}}); },
       "sale has an empty tender"},
      {"negative tender", [](Sale& s) { s.Tenders[0].Amount = dec("-30"); }, "sale has an empty tender"},
      {"tenders 0.005 short", [](Sale& s) { s.Tenders[0].Amount = dec("25.495"); }, ""},
      {"tenders exactly 0.01 short", [](Sale& s) { s.Tenders[0].Amount = dec("25.49"); }, ""},
      {"tenders 0.02 short", [](Sale& s) { s.Tenders[0].Amount = dec("25.48"); }, "sale was not fully paid"},
      {"split tenders", [](Sale& s) {
         // 20 + 5.5 pays the 25.5 exactly. A reference is optional on each tender.
         s.Tenders = {SaleTender{"CASH", dec("20"), {}}, SaleTender{"CARD", dec("5.5"), std::string("auth 42")}};
       }, ""},
  };
  for (const Case& c : cases) {
    Sale s = validSale();
    c.change(s);
    EXPECT_EQ(messageOf(s.Validate()), c.want) << c.label;
  }
}

TEST(ShiftRecordsValidate, EveryRuleInOrder) {
  // Aggregate order follows the fields: id, register, cashier, currency, float, notes, time.
  ShiftOpen open{id(1), id(2), id(3), "EUR", dec("100"), std::nullopt, kAt};
  ShiftClose close{id(1), id(3), dec("120"), std::string("all good"), kAt};
  struct OpenCase {
    const char* label;
    std::function<void(ShiftOpen&)> change;
    std::string want;
  };
  const OpenCase openCases[] = {
      {"valid", [](ShiftOpen&) {}, ""},
      {"float of 0", [](ShiftOpen& s) { s.OpeningFloat = Decimal(); }, ""},
      {"no id", [](ShiftOpen& s) { s.Id = Uuid(); }, "shift has no id"},
      {"no register", [](ShiftOpen& s) { s.RegisterId = Uuid(); }, "shift has no register"},
      {"no cashier", [](ShiftOpen& s) { s.CashierId = Uuid(); }, "shift has no cashier"},
      {"blank currency", [](ShiftOpen& s) { s.CurrencyCode = " "; }, "shift has no currency"},
      {"negative float", [](ShiftOpen& s) { s.OpeningFloat = dec("-0.01"); }, "shift has a negative opening float"},
      {"no time", [](ShiftOpen& s) { s.OpenedAt = kZeroTime; }, "shift has no opening time"},
      {"negative float before no time",
       [](ShiftOpen& s) {
         // Both rules break here; the float is checked first.
         s.OpeningFloat = dec("-1");
         s.OpenedAt = kZeroTime;
       },
       "shift has a negative opening float"},
  };
  for (const auto& c : openCases) {
    ShiftOpen s = open;
    c.change(s);
    EXPECT_EQ(messageOf(s.Validate()), c.want) << c.label;
  }
  struct CloseCase {
    const char* label;
    std::function<void(ShiftClose&)> change;
    std::string want;
  };
  const CloseCase closeCases[] = {
      {"valid", [](ShiftClose&) {}, ""},
      {"counted 0", [](ShiftClose& s) { s.CountedCash = Decimal(); }, ""},
      {"no shift", [](ShiftClose& s) { s.Id = Uuid(); }, "shift close has no shift"},
      {"no cashier", [](ShiftClose& s) { s.ClosedBy = Uuid(); }, "shift close has no cashier"},
      {"negative count", [](ShiftClose& s) { s.CountedCash = dec("-5"); }, "shift close has a negative cash count"},
      {"no time", [](ShiftClose& s) { s.ClosedAt = kZeroTime; }, "shift close has no time"},
  };
  // Each close case starts from the same valid record, as the open cases do.
  for (const auto& c : closeCases) {
    ShiftClose s = close;
    c.change(s);
    EXPECT_EQ(messageOf(s.Validate()), c.want) << c.label;
  }
}

TEST(ApprovalValidate, EveryRuleInOrder) {
  Approval base;
  base.Id = id(1);
  base.RegisterId = id(2);
  base.CashierId = id(3);
  base.ManagerId = id(4);
  base.Action = "discount";
  base.ApprovedAt = kAt;
  struct Case {
    const char* label;
    std::function<void(Approval&)> change;
    std::string want;
  };
  const Case cases[] = {
      {"valid", [](Approval&) {}, ""},
      {"settings without register",
       [](Approval& a) {
         // "settings" is the one action that may go without a register.
         a.Action = "settings";
         a.RegisterId.reset();
       },
       ""},
      {"discount without register", [](Approval& a) { a.RegisterId.reset(); }, "approval has no register"},
      {"discount with the nil register", [](Approval& a) { a.RegisterId = Uuid(); }, "approval has no register"},
      {"no id", [](Approval& a) { a.Id = Uuid(); }, "approval has no id"},
      {"unknown action", [](Approval& a) { a.Action = "move"; }, R"(approval has an unknown action "move")"},
      {"unknown action quoted with escapes",
       [](Approval& a) { a.Action = "say \"hi\""; },
       R"(approval has an unknown action "say \"hi\"")"},
      {"action in capitals", [](Approval& a) { a.Action = "DISCOUNT"; }, R"(approval has an unknown action "DISCOUNT")"},
      {"unknown action before no cashier",
       [](Approval& a) {
         // An empty action is unknown too, and the action is checked before the cashier.
         a.Action = "";
         a.CashierId = Uuid();
       },
       R"(approval has an unknown action "")"},
      {"no cashier", [](Approval& a) { a.CashierId = Uuid(); }, "approval has no cashier"},
      {"no manager", [](Approval& a) { a.ManagerId = Uuid(); }, "approval has no manager"},
      {"no time", [](Approval& a) { a.ApprovedAt = kZeroTime; }, "approval has no time"},
  };
  for (const Case& c : cases) {
    Approval a = base;
    c.change(a);
    EXPECT_EQ(messageOf(a.Validate()), c.want) << c.label;
  }
  // Every action in the list must validate unchanged.
  for (std::string_view action : kApprovalActions) {
    Approval a = base;
    a.Action = std::string(action);
    EXPECT_EQ(messageOf(a.Validate()), "") << action;
  }
}

// Lists the keys in the order the Json object holds them, which the tests take as the written
// order.
std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// With the members left at their defaults, the kOmitEmpty members are absent: there is no
// "sales_personnel_id" on the sale, and no open_price, unit, kind, pack or override keys on the
// line.
TEST(OfflineRecordsJson, KeysInOrderOptionalIdsNullAndEmptiesLeftOut) {
  Sale s = validSale();
  Json j = s.toJson();
  EXPECT_EQ(keysOf(j), (std::vector<std::string>{
                           "id", "register_id", "cashier_id", "shift_id", "customer_id", "receipt_number",
                           "currency_code", "exchange_rate", "subtotal", "discount_total", "tax_total",
                           "adjustment_total", "total", "occurred_at", "catalog_synced_at", "items", "adjustments",
                           "lines", "discounts", "tenders"}));
  // An absent optional id or time that is not marked kOmitEmpty is written as null, not left out.
  EXPECT_TRUE(j["customer_id"].is_null());
  EXPECT_TRUE(j["catalog_synced_at"].is_null());
  EXPECT_EQ(j["occurred_at"], "2024-05-01T09:00:00.123456789Z");
  EXPECT_EQ(j["total"], "25.5");
  EXPECT_EQ(keysOf(j["lines"][0]),
            (std::vector<std::string>{"variant_id", "product_id", "inventory_id", "tax_id", "sku", "title",
                                      "tax_name", "variant_title", "tax_inclusive", "quantity", "unit_price", "rate",
                                      "tax_rate", "subtotal", "discount", "undiscounted_tax", "tax", "total",
                                      "discount_allocations"}));
  // A quantity is written as a JSON number; decimals are written as text.
  EXPECT_EQ(j["lines"][0]["quantity"], 2);

  // Every optional member present: each appears in its place.
  s.SalesPersonnelId = id(5);
  SaleLine& l = s.Lines[0];
  l.OpenPrice = true;
  l.Unit = "KG";
  l.Kind = "GOODS";
  l.PackId = id(30);
  l.PackName = "Case";
  l.UnitFactor = dec("12");
  l.Override = LineOverride{dec("6"), "damaged", id(9)};
  j = s.toJson();
  // The salesperson's key takes its place right after "shift_id" once it is set.
  EXPECT_EQ(keysOf(j)[4], "sales_personnel_id");
  EXPECT_EQ(keysOf(j["lines"][0]),
            (std::vector<std::string>{"variant_id", "product_id", "inventory_id", "tax_id", "sku", "title",
                                      "tax_name", "variant_title", "tax_inclusive", "open_price", "unit", "kind",
                                      "quantity", "pack_id", "pack_name", "unit_factor", "unit_price", "rate",
                                      "tax_rate", "subtotal", "discount", "undiscounted_tax", "tax", "total",
                                      "discount_allocations", "override"}));
  EXPECT_EQ(dumpJson(j["lines"][0]["override"]),
            R"({"list_price":"6","reason":"damaged","approved_by":"00000000-0000-4000-8000-000000000009"})");

  // Both ways: decoding the JSON gives a record that writes the same JSON.
  auto back = Sale::fromText(dumpJson(j));
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(dumpJson(back->toJson()), dumpJson(j));
  // The time keeps its nanoseconds through the text and back.
  EXPECT_EQ(back->OccurredAt, kAt);

  // The notes are absent, and they are written as null.
  ShiftOpen open{id(1), id(2), id(3), "EUR", dec("100.5"), std::nullopt, kAt};
  EXPECT_EQ(dumpJson(open.toJson()),
            R"({"id":"00000000-0000-4000-8000-000000000001","register_id":"00000000-0000-4000-8000-000000000002",)"
            R"("cashier_id":"00000000-0000-4000-8000-000000000003","currency_code":"EUR","opening_float":"100.5",)"
            R"("notes":null,"opened_at":"2024-05-01T09:00:00.123456789Z"})");
  ShiftClose close{id(1), id(3), dec("120"), std::string("ok"), kAt};
  EXPECT_EQ(dumpJson(close.toJson()),
            R"({"id":"00000000-0000-4000-8000-000000000001","closed_by":"00000000-0000-4000-8000-000000000003",)"
            R"("counted_cash":"120","notes":"ok","closed_at":"2024-05-01T09:00:00.123456789Z"})");
  // The approval has no register, shift or cart, so all three are written as null.
  Approval a;
  a.Id = id(1);
  a.CashierId = id(3);
  a.ManagerId = id(4);
  a.Action = "settings";
  a.Detail.Reason = "mode";
  a.ApprovedAt = kAt;
  EXPECT_EQ(dumpJson(a.toJson()),
            R"({"id":"00000000-0000-4000-8000-000000000001","register_id":null,"shift_id":null,"cart_id":null,)"
            R"("cashier_id":"00000000-0000-4000-8000-000000000003","manager_id":"00000000-0000-4000-8000-000000000004",)"
            R"("action":"settings","detail":{"reason":"mode"},"approved_at":"2024-05-01T09:00:00.123456789Z"})");
  // The payload is a JSON string holding the record's text, not a nested object. Decoding the
  // payload text must give the record back.
  OutboxRecord r{"00000000-0000-4000-8000-000000000007", "shift.open", dumpJson(open.toJson()), kAt};
  Json rj = r.toJson();
  EXPECT_EQ(keysOf(rj), (std::vector<std::string>{"id", "kind", "payload", "created_at"}));
  ASSERT_TRUE(rj["payload"].is_string());
  auto rback = OutboxRecord::fromJson(rj);
  ASSERT_TRUE(rback.ok());
  EXPECT_EQ(rback->Payload, r.Payload);
  auto openBack = ShiftOpen::fromText(rback->Payload);
  ASSERT_TRUE(openBack.ok());
  EXPECT_EQ(dumpJson(openBack->toJson()), r.Payload);
}

TEST(OfflineRecordsJson, BadInputNamesTheKey) {
  struct Case {
    const char* label;
    std::string text;
    std::string want;  // the start of the error
  };
  // An empty want matches any message, so "not an object" checks only that the call fails with the
  // kind asserted below.
  const Case cases[] = {
      {"not an object", "[]", ""},
      {"not JSON", "{\"id\":", "invalid JSON at byte"},
      {"id of the wrong type", R"({"id":5})", R"(field "id")"},
      {"id in braces", R"({"id":"{00000000-0000-4000-8000-000000000001}"})", R"(field "id")"},
      {"bare 32 digits", R"({"register_id":"00000000000040008000000000000001"})", R"(field "register_id")"},
      {"bad decimal", R"({"total":"ten"})", R"(field "total")"},
      {"decimal as an object", R"({"subtotal":{}})", R"(field "subtotal")"},
      {"bad time", R"({"occurred_at":"yesterday"})", R"(field "occurred_at")"},
      {"lines not a list", R"({"lines":{}})", R"(field "lines")"},
      {"bad line quantity", R"({"lines":[{},{"quantity":"x"}]})", R"(field "lines[1]": field "quantity")"},
      {"bad override", R"({"lines":[{"override":{"approved_by":1}}]})", R"(field "lines[0]": field "override")"},
      {"bad tender", R"({"tenders":[{"amount":true}]})", R"(field "tenders[0]": field "amount")"},
      {"bad item", R"({"items":[{"quantity":[]}]})", R"(field "items[0]")"},
  };
  for (const Case& c : cases) {
    auto s = Sale::fromText(c.text);
    ASSERT_FALSE(s.ok()) << c.label;
    EXPECT_THAT(s.error().message(), StartsWith(c.want)) << c.label;
    // Every decoding failure, a syntax error included, carries the invalid-input kind.
    EXPECT_EQ(s.error().kind(), ErrorKind::kInvalidInput) << c.label;
  }
  // Absent and null members leave a record Validate refuses rather than an error.
  for (const char* text : {"{}", R"({"id":null,"shift_id":null,"lines":null})"}) {
    // Both texts fail on the first rule, the missing id, because null members decode like absent
    // ones.
    auto s = Sale::fromText(text);
    ASSERT_TRUE(s.ok()) << text;
    EXPECT_EQ(messageOf(s->Validate()), "sale has no id");
  }
  EXPECT_THAT(Approval::fromText(R"({"detail":[]})").error().message(), StartsWith(R"(field "detail")"));
  // "1e" is not a decimal, and the error names its key.
  EXPECT_THAT(ShiftClose::fromText(R"({"counted_cash":"1e"})").error().message(), StartsWith(R"(field "counted_cash")"));
}

TEST(Payload, SectionRecordsKeptByteForByteAndCounted) {
  // The text has spaces inside and between records, an extra member, a section with "kind" after
  // "records", and records that are a number, a string and null.
  const std::string text =
      R"({"sections":[{"kind":"outbox","records":[ {"id" : "a", "n": 1.50} ,{"x":[ ]}],"extra":1},)"
      R"({"records":[],"kind":"auth.cashiers"},{"kind":"catalog.products","records":[ 1, "two",null ]}]})";
  auto p = Payload::fromText(text);
  ASSERT_TRUE(p.ok()) << p.error().message();
  ASSERT_EQ(p->Sections.size(), 3u);
  EXPECT_EQ(p->Sections[0].Kind, "outbox");
  ASSERT_EQ(p->Sections[0].Records.size(), 2u);
  // The spaces inside the record are kept, but the spaces around it are not.
  EXPECT_EQ(p->Sections[0].Records[0].text(), R"({"id" : "a", "n": 1.50})");
  EXPECT_EQ(p->Sections[1].Kind, "auth.cashiers");
  // 2 + 0 + 3 records; an empty payload counts 0.
  EXPECT_EQ(p->RecordCount(), 5);
  EXPECT_EQ(Payload().RecordCount(), 0);

  const std::string written = p->toText();
  // The rewrite drops the extra member, writes "kind" before "records", and removes the spaces
  // between elements.
  EXPECT_EQ(written,
            R"({"sections":[{"kind":"outbox","records":[{"id" : "a", "n": 1.50},{"x":[ ]}]},)"
            R"({"kind":"auth.cashiers","records":[]},{"kind":"catalog.products","records":[1,"two",null]}]})");
  // Reading the written text again writes it unchanged.
  auto again = Payload::fromText(written);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->toText(), written);

  // The truncated text fails the first check of the whole text, before any section is walked.
  for (const auto& [bad, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"sections":{}})", R"(field "sections")"},
           {R"({"sections":[{"kind":1}]})", R"(field "sections[0]": field "kind")"},
           {R"({"sections":[{"records":"x"}]})", R"(field "sections[0]": field "records")"},
           {R"({"sections":[)", "invalid JSON"},
       }) {
    auto r = Payload::fromText(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_THAT(r.error().message(), HasSubstr(want)) << bad;
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
