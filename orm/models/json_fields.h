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
#include <tuple>
#include <type_traits>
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

// ---- record descriptions ----
//
// A record lists its members once, in the order their keys are written:
//
//   constexpr auto kTierFields = describe(field<&PromotionTier::Threshold>("threshold"),
//                                         field<&PromotionTier::Value>("value"));
//   Json PromotionTier::toJson() const { return writeFields(*this, kTierFields); }
//
// and readFields / writeFields derive both JSON forms from it. The rule of a field follows from its
// member's type: text, optional text (null when absent), Uuid, Decimal (as text), Quantity (a bare
// number), int64_t, bool, TimePoint (RFC 3339), Date, lists of those or of records, nested records
// (their own toJson/fromJson) and Json (kept as received). Flags change a rule: kOmitEmpty leaves
// the key out when the value is absent, empty, false or zero instead of writing null or the empty
// value; kRawObject refuses anything but an object on reading. A record of another reader (the
// gateway's doubles, say) uses the same engine with its reader type.

inline constexpr unsigned kOmitEmpty = 1;
inline constexpr unsigned kRawObject = 2;
// Gateway pairs only: the view form leaves the key out when empty, the wire form does not.
inline constexpr unsigned kViewOmitEmpty = 4;

namespace detail {

template <auto M>
struct MemberOf;
template <class R, class V, V R::*P>
struct MemberOf<P> {
  using Record = R;
  using Value = V;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <class T>
bool isEmptyValue(const T& v) {
  if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else {
    return v.empty();
  }
}

// The JSON of one value (never called for an absent optional: see putValue).
template <class T>
Json valueJson(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, int64_t> ||
                std::is_same_v<T, double> || std::is_same_v<T, Json>) {
    return Json(v);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return v.toString();
  } else if constexpr (std::is_same_v<T, Decimal>) {
    return decimalToJson(v);
  } else if constexpr (std::is_same_v<T, TimePoint>) {
    return timeJson(v);
  } else if constexpr (std::is_same_v<T, Date>) {
    return optDateJson(v);
  } else if constexpr (IsVector<T>::value) {
    Json a = Json::array();
    for (const auto& item : v) a.push_back(valueJson(item));
    return a;
  } else {
    return v.toJson();  // nested records and quantities
  }
}

// Appends `key` to an object whose keys so far are other keys of the same description, so the
// ordered object's search for an existing key is skipped.
inline void append(Json& obj, const char* key, Json value) {
  auto& members = static_cast<Json::object_t::Container&>(obj.get_ref<Json::object_t&>());
  members.emplace_back(key, std::move(value));
}

template <unsigned Flags, class T>
void putValue(Json& obj, const char* key, const T& v) {
  if constexpr ((Flags & kOmitEmpty) != 0) {
    if (isEmptyValue(v)) return;
  }
  if constexpr (IsOptional<T>::value) {
    append(obj, key, v ? valueJson(*v) : Json());
  } else {
    append(obj, key, valueJson(v));
  }
}

template <class T>
struct IsRecord : std::bool_constant<requires(const Json& j) { T::fromJson(j); }> {};

// Reads one member with the reader's method for its type; `r` may be any FieldReader subclass, whose
// methods (say, a decimal held to the double range) then win over the base ones.
template <unsigned Flags, class Reader, class T>
void getValue(Reader& r, std::string_view key, T& out) {
  using std::is_same_v;
  if constexpr (is_same_v<T, std::string>) r.text(key, out);
  else if constexpr (is_same_v<T, std::optional<std::string>>) r.optText(key, out);
  else if constexpr (is_same_v<T, Uuid>) r.uuid(key, out);
  else if constexpr (is_same_v<T, std::optional<Uuid>>) r.optUuid(key, out);
  else if constexpr (is_same_v<T, Decimal>) r.decimal(key, out);
  else if constexpr (is_same_v<T, std::optional<Decimal>>) r.optDecimal(key, out);
  else if constexpr (is_same_v<T, Quantity>) r.quantity(key, out);
  else if constexpr (is_same_v<T, std::optional<Quantity>>) r.optQuantity(key, out);
  else if constexpr (is_same_v<T, int64_t>) r.integer(key, out);
  else if constexpr (is_same_v<T, std::optional<int64_t>>) r.optInteger(key, out);
  else if constexpr (is_same_v<T, bool>) r.boolean(key, out);
  else if constexpr (is_same_v<T, std::optional<bool>>) r.optBoolean(key, out);
  else if constexpr (is_same_v<T, double>) r.number(key, out);
  else if constexpr (is_same_v<T, std::optional<double>>) r.optNumber(key, out);
  else if constexpr (is_same_v<T, TimePoint>) r.time(key, out);
  else if constexpr (is_same_v<T, std::optional<TimePoint>>) r.optTime(key, out);
  else if constexpr (is_same_v<T, std::optional<Date>>) r.optDate(key, out);
  else if constexpr (is_same_v<T, std::vector<Uuid>>) r.uuids(key, out);
  else if constexpr (is_same_v<T, std::vector<std::string>>) r.texts(key, out);
  else if constexpr (is_same_v<T, std::vector<Decimal>>) r.decimals(key, out);
  else if constexpr (is_same_v<T, Json>) {
    if constexpr ((Flags & kRawObject) != 0) r.rawObject(key, out);
    else r.raw(key, out);
  } else if constexpr (IsVector<T>::value) r.records(key, out);
  else if constexpr (IsOptional<T>::value) r.optRecord(key, out);
  else {
    static_assert(IsRecord<T>::value, "no JSON rule for this member type");
    r.record(key, out);
  }
}

}  // namespace detail

