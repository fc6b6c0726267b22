/*
 * Decodes and encodes scale-rule records as JSON and turns the active ones into label rules.
 * fromJson starts from a default-constructed record and overwrites only members that are present
 * and non-null. toJson writes every member, with times as RFC 3339 nanosecond text and deleted_at
 * as an explicit null. posScaleRulesFromJson decodes a list and stops at the first bad item.
 * activeScaleRules only filters on IsActive; validity is judged later by the label reader.
 */
#include "orm/domain/inventory/pos_scale_rule.h"

#include <utility>

namespace ledgerfoil::orm::inventory {

namespace {

// Missing and null both leave the default in place.
bool present(const Json& obj, std::string_view key) {
  // Json lookup takes a std::string key, hence the copy of the view.
  const auto it = obj.find(std::string(key));
  return it != obj.end() && !it->is_null();
}

Json timeToJson(TimePoint t) { return formatRfc3339Nano(t); }

}  // namespace

Json PosScaleRule::toJson() const {
  Json j = Json::object();
  j["id"] = Id.toString();
  j["project_id"] = ProjectId;
  j["name"] = Name;
  j["prefix"] = Prefix;
  j["layout"] = Layout;
  j["value_type"] = ValueType;
  j["decimals"] = Decimals;
  j["unit"] = Unit;
  j["is_active"] = IsActive;
  j["created_at"] = timeToJson(CreatedAt);
  j["updated_at"] = timeToJson(UpdatedAt);
  // Writing null rather than leaving the key out keeps the same twelve keys in every record.
  j["deleted_at"] = DeletedAt ? timeToJson(*DeletedAt) : Json(nullptr);
  return j;
}

Result<PosScaleRule> PosScaleRule::fromJson(const Json& j) {
  if (!j.is_object()) return Error("expected an object", ErrorKind::kInvalidInput);
  PosScaleRule r;
  // The id is read only when present and non-null, so a missing id leaves the nil UUID.
  if (present(j, "id")) {
    LF_ASSIGN_OR_RETURN(r.Id, getUuid(j, "id"));
  }
  // Absent or null text members keep the field's current value, an empty string for every one of
  // these fields. A non-string fails with the field named.
  auto text = [&j](std::string_view key, std::string& out) -> Status {
    LF_ASSIGN_OR_RETURN(auto v, getOptionalString(j, key));
    if (v) out = std::move(*v);
    return okStatus();
  };
  LF_RETURN_IF_ERROR(text("project_id", r.ProjectId));
  LF_RETURN_IF_ERROR(text("name", r.Name));
  LF_RETURN_IF_ERROR(text("prefix", r.Prefix));
  LF_RETURN_IF_ERROR(text("layout", r.Layout));
  LF_RETURN_IF_ERROR(text("value_type", r.ValueType));

  LF_ASSIGN_OR_RETURN(auto decimals, getOptionalInt(j, "decimals"));
  if (decimals) r.Decimals = *decimals;
  LF_RETURN_IF_ERROR(text("unit", r.Unit));
  if (present(j, "is_active")) {
    LF_ASSIGN_OR_RETURN(r.IsActive, getBool(j, "is_active"));
  }

  LF_ASSIGN_OR_RETURN(auto created, getOptionalTime(j, "created_at"));
  if (created) r.CreatedAt = *created;
  LF_ASSIGN_OR_RETURN(auto updated, getOptionalTime(j, "updated_at"));
  if (updated) r.UpdatedAt = *updated;
  // The optional is taken as read: absent or null means not deleted.
  LF_ASSIGN_OR_RETURN(r.DeletedAt, getOptionalTime(j, "deleted_at"));
  return r;
}

Result<std::vector<PosScaleRule>> posScaleRulesFromJson(const Json& j) {
  if (!j.is_array()) return Error("expected a list of scale rules", ErrorKind::kInvalidInput);
  std::vector<PosScaleRule> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    auto rule = PosScaleRule::fromJson(j[i]);
    // Positions are counted from 1, and one bad item fails the whole list.
    if (!rule.ok()) return Error::wrap("item " + std::to_string(i + 1), rule.error());
    out.push_back(std::move(rule).value());
  }
  return out;
}

// Invalid rules pass through untouched; only inactive records are dropped.
std::vector<ScaleRule> activeScaleRules(const std::vector<PosScaleRule>& records) {
  std::vector<ScaleRule> out;
  for (const PosScaleRule& r : records)
    if (r.IsActive) out.push_back(r.toScaleRule());
  return out;
}

}  // namespace ledgerfoil::orm::inventory
