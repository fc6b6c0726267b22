// Shared pieces of the records' JSON forms: a lenient member reader and the writers for optional
// values and lists.
//
// Records from the back office are read leniently: a member that is absent or null leaves the
// field empty (zero, empty text, nil UUID, the zero time, an empty list) rather than failing, and
// no default is made up. A member of the wrong type, or text that is not a decimal, UUID or time,
// fails with kInvalidInput naming the key (`field "unit_price": invalid decimal number "x"`);
// errors inside nested records and lists keep the outer key in front.
//
// Thread safety: a reader is used by one thread; the free functions are pure.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::orm::models {

using quantity::Quantity;

// A calendar date (no time of day).
using Date = std::chrono::year_month_day;

// Fails unless `j` is a JSON object.
Status expectObject(const Json& j);

class FieldReader {
 public:
  // `obj` must outlive the reader and be an object (see expectObject).
  explicit FieldReader(const Json& obj) : obj_(obj) {}

  void text(std::string_view key, std::string& out);
  void optText(std::string_view key, std::optional<std::string>& out);
  void uuid(std::string_view key, Uuid& out);
  void optUuid(std::string_view key, std::optional<Uuid>& out);
  void decimal(std::string_view key, Decimal& out);
  void optDecimal(std::string_view key, std::optional<Decimal>& out);
  void quantity(std::string_view key, Quantity& out);
  void optQuantity(std::string_view key, std::optional<Quantity>& out);
  void integer(std::string_view key, int64_t& out);
  void optInteger(std::string_view key, std::optional<int64_t>& out);
  void boolean(std::string_view key, bool& out);
  void optBoolean(std::string_view key, std::optional<bool>& out);
  void time(std::string_view key, TimePoint& out);
  void optTime(std::string_view key, std::optional<TimePoint>& out);
  // "YYYY-MM-DD", or an RFC 3339 time whose UTC date is taken.
  void optDate(std::string_view key, std::optional<Date>& out);
  void uuids(std::string_view key, std::vector<Uuid>& out);
  void texts(std::string_view key, std::vector<std::string>& out);
  void decimals(std::string_view key, std::vector<Decimal>& out);
  // Any JSON value kept as it is; absent stays null.
  void raw(std::string_view key, Json& out);
  // A JSON object kept as it is; absent stays null; anything but an object fails.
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
      if (!convert(itemKey(key, i), T::fromJson((*a)[i]), v)) return;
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

 protected:
  // The member, or nullptr when absent, null or after an earlier error.
  const Json* member(std::string_view key);
  // The member as an array, or nullptr (absent, null, wrong type: the last records an error).
  const Json* array(std::string_view key);
  static std::string itemKey(std::string_view key, size_t i) { return fmt::format("{}[{}]", key, i); }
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
  size_t next_ = 0;  // where the next member lookup starts
  std::optional<Error> err_;
};

// Writers. Optional values that are absent are written as null.
Json uuidJson(const Uuid& u);
Json optUuidJson(const std::optional<Uuid>& u);
Json optTextJson(const std::optional<std::string>& s);
Json optDecimalJson(const std::optional<Decimal>& d);
Json optQuantityJson(const std::optional<Quantity>& q);
Json optIntegerJson(const std::optional<int64_t>& i);
Json timeJson(TimePoint t);
Json optTimeJson(const std::optional<TimePoint>& t);
// Midnight UTC of the date, as RFC 3339.
Json optDateJson(const std::optional<Date>& d);
// For members omitted when empty: sets j[key] only when the value is present.
void putOptUuid(Json& j, const char* key, const std::optional<Uuid>& u);
// Lists are written as [] when empty, never null.
Json uuidsJson(const std::vector<Uuid>& ids);
Json textsJson(const std::vector<std::string>& texts);
Json decimalsJson(const std::vector<Decimal>& values);
template <class T>
Json recordsJson(const std::vector<T>& items) {
  Json a = Json::array();
  for (const auto& item : items) a.push_back(item.toJson());
  return a;
}

}  // namespace ledgerfoil::orm::models
