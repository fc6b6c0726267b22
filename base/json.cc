#include "base/json.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace ledgerfoil {
namespace {

// ---- exact numbers ----

// A decimal value as digits × 10^exponent with no leading or trailing zero digits (zero: no digits).
struct DecimalValue {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
  bool operator==(const DecimalValue&) const = default;
};

// Reads JSON number text (already checked by the lexer) or to_chars output. Huge exponents
// saturate; such texts never compare equal to a finite double's text anyway.
DecimalValue decimalValueOf(std::string_view s) {
  DecimalValue v;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) v.negative = s[i++] == '-';
  int64_t fractionDigits = 0;
  bool inFraction = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      inFraction = true;
      continue;
    }
    v.digits.push_back(s[i]);
    if (inFraction) ++fractionDigits;
  }
  int64_t exp = 0;
  if (i < s.size()) {
    ++i;
    bool negExp = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negExp = s[i++] == '-';
    for (; i < s.size(); ++i) {
      if (exp < 1'000'000'000'000) exp = exp * 10 + (s[i] - '0');
    }
    if (negExp) exp = -exp;
  }
  size_t lead = v.digits.find_first_not_of('0');
  if (lead == std::string::npos) return {};
  v.digits.erase(0, lead);
  size_t last = v.digits.find_last_not_of('0');
  int64_t trailing = static_cast<int64_t>(v.digits.size() - last - 1);
  v.digits.erase(last + 1);
  v.exponent = exp - fractionDigits + trailing;
  return v;
}

std::string shortestText(double x) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, x);
  return std::string(buf, r.ptr);
}

// Both texts a double gets later must denote `raw`: to_chars (how decimals are read from it) and
// nlohmann's (how dumpJson writes it). They differ for some large whole numbers — to_chars writes
// 2^64 + 10^15 with all 20 digits, nlohmann as 1.844774407370955e+19 — and a double kept for either
// would not read back as the same JSON value after a dump.
bool sameValue(double x, std::string_view raw) {
  const DecimalValue want = decimalValueOf(raw);
  return decimalValueOf(shortestText(x)) == want && decimalValueOf(Json(x).dump()) == want;
}

// ---- parsing ----

class DomBuilder {
 public:
  Json root;
  bool failed = false;
  size_t errorPosition = 0;
  std::string errorDetail;

