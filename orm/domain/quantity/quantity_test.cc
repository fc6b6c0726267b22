/*
 * Tests Quantity's JSON reading from raw text and from decoded values, its bare-number writing and
 * round trip, and flooring with saturation at the 64-bit ends. They also cover conversion from
 * doubles with four-place rounding and back to the nearest double. Most tests are tables of
 * labelled cases, and each label is streamed into the failure message so a failing row can be
 * named.
 */
#include "orm/domain/quantity/quantity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace ledgerfoil::orm::quantity {
namespace {

// Parses test text and records a non-fatal failure when parsing fails, returning zero so that a
// mistyped table value shows up as a test error instead of a crash.
Quantity q(std::string_view text) {
  auto r = Quantity::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Quantity();
}

TEST(QuantityJson, ReadsNumbersStringsAndEmptyForms) {
  struct Case {
    const char* label;
    std::string raw;
    std::string want;
  };
  const Case cases[] = {
      {"quoted string", R"("2.5")", "2.5"},
      {"bare number", "2.5", "2.5"},
      {"null", "null", "0"},
      {"empty string", R"("")", "0"},
      {"no input at all", "", "0"},
      {"only white space", " \t\r\n", "0"},
      {"white space around a number", "  3.25\n", "3.25"},
      {"white space around a string", R"(  "4" )", "4"},
      {"negative", "-0.75", "-0.75"},
      {"exponent form", "1.5e2", "150"},
      {"more places than a double keeps", R"("12345678901234567890.1234")", "12345678901234567890.1234"},
  };
  for (const Case& c : cases) {
    // Starting from 99 and not from zero proves that the reader really resets the value when a
    // case expects "0" for null, "" or blank input.
    Quantity got = q("99");
    const Status s = got.UnmarshalJSON(c.raw);
    ASSERT_TRUE(s.ok()) << c.label << ": " << s.error().message();
    EXPECT_EQ(got.toString(), c.want) << c.label;
  }
}

TEST(QuantityJson, BadInputIsAnErrorAndLeavesTheValue) {
  // Each case fails in a different way: a comma, white space inside the quotes, JSON that is not a
  // number or string, and the quoted word null, which is a string and not null.
  const char* cases[] = {"abc", R"("1,5")", R"(" 2")", "true", "{}", "[1]", R"("null")"};
  for (const char* raw : cases) {
    // A non-zero start value lets the check below prove that a failed read leaves the quantity
    // untouched.
    Quantity got = q("7.5");
    const Status s = got.UnmarshalJSON(raw);
    EXPECT_FALSE(s.ok()) << raw;
    EXPECT_EQ(got.toString(), "7.5") << raw;
  }
}

TEST(QuantityJson, WritesABareNumberWithoutTrailingZeros) {
  struct Case {
    const char* label;
    std::string value;
    std::string want;
  };
  const Case cases[] = {
      {"trailing fractional zero", "2.50", "2.5"},
      {"whole written as integer", "3.000", "3"},
      {"fraction below one", "0.25", "0.25"},
      {"negative", "-1.0500", "-1.05"},
      {"zero", "0.0000", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(q(c.value).MarshalJSON(), c.want) << c.label;
    // Both writing paths must give the same text, which drops trailing fractional zeros and writes
    // whole values without a point.
    EXPECT_EQ(dumpJson(q(c.value).toJson()), c.want) << c.label;
  }
}

TEST(QuantityJson, WrittenFormReadsBack) {
  // Covers a value at the fourth place, a negative whole and a long mixed value, which must each
  // read back equal after being written.
  for (const char* text : {"2.5", "0.0001", "-3", "1234567.8901"}) {
    Quantity back;
    ASSERT_TRUE(back.UnmarshalJSON(q(text).MarshalJSON()).ok()) << text;
    EXPECT_EQ(back, q(text)) << text;
  }
}

TEST(QuantityJson, FromDecodedJsonValues) {
  struct Case {
    const char* label;
    Json json;
    std::string want;  // empty: an error
  };
  const Case cases[] = {
      {"number", Json(2.5), "2.5"},
      {"integer", Json(4), "4"},
      {"string", Json("2.50"), "2.5"},
      {"null", Json(nullptr), "0"},
      {"empty string", Json(""), "0"},
      {"garbage string", Json("x"), ""},
      {"boolean", Json(true), ""},
      {"array", Json::array({1}), ""},
      {"object", Json::object(), ""},
  };
  for (const Case& c : cases) {
    auto got = Quantity::fromJson(c.json);
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.label;
    } else {
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message();
      EXPECT_EQ(got->toString(), c.want) << c.label;
    }
  }
}

TEST(QuantityJson, ExactNumbersFromParsedTextSurviveFromJson) {
  // The number has more significant digits than a double holds, so it comes back exact only if the
  // parsed JSON keeps its digits and fromJson reads them through the decimal reader.
  auto j = parseJson(R"({"q": 12345678901234567890.1234})");
  ASSERT_TRUE(j.ok()) << j.error().message();
  auto got = Quantity::fromJson((*j)["q"]);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->toString(), "12345678901234567890.1234");
}

TEST(QuantityWhole, FloorsToAnInteger) {
  struct Case {
    const char* label;
    std::string value;
    int64_t want;
  };
  // "-0.5" giving -1 and "-2.3" giving -3 show flooring toward minus infinity and not truncation
  // toward zero.
  const Case cases[] = {
      {"just below a whole", "2.9999", 2},
      {"positive fraction", "2.7", 2},
      {"negative half", "-0.5", -1},
      {"negative fraction", "-2.3", -3},
      {"whole", "5", 5},
      {"negative whole", "-4", -4},
      {"zero", "0", 0},
      {"beyond 64 bits saturates", "1e30", std::numeric_limits<int64_t>::max()},
      {"below 64 bits saturates", "-1e30", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) EXPECT_EQ(q(c.value).Whole(), c.want) << c.label;
}

TEST(QuantityFromFloat, ShortestTextRoundedToFourPlaces) {
  struct Case {
    const char* label;
    double x;
    std::string want;
  };
  const Case cases[] = {
      {"short decimal kept", 0.1, "0.1"},
      {"fifth place rounds up", 1.23456, "1.2346"},
      // The binary value of 2.00025 lies just below it; rounding its shortest text must still go up.
      {"rounds the shortest text, not the binary value", 2.00025, "2.0003"},
      {"half away from zero", 0.00005, "0.0001"},
      {"negative half away from zero", -0.00005, "-0.0001"},
      {"below half rounds to zero", 0.00004, "0"},
      {"large whole", 1e15, "1000000000000000"},
  };
  for (const Case& c : cases) {
    auto got = FromFloat(c.x);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message();
    EXPECT_EQ(got->toString(), c.want) << c.label;
  }
}

TEST(QuantityFromFloat, NotANumberIsAnError) {
  // Each of NaN and both infinities must give an error, because none of them has a decimal value.
  EXPECT_FALSE(FromFloat(std::nan("")).ok());
  EXPECT_FALSE(FromFloat(std::numeric_limits<double>::infinity()).ok());
  EXPECT_FALSE(FromFloat(-std::numeric_limits<double>::infinity()).ok());
}

TEST(QuantityFloat, GivesTheNearestDouble) {
  // The comparisons are exact equality with double literals, so Float must return the nearest
  // double itself and nothing merely close to it.
  EXPECT_EQ(q("0.1").Float(), 0.1);
  EXPECT_EQ(q("-2.25").Float(), -2.25);
  EXPECT_EQ(q("0").Float(), 0.0);
}

}  // namespace
}  // namespace ledgerfoil::orm::quantity
