// The back office's record of a scale-label rule, as it arrives in a register's offline pricing
// context, and the step from those records to the rules the label reader uses.
//
// Thread safety: a value type and pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/inventory/scale.h"
#include "orm/domain/measure/measure.h"

namespace ledgerfoil::orm::inventory {

struct PosScaleRule {
  Uuid Id;
  std::string ProjectId;  // text, like every project id
  std::string Name;    // up to 50 characters in the back office
  std::string Prefix;  // up to 3 characters, unique per project among rules not deleted
  std::string Layout;
  ScaleValueType ValueType;
  int64_t Decimals = 3;
  measure::UnitOfMeasure Unit = std::string(measure::kKg);
  bool IsActive = true;
  TimePoint CreatedAt = kZeroTime;
  TimePoint UpdatedAt = kZeroTime;
  std::optional<TimePoint> DeletedAt;

  ScaleRule toScaleRule() const { return {Prefix, Layout, ValueType, Decimals, Unit}; }

  // Keys in order: id, project_id, name, prefix, layout, value_type, decimals, unit, is_active,
  // created_at, updated_at, deleted_at (null unless deleted).
  Json toJson() const;
  // Missing or null members take the defaults above (decimals 3, unit KG, active, zero times).
  // A member of the wrong type fails naming it (`field "layout": expected a string`), as does
  // anything but an object ("expected an object").
  // Unknown members are ignored. The rule itself is not validated here: an invalid rule is simply
  // never used to read a label.
  static Result<PosScaleRule> fromJson(const Json& j);
};

// A JSON list of records. Errors name the item, counted from 1: `item 2: field "layout": ...`.
Result<std::vector<PosScaleRule>> posScaleRulesFromJson(const Json& j);

// The active records as label rules, in the order given.
std::vector<ScaleRule> activeScaleRules(const std::vector<PosScaleRule>& records);

}  // namespace ledgerfoil::orm::inventory
