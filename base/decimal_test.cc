/*
 * Tests Decimal in two ways: random values are checked against Ref, a slow reference that keeps
 * sign, digit string and scale and does schoolbook arithmetic on the digits, and table cases pin
 * text form, parsing, rounding, division, comparison and int64 edges. Random operands come from
 * rawText of a Ref, so each parsed Decimal starts with exactly the reference's scale, and results
 * are compared through canonicalText, which mirrors toString. The last group swaps GMP's memory
 * functions for counting ones to show that values fitting in 64 bits allocate nothing. The parse
 * errors checked here are all of kind kInvalidInput.
 */
#include "base/decimal.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace ledgerfoil {

// GoogleTest prints a failing Decimal through this; it sits in the type's namespace so
// argument-dependent lookup finds it, and it shows the scale because 2.50 and 2.5 print alike but
// differ in scale.
static void PrintTo(const Decimal& d, std::ostream* os) { *os << d.toString() << " (scale " << d.scale() << ")"; }

namespace {

// Parses test text; a parse failure records a non-fatal failure naming the text and yields zero,
// so the test keeps running instead of stopping.
Decimal D(std::string_view text) {
  auto r = Decimal::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
  return r.value_or(Decimal());
}

// ---------------------------------------------------------------------------------------------
// A slow reference: sign, digit string and scale, with schoolbook arithmetic on the digits.

struct Ref {
  // Value is mag × 10^-scale, negated when set; makeRef keeps this false for a zero magnitude, so
  // zero has one form.
  bool negative = false;
  std::string mag = "0";  // no leading zeros
  int scale = 0;
};

// An all-zero or empty string becomes "0", keeping the no-leading-zeros rule of Ref::mag.
std::string stripLeadingZeros(std::string s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? "0" : s.substr(i);
}

// Both inputs have no leading zeros, so a longer string is the larger number and equal lengths
// compare as text.
int compareMag(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Adds digit by digit from the right; the loop runs one more step while a carry is left, e.g. "95"
// + "7" gives "102".
std::string addMag(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out.insert(out.begin(), char('0' + d % 10));
    carry = d / 10;
  }
  return stripLeadingZeros(out);
}

// a - b for a ≥ b.
std::string subMag(const std::string& a, const std::string& b) {
  // Writes into a copy of a so the result keeps a's length before leading zeros are stripped; (d +
  // 10) % 10 turns a negative column into its borrowed digit.
  std::string out = a;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int d = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = d < 0;
    out[a.size() - 1 - i] = char('0' + (d + 10) % 10);
  }
  return stripLeadingZeros(out);
}

// Digit i of a and j of b add into column i + j + 1 of an array one longer than needed; the carry
// pass runs right to left and the product of an n-digit and an m-digit number fits n + m digits,
// so acc[0] ends as a single digit.
std::string mulMag(const std::string& a, const std::string& b) {
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); ++i)
    for (size_t j = 0; j < b.size(); ++j) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = acc.size() - 1; k > 0; --k) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  for (int d : acc) out += char('0' + d);
  return stripLeadingZeros(out);
}

// Multiplies by 10^places; zero stays "0" so no leading zeros appear.
std::string shiftMag(const std::string& m, int places) { return m == "0" ? m : m + std::string(places, '0'); }

// Long division: quotient and remainder of a ÷ b (b non-zero).
std::pair<std::string, std::string> divModMag(const std::string& a, const std::string& b) {
  // Brings down one digit at a time and subtracts b until the running remainder is below it; each
  // quotient digit stays within 0–9 because the remainder is below b before each digit is
  // appended.
  std::string q, r = "0";
  for (char c : a) {
    r = stripLeadingZeros(r + c);
    int d = 0;
    while (compareMag(r, b) >= 0) {
      r = subMag(r, b);
      ++d;
    }
    q += char('0' + d);
  }
  return {stripLeadingZeros(q), r};
}

// Strips leading zeros and drops the sign of zero, so makeRef(true, "000", 2) is plain zero at
// scale 2.
Ref makeRef(bool negative, std::string mag, int scale) {
  mag = stripLeadingZeros(mag);
  return {negative && mag != "0", mag, scale};
}

// Fixed-point text with every digit of the scale kept ("1.2300"): what the tests feed to parse.
std::string rawText(const Ref& r) {
  // Pads so at least one digit stands before the point: mag "5" at scale 3 becomes "0005", giving
  // "0.005".
  std::string m = r.mag;
  if (static_cast<int>(m.size()) <= r.scale) m = std::string(r.scale + 1 - m.size(), '0') + m;
  std::string out = r.negative ? "-" : "";
  out += m.substr(0, m.size() - r.scale);
  if (r.scale > 0) out += "." + m.substr(m.size() - r.scale);
  return out;
}

