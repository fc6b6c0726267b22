/*
 * Loads, shows and edits a till's settings. A default-constructed SettingsLimits holds the bounds;
 * the describe tables map the limits, the view and the input to JSON keys. Stored rows go through
 * normalise, which repairs or clamps every value instead of failing.
 * SettingsEditor::UpdateSettings runs in a fixed order: store check, authorisation, validation,
 * diff against the current settings, save, apply_, approval record, then the "settings:changed"
 * event.
 */
#include "pos/app/settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::app {

namespace {

using orm::models::describe;
using orm::models::field;

constexpr auto kLimitsFields = describe(
    field<&SettingsLimits::MinNetworkCheckSeconds>("min_network_check_seconds"),
    field<&SettingsLimits::MaxNetworkCheckSeconds>("max_network_check_seconds"),
    field<&SettingsLimits::MinNetworkRetrySeconds>("min_network_retry_seconds"),
    field<&SettingsLimits::MaxNetworkRetrySeconds>("max_network_retry_seconds"),
    field<&SettingsLimits::MinCatalogRefreshMinutes>("min_catalog_refresh_minutes"),
    field<&SettingsLimits::MaxCatalogRefreshMinutes>("max_catalog_refresh_minutes"),
    field<&SettingsLimits::MinSyncMinutes>("min_sync_minutes"),
    field<&SettingsLimits::MaxSyncMinutes>("max_sync_minutes"));

using V = TillSettingsView;
// The view nests the limits under "limits" and carries can_edit, so a client gets the bounds and
// the edit permission along with the values.
constexpr auto kViewFields = describe(
    field<&V::Mode>("mode"), field<&V::NetworkCheckSeconds>("network_check_seconds"),
    field<&V::NetworkRetrySeconds>("network_retry_seconds"),
    field<&V::CatalogRefreshMinutes>("catalog_refresh_minutes"), field<&V::SyncMinutes>("sync_minutes"),
    field<&V::Density>("density"), field<&V::UpdatedAt>("updated_at"), field<&V::UpdatedBy>("updated_by"),
    field<&V::CanEdit>("can_edit"), field<&V::Limits>("limits"));

using I = SettingsInput;
// Only the six editable fields are listed, so fromJson never reads updated_at, updated_by or
// can_edit from input.
constexpr auto kInputFields = describe(
    field<&I::Mode>("mode"), field<&I::NetworkCheckSeconds>("network_check_seconds"),
    field<&I::NetworkRetrySeconds>("network_retry_seconds"),
    field<&I::CatalogRefreshMinutes>("catalog_refresh_minutes"), field<&I::SyncMinutes>("sync_minutes"),
    field<&I::Density>("density"));

// normalise and kNumberRules both read this one instance, so stored rows are clamped to the same
// bounds that new input is checked against.
constexpr SettingsLimits kLimits;

// The match is exact and case-sensitive; empty or any other spelling counts as unknown.
bool knownDensity(std::string_view d) { return d == "auto" || d == "compact" || d == "normal" || d == "large"; }

// Clamping happens in 64 bits before narrowing, so a stored value too large for int becomes hi
// instead of wrapping; std::clamp needs lo <= hi.
int clampTo(int64_t v, int64_t lo, int64_t hi) { return static_cast<int>(std::clamp(v, lo, hi)); }

// One number of the form with its limits, in the order they are checked.
struct NumberRule {
  std::string_view Name;
  std::string_view Unit;
  // Pointer to the SettingsInput field this rule checks, read as input.*rule.Value.
  int64_t SettingsInput::*Value;
  int64_t Min;
  int64_t Max;
};

// The array order decides which message is returned when several numbers are out of range, because
// the loop stops at the first failure.
constexpr NumberRule kNumberRules[] = {
    {"Network check", "seconds", &SettingsInput::NetworkCheckSeconds, kLimits.MinNetworkCheckSeconds,
     kLimits.MaxNetworkCheckSeconds},
    {"Offline retry", "seconds", &SettingsInput::NetworkRetrySeconds, kLimits.MinNetworkRetrySeconds,
     kLimits.MaxNetworkRetrySeconds},
    {"Catalog refresh", "minutes", &SettingsInput::CatalogRefreshMinutes, kLimits.MinCatalogRefreshMinutes,
     kLimits.MaxCatalogRefreshMinutes},
    {"Sales upload", "minutes", &SettingsInput::SyncMinutes, kLimits.MinSyncMinutes, kLimits.MaxSyncMinutes},
};

}  // namespace