// One member of a record under `key`. `When`, when given, is a predicate on the record: the key is
// written only when it holds (for keys that depend on another member); reading is unaffected.
template <auto M, unsigned Flags = 0, auto When = nullptr>
struct Field {
  using Record = typename detail::MemberOf<M>::Record;
  const char* key;

  void write(const Record& v, Json& obj) const {
    if constexpr (!std::is_null_pointer_v<decltype(When)>) {
      if (!When(v)) return;
    }
    detail::putValue<Flags>(obj, key, v.*M);
  }
  template <class Reader>
  void read(Reader& r, Record& v) const {
    detail::getValue<Flags>(r, key, v.*M);
  }
};

template <auto M, unsigned Flags = 0, auto When = nullptr>
constexpr Field<M, Flags, When> field(const char* key) {
  return {key};
}

namespace detail {
constexpr bool sameKey(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}
}  // namespace detail

// Descriptions are constants, so a key listed twice stops the build here.
template <class... F>
constexpr std::tuple<F...> describe(F... fields) {
  const char* keys[] = {fields.key..., nullptr};
  for (size_t i = 0; i < sizeof...(F); ++i)
    for (size_t k = i + 1; k < sizeof...(F); ++k)
      if (detail::sameKey(keys[i], keys[k])) throw "a key is described twice";
  return {fields...};
}

// The record's JSON object, its keys in the description's order. Fields of other records in the
// description (the view half of a wire/view pair, say) are skipped.
template <class T, class Fields>
Json writeFields(const T& v, const Fields& fields) {
  Json obj = Json::object();
  obj.get_ref<Json::object_t&>().reserve(std::tuple_size_v<Fields>);
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.write(v, obj); }) fd.write(v, obj);
        };
        (one(f), ...);
      },
      fields);
  return obj;
}

// Reads every described member of `v` with `r`; the first error stays in `r`.
template <class Reader, class T, class Fields>
void readFields(Reader& r, T& v, const Fields& fields) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.read(r, v); }) fd.read(r, v);
        };
        (one(f), ...);
      },
      fields);
}

// The usual decoder: `j` must be an object; absent members stay empty.
template <class T, class Fields>
Result<T> readRecord(const Json& j, const Fields& fields) {
  LF_RETURN_IF_ERROR(expectObject(j));
  T v;
  FieldReader r(j);
  readFields(r, v, fields);
  LF_RETURN_IF_ERROR(r.status());
  return v;
}

}  // namespace ledgerfoil::orm::models
