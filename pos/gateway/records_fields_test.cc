// The shared reading rules of the back-office answer records and the wire-to-view number rules.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pos/gateway/records_fields.h"
#include "pos/gateway/records_returns.h"
#include "pos/gateway/records_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using records_testing::parse;

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::HasKind;
using ::ledgerfoil::testing::IsOk;

// Parses decimal text for the expectations. A bad literal fails the test but still returns a
// default Decimal, so the case keeps running.
Decimal dec(const char* text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.ok()) << text;
  return d.ok() ? *d : Decimal();
}

// money rounds the exact decimal to 2 places before converting it to a double; plain converts it
// without rounding.
TEST(WireNumbers, MoneyRoundsHalfAwayFromZeroToCentsAndPlainKeepsEveryPlace) {
  struct Case {
    const char* label;
    const char* wire;
    double money;
    double plain;
  };
  // In the "tiny" case money rounds 0.0000001 down to 0.0 while plain keeps 1e-7. Exponent text
  // such as 1.5e2 is accepted as 150.
  const Case cases[] = {
      {"half up", "10.005", 10.01, 10.005},
      {"half away below zero", "-10.005", -10.01, -10.005},
      {"below half", "10.0049", 10.0, 10.0049},
      // 2.675 is 2.67499... as a double; the exact decimal still rounds up.
      {"binary trap", "2.675", 2.68, 2.675},
      {"share of three", "33.3333", 33.33, 33.3333},
      {"whole", "12", 12.0, 12.0},
      {"exponent", "1.5e2", 150.0, 150.0},
      {"tiny", "0.0000001", 0.0, 1e-7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(money(dec(c.wire)), c.money) << c.label;
    EXPECT_EQ(plain(dec(c.wire)), c.plain) << c.label;
  }
}

// A record with one member of each kind, read through the shared reader.
struct Sample {
  std::string Text;
  std::optional<std::string> OptText;
  int64_t Count = 0;
  bool Flag = false;
  Decimal Amount;
  double Number = 0;
  std::vector<std::string> Notes;
  // Nested records from the returns records, so errors inside list items can be checked to carry
  // the item's index and the inner key.
  std::vector<ReturnCondition> Conditions;

  // Every key is read even after a failure; finish returns the first recorded error or the filled
  // value.
  static Result<Sample> fromJson(const Json& j) {
    RecordReader r(j);
    Sample v;
    r.text("text", v.Text);
    r.optText("opt_text", v.OptText);
    r.integer("count", v.Count);
    r.boolean("flag", v.Flag);
    r.decimal("amount", v.Amount);
    r.number("number", v.Number);
    r.texts("notes", v.Notes);
    r.records("conditions", v.Conditions);
    return r.finish(std::move(v));
  }
};

// Both an empty object and a set of all-null members must leave every field at its default, and
// the extra "added" object is ignored.
TEST(RecordReader, AbsentAndNullMembersStayEmptyAndAddedKeysAreIgnored) {
  for (const char* text : {R"({})", R"({"text":null,"opt_text":null,"count":null,"flag":null,"amount":null,
                               "number":null,"notes":null,"conditions":null,"added":{"x":[1]}})"}) {
    auto s = Sample::fromJson(parse(text));
    ASSERT_THAT(s, IsOk()) << text;
    EXPECT_EQ(s->Text, "");
    EXPECT_EQ(s->OptText, std::nullopt);
    EXPECT_EQ(s->Count, 0);
    EXPECT_FALSE(s->Flag);
    EXPECT_TRUE(s->Amount.isZero());
    EXPECT_EQ(s->Number, 0.0);
    EXPECT_TRUE(s->Notes.empty());
    EXPECT_TRUE(s->Conditions.empty());
  }
}

TEST(RecordReader, NumbersReadFromJsonNumbersOrDecimalText) {
  // "0.1" is decimal text, so number converts it to the nearest double, which equals the literal
  // 0.1.
  auto s = Sample::fromJson(parse(R"({"amount":"12.50","number":"0.1"})"));
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Amount, dec("12.5"));
  EXPECT_EQ(s->Number, 0.1);
  // Too many digits for a double: the JSON reader keeps the text, and the decimal stays exact.
  s = Sample::fromJson(parse(R"({"amount":12345678901234567890.123456789,"number":12345678901234567890.5})"));
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Amount.toString(), "12345678901234567890.123456789");
  // number takes the nearest double of the kept text, which equals the double of the same literal.
  EXPECT_EQ(s->Number, 12345678901234567890.5);
}

TEST(RecordReader, BadMembersFailNamingTheKey) {
  struct Case {
    const char* label;
    const char* json;
    const char* error;
  };
  // A list item's error carries its index, as in notes[1], and a nested record's error chains both
  // keys. The boolean case checks only the prefix of the message.
  const Case cases[] = {
      {"not an object", R"([1])", "expected an object, got an array"},
      {"text as number", R"({"text":5})", R"(field "text": expected a string, got a number)"},
      {"count with fraction", R"({"count":1.5})", R"(field "count": expected a whole number)"},
      {"flag as text", R"({"flag":"true"})", R"(field "flag": expected true or false, got a string)"},
      {"bad decimal", R"({"amount":"12,50"})", R"(field "amount": invalid decimal number: "12,50")"},
      {"decimal past a double", R"({"amount":"1e400"})", R"(field "amount": number out of range)"},
      {"number past a double", R"({"number":"-1e400"})", R"(field "number": number out of range)"},
      {"number as boolean", R"({"number":true})", R"(field "number": )"},
      {"list as object", R"({"notes":{}})", R"(field "notes": expected an array, got an object)"},
      {"list item", R"({"notes":["a",2]})", R"(field "notes[1]": expected a string, got a number)"},
      {"nested record", R"({"conditions":[{"label":"x"},{"current":"yes"}]})",
       R"(field "conditions[1]": field "current": expected true or false, got a string)"},
      {"nested not an object", R"({"conditions":[7]})", R"(field "conditions[0]": expected an object, got a number)"},
  };
  for (const auto& c : cases) {
    auto s = Sample::fromJson(parse(c.json));
    EXPECT_THAT(s, HasErrorStartingWith(std::string(c.error))) << c.label;
    // Every one of these failures also carries kInvalidInput.
    EXPECT_THAT(s, HasKind(ErrorKind::kInvalidInput)) << c.label;
  }
}

TEST(RecordReader, FirstErrorWins) {
  // text fails first, so the later error on count is never reported.
  auto s = Sample::fromJson(parse(R"({"text":1,"count":"x"})"));
  EXPECT_THAT(s, HasError(R"(field "text": expected a string, got a number)"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
