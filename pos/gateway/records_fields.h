// Shared pieces of the back-office answer records: a lenient member reader, the conversions from
// the wire's exact decimals to the front-end's doubles, and the descriptions that give a record's
// reader, writer and view conversion from one list of its fields.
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
#include <type_traits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::gateway {

// The records' reader: the shared lenient reader, with decimals held to the double range (the
// front-end gets them as numbers) and plain numbers for view records.
class RecordReader : public orm::models::FieldReader {
 public:
  // `obj` must outlive the reader; anything but an object is recorded as the first error.
  explicit RecordReader(const Json& obj);

  // Exact, from a JSON number or decimal text; its double must be finite.
  void decimal(std::string_view key, Decimal& out);
  void optDecimal(std::string_view key, std::optional<Decimal>& out);
  // The nearest double of a JSON number or of decimal text; must be finite.
  void number(std::string_view key, double& out);
  void optNumber(std::string_view key, std::optional<double>& out);
};

// Money toward the front-end: rounded to 2 places, half away from zero, then the nearest double.
double money(const Decimal& d);
// The nearest double, not rounded.
double plain(const Decimal& d);

// Writers. Absent optionals are written as null; lists as [] when empty, never null.
using orm::models::optDecimalJson;
using orm::models::optIntegerJson;
using orm::models::optTextJson;
using orm::models::recordsJson;
using orm::models::textsJson;
Json optNumberJson(const std::optional<double>& d);
Json optBooleanJson(const std::optional<bool>& b);
// Each item converted to its view.
template <class View, class Wire>
std::vector<View> toViews(const std::vector<Wire>& items) {
  std::vector<View> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(toView(item));
  return out;
}

// Descriptions (orm/models/json_fields.h): a record's fields listed once, in key order.
using orm::models::describe;
using orm::models::field;
using orm::models::kOmitEmpty;
using orm::models::kRawObject;
using orm::models::kViewOmitEmpty;
using orm::models::readFields;
using orm::models::writeFields;

// One field of a back-office answer in both its forms: `W` of the wire record (exact, as sent) and
// `V` of its view, under the same key (or `viewKey` in the view). The wire form is read and written
// with W's rule, the view written with V's; the view takes W converted by `Convert` — a function of
// the wire value or of the whole wire record (`money`, `plain`, ...) — or, without one, W itself,
// each item's or the record's own toView, or an optional's toView when present. So a field cannot
// reach one form and be missed by the other: both come from this entry.
template <auto W, auto V, auto Convert = nullptr, unsigned Flags = 0>
struct Both {
  using Wire = typename orm::models::detail::MemberOf<W>::Record;
  using View = typename orm::models::detail::MemberOf<V>::Record;
  using WireValue = typename orm::models::detail::MemberOf<W>::Value;
  using ViewValue = typename orm::models::detail::MemberOf<V>::Value;
  static constexpr unsigned kWireFlags = Flags & (kOmitEmpty | kRawObject);
  static constexpr unsigned kViewFlags = (Flags & kViewOmitEmpty) ? kOmitEmpty : kWireFlags;

  const char* key;
  const char* viewKey = nullptr;

  void write(const Wire& w, Json& obj) const { orm::models::detail::putValue<kWireFlags>(obj, key, w.*W); }
  template <class Reader>
  void read(Reader& r, Wire& w) const {
    orm::models::detail::getValue<kWireFlags>(r, key, w.*W);
  }
  void write(const View& v, Json& obj) const {
    orm::models::detail::putValue<kViewFlags>(obj, viewKey ? viewKey : key, v.*V);
  }
  // For the few views the front-end also sends back.
  template <class Reader>
  void read(Reader& r, View& v) const {
    orm::models::detail::getValue<kViewFlags>(r, viewKey ? viewKey : key, v.*V);
  }
  void convert(const Wire& w, View& v) const {
    const WireValue& from = w.*W;
    ViewValue& to = v.*V;
    if constexpr (!std::is_null_pointer_v<decltype(Convert)>) {
      if constexpr (std::is_invocable_v<decltype(Convert), const Wire&>) {
        to = Convert(w);
      } else {
        to = Convert(from);
      }
    } else if constexpr (std::is_same_v<WireValue, ViewValue>) {
      to = from;
    } else if constexpr (orm::models::detail::IsVector<WireValue>::value) {
      to = toViews<typename ViewValue::value_type>(from);
    } else if constexpr (orm::models::detail::IsOptional<WireValue>::value) {
      if (from) to = toView(*from);
    } else {
      to = toView(from);
    }
  }
};

template <auto W, auto V, auto Convert = nullptr, unsigned Flags = 0>
constexpr Both<W, V, Convert, Flags> both(const char* key, const char* viewKey = nullptr) {
  return {key, viewKey};
}

// An answer record read leniently (see RecordReader) by its description.
template <class T, class Fields>
Result<T> readAnswer(const Json& j, const Fields& fields) {
  RecordReader r(j);
  T v;
  readFields(r, v, fields);
  return r.finish(std::move(v));
}

// The view of a wire record by the description's pairs; the view's own fields (set by the caller)
// are left as they are.
template <class View, class Wire, class Fields>
View viewOf(const Wire& w, const Fields& fields) {
  View v;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          if constexpr (requires { fd.convert(w, v); }) fd.convert(w, v);
        };
        (one(f), ...);
      },
      fields);
  return v;
}

}  // namespace ledgerfoil::gateway
