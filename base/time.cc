/*
 * Converts between TimePoint nanoseconds and civil text. toCivil splits an instant into calendar
 * fields, and format prints them in the RFC 3339 or database layout. parseTime steps a Reader
 * cursor through the same layout, checks the fields with chrono's calendar, and rebuilds the
 * nanosecond count with overflow checks. TimePoint::min() is kept for kZeroTime on both paths, so
 * the zero time is handled before any arithmetic.
 */
#include "base/time.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

#include "base/strings.h"

namespace ledgerfoil {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// 0001-01-01T00:00:00Z in seconds since 1970.
constexpr int64_t kZeroTimeSeconds = -62'135'596'800;

// Rounds toward negative infinity, unlike "/": floorDiv(-1, 86400) is -1, so one second before
// 1970 falls on the previous day.
int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

struct Civil {
  int year, month, day, hour, minute, second;
  int64_t nanos;  // 0..999'999'999
};

// Splits without going through chrono durations, which would overflow near TimePoint::min().
Civil toCivil(TimePoint t) {
  // Without this, min() would print as a 1677 instant instead of year 1.
  if (t == kZeroTime) return {1, 1, 1, 0, 0, 0, 0};
  int64_t ns = t.time_since_epoch().count();
  int64_t secs = ns / kNanosPerSecond;
  int64_t nanos = ns % kNanosPerSecond;
  // "%" keeps the dividend's sign: 500 ms before 1970 gives secs 0 and nanos -500'000'000, and
  // this turns them into -1 and 500'000'000, that is 1969-12-31 23:59:59.5.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --secs;
  }
  int64_t day = floorDiv(secs, kSecondsPerDay);
  int64_t sod = secs - day * kSecondsPerDay;
  year_month_day ymd{sys_days{days{day}}};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(sod / 3600),
          static_cast<int>(sod / 60 % 60),
          static_cast<int>(sod % 60),
          nanos};
}

// ".25" for 250ms; empty when whole.
void appendFraction(std::string& out, int64_t nanos) {
  if (nanos == 0) return;
  // Pads to nine digits and drops trailing zeros: 250'000'000 becomes "25". nanos is non-zero
  // here, so find_last_not_of finds a digit.
  auto digits = fmt::format("{:09d}", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  out.push_back('.');
  out += digits;
}

std::string format(TimePoint t, char separator, bool fraction, std::string_view zone) {
  Civil c = toCivil(t);
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                separator, c.hour, c.minute, c.second);
  if (fraction) appendFraction(out, c.nanos);
  out += zone;
  return out;
}

class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool atEnd() const { return i_ == s_.size(); }
  bool digits(size_t n, int& out) {
    // On failure the cursor does not move.
    if (s_.size() - i_ < n) return false;
    int v = 0;
    for (size_t k = 0; k < n; ++k) {
      char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  bool literal(char c) {
    if (atEnd() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool oneOf(std::string_view set, char& out) {
    if (atEnd() || set.find(s_[i_]) == std::string_view::npos) return false;
    out = s_[i_++];
    return true;
  }
  // 1 to 9 digits after the point, as nanoseconds.
  bool fraction(int64_t& nanos) {
    size_t start = i_;
    int64_t v = 0;
    while (!atEnd() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (i_ - start == 9) return false;
      v = v * 10 + (s_[i_++] - '0');
    }
    size_t n = i_ - start;
    if (n == 0) return false;
    for (; n < 9; ++n) v *= 10;
    nanos = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

enum class Form { kRfc3339, kDb };

Result<TimePoint> parseTime(std::string_view text, Form form) {
  auto invalid = [&] { return Error("invalid time " + quote(text), ErrorKind::kInvalidInput); };
  Reader r(text);
  Civil c{};
  char sep;
  // Only the database form allows a space here, and further down only it may end without a zone.
  std::string_view separators = form == Form::kDb ? "Tt " : "Tt";
  if (!r.digits(4, c.year) || !r.literal('-') || !r.digits(2, c.month) || !r.literal('-') ||
      !r.digits(2, c.day) || !r.oneOf(separators, sep) || !r.digits(2, c.hour) ||
      !r.literal(':') || !r.digits(2, c.minute) || !r.literal(':') || !r.digits(2, c.second))
    return invalid();
  if (r.literal('.') && !r.fraction(c.nanos)) return invalid();
  int offsetMinutes = 0;
  char sign;
  if (r.oneOf("+-", sign)) {
    int oh, om;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om) || oh > 23 || om > 59)
      return invalid();
    // "-05:30" gives -330 minutes; subtracting it below turns local 04:00:15 into 09:30:15 UTC.
    offsetMinutes = (sign == '-' ? -1 : 1) * (oh * 60 + om);
  } else if (!r.literal('Z') && form != Form::kDb) {
    return invalid();
  }
  if (!r.atEnd()) return invalid();

  year_month_day ymd{std::chrono::year{c.year}, std::chrono::month{static_cast<unsigned>(c.month)},
                     std::chrono::day{static_cast<unsigned>(c.day)}};
  // Rejects Feb 30, Feb 29 in a non-leap year, month 13 and day 0; year 0 passes and is left to
  // the range check.
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return invalid();

  int64_t day = sys_days{ymd}.time_since_epoch().count();
  int64_t secs = day * kSecondsPerDay + c.hour * 3600 + c.minute * 60 + c.second -
                 int64_t{offsetMinutes} * 60;
  // 0001-01-01T00:00:00Z in any offset, with an all-zero fraction, maps to the zero time before
  // the range check would reject it.
  if (secs == kZeroTimeSeconds && c.nanos == 0) return kZeroTime;
  // Borrow a second for a fraction before 1970, so the earliest instants do not overflow midway.
  int64_t nanos = c.nanos;
  // The earliest instant, 1677-09-21T00:12:43.145224193, has secs -9'223'372'037, and 10^9 times
  // that is below the int64 minimum. Borrowing gives -9'223'372'036 s and -854'775'807 ns, which
  // add up to min()+1.
  if (secs < 0 && nanos > 0) {
    ++secs;
    nanos -= kNanosPerSecond;
  }
  int64_t ns;
  if (__builtin_mul_overflow(secs, kNanosPerSecond, &ns) || __builtin_add_overflow(ns, nanos, &ns) ||
      TimePoint{std::chrono::nanoseconds{ns}} == kZeroTime)  // min() itself is taken by the zero time
    return Error("time " + quote(text) + " is out of range", ErrorKind::kInvalidInput);
  return TimePoint{std::chrono::nanoseconds{ns}};
}

}  // namespace

bool isZeroTime(TimePoint t) { return t == kZeroTime; }

std::string formatRfc3339Nano(TimePoint t) { return format(t, 'T', true, "Z"); }

std::string formatRfc3339Seconds(TimePoint t) { return format(t, 'T', false, "Z"); }

Result<TimePoint> parseRfc3339(std::string_view text) { return parseTime(text, Form::kRfc3339); }

std::string formatDbTimestamp(TimePoint t) { return format(t, ' ', true, "+00:00"); }

Result<TimePoint> parseDbTimestamp(std::string_view text) { return parseTime(text, Form::kDb); }

std::string formatLocalLogStamp(TimePoint t) {
  // floorDiv sends a fraction before 1970 to the earlier second, as the other formats do.
  auto secs = static_cast<std::time_t>(floorDiv(t.time_since_epoch().count(), kNanosPerSecond));
  std::tm tm{};
  // If localtime_r fails, a zero stamp of the same width is returned instead of an error.
  if (!localtime_r(&secs, &tm)) return "0000/00/00 00:00:00";
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace ledgerfoil