Json SettingsLimits::toJson() const { return orm::models::writeFields(*this, kLimitsFields); }
Json TillSettingsView::toJson() const { return orm::models::writeFields(*this, kViewFields); }
Json SettingsInput::toJson() const { return orm::models::writeFields(*this, kInputFields); }
// Returns whatever readRecord returns; it does no range or choice checks, which happen in
// UpdateSettings.
Result<SettingsInput> SettingsInput::fromJson(const Json& j) {
  return orm::models::readRecord<SettingsInput>(j, kInputFields);
}

// Never fails: an unknown mode becomes "standard", an unknown density becomes "auto", and each
// number is clamped into its limits.
context::TillSettings normalise(const store::Settings& row) {
  context::TillSettings s;
  s.Mode = row.Mode == "offline" ? "offline" : "standard";
  s.Density = knownDensity(row.Density) ? row.Density : "auto";
  s.NetworkCheckSeconds = clampTo(row.NetworkCheckSeconds, kLimits.MinNetworkCheckSeconds, kLimits.MaxNetworkCheckSeconds);
  s.NetworkRetrySeconds = clampTo(row.NetworkRetrySeconds, kLimits.MinNetworkRetrySeconds, kLimits.MaxNetworkRetrySeconds);
  s.CatalogRefreshMinutes =
      clampTo(row.CatalogRefreshMinutes, kLimits.MinCatalogRefreshMinutes, kLimits.MaxCatalogRefreshMinutes);
  // A stored 0 is treated as unset and becomes 5 before clamping, while zeros in the other fields
  // simply clamp to their minimum.
  s.SyncMinutes = clampTo(row.SyncMinutes == 0 ? 5 : row.SyncMinutes, kLimits.MinSyncMinutes, kLimits.MaxSyncMinutes);
  s.UpdatedBy = row.UpdatedBy;
  s.UpdatedAt = row.UpdatedAt;
  return s;
}

// Returns a default-constructed TillSettings, not passed through normalise, when there is no
// store, when the read fails (logged) or when no row is stored.
context::TillSettings loadSettings(context::TillContext& till) {
  auto db = till.store();
  if (!db) return {};
  auto row = db->Settings();
  if (!row.ok()) {
    logf("settings: load: {}", row.error().message());
    return {};
  }
  if (!*row) return {};
  return normalise(**row);
}

// Gives one "label: old → new" line per differing field, in a fixed order; UpdatedBy and UpdatedAt
// are not compared, so saving identical values gives an empty list.
std::vector<std::string> settingChanges(const context::TillSettings& before, const context::TillSettings& after) {
  std::vector<std::string> out;
  auto note = [&](std::string_view label, const auto& was, const auto& now) {
    if (was != now) out.push_back(fmt::format("{}: {} \u2192 {}", label, was, now));
  };
  note("Mode", before.Mode, after.Mode);
  note("Network check (s)", before.NetworkCheckSeconds, after.NetworkCheckSeconds);
  note("Offline retry (s)", before.NetworkRetrySeconds, after.NetworkRetrySeconds);
  note("Catalog refresh (min)", before.CatalogRefreshMinutes, after.CatalogRefreshMinutes);
  note("Sales upload (min)", before.SyncMinutes, after.SyncMinutes);
  note("Display density", before.Density, after.Density);
  return out;
}

