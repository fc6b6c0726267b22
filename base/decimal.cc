/*
 * Implements Decimal, a value stored as coefficient ÷ 10^scale. The coefficient lives in an int64
 * when it fits and otherwise in a GMP integer behind big_. Each operation first tries a fast path
 * in int64 or 128-bit integers and falls back to mpz arithmetic when operands are big or scales
 * are far apart. Every result is built through DecimalAccess, which narrows a coefficient back to
 * int64 whenever it fits. Rounding divides by powers of ten under half-away-from-zero, toward-zero
 * or floor rules, and division first works to kDivisionPlaces places.
 */
#include "base/decimal.h"

#include <gmpxx.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

#include "base/strings.h"

namespace ledgerfoil {

// Wraps the arbitrary-size coefficient. It is deleted through BigDeleter, which is defined below,
// where Big is complete.
struct Decimal::Big {
  mpz_class v;
};

void Decimal::BigDeleter::operator()(Big* big) const noexcept { delete big; }

namespace {

// g++ and MinGW both have these; the alias keeps -Wpedantic quiet.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// This is the largest scale the int32 scale_ can hold. parse rejects text that needs more, and
// fromMpz rounds products down to it.
constexpr int64_t kMaxScale = std::numeric_limits<int32_t>::max();
// Bounds the work an exponent can ask for: "1e999999999" would otherwise build a billion digits.
constexpr int64_t kMaxExponent = 10000;
// Every 18-digit number fits in int64, and int64 × 10^18 fits in Int128.
constexpr int kSmallDigits = 18;
// |int64| × 10^19 < 2^127: how far a division may shift an int64 operand in 128 bits.
constexpr int kWideDigits = 19;

struct Pow10Table {
  // The table holds 10^0 through 10^38; 10^38 is the largest power of ten below 2^127.
  Int128 v[39] = {};
  constexpr Pow10Table() {
    v[0] = 1;
    for (int i = 1; i < 39; ++i) v[i] = v[i - 1] * 10;
  }
};
constexpr Pow10Table kPow10;

// Callers keep n ≤ 18 so the result fits an int64.
int64_t pow10i64(int64_t n) { return static_cast<int64_t>(kPow10.v[n]); }

bool fitsInt64(Int128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

// Negation is done in unsigned arithmetic, so the most negative Int128 still yields its magnitude
// 2^127 without overflow.
UInt128 magnitude(Int128 v) { return v < 0 ? UInt128(0) - UInt128(v) : UInt128(v); }

mpz_class mpzFrom(Int128 v) {
  // mpz has no 64-bit constructor where long is 32 bits (Windows), so go through limbs.
  UInt128 m = magnitude(v);
  // The low word comes first, matching the order −1 passed to mpz_import.
  uint64_t words[2] = {static_cast<uint64_t>(m), static_cast<uint64_t>(m >> 64)};
  mpz_class z;
  mpz_import(z.get_mpz_t(), 2, -1, sizeof(uint64_t), 0, 0, words);
  if (v < 0) mpz_neg(z.get_mpz_t(), z.get_mpz_t());
  return z;
}

std::optional<int64_t> int64From(const mpz_class& z) {
  // mpz_sizeinbase counts the bits of |z|; more than 64 bits can never be an int64.
  if (mpz_sizeinbase(z.get_mpz_t(), 2) > 64) return std::nullopt;
  uint64_t mag = 0;
  mpz_export(&mag, nullptr, -1, sizeof mag, 0, 0, z.get_mpz_t());
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (sgn(z) >= 0) {
    if (mag > kMax) return std::nullopt;
    return static_cast<int64_t>(mag);
  }
  // The negative side reaches one further, since a magnitude of 2^63 is INT64_MIN. The unsigned 0
  // − mag gives its two's-complement pattern.
  if (mag > kMax + 1) return std::nullopt;
  return static_cast<int64_t>(0 - mag);
}

mpz_class pow10Big(uint64_t n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(n));
  return p;
}

enum class Cut { kHalfAway, kTowardZero, kFloor };

// c ÷ 10^drop rounded half away from zero (drop ≥ 0).
Int128 roundAwayWide(Int128 c, int64_t drop) {
  if (drop == 0) return c;
  // |c| < 2^127 < 10^39 ÷ 2: dropping 39 digits or more leaves less than a half.
  if (drop > 38) return 0;
  const Int128 p = kPow10.v[drop];
  Int128 q = c / p;
  const UInt128 absR = magnitude(c % p);
  // Rounds away when the remainder is at least half of p; the test is written absR ≥ p − absR so
  // nothing is doubled. For example, c = 125, drop = 1 gives q = 12 and absR = 5 ≥ 10 − 5, so the
  // result is 13; c = −125 gives −13.
  if (absR != 0 && absR >= UInt128(p) - absR) q += c < 0 ? -1 : 1;
  return q;
}

// num × 10^shift ÷ den (or num ÷ (den × 10^-shift)) to a whole number, half away from zero. The
// caller keeps |shift| ≤ kWideDigits; den is not zero.
Int128 quotientWide(int64_t numerator, int64_t denominator, int64_t shift) {
  Int128 num = numerator, den = denominator;
  if (shift >= 0) {
    // A non-negative shift scales the numerator and a negative one scales the denominator, so no
    // digits are divided away before the single division.
    num *= kPow10.v[shift];
  } else {
    den *= kPow10.v[-shift];
  }
  Int128 q = num / den, r = num % den;
  UInt128 absR = magnitude(r), absDen = magnitude(den);
  // The quotient is negative when exactly one operand is. For example, −7 ÷ 2 gives q = −3 and |r|
  // = 1 ≥ 2 − 1, so the result is −4.
  if (absR != 0 && absR >= absDen - absR) q += ((num < 0) != (den < 0)) ? -1 : 1;
  return q;
}

// q = n ÷ d truncated with remainder r; moves q one step as `cut` asks.
void adjustQuotient(mpz_class& q, const mpz_class& r, const mpz_class& d, int quotientSign, Cut cut) {
  // An exact division needs no correction under any rule.
  if (sgn(r) == 0) return;
  switch (cut) {
    case Cut::kHalfAway: {
      mpz_class twice = abs(r) * 2;
      // The test compares 2|r| with |d|; stepping on ties gives half away from zero.
      if (mpz_cmpabs(twice.get_mpz_t(), d.get_mpz_t()) >= 0) q += quotientSign;
      break;
    }
    case Cut::kTowardZero:
      break;
    case Cut::kFloor:
      // Truncation has already moved a positive quotient down, so only a negative inexact quotient
      // needs one more step down.
      if (quotientSign < 0) q -= 1;
      break;
  }
}

// c ÷ 10^n, rounded as `cut` says.
mpz_class dropDigits(const mpz_class& c, uint64_t n, Cut cut) {
  int s = sgn(c);
  if (s == 0 || n == 0) return c;
  // sizeinbase may report one digit too many, yet n above it still means |c| < 10^(n−1). For
  // example, c = 42 with n = 4 gives 0, and c = −42 under floor gives −1.
  if (n > mpz_sizeinbase(c.get_mpz_t(), 10)) {
    // |c| < 10^(n-1): the quotient is below 0.1, so no power of ten needs building.
    return (cut == Cut::kFloor && s < 0) ? mpz_class(-1) : mpz_class(0);
  }
  mpz_class p = pow10Big(n), q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), c.get_mpz_t(), p.get_mpz_t());
  adjustQuotient(q, r, p, s, cut);
  return q;
}

