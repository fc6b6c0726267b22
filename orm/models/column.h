// How the records' JSON is kept in database columns by the shared library.
//
// List columns (transaction items and adjustments, id lists, text lists, promotion lists) write
// an empty list as [] and read SQL null or [] as an empty list. Object columns (a record such as
// UnitPriceMeasure, or the service adjustments) are written as their JSON and read only from
// bytes. A value of any other kind fails with "type assertion .([]byte) failed", the text the
// back office's library gives for it.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/uuid.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

// JSON bytes as a database driver hands them over.
struct ColumnBytes {
  std::string data;
};
// A column value: SQL null, an integer, a real, text or bytes.
using ColumnValue = std::variant<std::monostate, int64_t, double, std::string, ColumnBytes>;

// The JSON array held by a list column: SQL null and [] give an empty array.
Result<Json> readListColumn(const ColumnValue& v);
// The JSON object held by an object column.
Result<Json> readObjectColumn(const ColumnValue& v);
// Writes a list column: [] when empty, never null.
ColumnBytes writeListColumn(const Json& array);
ColumnBytes writeObjectColumn(const Json& object);

// Typed forms: T has fromJson/toJson; Uuid and std::string lists are handled too.
template <class T>
Result<std::vector<T>> readList(const ColumnValue& v) {
  LF_ASSIGN_OR_RETURN(Json a, readListColumn(v));
  Json wrapper = Json::object();
  wrapper["list"] = std::move(a);
  std::vector<T> out;
  FieldReader r(wrapper);
  if constexpr (std::is_same_v<T, Uuid>) {
    r.uuids("list", out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    r.texts("list", out);
  } else {
    r.records("list", out);
  }
  LF_RETURN_IF_ERROR(r.status());
  return out;
}

template <class T>
ColumnBytes writeList(const std::vector<T>& items) {
  if constexpr (std::is_same_v<T, Uuid>) {
    return writeListColumn(uuidsJson(items));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return writeListColumn(textsJson(items));
  } else {
    return writeListColumn(recordsJson(items));
  }
}

template <class T>
Result<T> readObject(const ColumnValue& v) {
  LF_ASSIGN_OR_RETURN(Json j, readObjectColumn(v));
  return T::fromJson(j);
}

}  // namespace ledgerfoil::orm::models