// Drops trailing fractional zeros and a bare point, and maps "-0" to "0", matching what toString
// promises.
std::string canonicalText(const Ref& r) {
  std::string t = rawText(r);
  if (t.find('.') != std::string::npos) {
    t.erase(t.find_last_not_of('0') + 1);
    if (t.back() == '.') t.pop_back();
  }
  return t == "-0" ? "0" : t;
}

// Brings both magnitudes to the larger scale: 1.5 ("15", 1) and 2.25 ("225", 2) become "150" and
// "225".
std::pair<std::string, std::string> aligned(const Ref& a, const Ref& b) {
  int s = std::max(a.scale, b.scale);
  return {shiftMag(a.mag, s - a.scale), shiftMag(b.mag, s - b.scale)};
}

// Equal signs add magnitudes; otherwise the smaller magnitude is taken from the larger and the
// larger one's sign is kept, e.g. 1.5 + −2.25 gives −0.75.
Ref refAdd(const Ref& a, const Ref& b) {
  auto [x, y] = aligned(a, b);
  int s = std::max(a.scale, b.scale);
  if (a.negative == b.negative) return makeRef(a.negative, addMag(x, y), s);
  if (compareMag(x, y) >= 0) return makeRef(a.negative, subMag(x, y), s);
  return makeRef(b.negative, subMag(y, x), s);
}

Ref refNeg(Ref a) { return makeRef(!a.negative, a.mag, a.scale); }

Ref refMul(const Ref& a, const Ref& b) {
  return makeRef(a.negative != b.negative, mulMag(a.mag, b.mag), a.scale + b.scale);
}

// The sign of a − b; a zero difference of any scale counts as equal.
int refCompare(const Ref& a, const Ref& b) {
  Ref d = refAdd(a, refNeg(b));
  return d.mag == "0" ? 0 : (d.negative ? -1 : 1);
}

// Scales the dividend so that an integer quotient has exactly 16 places: 2 ÷ 3 gives shift 16,
// 20000000000000000 ÷ 3 = 6666666666666666 remainder 2, and 2 + 2 ≥ 3 rounds up to
// 0.6666666666666667. When the dividend has more than 16 places beyond the divisor's, shift is
// negative and the divisor is scaled instead.
Ref refDiv(const Ref& a, const Ref& b) {
  int shift = 16 + b.scale - a.scale;
  std::string num = a.mag, den = b.mag;
  if (shift >= 0) {
    num = shiftMag(num, shift);
  } else {
    den = shiftMag(den, -shift);
  }
  auto [q, r] = divModMag(num, den);
  // Rounding on the magnitude and applying the sign afterwards makes a half round away from zero
  // for either sign.
  if (compareMag(addMag(r, r), den) >= 0) q = addMag(q, "1");
  return makeRef(a.negative != b.negative, q, 16);
}

// How refCut treats the dropped digits: half away from zero, toward zero, or toward minus
// infinity.
enum class Mode { kRound, kTruncate, kFloor };

// A value with no more than `places` digits comes back untouched, scale included. Otherwise it
// splits the digits into kept head and dropped tail: 9.99995 at 4 places gives head 99999 and tail
// 5, rounding to 100000 at scale 4, which prints as "10". Floor adds one only for negatives with a
// non-zero dropped digit, so −2.3 becomes −3.
Ref refCut(const Ref& a, int places, Mode mode) {
  if (a.scale <= places) return a;
  int drop = a.scale - places;
  std::string m = a.mag;
  if (static_cast<int>(m.size()) <= drop) m = std::string(drop + 1 - m.size(), '0') + m;
  std::string head = m.substr(0, m.size() - drop), tail = m.substr(m.size() - drop);
  bool up = false;
  if (mode == Mode::kRound) up = tail[0] >= '5';
  if (mode == Mode::kFloor) up = a.negative && tail.find_first_not_of('0') != std::string::npos;
  if (up) head = addMag(head, "1");
  return makeRef(a.negative, head, places);
}

// A value is an int64 only when truncation leaves it unchanged and its magnitude is at most
// 9223372036854775807, or 9223372036854775808 when negative; the string comparison works because
// neither side has leading zeros.
std::optional<int64_t> refToInt64(const Ref& a) {
  Ref whole = refCut(a, 0, Mode::kTruncate);
  if (refCompare(whole, a) != 0) return std::nullopt;
  if (compareMag(whole.mag, a.negative ? "9223372036854775808" : "9223372036854775807") > 0) return std::nullopt;
  return std::strtoll(canonicalText(whole).c_str(), nullptr, 10);
}

// May start with zeros; makeRef strips them.
std::string randomDigits(std::mt19937_64& rng, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += char('0' + rng() % 10);
  return s;
}

