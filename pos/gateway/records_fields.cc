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

RecordReader::RecordReader(const Json& obj) : FieldReader(obj) {
  if (!obj.is_object())
    fail(Error(fmt::format("expected an object, got {}", jsonTypeName(obj)), ErrorKind::kInvalidInput));
}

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

double money(const Decimal& d) { return d.round(2).toDouble(); }
double plain(const Decimal& d) { return d.toDouble(); }

Json optNumberJson(const std::optional<double>& d) { return d ? Json(*d) : Json(nullptr); }
Json optBooleanJson(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }

}  // namespace ledgerfoil::gateway
