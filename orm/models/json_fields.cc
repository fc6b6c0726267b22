/*
 * Implements the lenient member reader and the JSON writers that record descriptions rely on. Each
 * typed FieldReader method looks its key up through member, which treats absent and null alike and
 * returns nothing once an error is held. The method then converts the value and keeps only the
 * first failure, so a decoder can call every method in turn and check status once at the end.
 * Dates accept a bare YYYY-MM-DD or an RFC 3339 time cut to its written date; writers turn absent
 * optionals into null and lists into arrays.
 */
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

namespace {

Result<Date> parseDate(std::string_view text) {
  // A bare date first; a full timestamp is what some senders use for date columns.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    int y = 0, m = 0, d = 0;
    bool digits = true;
    // Every position other than the two dashes must be a digit, so stoi cannot throw, and signs or
    // spaces are refused.
    for (size_t i = 0; i < text.size(); ++i)
      if (i != 4 && i != 7 && (text[i] < '0' || text[i] > '9')) digits = false;
    if (digits) {
      y = std::stoi(std::string(text.substr(0, 4)));
      m = std::stoi(std::string(text.substr(5, 2)));
      d = std::stoi(std::string(text.substr(8, 2)));
      Date date{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                std::chrono::day(static_cast<unsigned>(d))};
      // ok() rejects impossible dates such as 2023-02-30 or month 13, which then take the invalid
      // date error.
      if (date.ok()) return date;
    }
    return Error(fmt::format("invalid date \"{}\"", text), ErrorKind::kInvalidInput);
  }
  // The calendar date as written: "2024-06-01T00:30:00+02:00" is the 1st where it was written, even
  // though it is still the 31st in UTC.
  if (!parseRfc3339(text).ok()) return Error(fmt::format("invalid date \"{}\"", text), ErrorKind::kInvalidInput);
  // The recursion ends because a valid RFC 3339 text begins with a 10-character date, which takes
  // the bare branch.
  return parseDate(text.substr(0, 10));
}

}  // namespace

Status expectObject(const Json& j) {
  if (j.is_object()) return okStatus();
  return Error(fmt::format("expected an object, got {}", jsonTypeName(j)), ErrorKind::kInvalidInput);
}

void FieldReader::fail(Error e) {
  // Later fail calls are ignored, so status and finish report the earliest error.
  if (!err_) err_ = std::move(e);
}

void FieldReader::require(bool ok, std::string_view key, std::string_view what) {
  if (!ok) fail(fieldError(key, what));
}

Status FieldReader::status() const {
  if (err_) return *err_;
  return okStatus();
}

const Json* FieldReader::member(std::string_view key) {
  // Once an error is held every lookup returns nullptr, so the remaining reads do nothing and
  // leave their outputs untouched.
  if (err_ || !obj_.is_object()) return nullptr;
  // Decoders read members in the order senders write them, so the search starts after the last
  // one found and is usually one comparison; keys are unique (parseJson keeps one of each).
  const auto& object = obj_.get_ref<const Json::object_t&>();
  const auto* members = object.data();
  const size_t n = object.size();
  // Scans at most n members, from next_ to the end and then wrapping to 0. For keys a, b, c read
  // in order, each lookup matches on its first comparison; a key read out of order costs up to a
  // full pass.
  for (size_t k = 0, i = next_; k < n; ++k, ++i) {
    if (i >= n) i = 0;
    if (members[i].first != key) continue;
    next_ = i + 1;
    const Json& value = members[i].second;
    // A null member counts as absent, but next_ has already moved past it.
    return value.is_null() ? nullptr : &value;
  }
  return nullptr;
}

const Json* FieldReader::array(std::string_view key) {
  const Json* m = member(key);
  if (!m) return nullptr;
  // Absent and null give nullptr silently; only a present value that is not an array records an
  // error.
  if (!m->is_array()) {
    fail(fieldError(key, fmt::format("expected an array, got {}", jsonTypeName(*m))));
    return nullptr;
  }
  return m;
}

// The scalar readers call the base getters only for members that are there, so that absent and
// null members stay empty while every type error keeps the getters' wording.
#define LF_READ_PRESENT(convert, out) \
  const Json* m = member(key);        \
  if (!m) return;                     \
  auto r = convert(*m, key);          \
  if (!r.ok()) return fail(r.error()); \
  out = std::move(r).value()

void FieldReader::text(std::string_view key, std::string& out) { LF_READ_PRESENT(stringMember, out); }
void FieldReader::optText(std::string_view key, std::optional<std::string>& out) {
  LF_READ_PRESENT(stringMember, out);
}
void FieldReader::uuid(std::string_view key, Uuid& out) { LF_READ_PRESENT(uuidMember, out); }
void FieldReader::optUuid(std::string_view key, std::optional<Uuid>& out) { LF_READ_PRESENT(uuidMember, out); }
void FieldReader::decimal(std::string_view key, Decimal& out) { LF_READ_PRESENT(decimalMember, out); }
void FieldReader::optDecimal(std::string_view key, std::optional<Decimal>& out) {
  LF_READ_PRESENT(decimalMember, out);
}
void FieldReader::integer(std::string_view key, int64_t& out) { LF_READ_PRESENT(intMember, out); }
void FieldReader::optInteger(std::string_view key, std::optional<int64_t>& out) {
  LF_READ_PRESENT(intMember, out);
}
void FieldReader::boolean(std::string_view key, bool& out) { LF_READ_PRESENT(boolMember, out); }
void FieldReader::optBoolean(std::string_view key, std::optional<bool>& out) { LF_READ_PRESENT(boolMember, out); }
void FieldReader::time(std::string_view key, TimePoint& out) { LF_READ_PRESENT(timeMember, out); }
void FieldReader::optTime(std::string_view key, std::optional<TimePoint>& out) {
  LF_READ_PRESENT(timeMember, out);
}

