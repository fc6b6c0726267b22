// Shared pieces of the back-office answer records: a lenient member reader and the conversions
// from the wire's exact decimals to the front-end's doubles.
//
// Answers are read leniently: added keys are ignored, and a member that is absent or null leaves
// the field empty (zero, empty text, empty list, nullopt) without making up a default. A member of
// the wrong type, a bad decimal, or a number too large for a double fails with kInvalidInput naming
// the key (`field "amount": invalid decimal number "x"`); errors in nested records and lists keep
// the outer key in front (`field "lines[2]": field "rate": ...`).
//
// Thread safety: a reader is used by one thread; the free functions are pure.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::gateway {

class RecordReader {
 public:
  // `obj` must outlive the reader; anything but an object is recorded as the first error.
  explicit RecordReader(const Json& obj);

  void text(std::string_view key, std::string& out);
  void optText(std::string_view key, std::optional<std::string>& out);
  void integer(std::string_view key, int64_t& out);
  void optInteger(std::string_view key, std::optional<int64_t>& out);
  void boolean(std::string_view key, bool& out);
  void optBoolean(std::string_view key, std::optional<bool>& out);
  // Exact, from a JSON number or decimal text; its double must be finite.
  void decimal(std::string_view key, Decimal& out);
  void optDecimal(std::string_view key, std::optional<Decimal>& out);
  // The nearest double of a JSON number or of decimal text; must be finite.
  void number(std::string_view key, double& out);
  void optNumber(std::string_view key, std::optional<double>& out);
  void texts(std::string_view key, std::vector<std::string>& out);
  // An object kept as it is; absent or null stays null; anything else fails.
  void rawObject(std::string_view key, Json& out);

  // Nested records: T has `static Result<T> fromJson(const Json&)`.
  template <class T>
  void record(std::string_view key, T& out) {
    const Json* m = member(key);
    if (!m) return;
    convert(key, T::fromJson(*m), out);
  }
  template <class T>
  void optRecord(std::string_view key, std::optional<T>& out) {
    const Json* m = member(key);
    if (!m) return;
    T v;
    if (convert(key, T::fromJson(*m), v)) out = std::move(v);
  }
  template <class T>
  void records(std::string_view key, std::vector<T>& out) {
    const Json* a = array(key);
    if (!a) return;
    std::vector<T> items;
    items.reserve(a->size());
    for (size_t i = 0; i < a->size(); ++i) {
      T v;
      if (!convert(fmt::format("{}[{}]", key, i), T::fromJson((*a)[i]), v)) return;
      items.push_back(std::move(v));
    }
    out = std::move(items);
  }

  // Records `field "key": what` unless `ok`: for rules that span members.
  void require(bool ok, std::string_view key, std::string_view what);

  // The first error met, or ok.
  Status status() const;
  // `value` when every read succeeded, else the first error.
  template <class T>
  Result<T> finish(T value) const {
    if (err_) return *err_;
    return value;
  }

 private:
  // The member, or nullptr when absent, null or after an earlier error.
  const Json* member(std::string_view key);
  // The member as an array, or nullptr (absent, null, or wrong type, which records an error).
  const Json* array(std::string_view key);
  void fail(Error e);

  template <class T>
  bool convert(std::string_view key, Result<T> r, T& out) {
    if (!r.ok()) {
      fail(Error::wrap(fmt::format("field \"{}\"", key), r.error()));
      return false;
    }
    out = std::move(r).value();
    return true;
  }

  const Json& obj_;
  std::optional<Error> err_;
};

// Money toward the front-end: rounded to 2 places, half away from zero, then the nearest double.
double money(const Decimal& d);
// The nearest double, not rounded.
double plain(const Decimal& d);

// Writers. Absent optionals are written as null; lists as [] when empty, never null.
Json optTextJson(const std::optional<std::string>& s);
Json optIntegerJson(const std::optional<int64_t>& i);
Json optNumberJson(const std::optional<double>& d);
Json optDecimalJson(const std::optional<Decimal>& d);
Json optBooleanJson(const std::optional<bool>& b);
Json textsJson(const std::vector<std::string>& texts);
template <class T>
Json recordsJson(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(item.toJson());
  return a;
}
// Each item converted to its view.
template <class View, class Wire>
std::vector<View> toViews(const std::vector<Wire>& items) {
  std::vector<View> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(toView(item));
  return out;
}

}  // namespace ledgerfoil::gateway
