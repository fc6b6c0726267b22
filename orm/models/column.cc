/*
 * Converts between database column values and JSON. List columns accept SQL null and a stored
 * null, object columns require bytes, and both parse with parseJson.
 */
#include "orm/models/column.h"

namespace ledgerfoil::orm::models {

namespace {

Error notBytes() { return Error("type assertion .([]byte) failed", ErrorKind::kCorrupt); }

}  // namespace

Result<Json> readListColumn(const ColumnValue& v) {
  // SQL null is tested before the bytes check, so only list columns accept it; readObjectColumn
  // has no such branch and fails on null.
  if (std::holds_alternative<std::monostate>(v)) return Json::array();
  const auto* bytes = std::get_if<ColumnBytes>(&v);
  if (!bytes) return notBytes();
  LF_ASSIGN_OR_RETURN(Json j, parseJson(bytes->data));
  // A list written by an older writer as null still means "no items".
  if (j.is_null()) return Json::array();
  if (!j.is_array()) return Error(fmt::format("expected an array, got {}", jsonTypeName(j)), ErrorKind::kCorrupt);
  return j;
}

Result<Json> readObjectColumn(const ColumnValue& v) {
  const auto* bytes = std::get_if<ColumnBytes>(&v);
  if (!bytes) return notBytes();
  return parseJson(bytes->data);
}

ColumnBytes writeListColumn(const Json& array) {
  // Input that is not an array is also written as [] rather than failing.
  if (!array.is_array() || array.empty()) return ColumnBytes{"[]"};
  return ColumnBytes{dumpJson(array)};
}

ColumnBytes writeObjectColumn(const Json& object) { return ColumnBytes{dumpJson(object)}; }

}  // namespace ledgerfoil::orm::models
