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

}  // namespace ledgerfoil::gateway