Error invalidNumber(std::string_view text) {
  return Error("invalid decimal number: " + quote(text), ErrorKind::kInvalidInput);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Constructors that keep the invariant: big_ is set exactly when the coefficient leaves int64.
struct DecimalAccess {
  static std::unique_ptr<Decimal::Big, Decimal::BigDeleter> newBig(mpz_class c) {
    return std::unique_ptr<Decimal::Big, Decimal::BigDeleter>(new Decimal::Big{std::move(c)});
  }

  // Builds a Decimal with big_ empty; the caller supplies an int64 coefficient and the scale.
  static Decimal small(int64_t c, int32_t scale) {
    Decimal d;
    d.small_ = c;
    d.scale_ = scale;
    return d;
  }

  static Decimal wide(Int128 c, int32_t scale) {
    // Narrows to int64 whenever the 128-bit result fits, for example after summing or multiplying
    // two small coefficients.
    if (fitsInt64(c)) return small(static_cast<int64_t>(c), scale);
    Decimal d;
    d.scale_ = scale;
    d.big_ = newBig(mpzFrom(c));
    return d;
  }

  // Scales past int32 only arise from multiplying extreme values; those digits lie below
  // 10^-2147483647 and are rounded away.
  static Decimal fromMpz(mpz_class c, int64_t scale) {
    if (scale > kMaxScale) {
      // For example, a scale of kMaxScale + 3 drops three digits with half-away rounding and
      // leaves the scale at kMaxScale.
      c = dropDigits(c, static_cast<uint64_t>(scale - kMaxScale), Cut::kHalfAway);
      scale = kMaxScale;
    }
    if (auto v = int64From(c)) return small(*v, static_cast<int32_t>(scale));
    Decimal d;
    d.scale_ = static_cast<int32_t>(scale);
    d.big_ = newBig(std::move(c));
    return d;
  }

  // The coefficient is copied into an mpz either way, for arithmetic that mixes small and big
  // operands.
  static mpz_class coefficient(const Decimal& d) { return d.big_ ? d.big_->v : mpzFrom(d.small_); }

  // x with its scale reduced to `places` (< x.scale_).
  static Decimal cut(const Decimal& x, int32_t places, Cut cut) {
    int64_t drop = int64_t{x.scale_} - places;
    if (x.big_) return fromMpz(dropDigits(x.big_->v, static_cast<uint64_t>(drop), cut), places);
    int64_t c = x.small_;
    int64_t q = 0;
    // When 18 digits or fewer are dropped, 10^drop fits an int64 and plain division with remainder
    // works. For example, c = −1235 with drop = 1 gives q = −123 and r = −5; half away makes it
    // −124 because 5 ≥ 10 − 5, and floor makes it −124 too.
    if (drop <= kSmallDigits) {
      int64_t p = pow10i64(drop);
      q = c / p;
      int64_t r = c % p;
      int64_t absR = r < 0 ? -r : r;
      if (cut == Cut::kHalfAway && r != 0 && absR >= p - absR) q += c < 0 ? -1 : 1;
      if (cut == Cut::kFloor && r < 0) q -= 1;
    } else {
      // |c| < 10^19 ≤ 10^drop, so the quotient truncates to zero.
      if (cut == Cut::kHalfAway && drop == 19 && magnitude(c) >= UInt128(5'000'000'000'000'000'000ULL))
        q = c < 0 ? -1 : 1;
      // Past 19 dropped digits, |c| is below half of 10^drop and rounds to 0; at exactly 19, half
      // of 10^19 is the threshold checked above. Floor gives −1 for any negative c.
      if (cut == Cut::kFloor && c < 0) q = -1;
    }
    // The quotient has no more digits than c, so it stays an int64 even after a one-step
    // adjustment.
    return small(q, places);
  }
};

Decimal::Decimal(const Decimal& other)
    : small_(other.small_), scale_(other.scale_), big_(other.big_ ? new Big(*other.big_) : nullptr) {}

Decimal::Decimal(Decimal&& other) noexcept
    : small_(other.small_), scale_(other.scale_), big_(std::move(other.big_)) {}

Decimal& Decimal::operator=(const Decimal& other) {
  if (this == &other) return *this;
  small_ = other.small_;
  scale_ = other.scale_;
  if (!other.big_) {
    big_.reset();
  } else if (big_) {
    // When both sides are big, the existing mpz's storage is reused.
    big_->v = other.big_->v;
  } else {
    big_.reset(new Big(*other.big_));
  }
  return *this;
}

Decimal& Decimal::operator=(Decimal&& other) noexcept {
  small_ = other.small_;
  scale_ = other.scale_;
  big_ = std::move(other.big_);
  return *this;
}

Decimal::~Decimal() = default;

Decimal Decimal::fromInt(int64_t v) { return DecimalAccess::small(v, 0); }

Decimal Decimal::fromUnscaled(int64_t coefficient, int32_t scale) {
  // A non-negative scale stores the pair as given. A negative scale means coefficient × 10^−scale,
  // which is multiplied out so the stored scale is 0; for example, (12, −3) becomes 12000 at scale
  // 0.
  if (scale >= 0) return DecimalAccess::small(coefficient, scale);
  int64_t up = -int64_t{scale};
  if (up <= kSmallDigits) return DecimalAccess::wide(Int128(coefficient) * kPow10.v[up], 0);
  // A multiplier above 10^18 no longer fits the Int128 path, so the product is formed in mpz.
  return DecimalAccess::fromMpz(mpzFrom(coefficient) * pow10Big(static_cast<uint64_t>(up)), 0);
}

Result<Decimal> Decimal::parse(std::string_view text) {
  const size_t n = text.size();
  size_t i = 0;
  bool negative = false;
  // The sign is applied to the coefficient only at the end, so −0 parses as a plain 0.
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t intBegin = i;
  while (i < n && isDigit(text[i])) ++i;
  const size_t intEnd = i;
  size_t fracBegin = i, fracEnd = i;
  if (i < n && text[i] == '.') {
    fracBegin = ++i;
    while (i < n && isDigit(text[i])) ++i;
    fracEnd = i;
    if (fracEnd == fracBegin) return invalidNumber(text);  // "1." and "."
  }
  // At least one digit is needed before or after the point: ".5" and "5" pass, while "-" and "e3"
  // fail.
  if (intEnd == intBegin && fracEnd == fracBegin) return invalidNumber(text);
  int64_t exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool expNegative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) expNegative = text[i++] == '-';
    const size_t expBegin = i;
    for (; i < n && isDigit(text[i]); ++i) {
      // Accumulation stops once the exponent passes kMaxExponent, so a long exponent cannot
      // overflow. Its remaining digits are still consumed, and the text is rejected below.
      if (exponent <= kMaxExponent) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == expBegin || exponent > kMaxExponent) return invalidNumber(text);
    if (expNegative) exponent = -exponent;
  }
  // Trailing text of any kind, spaces included, is rejected.
  if (i != n) return invalidNumber(text);

  // For example, "1.25e1" has two fraction digits minus exponent 1, so scale 1 and coefficient
  // 125, which is 12.5. "3e2" gives scale −2.
  const int64_t scale = static_cast<int64_t>(fracEnd - fracBegin) - exponent;
  if (scale > kMaxScale) return invalidNumber(text);

  std::string digits;
  digits.reserve(n);
  for (size_t k = intBegin; k < intEnd; ++k) {
    // Leading zeros are dropped across both parts while trailing zeros stay, so "007.50" gives the
    // digits "750" at scale 2.
    if (!digits.empty() || text[k] != '0') digits += text[k];
  }
  for (size_t k = fracBegin; k < fracEnd; ++k) {
    if (!digits.empty() || text[k] != '0') digits += text[k];
  }
  // For all zeros, the written scale is kept (clamped at 0), so "0.00" stays at scale 2.
  if (digits.empty()) return DecimalAccess::small(0, static_cast<int32_t>(std::max<int64_t>(scale, 0)));

  // Up to 18 digits fit an int64, and a scale of at least −18 keeps the scale-up within the Int128
  // that wide() accepts.
  if (digits.size() <= static_cast<size_t>(kSmallDigits) && scale >= -kSmallDigits) {
    int64_t c = 0;
    for (char d : digits) c = c * 10 + (d - '0');
    if (negative) c = -c;
    if (scale >= 0) return DecimalAccess::small(c, static_cast<int32_t>(scale));
    return DecimalAccess::wide(Int128(c) * kPow10.v[-scale], 0);
  }
  mpz_class c(digits, 10);
  if (negative) c = -c;
  if (scale < 0) {
    c *= pow10Big(static_cast<uint64_t>(-scale));
    return DecimalAccess::fromMpz(std::move(c), 0);
  }
  return DecimalAccess::fromMpz(std::move(c), scale);
}

