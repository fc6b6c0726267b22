/*
 * Tests the scale-label rules, the label parser and the quantity function through tables of cases,
 * each run in a loop that tags a failure with its case label. Codes are built with `label`, which
 * appends the EAN-13 check digit from scan_code, so a case states only its twelve meaningful
 * digits. Validation cases pin the order in which rule errors are reported. Parsing cases fold a
 * read into one "plu value_type value unit" string so a whole read is compared at once. Quantity
 * cases cover both label kinds and every error text, and the last test reads and measures one
 * label end to end.
 */
#include "orm/domain/inventory/scale.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orm/domain/inventory/scan_code.h"

namespace ledgerfoil::orm::inventory {
namespace {

// "" for success, otherwise the error's text.
std::string errorText(const Status& s) { return s.ok() ? "" : s.error().message(); }

// Parses a decimal for a case table; text that fails to parse records a test failure and yields a
// default Decimal, so the remaining cases still run.
Decimal dec(std::string_view text) {
  auto r = Decimal::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Decimal();
}

// Twelve digits completed with their check digit.
std::string label(const std::string& twelve) { return twelve + ean13CheckDigit(twelve); }

// The header's worked example: one prefix digit, five item digits and six value digits with three
// decimals, read in kilograms.
const ScaleRule kWeightKg{"2", "PIIIIIVVVVVVC", "WEIGHT", 3, "KG"};

// A passing rule maps to "" through errorText, so each case compares one string. A failing case
// expects only the first failing check: a 12-letter layout with 9 decimals reports the layout, not
// the decimals.
TEST(ValidateScaleRule, FirstFailureWins) {
  const std::string kLayout = "scale layout must be 13 characters of P, I, V, K, X ending in C";
  const std::string kPrefix = "scale prefix must be digits filling the P positions at the start of the layout";
  const std::string kDecimals = "scale decimals must be between 0 and 4";
  const std::string kWeightUnit = "weight labels need a unit of weight, volume or length";
  const std::string kValueType = "scale value type must be WEIGHT or PRICE";
  struct Case {
    const char* label;
    ScaleRule rule;
    std::string want;
  };
  const Case cases[] = {
      {"valid weight rule", kWeightKg, ""},
      {"layout case is ignored", {"21", "ppiiiivvvvvvc", "WEIGHT", 3, "KG"}, ""},
      {"price rule needs no unit", {"2", "PIIIIIVVVVVVC", "PRICE", 2, ""}, ""},
      {"time unit passes for weight labels", {"2", "PIIIIIVVVVVVC", "WEIGHT", 0, "HOUR"}, ""},
      {"K and X positions", {"29", "PPIIIIKXVVVVC", "WEIGHT", 4, "LB"}, ""},
      {"no C", {"21", "PPIIIIVVVVVVV", "WEIGHT", 3, "KG"}, kLayout},
      {"two Cs", {"21", "PPIIIIVVVVVCC", "WEIGHT", 3, "KG"}, kLayout},
      {"no V", {"21", "PPIIIIIIIIIIC", "WEIGHT", 3, "KG"}, kLayout},
      {"no I", {"21", "PPVVVVVVVVVVC", "WEIGHT", 3, "KG"}, kLayout},
      {"C not last", {"2", "PIIIIICVVVVVV", "WEIGHT", 3, "KG"}, kLayout},
      {"12 letters", {"2", "PIIIIIVVVVVC", "WEIGHT", 3, "KG"}, kLayout},
      {"14 letters", {"2", "PIIIIIVVVVVVVC", "WEIGHT", 3, "KG"}, kLayout},
      {"unknown letter", {"2", "PIIIIIVVVVVZC", "WEIGHT", 3, "KG"}, kLayout},
      {"empty layout", {"2", "", "WEIGHT", 3, "KG"}, kLayout},
      {"layout checked before decimals", {"2", "PIIIIIVVVVVV", "WEIGHT", 9, "KG"}, kLayout},
      {"P outside the leading run", {"2", "PIIIPIVVVVVVC", "WEIGHT", 3, "KG"}, kPrefix},
      {"prefix shorter than the P run", {"2", "PPIIIIIVVVVVC", "WEIGHT", 3, "KG"}, kPrefix},
      {"prefix longer than the P run", {"21", "PIIIIIVVVVVVC", "WEIGHT", 3, "KG"}, kPrefix},
      {"no leading P", {"", "IIIIIIVVVVVVC", "WEIGHT", 3, "KG"}, kPrefix},
      {"empty prefix", {"", "PIIIIIVVVVVVC", "WEIGHT", 3, "KG"}, kPrefix},
      {"prefix not digits", {"A", "PIIIIIVVVVVVC", "WEIGHT", 3, "KG"}, kPrefix},
      {"decimals above 4", {"2", "PIIIIIVVVVVVC", "WEIGHT", 5, "KG"}, kDecimals},
      {"negative decimals", {"2", "PIIIIIVVVVVVC", "PRICE", -1, "KG"}, kDecimals},
      {"weight in EACH", {"2", "PIIIIIVVVVVVC", "WEIGHT", 3, "EACH"}, kWeightUnit},
      {"weight with no unit", {"2", "PIIIIIVVVVVVC", "WEIGHT", 3, ""}, kWeightUnit},
      {"weight in an unknown unit", {"2", "PIIIIIVVVVVVC", "WEIGHT", 3, "BOX"}, kWeightUnit},
      {"empty value type", {"2", "PIIIIIVVVVVVC", "", 3, "KG"}, kValueType},
      {"value type is case-sensitive", {"2", "PIIIIIVVVVVVC", "weight", 3, "KG"}, kValueType},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(ValidateScaleRule(c.rule)), c.want) << c.label;
}

// The header's example, 2 01234 001250 4. The check digit 4 comes from weights alternating 1 and 3
// over 201234001250 (12 + 3 × 8 = 36, and 10 − 6 = 4). The item digits 01234 give PLU 1234, and
// 001250 shifted three places gives 1.25.
TEST(ParseScaleBarcode, ReadsTheDocumentedExample) {
  auto read = ParseScaleBarcode("2012340012504", {kWeightKg});
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Code, "2012340012504");
  EXPECT_EQ(read->Plu, "1234");
  EXPECT_EQ(read->ValueType, "WEIGHT");
  EXPECT_EQ(read->Value.toString(), "1.25");
  EXPECT_EQ(read->Unit, "KG");
}

TEST(ParseScaleBarcode, LabelReading) {
  const ScaleRule weightG{"2", "PIIIIIVVVVVVC", "WEIGHT", 0, "G"};
  const ScaleRule price21{"21", "PPIIIIVVVVVVC", "PRICE", 2, ""};
  // shortItem skips five positions with X and takes only two item digits, so it still fits a code
  // whose first five item positions are zeros.
  const ScaleRule shortItem{"2", "PXXXXXIIVVVVC", "WEIGHT", 1, "G"};
  // This rule fails only on its five decimals, so a case using it shows the parser moving past an
  // invalid rule rather than stopping.
  const ScaleRule invalid{"2", "PIIIIIVVVVVVC", "WEIGHT", 5, "KG"};
  // A UPC-A label: the till widens it to 13 digits, so the rule's prefix includes the added zero.
  const std::string upc = "20123401250";
  // The check digit is computed over the widened 13-digit form because the parser validates the
  // code after the leading "0" is added. The widened code 0 2 01234 01250 gives PLU 1234 and 12.50
  // under the "02" rule.
  const std::string upcLabel = upc + ean13CheckDigit("0" + upc);

  struct Case {
    const char* label;
    std::string code;
    std::vector<ScaleRule> rules;
    std::string want;  // "plu value_type value unit", or "" when the code is not a label
  };
  // In the first two cases the same code fits both rules. Read with weightG, its item digits are
  // 11234 and its value is 3750 g; read with price21, the item digits are 1234 and the value is
  // 37.50. Only rule order decides which read comes back. A price read has an empty unit, hence
  // the trailing space in the wanted string.
  const Case cases[] = {
      {"first listed rule wins: 2 before 21", label("211234003750"), {weightG, price21}, "11234 WEIGHT 3750 G"},
      {"first listed rule wins: 21 before 2", label("211234003750"), {price21, weightG}, "1234 PRICE 37.5 "},
      {"all-zero item digits fall through", label("200000123456"), {kWeightKg, shortItem}, "12 WEIGHT 345.6 G"},
      {"all-zero item digits and no other rule", label("200000123456"), {kWeightKg}, ""},
      {"invalid rule skipped", label("201234001250"), {invalid, kWeightKg}, "1234 WEIGHT 1.25 KG"},
      {"only invalid rules", label("201234001250"), {invalid}, ""},
      {"prefix does not match", label("301234001250"), {kWeightKg}, ""},
      {"no rules", label("201234001250"), {}, ""},
      {"bad check digit", "2012340012505", {kWeightKg}, ""},
      {"not 13 digits", "20123400125", {kWeightKg}, ""},
      {"lower-case layout", label("201234001250"), {{"2", "piiiiivvvvvvc", "WEIGHT", 3, "KG"}}, "1234 WEIGHT 1.25 KG"},
      {"K and X digits ignored", label("201234971250"), {{"2", "PIIIIIKXVVVVC", "WEIGHT", 3, "KG"}},
       "1234 WEIGHT 1.25 KG"},
      {"leading zeros of the PLU removed, inner kept", label("200120000500"), {kWeightKg}, "120 WEIGHT 0.5 KG"},
      {"surrounding space trimmed", " " + label("201234001250") + " ", {kWeightKg}, "1234 WEIGHT 1.25 KG"},
      {"UPC-A widened before reading", upcLabel, {{"02", "PPIIIIIVVVVVC", "PRICE", 2, ""}}, "1234 PRICE 12.5 "},
  };
  // In the all-zero case, kWeightKg meets item digits 00000 and does not fit. shortItem then reads
  // item digits 12 and value 3456 at one decimal, which is 345.6 g.
  for (const Case& c : cases) {
    const auto read = ParseScaleBarcode(c.code, c.rules);
    std::string got;
    // got stays empty when the parser returns nothing, matching the "" wanted for codes that are
    // not labels.
    if (read) got = read->Plu + " " + read->ValueType + " " + read->Value.toString() + " " + read->Unit;
    EXPECT_EQ(got, c.want) << c.label;
    if (read) {
      // The stored code must equal the normalised input, so trimmed spaces and the UPC-A widening
      // show up in Code.
      EXPECT_EQ(read->Code, NormaliseScanCode(c.code)) << c.label;
    }
  }
}

// Each case compares one string: the quantity's text on success, or "error: " followed by the
// message.
TEST(ScaleQuantity, QuantityInTheSellingUnit) {
  struct Case {
    const char* label;
    std::string sellingUnit;
    std::string unitPrice;
    ScaleRead read;
    std::string want;  // the quantity, or "error: <text>"
  };
  const auto weight = [](std::string value, std::string unit) {
    // These reads leave Code empty and set Plu to "1"; the cases vary only value type, value and
    // unit.
    return ScaleRead{"", "1", "WEIGHT", dec(value), std::move(unit)};
  };
  const auto price = [](std::string value) { return ScaleRead{"", "1", "PRICE", dec(value), ""}; };
  // Worked values: 3.75 / 2.50 = 1.5, and 2 / 3 rounds to 0.6667. 500 g is 0.5 kg, and 2 lb is 2 ×
  // 453.59237 / 1000 = 0.90718474 kg, shown as 0.9072. The "rounds to nothing" cases give
  // 0.0000001 kg and 0.00001 before rounding; both become zero at four places and are reported as
  // carrying no quantity. A zero value with a zero unit price reports the zero value, so that
  // check runs before the unit-price check.
  const Case cases[] = {
      {"price label divided by the unit price", "KG", "2.50", price("3.75"), "1.5"},
      {"price quotient rounded to 4 places", "KG", "3", price("2"), "0.6667"},
      {"price label for an unknown measure unit", "BOX", "2", price("3"), "1.5"},
      {"weight label converted", "KG", "9.99", weight("500", "G"), "0.5"},
      {"weight label in the selling unit", "KG", "9.99", weight("1.250", "KG"), "1.25"},
      {"weight label from pounds", "KG", "1", weight("2", "LB"), "0.9072"},
      {"each product", "EACH", "1", weight("1", "KG"), "error: scale labels only apply to items sold by measure"},
      {"product without unit", "", "1", price("1"), "error: scale labels only apply to items sold by measure"},
      {"zero value", "KG", "1", weight("0", "KG"), "error: scale label carries no quantity"},
      {"zero value before the price check", "KG", "0", price("0"), "error: scale label carries no quantity"},
      {"tiny weight rounds to nothing", "KG", "1", weight("0.0001", "G"), "error: scale label carries no quantity"},
      {"tiny price rounds to nothing", "KG", "1000", price("0.01"), "error: scale label carries no quantity"},
      {"zero unit price", "KG", "0", price("1"), "error: price labels need a positive unit price"},
      {"negative unit price", "KG", "-2", price("1"), "error: price labels need a positive unit price"},
      {"weight into volume", "L", "1", weight("1", "KG"), "error: units do not measure the same thing"},
      {"weight label in an unknown unit", "KG", "1", weight("1", "STONE"), "error: unit of measure is not supported"},
      {"selling unit unknown", "BOX", "1", weight("1", "KG"), "error: unit of measure is not supported"},
      {"unknown value type", "KG", "1", ScaleRead{"", "1", "COUNT", dec("1"), "KG"},
       "error: scale value type must be WEIGHT or PRICE"},
  };
  for (const Case& c : cases) {
    auto got = ScaleQuantity(c.sellingUnit, dec(c.unitPrice), c.read);
    EXPECT_EQ(got.ok() ? got->toString() : "error: " + got.error().message(), c.want) << c.label;
  }
}

TEST(ScaleQuantity, ReadsALabelEndToEnd) {
  // 201234000500 under a gram rule with no decimals reads PLU 1234 and 500 g.
  auto read = ParseScaleBarcode(label("201234000500"), {{"2", "PIIIIIVVVVVVC", "WEIGHT", 0, "G"}});
  ASSERT_TRUE(read.has_value());
  // The selling unit is KG, so the 500 g converts to 0.5; for a weight label the unit price does
  // not enter the result.
  auto q = ScaleQuantity("KG", dec("4.20"), *read);
  ASSERT_TRUE(q.ok()) << q.error().message();
  EXPECT_EQ(q->toString(), "0.5");
}

}  // namespace
}  // namespace ledgerfoil::orm::inventory
