/*
 * Table tests for the unit functions, with each case tagged by its label so a failing row is
 * named. They pin the table's dimensions and factors and the order of conversion and validation
 * errors. They also cover how the empty code stands for EACH, how each function treats codes
 * outside the table, and half-away-from-zero rounding at four places.
 */
#include "orm/domain/measure/measure.h"

#include <gtest/gtest.h>

#include <string>

namespace ledgerfoil::orm::measure {
namespace {

// Parses a quantity for a case; bad text records a failure and yields a default Quantity, so the
// loop goes on.
Quantity q(std::string_view text) {
  auto r = Quantity::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Quantity();
}

// "" for success, otherwise the error's text.
std::string errorText(const Status& s) { return s.ok() ? "" : s.error().message(); }

// Symbols come from the table; a code outside it is lowered, which is why "BOX" shows as "box".
TEST(MeasureSymbol, FromTheTableOrTheLowerCasedCode) {
  struct Case {
    const char* label;
    std::string unit;
    std::string want;
  };
  const Case cases[] = {
      {"empty is EACH", "", "ea"},
      {"each", "EACH", "ea"},
      {"kilogram", "KG", "kg"},
      {"litre is upper case", "L", "L"},
      {"fluid ounce has a space", "FL_OZ", "fl oz"},
      {"hour", "HOUR", "hr"},
      {"unknown code", "BOX", "box"},
      {"unknown mixed case", "Crate_2", "crate_2"},
  };
  for (const Case& c : cases) EXPECT_EQ(Symbol(c.unit), c.want) << c.label;
}

// Factors are compared as text, so "28.349523125" checks the exact decimal rather than a rounded
// one.
TEST(MeasureTable, EveryUnitHasItsDimensionAndFactor) {
  struct Case {
    std::string unit;
    MeasureDimension dimension;
    std::string factor;
  };
  const Case cases[] = {
      {"EACH", MeasureDimension::kCount, "1"},         {"G", MeasureDimension::kWeight, "1"},
      {"KG", MeasureDimension::kWeight, "1000"},       {"OZ", MeasureDimension::kWeight, "28.349523125"},
      {"LB", MeasureDimension::kWeight, "453.59237"},  {"ML", MeasureDimension::kVolume, "1"},
      {"L", MeasureDimension::kVolume, "1000"},        {"FL_OZ", MeasureDimension::kVolume, "29.5735295625"},
      {"CM", MeasureDimension::kLength, "1"},          {"M", MeasureDimension::kLength, "100"},
      {"IN", MeasureDimension::kLength, "2.54"},       {"FT", MeasureDimension::kLength, "30.48"},
      {"YD", MeasureDimension::kLength, "91.44"},      {"MIN", MeasureDimension::kTime, "1"},
      {"HOUR", MeasureDimension::kTime, "60"},         {"DAY", MeasureDimension::kTime, "1440"},
  };
  for (const Case& c : cases) {
    const Spec* s = lookupUnit(c.unit);
    ASSERT_NE(s, nullptr) << c.unit;
    EXPECT_EQ(s->Dimension, c.dimension) << c.unit;
    EXPECT_EQ(s->Factor.toString(), c.factor) << c.unit;
  }
  // The empty code and EACH resolve to the same row pointer, not merely to equal rows.
  EXPECT_EQ(lookupUnit(""), lookupUnit("EACH"));
  // Lookup is case-sensitive, so the lower-case "kg" is not found.
  EXPECT_EQ(lookupUnit("kg"), nullptr) << "codes are upper case";
  EXPECT_EQ(lookupUnit("BOX"), nullptr);
}

// Worked values: 1 LB is 453.59237 / 1000 = 0.45359237 kg, shown as 0.4536. 2 FL_OZ is
// 59.147059125 ml, or 0.0591 L, and 1.5 DAY is 2160 min, or 36 hours. 0.0001 g is 0.0000001 kg,
// which rounds to 0. The same-unit cases keep six places because Convert returns them before
// rounding.
TEST(MeasureConvert, SameDimensionConversions) {
  struct Case {
    const char* label;
    std::string value, from, to;
    std::string want;
  };
  const Case cases[] = {
      {"same unit returns the value", "2", "KG", "KG", "2"},
      {"same unit is not rounded", "2.123456", "G", "G", "2.123456"},
      {"empty and EACH are the same unit", "2.123456", "", "EACH", "2.123456"},
      {"kilogram to gram", "1", "KG", "G", "1000"},
      {"ounce to gram rounds to 4 places", "1", "OZ", "G", "28.3495"},
      {"pound to kilogram", "1", "LB", "KG", "0.4536"},
      {"gram to kilogram", "500", "G", "KG", "0.5"},
      {"fluid ounce to litre", "2", "FL_OZ", "L", "0.0591"},
      {"yard to metre", "1", "YD", "M", "0.9144"},
      {"days to hours", "1.5", "DAY", "HOUR", "36"},
      {"negative quantity, half away from zero", "-1", "OZ", "G", "-28.3495"},
      {"tiny value rounds to zero", "0.0001", "G", "KG", "0"},
  };
  for (const Case& c : cases) {
    auto got = Convert(q(c.value), c.from, c.to);
    ASSERT_TRUE(got.ok()) << c.label << ": " << got.error().message();
    EXPECT_EQ(got->toString(), c.want) << c.label;
  }
}

// The unknown-unit message wins over a dimension clash and even over two identical unknown codes,
// since both lookups precede every other check. The empty code maps to EACH, a count, so
// converting it to grams is a dimension clash.
TEST(MeasureConvert, Errors) {
  struct Case {
    const char* label;
    std::string from, to;
    std::string want;
  };
  const Case cases[] = {
      {"weight to volume", "KG", "L", "units do not measure the same thing"},
      {"each to weight", "", "G", "units do not measure the same thing"},
      {"unknown target", "KG", "STONE", "unit of measure is not supported"},
      {"unknown source", "BOX", "KG", "unit of measure is not supported"},
      {"unknown source wins over a dimension clash", "BOX", "L", "unit of measure is not supported"},
      {"same unknown unit", "BOX", "BOX", "unit of measure is not supported"},
  };
  for (const Case& c : cases) {
    auto got = Convert(q("1"), c.from, c.to);
    ASSERT_FALSE(got.ok()) << c.label;
    EXPECT_EQ(got.error().message(), c.want) << c.label;
  }
}

// A case wants "" for success; the unknown unit BOX is held only to the four-place rule.
TEST(MeasureValidateQuantity, FirstFailureWins) {
  struct Case {
    const char* label;
    std::string unit, value;
    std::string want;
  };
  const Case cases[] = {
      {"zero kg", "KG", "0", "quantity must be greater than zero"},
      {"negative kg", "KG", "-1", "quantity must be greater than zero"},
      {"negative fraction each: sign checked first", "EACH", "-1.5", "quantity must be greater than zero"},
      {"five places in kg", "KG", "1.23456", "quantity supports at most 4 decimal places"},
      {"trailing zero does not count", "KG", "1.23450", ""},
      {"four places in kg", "KG", "0.0001", ""},
      {"whole each", "EACH", "3", ""},
      {"whole each with a zero fraction", "EACH", "2.0", ""},
      {"fraction each", "EACH", "1.5", "quantity must be a whole number for items sold each"},
      {"empty unit is each", "", "1.5", "quantity must be a whole number for items sold each"},
      {"unknown unit keeps the places rule", "BOX", "1.5", ""},
      {"unknown unit, five places", "BOX", "1.00001", "quantity supports at most 4 decimal places"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorText(ValidateQuantity(c.unit, q(c.value))), c.want) << c.label;
}

// Only EACH counts its quantity; any other unit, including BOX, gives 1 for a non-zero quantity
// and 0 for zero.
TEST(MeasureCountable, EachCountsItselfMeasuresCountOne) {
  struct Case {
    const char* label;
    std::string unit, value;
    std::string want;
  };
  const Case cases[] = {
      {"half a kilo is one item", "KG", "0.5", "1"},
      {"nothing weighed is no item", "KG", "0", "0"},
      {"three each", "EACH", "3", "3"},
      {"empty unit is each", "", "4", "4"},
      {"unknown unit counts as a measure", "BOX", "2", "1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Countable(c.unit, q(c.value)).toString(), c.want) << c.label;
}

// The text form drops trailing zeros, so "2.500" L shows as "2.5 L".
TEST(MeasureLabel, NumberAndSymbol) {
  struct Case {
    const char* label;
    std::string value, unit;
    std::string want;
  };
  const Case cases[] = {
      {"each shows only the number", "3", "EACH", "3"},
      {"empty unit is each", "3", "", "3"},
      {"kilograms", "1.25", "KG", "1.25 kg"},
      {"fluid ounces", "2", "FL_OZ", "2 fl oz"},
      {"trailing zeros dropped", "2.500", "L", "2.5 L"},
      {"unknown unit", "4", "BOX", "4 box"},
  };
  for (const Case& c : cases) EXPECT_EQ(Label(q(c.value), c.unit), c.want) << c.label;
}

// 2.5 × 0.00003 = 0.000075 rounds to 0.0001, and its negative rounds away from zero to −0.0001;
// 0.33333 simply drops its fifth place.
TEST(MeasureExtend, ProductRoundedHalfAwayFromZero) {
  struct Case {
    const char* label;
    std::string a, b;
    std::string want;
  };
  const Case cases[] = {
      {"exact", "1.2345", "3", "3.7035"},
      {"half rounds up", "2.5", "0.00003", "0.0001"},
      {"negative half rounds down", "-2.5", "0.00003", "-0.0001"},
      {"below half", "0.33333", "1", "0.3333"},
  };
  for (const Case& c : cases) EXPECT_EQ(Extend(q(c.a), q(c.b)).toString(), c.want) << c.label;
}

// Both directions round to four places: 1.23456 becomes 1.2346 either way.
TEST(MeasureWire, FloatsAreRoundedToFourPlaces) {
  auto fromFloat = FromFloat(1.23456);
  ASSERT_TRUE(fromFloat.ok());
  EXPECT_EQ(fromFloat->toString(), "1.2346");

  const auto wire = ToWire(q("1.23456"));
  ASSERT_TRUE(wire.has_value());
  EXPECT_EQ(*wire, 1.2346);
  // −0.00005 is an exact half at the fifth place and rounds away from zero to −0.0001 before
  // becoming a double.
  EXPECT_EQ(ToWire(q("-0.00005")), -0.0001);
}

}  // namespace
}  // namespace ledgerfoil::orm::measure