#undef LF_READ_PRESENT

void FieldReader::quantity(std::string_view key, Quantity& out) {
  const Json* m = member(key);
  if (!m) return;
  // On failure, convert wraps the error with field "key" and leaves out as it was.
  convert(key, Quantity::fromJson(*m), out);
}

void FieldReader::optQuantity(std::string_view key, std::optional<Quantity>& out) {
  const Json* m = member(key);
  if (!m) return;
  Quantity q;
  // The value goes through a temporary, so out stays empty when the quantity fails.
  if (convert(key, Quantity::fromJson(*m), q)) out = std::move(q);
}

void FieldReader::optDate(std::string_view key, std::optional<Date>& out) {
  const Json* m = member(key);
  if (!m) return;
  // A date must be a JSON string; a number or object fails with the key named before parseDate is
  // tried.
  if (!m->is_string()) return fail(fieldError(key, fmt::format("expected a date, got {}", jsonTypeName(*m))));
  Date d;
  if (convert(key, parseDate(m->get_ref<const std::string&>()), d)) out = d;
}

void FieldReader::uuids(std::string_view key, std::vector<Uuid>& out) {
  const Json* a = array(key);
  if (!a) return;
  std::vector<Uuid> ids;
  for (size_t i = 0; i < a->size(); ++i) {
    const Json& item = (*a)[i];
    if (!item.is_string())
      return fail(fieldError(itemKey(key, i), fmt::format("expected a UUID, got {}", jsonTypeName(item))));
    Uuid u;
    // Items collect in a local vector that is assigned only at the end, so a bad item leaves out
    // unchanged. The error names the item as key[i], such as ids[2].
    if (!convert(itemKey(key, i), Uuid::parse(item.get_ref<const std::string&>()), u)) return;
    ids.push_back(u);
  }
  out = std::move(ids);
}

void FieldReader::texts(std::string_view key, std::vector<std::string>& out) {
  const Json* a = array(key);
  if (!a) return;
  std::vector<std::string> texts;
  for (size_t i = 0; i < a->size(); ++i) {
    const Json& item = (*a)[i];
    if (!item.is_string())
      return fail(fieldError(itemKey(key, i), fmt::format("expected a string, got {}", jsonTypeName(item))));
    texts.push_back(item.get<std::string>());
  }
  out = std::move(texts);
}

void FieldReader::decimals(std::string_view key, std::vector<Decimal>& out) {
  const Json* a = array(key);
  if (!a) return;
  std::vector<Decimal> values;
  for (size_t i = 0; i < a->size(); ++i) {
    Decimal d;
    // decimalFromJson decides which JSON kinds count as a decimal, and an item error carries
    // key[i].
    if (!convert(itemKey(key, i), decimalFromJson((*a)[i]), d)) return;
    values.push_back(std::move(d));
  }
  out = std::move(values);
}

void FieldReader::raw(std::string_view key, Json& out) {
  // A null member counts as absent, so out keeps its value rather than becoming null.
  if (const Json* m = member(key)) out = *m;
}

void FieldReader::rawObject(std::string_view key, Json& out) {
  const Json* m = member(key);
  if (!m) return;
  if (!m->is_object()) return fail(fieldError(key, fmt::format("expected an object, got {}", jsonTypeName(*m))));
  out = *m;
}

Json uuidJson(const Uuid& u) { return u.toString(); }
// Absent optionals become JSON null, which the reader treats as absent, so they read back as empty
// optionals.
Json optUuidJson(const std::optional<Uuid>& u) { return u ? Json(u->toString()) : Json(); }
Json optTextJson(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }
Json optDecimalJson(const std::optional<Decimal>& d) { return d ? decimalToJson(*d) : Json(); }
Json optQuantityJson(const std::optional<Quantity>& q) { return q ? q->toJson() : Json(); }
Json optIntegerJson(const std::optional<int64_t>& i) { return i ? Json(*i) : Json(); }
Json timeJson(TimePoint t) { return formatRfc3339Nano(t); }
Json optTimeJson(const std::optional<TimePoint>& t) { return t ? timeJson(*t) : Json(); }

// Writes the date as midnight UTC, so 2024-06-01 becomes 2024-06-01T00:00:00Z. optDate reads that
// back to the same date through its timestamp branch.
Json optDateJson(const std::optional<Date>& d) {
  if (!d) return Json();
  return fmt::format("{:04d}-{:02d}-{:02d}T00:00:00Z", static_cast<int>(d->year()),
                     static_cast<unsigned>(d->month()), static_cast<unsigned>(d->day()));
}

void putOptUuid(Json& j, const char* key, const std::optional<Uuid>& u) {
  // Unlike optUuidJson, an absent id leaves the key out entirely instead of writing null.
  if (u) j[key] = u->toString();
}

Json uuidsJson(const std::vector<Uuid>& ids) {
  Json a = Json::array();
  // Always returns an array, [] for no ids.
  for (const auto& id : ids) a.push_back(id.toString());
  return a;
}

Json textsJson(const std::vector<std::string>& texts) {
  Json a = Json::array();
  for (const auto& t : texts) a.push_back(t);
  return a;
}

Json decimalsJson(const std::vector<Decimal>& values) {
  Json a = Json::array();
  for (const auto& v : values) a.push_back(decimalToJson(v));
  return a;
}

}  // namespace ledgerfoil::orm::models