TillSettingsView SettingsEditor::view(const context::TillSettings& s) const {
  TillSettingsView v;
  v.Mode = s.Mode;
  v.NetworkCheckSeconds = s.NetworkCheckSeconds;
  v.NetworkRetrySeconds = s.NetworkRetrySeconds;
  v.CatalogRefreshMinutes = s.CatalogRefreshMinutes;
  v.SyncMinutes = s.SyncMinutes;
  v.Density = s.Density;
  // UpdatedAt is left empty when the settings were never saved.
  if (s.UpdatedAt) v.UpdatedAt = formatRfc3339Seconds(*s.UpdatedAt);
  v.UpdatedBy = s.UpdatedBy;
  // Editing needs a store plus either a manager session or an active grant for the settings
  // action.
  v.CanEdit = till_.store() && (till_.session().Manager || approvals_.activeGrant(session::kSettingsAction, ""));
  return v;
}

TillSettingsView SettingsEditor::Settings() const { return view(till_.settings()); }

Result<TillSettingsView> SettingsEditor::UpdateSettings(const SettingsInput& input) {
  auto db = till_.store();
  // Checked before authorising, so a till without storage never asks for approval.
  if (!db) return Error(std::string(context::kNoLocalStorage));
  auto grant = approvals_.authorise(session::kSettingsAction, "");
  // Any authorisation failure is reported with the same message; the underlying error is dropped.
  if (!grant.ok()) return Error(std::string(kSettingsNotAllowed));
  if (input.Mode != "standard" && input.Mode != "offline") return Error(std::string(kChooseMode), ErrorKind::kInvalidInput);
  if (!knownDensity(input.Density)) return Error(std::string(kChooseDensity), ErrorKind::kInvalidInput);
  // With Min 10 and Max 600, an input of 0 would return "Network check must be between 10 and 600
  // seconds".
  for (const NumberRule& rule : kNumberRules) {
    const int64_t v = input.*rule.Value;
    if (v < rule.Min || v > rule.Max) {
      return Error(fmt::format("{} must be between {} and {} {}", rule.Name, rule.Min, rule.Max, rule.Unit),
                   ErrorKind::kInvalidInput);
    }
  }

  const context::TillSession who = till_.session();
  std::string updatedBy = who.Name;
  // When another manager approved, the record shows both, for example "<cashier>, approved by
  // <manager>".
  if (grant->ManagerId != who.ProfileId) updatedBy = fmt::format("{}, approved by {}", who.Name, grant->Manager);

  context::TillSettings next;
  next.Mode = input.Mode;
  // Narrowing happens only after every value has passed its range check.
  next.NetworkCheckSeconds = static_cast<int>(input.NetworkCheckSeconds);
  next.NetworkRetrySeconds = static_cast<int>(input.NetworkRetrySeconds);
  next.CatalogRefreshMinutes = static_cast<int>(input.CatalogRefreshMinutes);
  next.SyncMinutes = static_cast<int>(input.SyncMinutes);
  next.Density = input.Density;
  next.UpdatedBy = updatedBy;
  next.UpdatedAt = till_.clock().now();
  // The diff has to be taken before apply_, or it would compare next with itself.
  const std::vector<std::string> changes = settingChanges(till_.settings(), next);

  store::Settings row;
  row.Mode = next.Mode;
  row.NetworkCheckSeconds = next.NetworkCheckSeconds;
  row.NetworkRetrySeconds = next.NetworkRetrySeconds;
  row.CatalogRefreshMinutes = next.CatalogRefreshMinutes;
  row.SyncMinutes = next.SyncMinutes;
  row.Density = next.Density;
  row.UpdatedBy = next.UpdatedBy;
  // A failed save returns before apply_, so the in-memory settings stay unchanged.
  if (Status st = db->SaveSettings(row); !st.ok()) return Error::wrap("save settings", st.error());

  apply_(next);
  // The grant is finished only when something changed, so a save with no changes leaves it
  // unfinished.
  if (!changes.empty()) {
    orm::models::PosApprovalDetail detail;
    detail.Changes = changes;
    approvals_.finish(*grant, "", "", detail);
  }
  till_.emit("settings:changed");
  // The returned view is built from next, so it carries the new UpdatedAt and UpdatedBy.
  return view(next);
}

}  // namespace ledgerfoil::app
