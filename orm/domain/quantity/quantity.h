// Amounts of goods: a cart line's quantity, a pack size, stock on hand, a weight read from a label.
//
// A `Quantity` is an exact decimal that differs from a money amount only in its JSON form: it is
// written as a bare JSON number (money travels as a string) and read from either form. Stored and
// exchanged quantities carry at most 4 decimal places; arithmetic here does not round by itself.
//
// Thread safety: an immutable value type; distinct objects may be used from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::orm::quantity {

// Places every stored or exchanged quantity is kept to.
inline constexpr int kPlaces = 4;

class Quantity {
 public:
  Quantity() = default;  // zero
  explicit Quantity(Decimal d) : d_(std::move(d)) {}

  static Quantity fromInt(int64_t v) { return Quantity(Decimal::fromInt(v)); }
  // Plain or exponent decimal text, as `Decimal::parse` (no white space).
  static Result<Quantity> parse(std::string_view text);

  const Decimal& decimal() const { return d_; }

  Quantity operator-() const { return Quantity(-d_); }
  Quantity operator+(const Quantity& o) const { return Quantity(d_ + o.d_); }
  Quantity operator-(const Quantity& o) const { return Quantity(d_ - o.d_); }
  Quantity operator*(const Quantity& o) const { return Quantity(d_ * o.d_); }
  Quantity& operator+=(const Quantity& o) { return *this = *this + o; }
  Quantity& operator-=(const Quantity& o) { return *this = *this - o; }
  Quantity& operator*=(const Quantity& o) { return *this = *this * o; }

  // this ÷ divisor carried to 16 places; fails with "division by zero".
  Result<Quantity> div(const Quantity& divisor) const;

  Quantity round(int places) const { return Quantity(d_.round(places)); }
  Quantity truncate(int places) const { return Quantity(d_.truncate(places)); }
  Quantity abs() const { return Quantity(d_.abs()); }
  int sign() const { return d_.sign(); }
  bool isZero() const { return d_.isZero(); }
  bool isInteger() const { return d_.isInteger(); }

  std::strong_ordering operator<=>(const Quantity& o) const { return d_ <=> o.d_; }
  bool operator==(const Quantity& o) const { return d_ == o.d_; }

  // Plain positional text without trailing fractional zeros (2.500 → "2.5").
  std::string toString() const { return d_.toString(); }

  // The nearest double; only for records bound for the front-end.
  double Float() const { return d_.toDouble(); }
  // The largest whole number not above the quantity (2.7 → 2, -2.3 → -3). Quantities beyond the
  // 64-bit range saturate at its ends.
  int64_t Whole() const;

  // The bare JSON number, e.g. 2.5 for 2.50.
  std::string MarshalJSON() const;
  // Reads the raw JSON text of a value: white space around it is ignored; nothing at all, null and
  // "" give zero; otherwise double quotes at both ends are stripped and the rest parsed. On failure
  // the quantity keeps its value and the parse error is returned.
  Status UnmarshalJSON(std::string_view raw);

  Json toJson() const;
  // The same rules as `UnmarshalJSON` for a value already decoded: null, "" → zero; a number or a
  // decimal string → its value; anything else is an error.
  static Result<Quantity> fromJson(const Json& j);

 private:
  Decimal d_;
};

// The shortest decimal that reads back as x, rounded to 4 places half away from zero. NaN and the
// infinities are not quantities and give an error.
Result<Quantity> FromFloat(double x);

}  // namespace ledgerfoil::orm::quantity
