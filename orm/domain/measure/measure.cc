/*
 * Implements unit handling over one fixed table of sixteen rows, each holding a dimension, an
 * exact factor in the dimension's base unit and a display symbol. Every lookup first maps the
 * empty code to EACH through canonicalUnit, then scans the table for an exact, case-sensitive
 * match. Convert works within one dimension, multiplying by the source factor and dividing by the
 * target factor. The remaining functions special-case EACH and round to quantity::kPlaces.
 */
#include "orm/domain/measure/measure.h"

#include <array>
#include <utility>

namespace ledgerfoil::orm::measure {

namespace {

struct Row {
  std::string_view code;
  Spec spec;
};

using Table = std::array<Row, 16>;

// The table is built on the first call; C++ makes a function-local static's initialisation
// thread-safe, and the table is only read afterwards.
const Table& table() {
  static const Table t = [] {
    using D = MeasureDimension;
    // A factor is coefficient × 10^−scale, so f(45359237, 5) is 453.59237, the grams in a pound.
    auto f = [](int64_t coefficient, int32_t scale) { return Decimal::fromUnscaled(coefficient, scale); };
    return Table{{
        {kEach, {D::kCount, f(1, 0), "ea"}},
        {kG, {D::kWeight, f(1, 0), "g"}},
        {kKg, {D::kWeight, f(1000, 0), "kg"}},
        {kOz, {D::kWeight, f(28349523125, 9), "oz"}},
        {kLb, {D::kWeight, f(45359237, 5), "lb"}},
        {kMl, {D::kVolume, f(1, 0), "ml"}},
        {kL, {D::kVolume, f(1000, 0), "L"}},
        {kFlOz, {D::kVolume, f(295735295625, 10), "fl oz"}},
        {kCm, {D::kLength, f(1, 0), "cm"}},
        {kM, {D::kLength, f(100, 0), "m"}},
        {kIn, {D::kLength, f(254, 2), "in"}},
        {kFt, {D::kLength, f(3048, 2), "ft"}},
        {kYd, {D::kLength, f(9144, 2), "yd"}},
        {kMin, {D::kTime, f(1, 0), "min"}},
        {kHour, {D::kTime, f(60, 0), "hr"}},
        {kDay, {D::kTime, f(1440, 0), "day"}},
    }};
  }();
  return t;
}

Error invalid(std::string message) { return Error(std::move(message), ErrorKind::kInvalidInput); }

}  // namespace

// A value outside the listed enumerators falls through to "".
std::string_view dimensionName(MeasureDimension d) {
  switch (d) {
    case MeasureDimension::kCount: return "COUNT";
    case MeasureDimension::kWeight: return "WEIGHT";
    case MeasureDimension::kVolume: return "VOLUME";
    case MeasureDimension::kLength: return "LENGTH";
    case MeasureDimension::kTime: return "TIME";
  }
  return "";
}

std::string_view canonicalUnit(std::string_view unit) { return unit.empty() ? kEach : unit; }

const Spec* lookupUnit(std::string_view unit) {
  unit = canonicalUnit(unit);
  for (const Row& r : table())
    if (r.code == unit) return &r.spec;
  return nullptr;
}

// Only ASCII A–Z is lowered, so "Crate_2" becomes "crate_2".
std::string Symbol(std::string_view unit) {
  if (const Spec* s = lookupUnit(unit)) return s->Symbol;
  std::string lower(unit);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Unknown units are reported before a dimension clash, and both checks run before the same-unit
// shortcut, so even "BOX" to "BOX" fails.
Result<Quantity> Convert(const Quantity& q, std::string_view from, std::string_view to) {
  const Spec* f = lookupUnit(from);
  if (!f) return invalid("unit of measure is not supported");
  const Spec* t = lookupUnit(to);
  if (!t) return invalid("unit of measure is not supported");
  if (f->Dimension != t->Dimension) return invalid("units do not measure the same thing");
  // The same unit returns q untouched, without rounding to four places.
  if (canonicalUnit(from) == canonicalUnit(to)) return q;
  // Example: 1 OZ to G is 1 × 28.349523125 / 1, rounded to 28.3495; 500 G to KG is 500 / 1000 =
  // 0.5.
  LF_ASSIGN_OR_RETURN(auto quotient, (q.decimal() * f->Factor).div(t->Factor));
  return Quantity(quotient.round(quantity::kPlaces));
}

Status ValidateQuantity(std::string_view unit, const Quantity& q) {
  // The sign is checked first, so −1.5 each reports the sign rather than the fraction.
  if (q.sign() <= 0) return invalid("quantity must be greater than zero");
  if (canonicalUnit(unit) == kEach) {
    if (q != q.truncate(0)) return invalid("quantity must be a whole number for items sold each");
    return okStatus();
  }
  // Comparing with the truncated value ignores trailing zeros, so 1.23450 passes while 1.23456
  // fails. Codes outside the table also get this rule.
  if (q != q.truncate(quantity::kPlaces)) return invalid("quantity supports at most 4 decimal places");
  return okStatus();
}

Quantity Extend(const Quantity& a, const Quantity& b) { return (a * b).round(quantity::kPlaces); }

Quantity Countable(std::string_view unit, const Quantity& q) {
  if (canonicalUnit(unit) == kEach) return q;
  // Any unit other than EACH, known or not, counts as one item whenever q is non-zero.
  return Quantity::fromInt(q.isZero() ? 0 : 1);
}

std::string Label(const Quantity& q, std::string_view unit) {
  if (canonicalUnit(unit) == kEach) return q.toString();
  return q.toString() + " " + Symbol(unit);
}

Result<Quantity> FromFloat(double x) { return quantity::FromFloat(x); }

// Rounding happens before the conversion to double.
std::optional<double> ToWire(const Quantity& q) { return q.round(quantity::kPlaces).Float(); }

}  // namespace ledgerfoil::orm::measure
