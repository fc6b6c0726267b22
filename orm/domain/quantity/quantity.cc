/*
 * Implements the parsing, division, flooring and JSON reading and writing declared for Quantity.
 * Each one hands the work to the wrapped Decimal and wraps the result again. The two JSON readers
 * follow one rule: blank text, null and an empty string give zero, and anything else is parsed as
 * a decimal. UnmarshalJSON takes raw text and strips the quotes itself, while fromJson takes a
 * value that is already decoded. Writing goes through quantityNumber, so the value leaves as a
 * bare number.
 */
#include "orm/domain/quantity/quantity.h"

#include <limits>
#include <utility>

namespace ledgerfoil::orm::quantity {

namespace {

// Trims only the four JSON white-space characters, so "  3.25\n" becomes "3.25". Empty or
// all-blank input gives an empty view, which UnmarshalJSON reads as zero.
std::string_view trimJsonSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

Result<Quantity> Quantity::parse(std::string_view text) {
  LF_ASSIGN_OR_RETURN(auto d, Decimal::parse(text));
  return Quantity(std::move(d));
}

Result<Quantity> Quantity::div(const Quantity& divisor) const {
  LF_ASSIGN_OR_RETURN(auto d, d_.div(divisor.d_));
  return Quantity(std::move(d));
}

int64_t Quantity::Whole() const {
  // Floors before converting, so -2.3 gives -3 and not -2. When the floor does not fit in 64 bits,
  // the sign picks the saturated end: 1e30 gives the maximum and -1e30 the minimum.
  if (auto v = d_.floor().toInt64()) return *v;
  return d_.sign() < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

std::string Quantity::MarshalJSON() const { return dumpJson(quantityNumber(d_)); }

Status Quantity::UnmarshalJSON(std::string_view raw) {
  std::string_view s = trimJsonSpace(raw);
  // The "null" check runs on the quoted text, so "\"null\"" is not caught here. Its quotes are
  // stripped below and "null" then fails to parse.
  if (s.empty() || s == "null" || s == "\"\"") {
    d_ = Decimal();
    return okStatus();
  }
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  // d_ is assigned only when the parse succeeds, so bad text keeps the old value, as the tests
  // require. Text inside quotes is not trimmed again, so "\" 2\"" fails.
  LF_ASSIGN_OR_RETURN(d_, Decimal::parse(s));
  return okStatus();
}

Json Quantity::toJson() const { return quantityNumber(d_); }

Result<Quantity> Quantity::fromJson(const Json& j) {
  if (j.is_null()) return Quantity();
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    if (s.empty()) return Quantity();
    return parse(s);
  }
  // Numbers, and the error text for anything else, come from the shared decimal reader.
  LF_ASSIGN_OR_RETURN(auto d, decimalFromJson(j));
  return Quantity(std::move(d));
}

Result<Quantity> FromFloat(double x) {
  LF_ASSIGN_OR_RETURN(auto d, Decimal::fromDouble(x));
  // Rounds to kPlaces so a converted double keeps the stored precision; for example, 1.23456
  // becomes 1.2346.
  return Quantity(d.round(kPlaces));
}

}  // namespace ledgerfoil::orm::quantity