Result<Decimal> Decimal::fromDouble(double x) {
  // Without a precision, to_chars gives the shortest text that reads back as x.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x);
  // inf and NaN print as text that parse() rejects, so they come back as invalid numbers.
  if (ec != std::errc()) return invalidNumber("?");
  return parse(std::string_view(buf, static_cast<size_t>(end - buf)));
}

std::string Decimal::toString() const {
  std::string digits;
  bool negative;
  if (!big_) {
    negative = small_ < 0;
    // Negation is done in unsigned, so INT64_MIN's magnitude 2^63 can be represented.
    uint64_t mag = negative ? 0 - static_cast<uint64_t>(small_) : static_cast<uint64_t>(small_);
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, mag);
    digits.assign(buf, res.ptr);
  } else {
    negative = sgn(big_->v) < 0;
    mpz_class mag;
    mpz_abs(mag.get_mpz_t(), big_->v.get_mpz_t());
    digits = mag.get_str(10);
  }
  // Zero prints as "0" at any scale.
  if (digits == "0") return "0";

  size_t frac = static_cast<size_t>(scale_);
  size_t keep = digits.size();
  // Only fraction zeros are stripped, never integer zeros. For example, 1200 at scale 2 prints
  // "12" and 1200 at scale 1 prints "120".
  while (frac > 0 && digits[keep - 1] == '0') {
    --keep;
    --frac;
  }
  digits.resize(keep);

  std::string out;
  out.reserve(digits.size() + frac + 3);
  if (negative) out += '-';
  if (frac == 0) {
    out += digits;
  } else if (digits.size() > frac) {
    out.append(digits, 0, digits.size() - frac);
    out += '.';
    out.append(digits, digits.size() - frac, std::string::npos);
  } else {
    // When there are fewer digits than places, zeros are padded after "0."; for example, 5 at
    // scale 3 prints "0.005".
    out += "0.";
    out.append(frac - digits.size(), '0');
    out += digits;
  }
  return out;
}

