// JSON on nlohmann/json with the till's rules: key order kept, parsing and dumping that never
// throw, numbers kept exact, decimals as strings and quantities as bare numbers, and raw values
// kept byte for byte.
//
// Exact numbers: a number with a fraction or exponent (or an integer too large for 64 bits) is
// stored as a double only when the double's shortest text (std::to_chars, which is also how
// Decimal::fromDouble reads it) denotes the same decimal value as the text received; otherwise it is stored as a JSON string holding the received text, so that
// decimalFromJson() later reads it exactly. So 0.1 and 2.50 are doubles, while
// 12345678901234567890.123456789 becomes the string "12345678901234567890.123456789".
//
// Thread safety: free functions and value types.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"

namespace ledgerfoil {

using Json = nlohmann::ordered_json;

// One JSON value (with exact numbers, above). Fails with kInvalidInput
// "invalid JSON at byte %d: <what was wrong>"; the message never quotes the input, which may hold
// secrets (a truncated sign-in answer could carry part of a token).
Result<Json> parseJson(std::string_view text);

// Compact text. Never throws: invalid UTF-8 in strings is replaced with U+FFFD.
std::string dumpJson(const Json& j);

// A decimal from a JSON number (a double via its shortest text) or from a string holding decimal
// text (surrounding white space ignored). Null and other types are errors (kInvalidInput); callers
// that allow null check for it first.
Result<Decimal> decimalFromJson(const Json& j);
// A money decimal's JSON form: a string of its text ("12.5").
Json decimalToJson(const Decimal& d);
// A quantity's JSON form: a bare number whose text is the decimal's text (an integer for whole
// values). Past 15 significant digits (or a whole value beyond 64 bits) a double cannot always show
// the value; the nearest double is used then (quantities have at most 4 places, so only absurd
// sizes get there).
Json quantityNumber(const Decimal& d);

// A JSON value exactly as received: its bytes, not re-encoded.
class RawJson {
 public:
  RawJson() = default;  // absent: no bytes
  explicit RawJson(std::string text) : text_(std::move(text)) {}

  // Checks that `text` is one well-formed JSON value (white space around it is dropped).
  static Result<RawJson> fromText(std::string_view text);

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  // Absent or the literal null: either way, no value.
  bool isNull() const { return text_.empty() || text_ == "null"; }
  Result<Json> toJson() const { return parseJson(text_); }

  bool operator==(const RawJson&) const = default;

 private:
  std::string text_;
};

using RawMembers = std::vector<std::pair<std::string, RawJson>>;

// The top-level members of one JSON object, in order, each value's bytes as they appear in the
// text; keys are unescaped. Fails with kInvalidInput for anything that is not exactly one
// well-formed object (white space around it allowed). Like parseJson, errors never quote the input.
Result<RawMembers> rawMembers(std::string_view objectText);
// The object with these members, values written byte for byte (absent values are skipped).
std::string writeRawObject(const RawMembers& members);
// The items of one JSON array, each as its bytes in the text. Errors as rawMembers.
Result<std::vector<RawJson>> rawElements(std::string_view arrayText);

// "an object", "an array", "a string", "a number", "a boolean" or "null", for error texts.
const char* jsonTypeName(const Json& j);
// The error a record decoder gives for one member: `field "key": what` (kInvalidInput).
Error fieldError(std::string_view key, std::string_view what);

// Typed getters for record decoders. A missing member or a null is "missing"; errors
// (kInvalidInput) name the member: `field "unit": expected a string`, `field "id": missing`.
// The Optional forms give nullopt for a missing or null member and fail only on a wrong type.
// The member itself (any type but null); fails when `obj` is not an object or the member is missing.
Result<const Json*> getMember(const Json& obj, std::string_view key);
Result<const Json*> getObject(const Json& obj, std::string_view key);
Result<const Json*> getArray(const Json& obj, std::string_view key);
Result<std::string> getString(const Json& obj, std::string_view key);
Result<std::optional<std::string>> getOptionalString(const Json& obj, std::string_view key);
Result<int64_t> getInt(const Json& obj, std::string_view key);
Result<std::optional<int64_t>> getOptionalInt(const Json& obj, std::string_view key);
Result<bool> getBool(const Json& obj, std::string_view key);
Result<Decimal> getDecimal(const Json& obj, std::string_view key);
Result<std::optional<Decimal>> getOptionalDecimal(const Json& obj, std::string_view key);
// RFC 3339 text.
Result<TimePoint> getTime(const Json& obj, std::string_view key);
Result<std::optional<TimePoint>> getOptionalTime(const Json& obj, std::string_view key);
// Canonical UUID text; a nil UUID is returned as it is (callers decide whether it counts as missing).
Result<Uuid> getUuid(const Json& obj, std::string_view key);

// The getters' conversions for a member already looked up (present, not null), with the same
// errors naming `key`: for decoders that find members themselves.
Result<std::string> stringMember(const Json& m, std::string_view key);
Result<int64_t> intMember(const Json& m, std::string_view key);
Result<bool> boolMember(const Json& m, std::string_view key);
Result<Decimal> decimalMember(const Json& m, std::string_view key);
Result<TimePoint> timeMember(const Json& m, std::string_view key);
Result<Uuid> uuidMember(const Json& m, std::string_view key);

}  // namespace ledgerfoil