  bool null() { return place(Json(nullptr)); }
  bool boolean(bool v) { return place(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return place(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t& raw) {
    // Integers past 64 bits come here too, with their digits as `raw`.
    return place(sameValue(v, raw) ? Json(v) : Json(raw));
  }
  bool string(Json::string_t& v) { return place(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }
  bool start_object(std::size_t) {
    Json* container = slotFor(Json::object());
    Members members;
    if (!spare_.empty()) {
      members = std::move(spare_.back());
      spare_.pop_back();
    }
    stack_.push_back({container, std::move(members)});
    return true;
  }
  bool key(Json::string_t& k) {
    stack_.back().members.emplace_back(std::move(k), Json());
    return true;
  }
  bool end_object() {
    // The members go in at once into room made for them: growing the object member by member
    // copies every key each time it moves, as the keys of an object are const.
    Frame& f = stack_.back();
    auto& object = f.container->get_ref<Json::object_t&>();
    object.reserve(f.members.size());
    for (auto& [k, v] : f.members) {
      // A repeated key keeps its first place and takes the last value.
      auto [it, added] = object.emplace(std::move(k), std::move(v));
      if (!added) it->second = std::move(v);
    }
    f.members.clear();
    spare_.push_back(std::move(f.members));
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    stack_.push_back({slotFor(Json::array()), {}});
    return true;
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    failed = true;
    errorPosition = position;
    errorDetail = describe(ex);
    return false;
  }

 private:
  using Members = std::vector<std::pair<std::string, Json>>;
  // An open container. An object's members wait in `members` until it closes.
  struct Frame {
    Json* container;
    Members members;
  };

  // What went wrong, in nlohmann's words but without the input it quotes ("last read: '...'").
  static std::string describe(const nlohmann::detail::exception& ex) {
    if (ex.id == 406) return "number out of range";
    if (ex.id != 101) return "malformed input";
    std::string_view what = ex.what();
    // "[json.exception.parse_error.101] parse error at line 1, column 4: <detail>; last read: '...'"
    size_t start = what.find(": ");
    if (start == std::string_view::npos) return "syntax error";
    what.remove_prefix(start + 2);
    what = what.substr(0, what.find("; last read: '"));
    return std::string(what);
  }

  bool place(Json v) {
    slotFor(std::move(v));
    return true;
  }
  // Stores `v` where the next value goes and returns where it now lives. Pointers into a container
  // (or a pending member list) stay valid because nothing is added to it while a child is open;
  // moving a Frame keeps its member list's storage.
  Json* slotFor(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& top = stack_.back();
    if (top.container->is_array()) {
      top.container->push_back(std::move(v));
      return &top.container->back();
    }
    Json& member = top.members.back().second;
    member = std::move(v);
    return &member;
  }

  std::vector<Frame> stack_;
  std::vector<Members> spare_;  // emptied member lists, kept for their capacity
};

// ---- raw scanning ----

class RawScanner {
 public:
  explicit RawScanner(std::string_view s) : s_(s) {}

  size_t pos() const { return i_; }
  bool atEnd() const { return i_ == s_.size(); }
  std::string_view slice(size_t from) const { return s_.substr(from, i_ - from); }

  void skipSpace() {
    while (!atEnd() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    if (atEnd() || s_[i_] != c) return false;
    ++i_;
    return true;
  }

  // One value of any kind, nested containers included (no recursion, so depth is unlimited).
  Status value() {
    std::vector<char> closers;
    for (;;) {
      skipSpace();
      if (take('{')) {
        skipSpace();
        if (!take('}')) {
          closers.push_back('}');
          LF_RETURN_IF_ERROR(memberKey(nullptr));
          continue;
        }
      } else if (take('[')) {
        skipSpace();
        if (!take(']')) {
          closers.push_back(']');
          continue;
        }
      } else {
        LF_RETURN_IF_ERROR(scalar());
      }
      // A value just ended: close containers until one continues with ','.
      for (;;) {
        if (closers.empty()) return okStatus();
        skipSpace();
        if (take(',')) {
          if (closers.back() == '}') LF_RETURN_IF_ERROR(memberKey(nullptr));
          break;
        }
        if (!take(closers.back())) return fail(closers.back() == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
        closers.pop_back();
      }
    }
  }

  // `"key"` then ':' (white space allowed around both); the unescaped key goes to `key`.
  Status memberKey(std::string* key) {
    skipSpace();
    if (atEnd() || s_[i_] != '"') return fail("expected a member name");
    LF_RETURN_IF_ERROR(string(key));
    skipSpace();
    if (!take(':')) return fail("expected ':'");
    return okStatus();
  }

  Error fail(std::string_view what) const {
    return Error(fmt::format("invalid JSON at byte {}: {}", i_, what), ErrorKind::kInvalidInput);
  }

 private:
  Status scalar() {
    if (atEnd()) return fail("unexpected end of input");
    char c = s_[i_];
    if (c == '"') return string(nullptr);
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view lit : {"true", "false", "null"}) {
      if (s_.substr(i_).starts_with(lit)) {
        i_ += lit.size();
        return okStatus();
      }
    }
    return fail("expected a value");
  }

  bool digitAt(size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

  Status number() {
    take('-');
    if (!digitAt(i_)) return fail("invalid number");
    if (!take('0'))
      while (digitAt(i_)) ++i_;
    if (take('.')) {
      if (!digitAt(i_)) return fail("invalid number");
      while (digitAt(i_)) ++i_;
    }
    if (take('e') || take('E')) {
      if (!take('+')) take('-');
      if (!digitAt(i_)) return fail("invalid number");
      while (digitAt(i_)) ++i_;
    }
    return okStatus();
  }

  static void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool hex4(uint32_t& out) {
    if (s_.size() - i_ < 4) return false;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_ + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    i_ += 4;
    out = v;
    return true;
  }

  // A string token; unescaped into `out` when given. Rejects what a JSON parser rejects: raw
  // control characters, bad escapes, lone surrogates and invalid UTF-8.
  Status string(std::string* out) {
    ++i_;  // the opening quote
    for (;;) {
      if (atEnd()) return fail("unterminated string");
      auto c = static_cast<uint8_t>(s_[i_]);
      if (c == '"') {
        ++i_;
        return okStatus();
      }
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        ++i_;
        if (atEnd()) return fail("unterminated string");
        char e = s_[i_++];
        char simple = 0;
        switch (e) {
          case '"': simple = '"'; break;
          case '\\': simple = '\\'; break;
          case '/': simple = '/'; break;
          case 'b': simple = '\b'; break;
          case 'f': simple = '\f'; break;
          case 'n': simple = '\n'; break;
          case 'r': simple = '\r'; break;
          case 't': simple = '\t'; break;
          case 'u': break;
          default: return fail("invalid escape in string");
        }
        if (simple) {
          if (out) out->push_back(simple);
          continue;
        }
        uint32_t cp;
        if (!hex4(cp)) return fail("invalid escape in string");
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("invalid surrogate in string");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (!take('\\') || !take('u') || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF)
            return fail("invalid surrogate in string");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        if (out) appendUtf8(*out, cp);
        continue;
      }
      size_t n = utf8SequenceLength(s_, i_);
      if (n == 0) return fail("invalid UTF-8 in string");
      if (out) out->append(s_.substr(i_, n));
      i_ += n;
    }
  }

  std::string_view s_;
  size_t i_ = 0;
};

// The member, or nullptr when it is missing or null.
Result<const Json*> findMember(const Json& obj, std::string_view key) {
  if (!obj.is_object())
    return Error(fmt::format("expected an object, got {}", jsonTypeName(obj)), ErrorKind::kInvalidInput);
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return static_cast<const Json*>(nullptr);
  return &*it;
}

Result<int64_t> intFrom(const Json& j, std::string_view key) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned() && j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return fieldError(key, "number out of range");
    return j.get<int64_t>();
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // 2^63 is exact as a double and is the first value past the range.
    if (std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return fieldError(key, "expected a whole number");
    return static_cast<int64_t>(d);
  }
  return fieldError(key, fmt::format("expected a whole number, got {}", jsonTypeName(j)));
}

template <class T, class F>
Result<T> requiredField(const Json& obj, std::string_view key, F convert) {
  LF_ASSIGN_OR_RETURN(const Json* m, findMember(obj, key));
  if (!m) return fieldError(key, "missing");
  return convert(*m);
}

template <class T, class F>
Result<std::optional<T>> optionalField(const Json& obj, std::string_view key, F convert) {
  LF_ASSIGN_OR_RETURN(const Json* m, findMember(obj, key));
  if (!m) return std::optional<T>();
  LF_ASSIGN_OR_RETURN(T v, convert(*m));
  return std::optional<T>(std::move(v));
}

}  // namespace

Result<Json> parseJson(std::string_view text) {
  // nlohmann's lexer takes a NUL byte for the end of the input, which would silently drop whatever
  // follows it. No JSON text holds a raw NUL, so it is refused wherever it stands.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Error(fmt::format("invalid JSON at byte {}: unexpected NUL byte", nul), ErrorKind::kInvalidInput);
  DomBuilder builder;
  try {
    Json::sax_parse(text.data(), text.data() + text.size(), &builder, nlohmann::detail::input_format_t::json,
                    /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return Error("invalid JSON: malformed input", ErrorKind::kInvalidInput);
  }
  if (builder.failed) {
    // nlohmann counts the bytes read including the offending one.
    size_t offset = builder.errorPosition > 0 ? builder.errorPosition - 1 : 0;
    return Error(fmt::format("invalid JSON at byte {}: {}", offset, builder.errorDetail), ErrorKind::kInvalidInput);
  }
  return std::move(builder.root);
}

namespace {

bool numberChar(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// The serializer writes small doubles with an exponent (5e-05); quantities and amounts read better,
// and parse the same everywhere, in plain notation (0.00005). Huge values keep theirs: written out
// they would read back as integers past 64 bits.
std::string plainNumbers(std::string text) {
  std::string out;
  size_t copied = 0;  // text before this is in `out` (once something was rewritten)
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && numberChar(text[i])) ++i;
    const std::string_view number(text.data() + start, i - start);
    if (number.find("e-") == std::string_view::npos && number.find("E-") == std::string_view::npos) continue;
    double value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) continue;
    auto exact = Decimal::fromDouble(value);
    if (!exact.ok()) continue;
    out.append(text, copied, start - copied);
    out += exact->toString();
    copied = i;
  }
  if (copied == 0) return text;
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace

std::string dumpJson(const Json& j) {
  try {
    return plainNumbers(j.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception&) {
    return "null";  // only allocation can fail with the replace handler
  }
}

Result<Decimal> decimalFromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::number_integer: return Decimal::fromInt(j.get<int64_t>());
    case Json::value_t::number_unsigned: return Decimal::parse(std::to_string(j.get<uint64_t>()));
    case Json::value_t::number_float: return Decimal::fromDouble(j.get<double>());
    case Json::value_t::string: return Decimal::parse(trimSpace(j.get_ref<const std::string&>()));
    default:
      return Error(fmt::format("expected a decimal number, got {}", jsonTypeName(j)), ErrorKind::kInvalidInput);
  }
}

Json decimalToJson(const Decimal& d) { return Json(d.toString()); }

Json quantityNumber(const Decimal& d) {
  if (d.isInteger()) {
    if (auto v = d.toInt64()) return Json(*v);
  }
  return Json(d.toDouble());
}

Result<RawJson> RawJson::fromText(std::string_view text) {
  RawScanner sc(text);
  sc.skipSpace();
  size_t start = sc.pos();
  LF_RETURN_IF_ERROR(sc.value());
  std::string_view value = sc.slice(start);
  sc.skipSpace();
  if (!sc.atEnd()) return sc.fail("unexpected text after the value");
  return RawJson(std::string(value));
}

Result<RawMembers> rawMembers(std::string_view objectText) {
  RawScanner sc(objectText);
  sc.skipSpace();
  if (!sc.take('{')) return sc.fail("expected '{'");
  RawMembers members;
  sc.skipSpace();
  if (!sc.take('}')) {
    for (;;) {
      std::string key;
      LF_RETURN_IF_ERROR(sc.memberKey(&key));
      sc.skipSpace();
      size_t start = sc.pos();
      LF_RETURN_IF_ERROR(sc.value());
      members.emplace_back(std::move(key), RawJson(std::string(sc.slice(start))));
      sc.skipSpace();
      if (sc.take('}')) break;
      if (!sc.take(',')) return sc.fail("expected ',' or '}'");
    }
  }
  sc.skipSpace();
  if (!sc.atEnd()) return sc.fail("unexpected text after the object");
  return members;
}

Result<std::vector<RawJson>> rawElements(std::string_view arrayText) {
  RawScanner sc(arrayText);
  sc.skipSpace();
  if (!sc.take('[')) return sc.fail("expected '['");
  std::vector<RawJson> items;
  sc.skipSpace();
  if (!sc.take(']')) {
    for (;;) {
      sc.skipSpace();
      size_t start = sc.pos();
      LF_RETURN_IF_ERROR(sc.value());
      items.emplace_back(std::string(sc.slice(start)));
      sc.skipSpace();
      if (sc.take(']')) break;
      if (!sc.take(',')) return sc.fail("expected ',' or ']'");
    }
  }
  sc.skipSpace();
  if (!sc.atEnd()) return sc.fail("unexpected text after the array");
  return items;
}

std::string writeRawObject(const RawMembers& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (value.empty()) continue;
    if (out.size() > 1) out.push_back(',');
    out += dumpJson(Json(key));
    out.push_back(':');
    out += value.text();
  }
  out.push_back('}');
  return out;
}

Result<const Json*> getMember(const Json& obj, std::string_view key) {
  return requiredField<const Json*>(obj, key, [](const Json& m) -> Result<const Json*> { return &m; });
}

Result<const Json*> getObject(const Json& obj, std::string_view key) {
  return requiredField<const Json*>(obj, key, [&](const Json& m) -> Result<const Json*> {
    if (!m.is_object()) return fieldError(key, fmt::format("expected an object, got {}", jsonTypeName(m)));
    return &m;
  });
}

Result<const Json*> getArray(const Json& obj, std::string_view key) {
  return requiredField<const Json*>(obj, key, [&](const Json& m) -> Result<const Json*> {
    if (!m.is_array()) return fieldError(key, fmt::format("expected an array, got {}", jsonTypeName(m)));
    return &m;
  });
}

namespace {

auto stringIn(std::string_view key) {
  return [key](const Json& m) -> Result<std::string> {
    if (!m.is_string()) return fieldError(key, fmt::format("expected a string, got {}", jsonTypeName(m)));
    return m.get<std::string>();
  };
}

auto decimalIn(std::string_view key) {
  return [key](const Json& m) -> Result<Decimal> {
    auto d = decimalFromJson(m);
    if (!d.ok()) return Error::wrap(fmt::format("field {}", quote(key)), d.error());
    return d;
  };
}

auto timeIn(std::string_view key) {
  return [key](const Json& m) -> Result<TimePoint> {
    if (!m.is_string()) return fieldError(key, fmt::format("expected a time, got {}", jsonTypeName(m)));
    auto t = parseRfc3339(m.get_ref<const std::string&>());
    if (!t.ok()) return Error::wrap(fmt::format("field {}", quote(key)), t.error());
    return t;
  };
}

auto boolIn(std::string_view key) {
  return [key](const Json& m) -> Result<bool> {
    if (!m.is_boolean()) return fieldError(key, fmt::format("expected true or false, got {}", jsonTypeName(m)));
    return m.get<bool>();
  };
}

auto uuidIn(std::string_view key) {
  return [key](const Json& m) -> Result<Uuid> {
    if (!m.is_string()) return fieldError(key, fmt::format("expected a UUID, got {}", jsonTypeName(m)));
    auto u = Uuid::parse(m.get_ref<const std::string&>());
    if (!u.ok()) return Error::wrap(fmt::format("field {}", quote(key)), u.error());
    return u;
  };
}

}  // namespace

Result<std::string> stringMember(const Json& m, std::string_view key) { return stringIn(key)(m); }
Result<int64_t> intMember(const Json& m, std::string_view key) { return intFrom(m, key); }
Result<bool> boolMember(const Json& m, std::string_view key) { return boolIn(key)(m); }
Result<Decimal> decimalMember(const Json& m, std::string_view key) { return decimalIn(key)(m); }
Result<TimePoint> timeMember(const Json& m, std::string_view key) { return timeIn(key)(m); }
Result<Uuid> uuidMember(const Json& m, std::string_view key) { return uuidIn(key)(m); }

Result<std::string> getString(const Json& obj, std::string_view key) {
  return requiredField<std::string>(obj, key, stringIn(key));
}

Result<std::optional<std::string>> getOptionalString(const Json& obj, std::string_view key) {
  return optionalField<std::string>(obj, key, stringIn(key));
}

Result<int64_t> getInt(const Json& obj, std::string_view key) {
  return requiredField<int64_t>(obj, key, [key](const Json& m) { return intFrom(m, key); });
}

Result<std::optional<int64_t>> getOptionalInt(const Json& obj, std::string_view key) {
  return optionalField<int64_t>(obj, key, [key](const Json& m) { return intFrom(m, key); });
}

Result<bool> getBool(const Json& obj, std::string_view key) { return requiredField<bool>(obj, key, boolIn(key)); }

Result<Decimal> getDecimal(const Json& obj, std::string_view key) {
  return requiredField<Decimal>(obj, key, decimalIn(key));
}

Result<std::optional<Decimal>> getOptionalDecimal(const Json& obj, std::string_view key) {
  return optionalField<Decimal>(obj, key, decimalIn(key));
}

Result<TimePoint> getTime(const Json& obj, std::string_view key) {
  return requiredField<TimePoint>(obj, key, timeIn(key));
}

Result<std::optional<TimePoint>> getOptionalTime(const Json& obj, std::string_view key) {
  return optionalField<TimePoint>(obj, key, timeIn(key));
}

Result<Uuid> getUuid(const Json& obj, std::string_view key) { return requiredField<Uuid>(obj, key, uuidIn(key)); }

Error fieldError(std::string_view key, std::string_view what) {
  return Error(fmt::format("field {}: {}", quote(key), what), ErrorKind::kInvalidInput);
}

const char* jsonTypeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

}  // namespace ledgerfoil