double Decimal::toDouble() const {
  // Both operands exact in a double: one IEEE division is then correctly rounded.
  constexpr int64_t kExactInt = int64_t{1} << 53;
  if (!big_ && scale_ <= 22 && small_ >= -kExactInt && small_ <= kExactInt) {
    // 10^22 is the largest power of ten a double holds exactly, which is why the table and the
    // scale test end at 22.
    static constexpr double kPow10Double[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                              1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    return static_cast<double>(small_) / kPow10Double[scale_];
  }
  // Otherwise the value round-trips through its decimal text, which from_chars rounds to the
  // nearest double.
  std::string text = toString();
  double v = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Past the double range: overflow goes to infinity, underflow to zero, as IEEE rounding does.
    bool huge = *this > fromInt(1) || *this < fromInt(-1);
    if (!huge) return 0.0;
    return sign() < 0 ? -HUGE_VAL : HUGE_VAL;
  }
  return v;
}

std::optional<int64_t> Decimal::toInt64() const {
  if (!isInteger()) return std::nullopt;
  if (!big_) {
    if (scale_ == 0) return small_;
    if (scale_ > kSmallDigits) return 0;  // only zero is whole at that scale
    return small_ / pow10i64(scale_);
  }
  mpz_class q = big_->v;
  // The exact division is valid because isInteger() has already confirmed divisibility by
  // 10^scale.
  if (scale_ > 0) mpz_divexact(q.get_mpz_t(), q.get_mpz_t(), pow10Big(static_cast<uint64_t>(scale_)).get_mpz_t());
  return int64From(q);
}

