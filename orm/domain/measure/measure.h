// Units of measure: what a product is sold in, and the operations that move quantities between
// units, check them for sale and show them.
//
// A unit is its text code. The empty code means EACH wherever a unit is looked up; codes outside
// the table (data from elsewhere may hold them) stay representable and are handled as each
// function documents. Lookups are case-sensitive: units are upper-case codes.
//
// Thread safety: the unit table is built on first use and read-only afterwards; every function is
// pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/result.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::orm::measure {

using quantity::Quantity;

// A unit code such as "KG"; empty means EACH.
using UnitOfMeasure = std::string;

inline constexpr std::string_view kEach = "EACH";
inline constexpr std::string_view kG = "G";
inline constexpr std::string_view kKg = "KG";
inline constexpr std::string_view kOz = "OZ";
inline constexpr std::string_view kLb = "LB";
inline constexpr std::string_view kMl = "ML";
inline constexpr std::string_view kL = "L";
inline constexpr std::string_view kFlOz = "FL_OZ";
inline constexpr std::string_view kCm = "CM";
inline constexpr std::string_view kM = "M";
inline constexpr std::string_view kIn = "IN";
inline constexpr std::string_view kFt = "FT";
inline constexpr std::string_view kYd = "YD";
inline constexpr std::string_view kMin = "MIN";
inline constexpr std::string_view kHour = "HOUR";
inline constexpr std::string_view kDay = "DAY";

enum class MeasureDimension { kCount, kWeight, kVolume, kLength, kTime };

// "COUNT", "WEIGHT", "VOLUME", "LENGTH" or "TIME".
std::string_view dimensionName(MeasureDimension d);

// One row of the unit table.
struct Spec {
  MeasureDimension Dimension;
  Decimal Factor;      // base units (g, ml, cm, min) in one of this unit; exact
  std::string Symbol;  // shown after a number: "kg", "L", "fl oz"
};

// The unit itself, or EACH for the empty code.
std::string_view canonicalUnit(std::string_view unit);
// The table row of a unit (empty means EACH), or nullptr for a code not in the table.
const Spec* lookupUnit(std::string_view unit);

// The unit's symbol; for a code not in the table, the code in lower case ("BOX" → "box").
std::string Symbol(std::string_view unit);

// q re-expressed in another unit of the same dimension, rounded to 4 places (unchanged when the
// units are the same). Errors: "unit of measure is not supported" for a code not in the table,
// "units do not measure the same thing" across dimensions.
Result<Quantity> Convert(const Quantity& q, std::string_view from, std::string_view to);

// Whether q may be sold in the unit. Errors, first failure wins: "quantity must be greater than
// zero", "quantity must be a whole number for items sold each", "quantity supports at most 4
// decimal places" (for every other unit, known or not).
Status ValidateQuantity(std::string_view unit, const Quantity& q);

// a × b rounded to 4 places; used before any money rounding.
Quantity Extend(const Quantity& a, const Quantity& b);

// How many countable items q represents: q itself for EACH, otherwise 1 when q is non-zero and 0
// when it is zero (1.25 kg is one item).
Quantity Countable(std::string_view unit, const Quantity& q);

// "3" for EACH, otherwise the text form, a space and the symbol ("1.25 kg", "2 fl oz").
std::string Label(const Quantity& q, std::string_view unit);

// As `quantity::FromFloat`.
Result<Quantity> FromFloat(double x);

// q rounded to 4 places as a double for the front-end. Always holds a value.
std::optional<double> ToWire(const Quantity& q);

}  // namespace ledgerfoil::orm::measure
