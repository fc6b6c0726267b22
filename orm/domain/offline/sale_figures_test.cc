/*
 * Checks that the quick reader and SaleFigures::fromText give exactly what the whole Sale decoder
 * gives, for any text. fullSale builds a record with every member set, so its JSON holds each key
 * the decoder reads; decoded and show turn both sides into comparable text that keeps decimal
 * scale. expectQuickAgrees judges only texts the skim answers, while expectSameAsDecoder also
 * compares fromText's figures or error message. One test walks a table of texts, each marked with
 * whether the skim must answer; the other spoils or removes every member of the full sale in turn.
 */
#include "orm/domain/offline/sale_figures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "orm/domain/offline/records.h"

namespace ledgerfoil::orm::offline {
namespace {

using namespace std::chrono_literals;

Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }
// Fixture helpers: dec expects text that parses, and id(n) gives a distinct well-formed UUID whose
// last group is n padded to twelve digits, so id(7) ends in 000000000007.
Uuid id(int n) { return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012d}", n)).value(); }

// A sale with every member of every record it holds filled in, so that each key the decoder reads
// is in the text: a line with a pack, an override and an allocation, an item with a manual
// discount and nested dynamic fields, an adjustment with a manual detail, a promotion and two
// tenders.
Sale fullSale() {
  // The time carries nanoseconds, so the text holds a fractional-second timestamp that the skim
  // must check the way the decoder does; CatalogSyncedAt is set an hour earlier.
  const TimePoint at = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h + 123456789ns;
  Sale s;
  s.Id = id(1);
  s.RegisterId = id(2);
  s.CashierId = id(3);
  s.ShiftId = id(4);
  s.SalesPersonnelId = id(5);
  s.CustomerId = id(6);
  s.ReceiptNumber = "OFF-AB12-CD34-00001";
  s.CurrencyCode = "EUR";
  s.ExchangeRate = dec("1.0850");
  s.Subtotal = dec("10");
  s.DiscountTotal = dec("1");
  s.TaxTotal = dec("1.8");
  s.AdjustmentTotal = dec("0");
  // The trailing zero in 10.80 is kept on purpose: show compares decimals as text, so the skim
  // must keep the scale the decoder keeps.
  s.Total = dec("10.80");
  s.OccurredAt = at;
  s.CatalogSyncedAt = at - 1h;

  SaleLine l;
  l.VariantId = id(10);
  l.ProductId = id(11);
  l.InventoryId = id(12);
  l.TaxId = id(13);
  l.Sku = "SKU-1";
  l.Title = "Coffee beans";
  l.TaxName = "VAT";
  l.VariantTitle = "1 kg";
  l.TaxInclusive = true;
  l.OpenPrice = true;
  l.Unit = "KILOGRAM";
  l.Kind = "GOODS";
  l.Quantity = quantity::Quantity(dec("0.25"));
  l.PackId = id(14);
  l.PackName = "Bag";
  l.UnitFactor = dec("2");
  // The chained assignment sets both UnitPrice and Rate to 40.
  l.UnitPrice = l.Rate = dec("40");
  l.TaxRate = dec("20");
  l.Subtotal = dec("10");
  l.Discount = dec("1");
  l.UndiscountedTax = dec("2");
  l.Tax = dec("1.8");
  l.Total = dec("10.8");
  models::LineDiscountAllocation a;
  a.Source = "PROMOTION";
  a.Level = "LINE";
  a.PromotionId = id(20);
  a.Name = "Spring";
  a.Reason = "season";
  a.Amount = dec("1");
  l.DiscountAllocations = {a};
  l.Override = LineOverride{dec("45"), "damaged bag", id(7)};
  s.Lines = {l};

  models::TransactionItem item;
  item.Detail = "Coffee beans";
  item.Sku = "SKU-1";
  item.TaxName = "VAT";
  item.Unit = "Bag";
  item.Kind = "GOODS";
  item.Restock = true;
  item.RestockCondition = "NEW";
  item.Quantity = quantity::Quantity(dec("0.25"));
  item.UnitFactor = dec("2");
  item.InventoryId = id(12);
  item.AccountId = id(15);
  item.TaxId = id(13);
  item.LocationId = id(16);
  item.Vat = dec("1.8");
  item.Rate = dec("40");
  item.Amount = dec("10.8");
  item.Discount = dec("1");
  item.UndiscountedVat = dec("2");
  item.CostPrice = dec("4.5");
  item.DiscountAllocations = {a};
  item.ManualDiscount = models::LineManualDiscount{"FLAT_RATE", dec("1"), "regular", id(3), id(7)};
  // Nested objects, a list, a fraction, a flag and a null inside dynamic fields, so the skim must
  // walk arbitrary JSON there without keeping any of it.
  item.DynamicFields = Json::parse(R"({"grind":{"size":[1,2.5,{"fine":true}],"note":null}})");
  s.Items = {item};

  models::TransactionAdjustment adj;
  adj.Name = "Discount: regular";
  adj.AccountId = id(17);
  adj.Value = dec("1");
  adj.Type = "FLAT_RATE";
  adj.Operation = "SUBTRACTION";
  adj.PromotionId = id(20);
  adj.CodeUsed = "SPRING";
  adj.Amount = dec("1");
  adj.LoyaltyPoints = dec("0");
  adj.Manual = models::ManualDiscountDetail{"regular", "LINE", "FLAT_RATE", dec("1"), id(3), id(7), {dec("1")}};
  s.Adjustments = {adj};
  s.Discounts = {SaleDiscount{id(20), "Spring", std::string("SPRING"), dec("1")}};
  // Two tenders in order, CARD with a reference and a scaled 5.00, CASH without one; show must see
  // both the order and the scale survive.
  s.Tenders = {SaleTender{"CARD", dec("5.00"), std::string("auth 0042")}, SaleTender{"CASH", dec("10"), std::nullopt}};
  return s;
}

// The figures as the whole decoder gives them.
Result<SaleFigures> decoded(std::string_view text) {
  // A decoder error is passed through unchanged, so expectSameAsDecoder can compare its message
  // with fromText's.
  LF_ASSIGN_OR_RETURN(Sale sale, Sale::fromText(text));
  SaleFigures f;
  f.Total = sale.Total;
  for (const SaleTender& t : sale.Tenders) f.Tenders.emplace_back(t.Method, t.Amount);
  return f;
}

// Decimals as text, so that a scale the decoder keeps (5.00) must be kept too.
std::string show(const SaleFigures& f) {
  // For the full sale this gives "10.80 | CARD 5.00 | CASH 10".
  std::string out = f.Total.toString();
  for (const auto& [method, amount] : f.Tenders) out += fmt::format(" | {} {}", method, amount.toString());
  return out;
}

// When the quick reader answers, the decoder accepts the text and gives the same figures.
void expectQuickAgrees(std::string_view text) {
  auto quick = skimSaleFigures(text);
  // Declining is not a disagreement: those texts fall back to the decoder, and expectSameAsDecoder
  // compares that path.
  if (!quick) return;
  SCOPED_TRACE(std::string(text));
  const Result<SaleFigures> want = decoded(text);
  // A text the skim answers but the decoder refuses would let a shift show figures for a record
  // the decoder rejects, so it stops this check at once.
  ASSERT_TRUE(want.ok()) << "read quickly, but the decoder refuses it: " << want.error().message();
  EXPECT_EQ(show(*quick), show(*want));
}

// ... and the figures of a record, quick or not, are the decoder's figures or its error.
void expectSameAsDecoder(std::string_view text) {
  expectQuickAgrees(text);
  SCOPED_TRACE(std::string(text));
  const Result<SaleFigures> want = decoded(text);
  const Result<SaleFigures> got = SaleFigures::fromText(text);
  // Both must agree first on success or failure; only then are the figures or the error messages
  // compared.
  ASSERT_EQ(got.ok(), want.ok());
  if (want.ok()) {
    EXPECT_EQ(show(*got), show(*want));
  } else {
    EXPECT_EQ(got.error().message(), want.error().message());
  }
}

// Most cases use the project's dumpJson; Json::dump(2) is used only for the spaced-out case.
std::string dump(const Json& j) { return dumpJson(j); }

TEST(SaleFigures, ReadQuicklyExactlyAsDecoded) {
  const Json full = fullSale().toJson();
  Json negative = full;
  // A refund: the skim must read a leading minus in the total and in the tender amount.
  negative["total"] = "-10.80";
  negative["tenders"] = Json::array({Json{{"method", "CASH"}, {"amount", "-10.80"}, {"reference", nullptr}}});
  // Every object's keys in reverse order.
  std::function<Json(const Json&)> reverse = [&](const Json& j) -> Json {
    // Rebuilds each object by inserting its members last first, recursing into lists and objects;
    // any other value comes back unchanged.
    if (j.is_array()) {
      Json a = Json::array();
      for (const Json& e : j) a.push_back(reverse(e));
      return a;
    }
    if (!j.is_object()) return j;
    std::vector<std::pair<std::string, Json>> members;
    for (const auto& [k, v] : j.items()) members.emplace_back(k, reverse(v));
    Json o = Json::object();
    for (auto it = members.rbegin(); it != members.rend(); ++it) o[it->first] = it->second;
    return o;
  };
  const Json reordered = reverse(full);
  Json escaped = full;
  // A quote, a backslash, a newline, a tab and non-ASCII text inside a title, which the skim must
  // step over without keeping.
  escaped["lines"][0]["title"] = "12\" \"Caf\u00e9\"\n\ttin\\";
  escaped["receipt_number"] = "OFF/\u2603";
  Json stringQuantity = full;
  stringQuantity["lines"][0]["quantity"] = "0.25";
  // One quantity as decimal text and one as an empty string, both of which the skim must judge as
  // the decoder does.
  stringQuantity["items"][0]["quantity"] = "";

  struct Case {
    const char* label;
    std::string text;
    bool quick;  // must be read without the decoder (else it would quietly cost the decoder's time)
  };
  // Cases marked true must be answered by the skim; the ones marked false must fall back, either
  // because the skim cannot be sure to read them as the decoder would or because the decoder
  // refuses them.
  const Case cases[] = {
      {"every member filled in", dump(full), true},
      {"a refund: negative total and tender", dump(negative), true},
      {"only the figures", R"({"total":"7","tenders":[{"method":"CARD","amount":"7"}]})", true},
      {"no total and no tenders", "{}", true},
      {"nulls for everything", R"({"id":null,"total":null,"lines":null,"tenders":[{"method":null,"amount":null}]})",
       true},
      {"keys in reverse order at every level", dump(reordered), true},
      {"escaped and non-ASCII text", dump(escaped), true},
      {"spaced out over lines", full.dump(2), true},
      {"quantities as text", dump(stringQuantity), true},
      {"a decimal with spaces inside its text",
       R"({"total":" 7.50 ","tenders":[{"method":"CARD","amount":"7.5"}]})", true},
      {"an escaped tender method",
       R"({"total":"7","tenders":[{"method":"CA\u0053H","amount":"7"}]})", false},
      {"an escaped key", R"({"tot\u0061l":"7","tenders":[]})", false},
      {"a total given as a number", R"({"total":12.50,"tenders":[]})", false},
      {"a total given twice keeps the last",
       R"({"total":"1","tenders":[{"method":"CARD","amount":"2"}],"total":"3"})", false},
      {"a key the reader does not know", R"({"total":"7","note":{"a":[1,2]},"tenders":[]})", false},
      {"a byte order mark", "\xEF\xBB\xBF{\"total\":\"7\"}", false},
      {"a tiny number in dynamic fields",
       R"({"items":[{"dynamic_fields":{"x":1e-400}}],"total":"7"})", false},
      // The decoder refuses each of these, so the quick reader must not answer.
      {"cut short", dump(full).substr(0, 500), false},
      {"a trailing comma", R"({"total":"7","tenders":[],})", false},
      {"a list at the top", R"([{"total":"7"}])", false},
      {"text after the record", R"({"total":"7"} {})", false},
      {"invalid UTF-8 in a title", "{\"lines\":[{\"title\":\"caf\xC3\"}],\"total\":\"7\"}", false},
      {"an overlong UTF-8 form", "{\"lines\":[{\"title\":\"\xC0\xAF\"}],\"total\":\"7\"}", false},
      {"a lone surrogate", R"({"lines":[{"title":"\udc00"}],"total":"7"})", false},
      {"a raw tab in a string", "{\"lines\":[{\"title\":\"a\tb\"}],\"total\":\"7\"}", false},
      {"a NUL byte after the record", std::string("{\"total\":\"7\"}\0", 14), false},
      {"a number past the double range in dynamic fields",
       R"({"items":[{"dynamic_fields":{"x":[1e400]}}],"total":"7"})", false},
      {"dynamic fields that are a list", R"({"items":[{"dynamic_fields":[1]}],"total":"7"})", false},
      {"a null tender", R"({"total":"7","tenders":[null]})", false},
      {"a total that is not a decimal", R"({"total":"12.3.4","tenders":[]})", false},
      {"a line with a bad variant id", R"({"lines":[{"variant_id":"00000000-0000-4000-8000"}],"total":"7"})", false},
      {"a bad time", R"({"occurred_at":"yesterday","total":"7"})", false},
      {"a flag as text", R"({"lines":[{"tax_inclusive":"yes"}],"total":"7"})", false},
      {"a quantity that is a list", R"({"lines":[{"quantity":[1]}],"total":"7"})", false},
      {"a line amount that is null", R"({"adjustments":[{"manual":{"line_amounts":[null]}}],"total":"7"})", false},
      {"a leading zero", R"({"lines":[{"quantity":01}],"total":"7"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectSameAsDecoder(c.text);
    // Beyond agreement, the skim must answer exactly when the case says, so a fallback that
    // quietly widens shows up as a failure here.
    EXPECT_EQ(skimSaleFigures(c.text).has_value(), c.quick);
  }
}

// Every member of the full sale in turn is given a value of another type or bad text, or taken
// out: whatever the decoder makes of it, the figures agree. A member the quick reader reads by the
// wrong rule shows up here.
TEST(SaleFigures, EveryMemberGoneWrongStillAgreesWithTheDecoder) {
  const Json full = fullSale().toJson();
  std::vector<Json::json_pointer> paths;
  // Collects a JSON pointer to every member and list element at every depth, each parent before
  // its children.
  std::function<void(const Json&, const Json::json_pointer&)> walk = [&](const Json& j, const Json::json_pointer& at) {
    if (j.is_object()) {
      for (const auto& [k, v] : j.items()) {
        paths.push_back(at / k);
        walk(v, at / k);
      }
    } else if (j.is_array()) {
      for (size_t i = 0; i < j.size(); ++i) {
        paths.push_back(at / i);
        walk(j[i], at / i);
      }
    }
  };
  walk(full, Json::json_pointer());
  // Guards against a walk that found almost nothing, which would make the test pass without
  // checking anything.
  ASSERT_GT(paths.size(), 100u);

  // Null, whole, negative, huge and fractional numbers, empty and bad text, text that reads as a
  // decimal, a UUID or a time, a flag, and empty or filled containers: a wrong type or bad value
  // for almost any member.
  const Json replacements[] = {nullptr, 7, -2.5, 1e300, "", "x", "12.50", "00000000-0000-4000-8000-000000000009",
                               "2024-05-01T09:00:00Z", true, Json::object(), Json::array(), Json::array({"1"})};
  for (const auto& path : paths) {
    for (const Json& r : replacements) {
      Json changed = full;
      // Each change starts from a fresh copy of the full sale, so replacing a container does not
      // affect the paths below it in later rounds.
      changed[path] = r;
      // Only the skim's answers are checked here; texts it declines already go to the decoder.
      expectQuickAgrees(dump(changed));
    }
    Json removed = full;
    // Lists are erased by index and objects by key; for example /lines/0 removes the only line,
    // leaving an empty list.
    Json& parent = removed[path.parent_pointer()];
    if (parent.is_array()) {
      parent.erase(static_cast<size_t>(std::stoul(path.back())));
    } else {
      parent.erase(path.back());
    }
    expectQuickAgrees(dump(removed));
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
