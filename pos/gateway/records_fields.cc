#include "pos/gateway/records_fields.h"

#include <cmath>

namespace ledgerfoil::gateway {

namespace {

// A double the front-end can hold: JSON has no infinity, and a value past the double range would
// otherwise reach the screen as null.
Result<Decimal> finiteDecimal(const Json& m, std::string_view key) {
  auto d = decimalFromJson(m);
  if (!d.ok()) return Error::wrap(fmt::format("field \"{}\"", key), d.error());
  if (!std::isfinite(d->toDouble())) return fieldError(key, "number out of range");
  return d;
}

}  // namespace

RecordReader::RecordReader(const Json& obj) : obj_(obj) {
  if (!obj.is_object())
    err_ = Error(fmt::format("expected an object, got {}", jsonTypeName(obj)), ErrorKind::kInvalidInput);
}

void RecordReader::fail(Error e) {
  if (!err_) err_ = std::move(e);
}

void RecordReader::require(bool ok, std::string_view key, std::string_view what) {
  if (!ok) fail(fieldError(key, what));
}

Status RecordReader::status() const {
  if (err_) return *err_;
  return okStatus();
}

const Json* RecordReader::member(std::string_view key) {
  if (err_) return nullptr;
  auto it = obj_.find(std::string(key));
  if (it == obj_.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json* RecordReader::array(std::string_view key) {
  const Json* m = member(key);
  if (!m) return nullptr;
  if (!m->is_array()) {
    fail(fieldError(key, fmt::format("expected an array, got {}", jsonTypeName(*m))));
    return nullptr;
  }
  return m;
}

// Only members that are there reach the base getters, so absent and null stay empty while type
// errors keep the getters' wording.
#define LF_READ_PRESENT(getter, out)   \
  if (!member(key)) return;            \
  auto r = getter(obj_, key);          \
  if (!r.ok()) return fail(r.error()); \
  out = std::move(r).value()

void RecordReader::text(std::string_view key, std::string& out) { LF_READ_PRESENT(getString, out); }
void RecordReader::optText(std::string_view key, std::optional<std::string>& out) {
  LF_READ_PRESENT(getString, out);
}
void RecordReader::integer(std::string_view key, int64_t& out) { LF_READ_PRESENT(getInt, out); }
void RecordReader::optInteger(std::string_view key, std::optional<int64_t>& out) {
  LF_READ_PRESENT(getInt, out);
}
void RecordReader::boolean(std::string_view key, bool& out) { LF_READ_PRESENT(getBool, out); }
void RecordReader::optBoolean(std::string_view key, std::optional<bool>& out) { LF_READ_PRESENT(getBool, out); }

#undef LF_READ_PRESENT

void RecordReader::decimal(std::string_view key, Decimal& out) {
  const Json* m = member(key);
  if (!m) return;
  auto d = finiteDecimal(*m, key);
  if (!d.ok()) return fail(d.error());
  out = std::move(d).value();
}

void RecordReader::optDecimal(std::string_view key, std::optional<Decimal>& out) {
  const Json* m = member(key);
  if (!m) return;
  auto d = finiteDecimal(*m, key);
  if (!d.ok()) return fail(d.error());
  out = std::move(d).value();
}

void RecordReader::number(std::string_view key, double& out) {
  const Json* m = member(key);
  if (!m) return;
  if (m->is_number()) {
    out = m->get<double>();
    return;
  }
  // Numbers whose double would not read back as sent arrive as decimal text (base/json.h).
  auto d = finiteDecimal(*m, key);
  if (!d.ok()) return fail(d.error());
  out = d->toDouble();
}

void RecordReader::optNumber(std::string_view key, std::optional<double>& out) {
  double v = 0;
  if (!member(key)) return;
  number(key, v);
  if (!err_) out = v;
}

void RecordReader::texts(std::string_view key, std::vector<std::string>& out) {
  const Json* a = array(key);
  if (!a) return;
  std::vector<std::string> texts;
  texts.reserve(a->size());
  for (size_t i = 0; i < a->size(); ++i) {
    const Json& item = (*a)[i];
    if (!item.is_string())
      return fail(fieldError(fmt::format("{}[{}]", key, i), fmt::format("expected a string, got {}", jsonTypeName(item))));
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
}

void RecordReader::rawObject(std::string_view key, Json& out) {
  const Json* m = member(key);
  if (!m) return;
  if (!m->is_object()) return fail(fieldError(key, fmt::format("expected an object, got {}", jsonTypeName(*m))));
  out = *m;
}

double money(const Decimal& d) { return d.round(2).toDouble(); }
double plain(const Decimal& d) { return d.toDouble(); }

Json optTextJson(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }
Json optIntegerJson(const std::optional<int64_t>& i) { return i ? Json(*i) : Json(nullptr); }
Json optNumberJson(const std::optional<double>& d) { return d ? Json(*d) : Json(nullptr); }
Json optDecimalJson(const std::optional<Decimal>& d) { return d ? decimalToJson(*d) : Json(nullptr); }
Json optBooleanJson(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }

Json textsJson(const std::vector<std::string>& texts) {
  Json a = Json::array();
  for (const auto& t : texts) a.push_back(t);
  return a;
}

}  // namespace ledgerfoil::gateway