Decimal Decimal::operator-() const {
  // Negation goes through Int128, so negating INT64_MIN gives 2^63, which wide() then stores as
  // big.
  if (!big_) return DecimalAccess::wide(-Int128(small_), scale_);
  return DecimalAccess::fromMpz(-big_->v, scale_);
}

Decimal Decimal::operator+(const Decimal& o) const {
  const int32_t scale = std::max(scale_, o.scale_);
  if (!big_ && !o.big_) {
    int64_t shiftA = scale - scale_, shiftB = scale - o.scale_;
    if (shiftA <= kSmallDigits && shiftB <= kSmallDigits) {
      // Both operands are aligned to the larger scale. Each product stays below 2^126, and their
      // sum fits an Int128. For example, 1.5 + 0.25 becomes 15×10 + 25 = 175 at scale 2.
      return DecimalAccess::wide(Int128(small_) * kPow10.v[shiftA] + Int128(o.small_) * kPow10.v[shiftB], scale);
    }
  }
  // Big operands, or a scale gap over 18, are aligned and added in mpz.
  mpz_class a = DecimalAccess::coefficient(*this), b = DecimalAccess::coefficient(o);
  if (scale_ < scale) a *= pow10Big(static_cast<uint64_t>(scale - scale_));
  if (o.scale_ < scale) b *= pow10Big(static_cast<uint64_t>(scale - o.scale_));
  return DecimalAccess::fromMpz(a + b, scale);
}

