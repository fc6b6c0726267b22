// The till's settings row: one row with id 1 in `settings`. The operations are members of `Store`
// (store.h, "settings" section).
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"

namespace ledgerfoil::store {

// One row of `settings`, as stored (not yet checked against the limits).
struct Settings {
  int64_t Id = 1;
  std::string Mode;
  int64_t NetworkCheckSeconds = 0;
  int64_t NetworkRetrySeconds = 0;
  int64_t CatalogRefreshMinutes = 0;
  int64_t SyncMinutes = 0;
  std::string Density;
  std::string UpdatedBy;
  std::optional<TimePoint> UpdatedAt;

  bool operator==(const Settings&) const = default;
};

}  // namespace ledgerfoil::store