// Mixes till-sized values, coefficients at the edges of int64 and 30–60 digit values, so sums,
// products and quotients cross between the 64-bit path and the big-number path in both directions.
Ref randomRef(std::mt19937_64& rng) {
  // Hand-picked coefficients at the int64 edge, including int64 max and its neighbours; one in two
  // is raised by 0, 1 or 2 to reach nearby values.
  static const char* const kEdges[] = {
      "9223372036854775807", "9223372036854775808", "9223372036854775806", "9223372036854775809",
      "999999999999999999",  "1000000000000000000", "4611686018427387904", "3037000499",
      "3037000500",          "92233720368547758",   "18446744073709551616", "5000000000000000000",
  };
  bool negative = rng() % 2;
  // Two in five draws are till-sized (1–6 digits, scale 0–4); one is an edge coefficient at scale
  // 0–20, one has 10–19 digits at scale 0–18, and one has 30–60 digits at scale 0–40.
  switch (rng() % 5) {
    case 0:
    case 1:
      return makeRef(negative, randomDigits(rng, 1 + rng() % 6), rng() % 5);
    case 2: {
      std::string m = kEdges[rng() % std::size(kEdges)];
      if (rng() % 2) m = addMag(m, std::to_string(rng() % 3));
      return makeRef(negative, m, rng() % 21);
    }
    case 3:
      return makeRef(negative, randomDigits(rng, 10 + rng() % 10), rng() % 19);
    default:
      return makeRef(negative, randomDigits(rng, 30 + rng() % 31), rng() % 41);
  }
}

TEST(DecimalPropertyTest, ArithmeticMatchesReference) {
  // A fixed seed keeps failures reproducible; SCOPED_TRACE below names the operands of each
  // failing case.
  std::mt19937_64 rng(20240501);
  for (int i = 0; i < 3000; ++i) {
    Ref ra = randomRef(rng), rb = randomRef(rng);
    SCOPED_TRACE("a=" + rawText(ra) + " b=" + rawText(rb));
    Decimal a = D(rawText(ra)), b = D(rawText(rb));

    // Parsing the raw text must keep every digit of scale, and toString must read back as the same
    // value.
    ASSERT_EQ(a.toString(), canonicalText(ra));
    ASSERT_EQ(a.scale(), ra.scale);
    EXPECT_EQ(a.sign(), ra.mag == "0" ? 0 : (ra.negative ? -1 : 1));
    EXPECT_EQ(D(a.toString()), a);

    // Sum and product scales are the larger and the summed operand scales; products of the wide
    // draws leave 64 bits.
    Ref sum = refAdd(ra, rb), diff = refAdd(ra, refNeg(rb)), prod = refMul(ra, rb);
    EXPECT_EQ((a + b).toString(), canonicalText(sum));
    EXPECT_EQ((a + b).scale(), sum.scale);
    EXPECT_EQ((a - b).toString(), canonicalText(diff));
    Decimal p = a * b;
    EXPECT_EQ(p.toString(), canonicalText(prod));
    EXPECT_EQ(p.scale(), prod.scale);
    // Results that came back from the big path must still behave as values.
    EXPECT_EQ((a + b) - b, a);
    EXPECT_TRUE((p - p).isZero());

    int c = refCompare(ra, rb);
    EXPECT_EQ(a <=> b, c < 0 ? std::strong_ordering::less
                             : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal));

    // A zero divisor is skipped here because div then fails; DivisionByZeroIsAnError covers it.
    if (rb.mag != "0") {
      auto q = a.div(b);
      ASSERT_TRUE(q.ok());
      EXPECT_EQ(q->toString(), canonicalText(refDiv(ra, rb)));
    }

    // 0–6 places, so rounding sometimes has nothing to drop and sometimes drops every fractional
    // digit.
    int places = static_cast<int>(rng() % 7);
    {
      // The fused forms, also at places the result already has (nothing left to round).
      const int fusedPlaces = i % 4 == 0 ? static_cast<int>(rng() % 40) - 2 : places;
      const Ref rounded = refCut(prod, std::max(fusedPlaces, 0), Mode::kRound);
      const Decimal m = a.mulRound(b, fusedPlaces);
      EXPECT_EQ(m.toString(), canonicalText(rounded)) << "mulRound " << fusedPlaces;
      EXPECT_EQ(m.scale(), rounded.scale) << "mulRound " << fusedPlaces;
      if (rb.mag != "0") {
        // The reference quotient is already at 16 places and is rounded again, the same two steps
        // divRound must match.
        const Ref q = refCut(refDiv(ra, rb), std::max(fusedPlaces, 0), Mode::kRound);
        auto d = a.divRound(b, fusedPlaces);
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d->toString(), canonicalText(q)) << "divRound " << fusedPlaces;
        EXPECT_EQ(d->scale(), q.scale) << "divRound " << fusedPlaces;
      }
    }
    // The product p is rounded too, so rounding is also tried on values the big path produced.
    EXPECT_EQ(a.round(places).toString(), canonicalText(refCut(ra, places, Mode::kRound))) << places;
    EXPECT_EQ(a.truncate(places).toString(), canonicalText(refCut(ra, places, Mode::kTruncate))) << places;
    EXPECT_EQ(p.round(places).toString(), canonicalText(refCut(prod, places, Mode::kRound))) << places;
    EXPECT_EQ(a.floor().toString(), canonicalText(refCut(ra, 0, Mode::kFloor)));
    EXPECT_EQ(a.toInt64(), refToInt64(ra));
    EXPECT_EQ(a.isInteger(), refCompare(refCut(ra, 0, Mode::kTruncate), ra) == 0);
    EXPECT_EQ(a.abs().toString(), canonicalText(makeRef(false, ra.mag, ra.scale)));
  }
}