Decimal Decimal::operator-(const Decimal& o) const {
  if (!big_ && !o.big_) {
    const int32_t scale = std::max(scale_, o.scale_);
    int64_t shiftA = scale - scale_, shiftB = scale - o.scale_;
    if (shiftA <= kSmallDigits && shiftB <= kSmallDigits) {
      return DecimalAccess::wide(Int128(small_) * kPow10.v[shiftA] - Int128(o.small_) * kPow10.v[shiftB], scale);
    }
  }
  // This path negates o and reuses operator+'s mpz path.
  return *this + (-o);
}

Decimal Decimal::operator*(const Decimal& o) const {
  const int64_t scale = int64_t{scale_} + o.scale_;
  // Two int64 coefficients multiply to at most 2^126 in Int128, and the scales add. For example,
  // 1.5 × 0.25 gives 375 at scale 3.
  if (!big_ && !o.big_ && scale <= kMaxScale) {
    return DecimalAccess::wide(Int128(small_) * o.small_, static_cast<int32_t>(scale));
  }
  return DecimalAccess::fromMpz(DecimalAccess::coefficient(*this) * DecimalAccess::coefficient(o), scale);
}

Result<Decimal> Decimal::div(const Decimal& divisor) const {
  if (divisor.isZero()) return Error("division by zero", ErrorKind::kInvalidInput);
  // quotient × 10^16 = c × 10^(16 + divisor scale − scale) ÷ divisor coefficient
  const int64_t shift = kDivisionPlaces + int64_t{divisor.scale_} - scale_;
  // For example, 1 ÷ 3, both at scale 0, gives shift = kDivisionPlaces. The result is
  // 10^kDivisionPlaces ÷ 3 rounded, stored at scale kDivisionPlaces.
  if (!big_ && !divisor.big_ && shift >= -kWideDigits && shift <= kWideDigits) {
    return DecimalAccess::wide(quotientWide(small_, divisor.small_, shift), kDivisionPlaces);
  }
  mpz_class num = DecimalAccess::coefficient(*this), den = DecimalAccess::coefficient(divisor);
  if (shift >= 0) {
    num *= pow10Big(static_cast<uint64_t>(shift));
  } else {
    den *= pow10Big(static_cast<uint64_t>(-shift));
  }
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  // The sign of the true quotient comes from both operands, so ties round away from zero whichever
  // operand is negative.
  adjustQuotient(q, r, den, sgn(num) * sgn(den), Cut::kHalfAway);
  return DecimalAccess::fromMpz(std::move(q), kDivisionPlaces);
}

Decimal Decimal::mulRound(const Decimal& o, int places) const {
  places = std::max(places, 0);
  const int64_t scale = int64_t{scale_} + o.scale_;
  // Large operands take the exact product and round it once.
  if (big_ || o.big_ || scale > kMaxScale) return (*this * o).round(places);
  const Int128 product = Int128(small_) * o.small_;  // |product| ≤ 2^126
  // A product with no more places than asked is kept unrounded at its own scale. For example, 1.5
  // × 2 with places 2 stays 30 at scale 1.
  if (scale <= places) return DecimalAccess::wide(product, static_cast<int32_t>(scale));
  // Rounds once from the exact product. For example, 1.25 × 1.1 = 1375 at scale 3; to 2 places,
  // 137 with remainder 5 becomes 138, which is 1.38.
  return DecimalAccess::wide(roundAwayWide(product, scale - places), places);
}

