// Exact decimal numbers: every money figure, rate and quantity of the till.
//
// A value is coefficient × 10^-scale with an arbitrary-precision coefficient and scale ≥ 0. Values
// that fit in 64 bits never allocate. Equality and ordering are by value (2.50 == 2.5); the scale
// is kept as computed, so `toString()` is what normalises.
//
// Rounding is half away from zero everywhere (0.00005 → 0.0001, −0.00005 → −0.0001). Division is
// carried to 16 places before any further rounding by the caller.
//
// Thread safety: an immutable value type; distinct objects may be used from any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ledgerfoil {

class Decimal {
 public:
  // Places a division is carried to before it is rounded.
  static constexpr int kDivisionPlaces = 16;

  Decimal() noexcept = default;  // zero
  Decimal(const Decimal& other);
  Decimal(Decimal&& other) noexcept;
  Decimal& operator=(const Decimal& other);
  Decimal& operator=(Decimal&& other) noexcept;
  ~Decimal();

  static Decimal fromInt(int64_t v);
  // coefficient × 10^-scale; a negative scale gives the whole number coefficient × 10^|scale|.
  static Decimal fromUnscaled(int64_t coefficient, int32_t scale);

  // Reads plain ("-12.50", "0.25", ".5", "+3") or exponent ("1.5e-3", "2E+4") text. No white
  // space, no thousands separators. Fails with "invalid decimal number: %q".
  static Result<Decimal> parse(std::string_view text);

  // The shortest decimal that reads back as x (exact, not rounded). NaN and infinities are not
  // numbers the till can hold: they give an error.
  static Result<Decimal> fromDouble(double x);

  // Plain positional text: never scientific, no trailing fractional zeros, "-" for negatives,
  // "0.25" for fractions, "0" for zero (never "-0").
  std::string toString() const;
  // The nearest double.
  double toDouble() const;
  // The value when it is a whole number that fits in 64 bits.
  std::optional<int64_t> toInt64() const;

  Decimal operator-() const;
  Decimal operator+(const Decimal& o) const;
  Decimal operator-(const Decimal& o) const;
  Decimal operator*(const Decimal& o) const;
  Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
  Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
  Decimal& operator*=(const Decimal& o) { return *this = *this * o; }

  // this ÷ divisor carried to 16 places, half away from zero. Fails with "division by zero".
  Result<Decimal> div(const Decimal& divisor) const;

  // Exactly (this × o).round(places) and div(divisor) then round(places) (the quotient is rounded
  // to 16 places first, then again), scale included. Till amounts keep these in 128 bits, where
  // the exact product or the 16-place quotient alone would often leave 64 bits for the big path.
  Decimal mulRound(const Decimal& o, int places) const;
  Result<Decimal> divRound(const Decimal& divisor, int places) const;

  // Rounded to `places` decimal places, half away from zero; negative places count as 0. A value
  // with no more places comes back unchanged, scale included.
  Decimal round(int places) const;
  // Cut to `places` decimal places toward zero (negative places count as 0).
  Decimal truncate(int places) const;
  // The largest whole number not above this value.
  Decimal floor() const;
  Decimal abs() const;

  int sign() const;  // -1, 0 or 1
  bool isZero() const { return sign() == 0; }
  bool isInteger() const;
  // Digits after the point as represented (not normalised): 2.50 has scale 2.
  int32_t scale() const { return scale_; }

  std::strong_ordering operator<=>(const Decimal& o) const;
  bool operator==(const Decimal& o) const { return (*this <=> o) == 0; }

 private:
  struct Big;  // arbitrary-precision coefficient, used only when the value leaves 64 bits
  // Defined beside Big, so that inline constructors need not see Big.
  struct BigDeleter {
    void operator()(Big* big) const noexcept;
  };

  int64_t small_ = 0;                     // the coefficient when big_ is null; 0 while big_ is set
  int32_t scale_ = 0;
  std::unique_ptr<Big, BigDeleter> big_;  // the coefficient when it leaves int64, else null
  friend struct DecimalAccess;
};

}  // namespace ledgerfoil