TEST(DecimalPropertyTest, DoublesRoundTripThroughTheShortestDecimal) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> tillRange(-1e6, 1e6);
  for (int i = 0; i < 2000; ++i) {
    // Any bit pattern (most have huge or tiny exponents), or an amount a till would see.
    uint64_t bits = rng();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    // Odd iterations replace the pattern with an amount within a million of zero.
    if (i % 2) x = tillRange(rng);
    if (!std::isfinite(x)) continue;
    auto d = Decimal::fromDouble(x);
    ASSERT_TRUE(d.ok()) << x;
    EXPECT_EQ(d->toDouble(), x) << d->toString();
  }
}

TEST(DecimalPropertyTest, ToDoubleIsTheNearestDouble) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    std::string text = rawText(randomRef(rng));
    // strtod of the same text serves as the nearest double to compare against.
    EXPECT_EQ(D(text).toDouble(), std::strtod(text.c_str(), nullptr)) << text;
  }
}

// ---------------------------------------------------------------------------------------------

TEST(DecimalTest, TextFormIsPlainWithoutTrailingZeros) {
  struct Case {
    const char* label;
    const char* in;
    const char* out;
    int scale;
  };
  // The scale column is the represented scale, not the printed one: "2.500" prints "2.5" yet keeps
  // scale 3, and an exponent can lower the scale ("1.2345e2" has scale 2) but never below 0 ("1e3"
  // has scale 0).
  const Case cases[] = {
      {"trailing zeros go", "2.500", "2.5", 3},
      {"all-zero fraction goes with its point", "3.000", "3", 3},
      {"negative zero", "-0.0", "0", 1},
      {"plain zero", "0", "0", 0},
      {"exponent, whole", "1e3", "1000", 0},
      {"exponent, fraction", "1.5e-3", "0.0015", 4},
      {"capital E with plus", "2E+4", "20000", 0},
      {"exponent eats part of the fraction", "1.2345e2", "123.45", 2},
      {"leading point", ".5", "0.5", 1},
      {"leading plus", "+3", "3", 0},
      {"negative fraction", "-12.50", "-12.5", 2},
      {"leading zeros", "00012.3400", "12.34", 4},
      {"fraction below one keeps its zero", "-0.25", "-0.25", 2},
      {"tiny", "1e-20", "0.00000000000000000001", 20},
      {"int64 max", "9223372036854775807", "9223372036854775807", 0},
      {"just past int64", "9223372036854775808", "9223372036854775808", 0},
      {"int64 min", "-9223372036854775808", "-9223372036854775808", 0},
      {"big fraction", "-123456789012345678901234567890.123456789000", "-123456789012345678901234567890.123456789", 12},
      {"zero with exponent", "0e10000", "0", 0},
      {"exponent with leading zeros", "5e-0003", "0.005", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Decimal d = D(c.in);
    EXPECT_EQ(d.toString(), c.out);
    EXPECT_EQ(d.scale(), c.scale);
  }
  // An exponent of 10000 is still accepted and gives 10000 zeros.
  EXPECT_EQ(D("1e10000").toString(), "1" + std::string(10000, '0'));
  EXPECT_EQ(Decimal::fromUnscaled(12345, 2).toString(), "123.45");
  EXPECT_EQ(Decimal::fromUnscaled(-5, 20).toString(), "-0.00000000000000000005");
  // A negative scale multiplies by a power of ten, so 5 at scale −2 equals 500.
  EXPECT_EQ(Decimal::fromUnscaled(5, -2), Decimal::fromInt(500));
  EXPECT_EQ(Decimal::fromUnscaled(7, -30).toString(), "7" + std::string(30, '0'));
  EXPECT_EQ(Decimal().toString(), "0");
}

TEST(DecimalTest, ParseRejectsWhatIsNotADecimalNumber) {
  const char* const bad[] = {
      "", "-", "+", ".", "1.", "-1.", "1.e5", "abc", " 1", "1 ", "1,000", "1_000", "NaN", "nan",
      "Inf", "-Infinity", "1e", "1e+", "e5", "1.2.3", "--1", "+-1", "0x10", "1e5.5", "١",
      "1e10001", "1e-10001", "1e999999999", "1e99999999999999999999999",
  };
  for (const char* text : bad) {
    auto r = Decimal::parse(text);
    ASSERT_FALSE(r.ok()) << '"' << text << '"';
    EXPECT_EQ(r.error().kind(), ErrorKind::kInvalidInput) << text;
  }
  // The exponent limit is inclusive: ±10000 parse.
  EXPECT_TRUE(Decimal::parse("1e10000").ok());
  EXPECT_TRUE(Decimal::parse("1e-10000").ok());
}

TEST(DecimalTest, ParseErrorQuotesTheInput) {
  struct Case {
    std::string in;
    std::string message;
  };
  // The message quotes the input and escapes quotes, backslashes, newlines and raw bytes such as
  // \x01 and \xff, while valid UTF-8 text is shown as it is; the byte case is built with an
  // explicit length of 2.
  const Case cases[] = {
      {"12x", R"(invalid decimal number: "12x")"},
      {"", R"(invalid decimal number: "")"},
      {"a\"b\\\n", R"(invalid decimal number: "a\"b\\\n")"},
      {std::string("\x01\xff", 2), R"(invalid decimal number: "\x01\xff")"},
      {"€5", R"(invalid decimal number: "€5")"},
  };
  for (const auto& c : cases) {
    auto r = Decimal::parse(c.in);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(DecimalTest, RoundsHalfAwayFromZeroAndTruncatesTowardZero) {
  struct Case {
    const char* label;
    const char* in;
    int places;
    const char* rounded;
    const char* truncated;
  };
  // 10^19 exceeds int64, so the "19 digits dropped" and "20 digits dropped" cases drop more digits
  // than any int64 power of ten covers.
  const Case cases[] = {
      {"half up at 4 places", "0.00005", 4, "0.0001", "0"},
      {"half down is away from zero", "-0.00005", 4, "-0.0001", "0"},
      {"just under half", "0.00004999", 4, "0", "0"},
      {"half to whole", "2.5", 0, "3", "2"},
      {"negative half to whole", "-2.5", 0, "-3", "-2"},
      {"ordinary", "1.23456", 4, "1.2346", "1.2345"},
      {"carry through nines", "9.99995", 4, "10", "9.9999"},
      {"negative carry", "-9.99995", 4, "-10", "-9.9999"},
      {"fewer places untouched", "12.3", 4, "12.3", "12.3"},
      {"negative places mean none", "12.5", -2, "13", "12"},
      {"19 digits dropped, half", "0.5000000000000000000", 0, "1", "0"},
      {"19 digits dropped, under half", "-0.4999999999999999999", 0, "0", "0"},
      {"19 digits dropped, int64 max", "0.9223372036854775807", 0, "1", "0"},
      {"20 digits dropped", "0.09223372036854775807", 0, "0", "0"},
      {"big back to small", "123456789012345678901234.56785", 4, "123456789012345678901234.5679",
       "123456789012345678901234.5678"},
      {"many digits dropped", "-0.000000000000000000000000000000000049", 3, "0", "0"},
      {"big to zero", "-0.0000000000000000000000000000000000491234567890123456789", 3, "0", "0"},
      {"big half", "-0.50000000000000000000000000000000000000", 0, "-1", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(D(c.in).round(c.places).toString(), c.rounded);
    EXPECT_EQ(D(c.in).truncate(c.places).toString(), c.truncated);
  }
  // A value that already has few enough places comes back as it was, scale included.
  EXPECT_EQ(D("2.50").round(4).scale(), 2);
  EXPECT_EQ(D("2.567").round(2).scale(), 2);
}

TEST(DecimalTest, FloorIsTheWholeNumberNotAbove) {
  struct Case {
    const char* in;
    const char* floor;
  };
  // The last cases land below int64 min and at a big coefficient, where floor's carry leaves or
  // stays outside 64 bits.
  const Case cases[] = {
      {"2.7", "2"},   {"-2.3", "-3"}, {"2.9999", "2"}, {"-0.5", "-1"}, {"3", "3"}, {"-3.000", "-3"},
      {"0.0000000000000000000001", "0"}, {"-0.0000000000000000000001", "-1"},
      {"-123456789012345678901234567890.000000001", "-123456789012345678901234567891"},
      {"-9223372036854775808.5", "-9223372036854775809"},
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.in).floor().toString(), c.floor) << c.in;
}

TEST(DecimalTest, DivisionIsCarriedToSixteenPlaces) {
  struct Case {
    const char* label;
    const char* a;
    const char* b;
    const char* quotient;
  };
  // Every quotient keeps scale 16 even when it prints shorter, as "0.125" does; 10000 ÷ 3 needs a
  // 20-digit coefficient, beyond int64.
  const Case cases[] = {
      {"repeating", "100", "3", "33.3333333333333333"},
      {"last place rounds up", "2", "3", "0.6666666666666667"},
      {"negative rounds away", "-2", "3", "-0.6666666666666667"},
      {"negative divisor", "1", "-3", "-0.3333333333333333"},
      {"both negative", "-1", "-8", "0.125"},
      {"pound to kilogram", "453.59237", "1000", "0.45359237"},
      {"half at the 17th place", "0.00000000000000005", "1", "0.0000000000000001"},
      {"negative half at the 17th place", "-0.00000000000000005", "1", "-0.0000000000000001"},
      {"under half at the 17th place", "0.00000000000000004", "1", "0"},
      {"small divisor", "1", "0.0000001", "10000000"},
      {"quotient leaves int64", "10000", "3", "3333.3333333333333333"},
      {"big dividend", "123456789012345678901234567890", "7", "17636684144620811271604938270"},
      {"till line", "12.3456", "3.5", "3.5273142857142857"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto q = D(c.a).div(D(c.b));
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->toString(), c.quotient);
    EXPECT_EQ(q->scale(), Decimal::kDivisionPlaces);
  }
}

TEST(DecimalTest, FusedRoundingRoundsTwiceLikeTheSeparateSteps) {
  struct Case {
    const char* label;
    const char* a;
    const char* b;
    const char* divRound4;  // a ÷ b to 16 places, then to 4
    const char* mulRound4;  // a × b to 4 places
  };
  // Worked example: 0.00004999999999999995 ÷ 1 at 16 places drops "9995", rounds up to
  // 0.0000500000000000, which then rounds to 0.0001; one rounding to 4 places would see
  // 0.00004999… and give 0. In "half of a division", 1 ÷ 32 is exactly 0.03125, so the half goes
  // away from zero to 0.0313.
  const Case cases[] = {
      // The 16-place quotient rounds up to an exact half, which then rounds away: one rounding
      // straight to 4 places would give 0.
      {"double rounding up", "0.00004999999999999995", "1", "0.0001", "0"},
      {"double rounding, negative", "-0.00004999999999999995", "1", "-0.0001", "0"},
      {"stays under the half at 16 places", "0.00004999999999994", "1", "0", "0"},
      {"exact half", "0.00005", "1", "0.0001", "0.0001"},
      {"exact negative half", "-0.00005", "1", "-0.0001", "-0.0001"},
      {"half of a division", "1", "32", "0.0313", "32"},
      {"negative half of a division", "-1", "32", "-0.0313", "-32"},
      {"negative divisor", "1", "-32", "-0.0313", "-32"},
      {"16-place quotient beyond 64 bits", "10000", "3", "3333.3333", "30000"},
      {"beyond 64 bits, negative", "-123456.78", "7", "-17636.6829", "-864197.46"},
      {"till percentage", "2712.3456", "0.0500000000000000", "54246.912", "135.6173"},
      {"product beyond 64 bits, half", "9223372036.854775", "10.000", "922337203.6855", "92233720368.5478"},
      {"product beyond 64 bits, negative half", "-9223372036.854775", "10.000", "-922337203.6855", "-92233720368.5478"},
      {"tax-inclusive net price", "11.5", "1.15", "10", "13.225"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto q = D(c.a).divRound(D(c.b), 4);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->toString(), c.divRound4);
    EXPECT_EQ(q->scale(), 4);
    EXPECT_EQ(D(c.a).mulRound(D(c.b), 4).toString(), c.mulRound4);
  }
  // Nothing to round: the exact product, scale included; a quotient stays at 16 places.
  EXPECT_EQ(D("1.5").mulRound(D("2.25"), 4).scale(), 3);
  // 20 places exceeds the quotient's 16, so nothing is rounded again and scale 16 remains.
  EXPECT_EQ(D("2").divRound(D("3"), 20)->toString(), "0.6666666666666667");
  EXPECT_EQ(D("2").divRound(D("3"), 20)->scale(), Decimal::kDivisionPlaces);
  auto zero = D("1").divRound(D("0.00"), 4);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().message(), "division by zero");
}

TEST(DecimalTest, DivisionByZeroIsAnError) {
  // Zero of any scale or sign fails, with a small, zero or big dividend alike.
  for (const char* zero : {"0", "0.000", "-0"}) {
    for (const char* dividend : {"1", "0", "123456789012345678901234567890"}) {
      auto q = D(dividend).div(D(zero));
      ASSERT_FALSE(q.ok());
      EXPECT_EQ(q.error().message(), "division by zero");
      EXPECT_EQ(q.error().kind(), ErrorKind::kInvalidInput);
    }
  }
}

TEST(DecimalTest, ComparesByValue) {
  EXPECT_EQ(D("2.50"), D("2.5"));
  EXPECT_EQ(D("-0.00"), Decimal());
  EXPECT_LT(D("-0.1"), Decimal());
  EXPECT_LT(D("0.99999999999999999999999999"), D("1"));
  EXPECT_GT(D("-0.99999999999999999999999999"), D("-1"));
  // Scales of 10000 and 9999 must compare by value, not by scale.
  EXPECT_LT(D("1e-10000"), D("1e-9999"));
  EXPECT_GT(D("-1e-10000"), D("-1e-9999"));
  EXPECT_EQ(D("100.000000000000000000000"), Decimal::fromInt(100));
  EXPECT_LT(D("9223372036854775807"), D("9223372036854775808"));
  EXPECT_GT(D("-9223372036854775808"), D("-9223372036854775809"));
}

TEST(DecimalTest, ToInt64AndIsInteger) {
  struct Case {
    const char* in;
    std::optional<int64_t> value;
  };
  // 1e19 is whole but above int64 max, so toInt64 gives nothing while isInteger still holds; the
  // 40-digit case at scale 30 is exactly −1234567890.
  const Case cases[] = {
      {"42", 42},
      {"42.000", 42},
      {"42.5", std::nullopt},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775808.00", std::numeric_limits<int64_t>::min()},
      {"1e19", std::nullopt},
      {"0.0000000000000000000000", 0},
      {"1e-30", std::nullopt},
      {"-1234567890000000000000000000000000000000e-30", -1234567890},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(D(c.in).toInt64(), c.value) << c.in;
  }
  EXPECT_TRUE(D("1e19").isInteger());
  EXPECT_TRUE(D("-5.000000000000000000000000").isInteger());
  EXPECT_FALSE(D("0.000000000000000000000001").isInteger());
}

TEST(DecimalTest, Int64EdgesDoNotOverflow) {
  const Decimal min = Decimal::fromInt(std::numeric_limits<int64_t>::min());
  const Decimal max = Decimal::fromInt(std::numeric_limits<int64_t>::max());
  // int64 min's magnitude has no int64 form, so negation, abs, multiplication by −1 and division
  // by −1 must all leave 64 bits.
  EXPECT_EQ((-min).toString(), "9223372036854775808");
  EXPECT_EQ(min.abs().toString(), "9223372036854775808");
  EXPECT_EQ(-(-min), min);
  EXPECT_EQ((max + Decimal::fromInt(1)).toString(), "9223372036854775808");
  EXPECT_EQ((min - Decimal::fromInt(1)).toString(), "-9223372036854775809");
  EXPECT_EQ((min * Decimal::fromInt(-1)).toString(), "9223372036854775808");
  EXPECT_EQ((min * min).toString(), "85070591730234615865843651857942052864");
  auto q = min.div(Decimal::fromInt(-1));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->toString(), "9223372036854775808");
  // The magnitude of the dropped digits equals |int64 min|, yet rounds to −1.
  EXPECT_EQ(D("-0.9223372036854775808").round(0).toString(), "-1");
}

TEST(DecimalTest, ScalesBeyondRangeRoundAwayInsteadOfWrapping) {
  // Each squaring doubles the scale; the last ones pass 2^31 places.
  Decimal x = D("1e-10000");
  for (int i = 0; i < 20; ++i) x = x * x;
  EXPECT_TRUE(x.isZero());
  EXPECT_GE(x.scale(), 0);
}

TEST(DecimalTest, FromDoubleGivesTheShortestDecimal) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5, "-2.5"},
      {-0.0, "0"},
      {1e21, "1000000000000000000000"},
      {123.456, "123.456"},
      {9007199254740993.0, "9007199254740992"},
  };
  for (const auto& c : cases) {
    auto d = Decimal::fromDouble(c.in);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->toString(), c.out);
  }
  auto tiny = Decimal::fromDouble(5e-324);
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny->toString(), "0." + std::string(323, '0') + "5");

  for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    auto d = Decimal::fromDouble(bad);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().kind(), ErrorKind::kInvalidInput);
  }
}

