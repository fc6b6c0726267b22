// The till's own settings: full offline mode, network probe intervals, catalogue refresh, upload
// interval and display density. Kept in the till's database, changed only by a register manager or
// under a manager's "settings" approval, applied at once, and recorded as an approval listing what
// changed.
//
// Thread safety: every member may be called from any thread; the settings in force live in the till
// under its lock, and applying them goes through the till.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "pos/context/till_context.h"
#include "pos/session/approvals.h"
#include "pos/store/settings.h"

namespace ledgerfoil::app {

inline constexpr std::string_view kSettingsNotAllowed = "only a register manager can change settings on this till";
inline constexpr std::string_view kChooseMode = "choose standard or full offline mode";
inline constexpr std::string_view kChooseDensity = "choose auto, compact, normal or large display density";

struct SettingsLimits {
  int64_t MinNetworkCheckSeconds = 60;
  int64_t MaxNetworkCheckSeconds = 3600;
  int64_t MinNetworkRetrySeconds = 30;
  int64_t MaxNetworkRetrySeconds = 600;
  int64_t MinCatalogRefreshMinutes = 30;
  int64_t MaxCatalogRefreshMinutes = 1440;
  int64_t MinSyncMinutes = 5;
  int64_t MaxSyncMinutes = 60;

  Json toJson() const;
};

// The settings as the front-end shows them.
struct TillSettingsView {
  std::string Mode;
  int64_t NetworkCheckSeconds = 0;
  int64_t NetworkRetrySeconds = 0;
  int64_t CatalogRefreshMinutes = 0;
  int64_t SyncMinutes = 0;
  std::string Density;
  std::string UpdatedAt;  // UTC, whole seconds; empty when never saved
  std::string UpdatedBy;
  bool CanEdit = false;
  SettingsLimits Limits;

  Json toJson() const;
};

// What the front-end sends to save.
struct SettingsInput {
  std::string Mode;
  int64_t NetworkCheckSeconds = 0;
  int64_t NetworkRetrySeconds = 0;
  int64_t CatalogRefreshMinutes = 0;
  int64_t SyncMinutes = 0;
  std::string Density;

  Json toJson() const;
  static Result<SettingsInput> fromJson(const Json& j);
};

// A stored row made usable: an unknown mode is "standard", an unknown density "auto", a sync
// interval of 0 is 5, and every number is brought within its limits.
context::TillSettings normalise(const store::Settings& row);

// The settings a till starts with: the defaults, or the stored row normalised. A read failure is
// logged and leaves the defaults.
context::TillSettings loadSettings(context::TillContext& till);

// One "label: old → new" line per field that differs, in a fixed order.
std::vector<std::string> settingChanges(const context::TillSettings& before, const context::TillSettings& after);

class SettingsEditor {
 public:
  // `apply` puts settings in force in the running till (the till's applySettings).
  SettingsEditor(context::TillContext& till, session::Approvals& approvals,
                 std::function<void(context::TillSettings)> apply)
      : till_(till), approvals_(approvals), apply_(std::move(apply)) {}

  TillSettingsView Settings() const;
  // Checks in order: local storage, the approval, mode, density, then the four numbers; saves,
  // applies, records the approval when something changed and emits "settings:changed".
  Result<TillSettingsView> UpdateSettings(const SettingsInput& input);

 private:
  TillSettingsView view(const context::TillSettings& s) const;

  context::TillContext& till_;
  session::Approvals& approvals_;
  std::function<void(context::TillSettings)> apply_;
};

}  // namespace ledgerfoil::app