Result<Decimal> Decimal::divRound(const Decimal& divisor, int places) const {
  places = std::max(places, 0);
  if (divisor.isZero()) return Error("division by zero", ErrorKind::kInvalidInput);
  const int64_t shift = kDivisionPlaces + int64_t{divisor.scale_} - scale_;
  if (!big_ && !divisor.big_ && shift >= -kWideDigits && shift <= kWideDigits) {
    const Int128 q = quotientWide(small_, divisor.small_, shift);
    // When at least kDivisionPlaces places are asked, the division result is returned at its own
    // scale with no zeros added.
    if (kDivisionPlaces <= places) return DecimalAccess::wide(q, kDivisionPlaces);
    return DecimalAccess::wide(roundAwayWide(q, kDivisionPlaces - places), places);
  }
  LF_ASSIGN_OR_RETURN(const Decimal q, div(divisor));
  return q.round(places);
}

Decimal Decimal::round(int places) const {
  places = std::max(places, 0);
  // A value that already has no more places than asked is returned unchanged, with no zeros
  // appended; round(2) of 1.5 stays at scale 1.
  if (scale_ <= places) return *this;
  return DecimalAccess::cut(*this, places, Cut::kHalfAway);
}

Decimal Decimal::truncate(int places) const {
  places = std::max(places, 0);
  if (scale_ <= places) return *this;
  return DecimalAccess::cut(*this, places, Cut::kTowardZero);
}

Decimal Decimal::floor() const {
  // Rounds toward negative infinity to a whole number: −2.5 becomes −3 and 2.5 becomes 2.
  if (scale_ == 0) return *this;
  return DecimalAccess::cut(*this, 0, Cut::kFloor);
}

Decimal Decimal::abs() const { return sign() < 0 ? -*this : *this; }

int Decimal::sign() const {
  if (big_) return sgn(big_->v);
  return (small_ > 0) - (small_ < 0);
}

bool Decimal::isInteger() const {
  if (scale_ == 0) return true;
  if (!big_) return scale_ > kSmallDigits ? small_ == 0 : small_ % pow10i64(scale_) == 0;
  // sizeinbase is at least the true digit count, so a scale at or above it means |coefficient| <
  // 10^scale. A nonzero big value that small always has a fraction.
  if (static_cast<uint64_t>(scale_) >= mpz_sizeinbase(big_->v.get_mpz_t(), 10)) return false;
  return mpz_divisible_p(big_->v.get_mpz_t(), pow10Big(static_cast<uint64_t>(scale_)).get_mpz_t()) != 0;
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
  if (!big_ && !o.big_) {
    // Opposite signs settle it at once. Zero against a positive value falls through to the
    // comparisons below.
    if ((small_ < 0) != (o.small_ < 0)) return small_ < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    if (scale_ == o.scale_) return small_ <=> o.small_;
    const int32_t scale = std::max(scale_, o.scale_);
    int64_t shiftA = scale - scale_, shiftB = scale - o.scale_;
    if (shiftA <= kSmallDigits && shiftB <= kSmallDigits) {
      Int128 a = Int128(small_) * kPow10.v[shiftA], b = Int128(o.small_) * kPow10.v[shiftB];
      if (a < b) return std::strong_ordering::less;
      return a > b ? std::strong_ordering::greater : std::strong_ordering::equal;
    }
  }
  const int sa = sign(), sb = o.sign();
  // Different signs settle it, and two zeros are equal.
  if (sa != sb || sa == 0) return sa <=> sb;
  mpz_class a = DecimalAccess::coefficient(*this), b = DecimalAccess::coefficient(o);
  // Orders of magnitude that differ settle it without building a power of ten (sizeinbase may
  // overstate the digit count by one).
  const int64_t magA = static_cast<int64_t>(mpz_sizeinbase(a.get_mpz_t(), 10)) - scale_;
  const int64_t magB = static_cast<int64_t>(mpz_sizeinbase(b.get_mpz_t(), 10)) - o.scale_;
  // Magnitudes two or more apart cannot be reversed by sizeinbase's one-digit overstatement. When
  // both values are negative, the larger magnitude is the smaller value.
  if (magA > magB + 1) return sa > 0 ? std::strong_ordering::greater : std::strong_ordering::less;
  if (magB > magA + 1) return sa > 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  if (scale_ < o.scale_) a *= pow10Big(static_cast<uint64_t>(o.scale_ - scale_));
  if (o.scale_ < scale_) b *= pow10Big(static_cast<uint64_t>(scale_ - o.scale_));
  return cmp(a, b) <=> 0;
}

}  // namespace ledgerfoil
