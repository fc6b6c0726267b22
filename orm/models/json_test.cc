// JSON forms of the sale and promotion records, against samples a back office would send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "orm/models/adjustment.h"
#include "orm/models/approval.h"
#include "orm/models/cart_line.h"
#include "orm/models/discount.h"
#include "orm/models/promotion.h"
#include "orm/models/request_answer.h"
#include "orm/models/transaction.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::orm::models {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::HasKind;
using ::ledgerfoil::testing::IsOk;

// Reads a sample file from the test-data directory and parses it. A parse failure is recorded as a
// non-fatal failure naming the file, and a default-constructed Json is returned, so the caller's
// own assertions (such as is_array) end the case instead of it touching a missing value.
Json readFixture(const std::string& name) {
  std::ifstream in(std::string(LEDGERFOIL_TESTDATA_DIR) + "/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  auto j = parseJson(ss.str());
  EXPECT_TRUE(j.ok()) << name << ": " << (j.ok() ? "" : j.error().message());
  return j.ok() ? *j : Json();
}

// Same fallback as readFixture, for JSON written inline, with the text itself in the failure
// message.
Json parse(const std::string& text) {
  auto j = parseJson(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// Decodes j as a T and encodes it again. LF_ASSIGN_OR_RETURN hands a decode error straight back as
// the Result, so one function-pointer type serves both the round-trip table and the bad-input
// table.
template <class T>
Result<Json> roundTrip(const Json& j) {
  LF_ASSIGN_OR_RETURN(T v, T::fromJson(j));
  return v.toJson();
}

// Each sample, read and written back, gives the same keys in the same order with the same values:
// omitted members stay omitted, nulls stay null, present-but-false optionals stay written.
TEST(RecordJson, SamplesRoundTripExactly) {
  // One row per record type: a sample file holding a JSON array of instances, and the round trip
  // instantiated for that type.
  struct Case {
    const char* file;
    Result<Json> (*roundTrip)(const Json&);
  };
  const Case cases[] = {
      {"cart_lines.json", roundTrip<CartLine>},
      {"transaction_items.json", roundTrip<TransactionItem>},
      {"transaction_adjustments.json", roundTrip<TransactionAdjustment>},
      {"cart_adjustments.json", roundTrip<CartAdjustment>},
      {"service_adjustments.json", roundTrip<ServiceAdjustment>},
      {"cart_discounts.json", roundTrip<CartDiscount>},
      {"request_answers.json", roundTrip<RequestAnswer>},
      {"pos_approval_details.json", roundTrip<PosApprovalDetail>},
      {"unit_price_measures.json", roundTrip<UnitPriceMeasure>},
      {"promotion_profiles.json", roundTrip<PromotionProfile>},
  };
  for (const auto& c : cases) {
    Json samples = readFixture(c.file);
    // An empty or non-array file would let the inner loop pass without checking anything, hence
    // these fatal checks.
    ASSERT_TRUE(samples.is_array()) << c.file;
    ASSERT_FALSE(samples.empty()) << c.file;
    for (size_t i = 0; i < samples.size(); ++i) {
      // Failures then name both the file and the sample's index in the array.
      SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(i));
      auto back = c.roundTrip(samples[i]);
      ASSERT_THAT(back, IsOk());
      // Comparing dumped text rather than Json values makes key order and the spelling of numbers
      // and strings count, not just equal content.
      EXPECT_EQ(dumpJson(*back), dumpJson(samples[i]));
    }
  }
}

// Checks that samples fill the typed fields, not only that they survive the round trip: the first
// cart line and the second promotion.
TEST(RecordJson, SampleValuesAreReadIntoTheirFields) {
  auto line = CartLine::fromJson(readFixture("cart_lines.json")[0]);
  ASSERT_THAT(line, IsOk());
  // The expected value is written as an unscaled integer plus a scale, so it does not depend on
  // Decimal::parse.
  EXPECT_EQ(line->UnitPrice, Decimal::fromUnscaled(45, 1));
  EXPECT_EQ(line->Quantity, quantity::Quantity::fromInt(2));
  EXPECT_EQ(line->Available->toString(), "41.5");
  // PackId present and AccountId absent show that optional UUIDs are decoded independently of each
  // other.
  ASSERT_TRUE(line->PackId.has_value());
  EXPECT_FALSE(line->AccountId.has_value());
  EXPECT_EQ(line->Note, "chilled please");
  ASSERT_EQ(line->DiscountAllocations.size(), 2u);
  EXPECT_EQ(line->DiscountAllocations[1].Reason, "loyal customer");
  ASSERT_TRUE(line->NeededBy.has_value());
  EXPECT_EQ(*line->NeededBy, std::chrono::year_month_day(std::chrono::year(2024), std::chrono::June,
                                                          std::chrono::day(1)));
  // The quarter second survives decoding; the expected text shows the formatter writes the
  // fraction without trailing zeros.
  EXPECT_EQ(formatRfc3339Nano(line->CreatedAt), "2024-05-01T09:30:15.25Z");

  auto promo = PromotionProfile::fromJson(readFixture("promotion_profiles.json")[1]);
  ASSERT_THAT(promo, IsOk());
  ASSERT_TRUE(promo->BuyXGetY.has_value());
  EXPECT_EQ(promo->BuyXGetY->MaxUsesPerOrder, 3);
  EXPECT_EQ(promo->BuyXGetY->GetDiscountValue, Decimal::fromInt(100));
  // A nullable time left out (EndsAt) and one filled (DeletedAt) in the same record.
  EXPECT_FALSE(promo->EndsAt.has_value());
  EXPECT_TRUE(promo->DeletedAt.has_value());
}

// The back office's column defaults are not invented for members the JSON lacks.
TEST(RecordJson, DatesKeepTheCalendarDayAsWritten) {
  using namespace std::chrono;
  // want is the calendar day expected; nullopt marks input that must leave an error in the
  // reader's status.
  struct Case {
    const char* text;
    std::optional<year_month_day> want;  // none: refused
  };
  // Timestamps keep the date part as written rather than converting to UTC, so 00:30 at +02:00 and
  // 23:30 at -05:00 both stay June 1st. A day June lacks, hour 25 and free text are refused.
  const Case cases[] = {
      {"2024-06-01", year(2024) / June / 1},
      {"2024-06-01T10:00:00Z", year(2024) / June / 1},
      {"2024-06-01T00:30:00+02:00", year(2024) / June / 1},  // still May 31st in UTC
      {"2024-06-01T23:30:00-05:00", year(2024) / June / 1},  // already June 2nd in UTC
      {"2024-06-31", std::nullopt},
      {"2024-06-01T25:00:00Z", std::nullopt},
      {"June 1st", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Wraps the text in a one-member object because FieldReader reads named members of an object.
    const Json j = {{"needed_by", c.text}};
    FieldReader r(j);
    std::optional<Date> got;
    // optDate returns nothing; success or failure is read back from r.status() below.
    r.optDate("needed_by", got);
    if (c.want) {
      ASSERT_TRUE(r.status().ok()) << r.status().error().message();
      EXPECT_EQ(got, c.want);
    } else {
      EXPECT_FALSE(r.status().ok());
    }
  }
}

TEST(RecordJson, MissingMembersLeaveFieldsEmpty) {
  // The sparse sample lacks most members; each lacking one stays at its default-constructed value:
  // empty strings, zero counts, unset optionals and false flags.
  auto p = PromotionProfile::fromJson(readFixture("promotion_sparse.json"));
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->Method, "");
  EXPECT_EQ(p->Status, "");
  EXPECT_EQ(p->AppliesTo, "");
  EXPECT_EQ(p->UsageCount, 0);
  EXPECT_FALSE(p->Code.has_value());
  // No "combines_with": combines with nothing.
  EXPECT_FALSE(p->CombinesWith.ProductDiscounts);
  EXPECT_FALSE(p->CombinesWith.OrderDiscounts);
  EXPECT_FALSE(p->CombinesWith.ShippingDiscounts);
  // A buy-x-get-y promotion without its settings has none.
  EXPECT_EQ(p->Type, enums::kPromotionBuyXGetY);
  EXPECT_FALSE(p->BuyXGetY.has_value());
  EXPECT_EQ(p->Value, Decimal::fromInt(5));  // a number is read as well as a string
  EXPECT_EQ(formatRfc3339Nano(p->StartsAt), "2024-05-31T22:00:00Z");
  EXPECT_TRUE(isZeroTime(p->CreatedAt));

  // Written back, every key is there; lists are [] and absent optionals null.
  Json out = p->toJson();
  EXPECT_EQ(dumpJson(out["tiers"]), "[]");
  EXPECT_EQ(dumpJson(out["channel_ids"]), "[]");
  EXPECT_TRUE(out["buy_x_get_y"].is_null());
  EXPECT_EQ(dumpJson(out["combines_with"]),
            R"({"product_discounts":false,"order_discounts":false,"shipping_discounts":false})");
  // The zero time is written as this year-one stamp rather than null or being left out.
  EXPECT_EQ(out["created_at"], "0001-01-01T00:00:00Z");

  // Only sku is given, so the cart line's string members stay empty and its quantity zero.
  auto line = CartLine::fromJson(parse(R"({"sku":"X"})"));
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(line->Kind, "");
  EXPECT_EQ(line->Unit, "");
  EXPECT_TRUE(line->Quantity.isZero());
}

// Some members are left out of the output when empty instead of being written as null; this pins
// which ones for CartAdjustment, TransactionItem and the small nested records.
TEST(RecordJson, OmittedWhenEmptyIsNotNull) {
  CartAdjustment kept;
  // Removed is false by default and then not written.
  EXPECT_FALSE(kept.toJson().contains("removed"));

  TransactionItem item;
  Json j = item.toJson();
  for (const char* key : {"unit", "kind", "restock", "restock_condition", "unit_factor", "undiscounted_vat",
                          "discount_allocations", "manual_discount"})
    EXPECT_FALSE(j.contains(key)) << key;
  // cost_price is written even when unset, as null, unlike the keys above.
  EXPECT_TRUE(j.contains("cost_price"));
  EXPECT_TRUE(j["cost_price"].is_null());
  // Restock is optional: once set, even to false, it is written, so unset and false stay distinct.
  item.Restock = false;
  EXPECT_EQ(item.toJson()["restock"], false);

  // A PosApprovalDetail with nothing set writes an empty object, while the nested discount and
  // answer records always write their keys, with decimals as "0".
  EXPECT_EQ(dumpJson(PosApprovalDetail{}.toJson()), "{}");
  EXPECT_EQ(dumpJson(ManualDiscountDetail{}.toJson()), R"({"reason":"","value":"0"})");
  EXPECT_EQ(dumpJson(LineManualDiscount{}.toJson()), R"({"type":"","value":"0","reason":""})");
  EXPECT_EQ(dumpJson(RequestAnswer{}.toJson()), R"({"key":"","label":"","type":""})");
}

TEST(RecordJson, DecimalsAreStringsAndQuantitiesNumbers) {
  // Input mixes a numeric rate with string decimals: both forms are accepted on reading.
  auto item = TransactionItem::fromJson(parse(R"({"quantity":"2.50","rate":12.50,"vat":"1.000"})"));
  ASSERT_THAT(item, IsOk());
  Json j = item->toJson();
  // Quantities come out as JSON numbers and decimals as strings, both trimmed: "2.50" gives 2.5,
  // 12.50 gives "12.5", "1.000" gives "1".
  EXPECT_EQ(dumpJson(j["quantity"]), "2.5");
  EXPECT_EQ(dumpJson(j["rate"]), R"("12.5")");
  EXPECT_EQ(dumpJson(j["vat"]), R"("1")");
}

// Bad input never crashes: it gives an error that names the member, through nesting.
TEST(RecordJson, BadInputNamesTheMember) {
  // label names the row in the trace; roundTrip picks the outer record type; want is the exact
  // error message.
  struct Case {
    const char* label;
    Result<Json> (*roundTrip)(const Json&);
    std::string json;
    std::string want;
  };
  // Each enclosing member adds its own "field" prefix and list elements carry their index, as in
  // answers[1] then number; a top-level non-object has no prefix at all.
  const Case cases[] = {
      {"decimal text", roundTrip<CartLine>, R"({"unit_price":"abc"})",
       R"(field "unit_price": invalid decimal number: "abc")"},
      {"decimal of the wrong type", roundTrip<CartLine>, R"({"total":true})",
       R"(field "total": expected a decimal number, got a boolean)"},
      {"uuid text", roundTrip<CartLine>, R"({"id":"not-a-uuid"})", R"(field "id": invalid UUID "not-a-uuid")"},
      {"optional uuid", roundTrip<CartLine>, R"({"pack_id":"123"})", R"(field "pack_id": invalid UUID "123")"},
      {"uuid of the wrong type", roundTrip<CartLine>, R"({"cart_id":7})",
       R"(field "cart_id": expected a UUID, got a number)"},
      {"quantity", roundTrip<CartLine>, R"({"quantity":"lots"})", R"(field "quantity": invalid decimal number: "lots")"},
      {"text", roundTrip<CartLine>, R"({"sku":5})", R"(field "sku": expected a string, got a number)"},
      {"bool", roundTrip<CartLine>, R"({"open_price":"yes"})",
       R"(field "open_price": expected true or false, got a string)"},
      {"integer", roundTrip<CartLine>, R"({"position":1.5})", R"(field "position": expected a whole number)"},
      {"time", roundTrip<CartLine>, R"({"created_at":"yesterday"})",
       R"(field "created_at": invalid time "yesterday")"},
      {"date", roundTrip<CartLine>, R"({"needed_by":"2024-02-30"})",
       R"(field "needed_by": invalid date "2024-02-30")"},
      {"nested record", roundTrip<CartLine>, R"({"manual_discount":{"value":"x"}})",
       R"(field "manual_discount": field "value": invalid decimal number: "x")"},
      {"list item", roundTrip<CartLine>, R"({"answers":[{"key":"a"},{"number":"?"}]})",
       R"(field "answers[1]": field "number": invalid decimal number: "?")"},
      {"uuid list item", roundTrip<PromotionProfile>, R"({"channel_ids":["x"]})",
       R"(field "channel_ids[0]": invalid UUID "x")"},
      {"list of the wrong type", roundTrip<PromotionProfile>, R"({"tiers":{}})",
       R"(field "tiers": expected an array, got an object)"},
      {"nested object of the wrong type", roundTrip<PromotionProfile>, R"({"combines_with":[]})",
       R"(field "combines_with": expected an object, got an array)"},
      {"deep nesting", roundTrip<PromotionProfile>, R"({"buy_x_get_y":{"get_product_ids":[1]}})",
       R"(field "buy_x_get_y": field "get_product_ids[0]": expected a UUID, got a number)"},
      {"decimal list item", roundTrip<TransactionAdjustment>, R"({"manual":{"line_amounts":["1","z"]}})",
       R"(field "manual": field "line_amounts[1]": invalid decimal number: "z")"},
      {"dynamic fields not an object", roundTrip<TransactionItem>, R"({"dynamic_fields":[1]})",
       R"(field "dynamic_fields": expected an object, got an array)"},
      {"not an object", roundTrip<PromotionProfile>, R"([1,2])", "expected an object, got an array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = c.roundTrip(parse(c.json));
    // Both the message and the error kind are checked, so a right message with a different kind
    // still fails.
    EXPECT_THAT(r, HasError(c.want));
    EXPECT_THAT(r, HasKind(ErrorKind::kInvalidInput));
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::models