TEST(DecimalTest, ToDoubleEdges) {
  EXPECT_EQ(D("0.1").toDouble(), 0.1);
  EXPECT_EQ(D("-12.5").toDouble(), -12.5);
  // Halfway between two doubles, the even one is chosen in each direction.
  EXPECT_EQ(D("9007199254740993").toDouble(), 9007199254740992.0);  // tie to even
  EXPECT_EQ(D("9007199254740995").toDouble(), 9007199254740996.0);
  EXPECT_EQ(D("0.30000000000000000000001").toDouble(), 0.3);
  // Out-of-range magnitudes give infinities, and tiny ones give zero.
  EXPECT_EQ(D("1e400").toDouble(), HUGE_VAL);
  EXPECT_EQ(D("-1e400").toDouble(), -HUGE_VAL);
  EXPECT_EQ(D("1e-400").toDouble(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Values whose coefficient fits in 64 bits must stay off the heap: the till prices every cart
// read with them. Big intermediates must hand back small values.

int gGmpAllocations = 0;
// The allocator functions found before the counter is installed, restored when it goes away.
void* (*gRealAlloc)(size_t);
void* (*gRealRealloc)(void*, size_t, size_t);
void (*gRealFree)(void*, size_t);

// Each allocation and reallocation counts; frees pass through uncounted.
void* countingAlloc(size_t n) {
  ++gGmpAllocations;
  return gRealAlloc(n);
}
void* countingRealloc(void* p, size_t o, size_t n) {
  ++gGmpAllocations;
  return gRealRealloc(p, o, n);
}

class GmpAllocationCounter {
 public:
  // Saves GMP's current functions before installing the counting ones; the destructor puts them
  // back, so counter objects must not overlap.
  GmpAllocationCounter() {
    mp_get_memory_functions(&gRealAlloc, &gRealRealloc, &gRealFree);
    mp_set_memory_functions(countingAlloc, countingRealloc, gRealFree);
    gGmpAllocations = 0;
  }
  ~GmpAllocationCounter() { mp_set_memory_functions(gRealAlloc, gRealRealloc, gRealFree); }
  int count() const { return gGmpAllocations; }
};

TEST(DecimalTest, SmallValuesNeverReachTheBigNumberPath) {
  GmpAllocationCounter counter;
  // Came from the big path: the difference fits again.
  Decimal one = D("123456789012345678901234567890") - D("123456789012345678901234567889");
  Decimal rounded = (D("123456789012345678901234.56785") - D("123456789012345678901234")).round(4);
  Decimal halved = D("1e-30").round(0);
  int before = counter.count();

  // Worked numbers: 12.3456 × 3.5 = 43.20960; adding one, 0.5679 and 0 gives 44.7775; rounding
  // keeps it and subtracting 0.0125 gives 44.765, below 100 ÷ 3 = 33.33… is false.
  Decimal price = D("12.3456"), qty = D("3.5");
  Decimal sum = price * qty + one + rounded + halved;
  sum = sum.round(4) - D("0.0125");
  auto q = D("100").div(D("3"));
  ASSERT_TRUE(q.ok());
  Decimal edge = Decimal::fromInt(std::numeric_limits<int64_t>::max()) - one;
  bool less = sum < *q;
  // Their exact product and 16-place quotient leave 64 bits; rounded to 4 places they do not.
  Decimal share = D("2712.3456").mulRound(D("0.0500000000000000"), 4);
  auto net = D("12345.6789").divRound(D("1.15"), 4);
  ASSERT_TRUE(net.ok());
  // Concatenating every result forces toString on each inside the counted span.
  std::string text = sum.toString() + q->toString() + edge.toString() + share.toString() + net->toString();
  double asDouble = sum.toDouble();
  auto asInt = sum.floor().toInt64();

  EXPECT_EQ(counter.count(), before);
  EXPECT_FALSE(less);
  EXPECT_EQ(sum.toString(), "44.765");
  EXPECT_EQ(asDouble, 44.765);
  EXPECT_EQ(asInt, 44);
  EXPECT_EQ(share.toString(), "135.6173");
  EXPECT_EQ(net->toString(), "10735.373");
  EXPECT_FALSE(text.empty());
}

TEST(DecimalTest, CopiesAndMovesKeepTheValue) {
  // Covers copy and move of a big value, big assigned over small, small assigned back over big,
  // and self-assignment through a reference.
  Decimal big = D("-123456789012345678901234567890.5");
  Decimal copy = big;
  Decimal moved = std::move(copy);
  Decimal assigned = Decimal::fromInt(7);
  assigned = moved;
  EXPECT_EQ(assigned, big);
  assigned = Decimal::fromInt(7);
  EXPECT_EQ(assigned.toString(), "7");
  Decimal other = D("1e40");
  other = big;
  EXPECT_EQ(other.toString(), "-123456789012345678901234567890.5");
  Decimal& self = other;
  other = self;
  EXPECT_EQ(other, big);
}

}  // namespace
}  // namespace ledgerfoil
