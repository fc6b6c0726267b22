/*
 * Reads and writes the till's single settings row through `Store`. `Settings` selects the row with
 * id 1 and copies its columns by position into the value type; `SaveSettings` upserts that row
 * from one.
 */
#include "pos/store/settings.h"

#include <fmt/format.h>

#include "pos/store/store.h"

namespace ledgerfoil::store {

Result<std::optional<store::Settings>> Store::Settings() const {
  return db_->withConnection([&](Connection& c) -> Result<std::optional<store::Settings>> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT id, mode, network_check_seconds, network_retry_seconds, "
                                                "catalog_refresh_minutes, sync_minutes, density, updated_by, "
                                                "updated_at FROM settings WHERE id = 1"));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    // No row yet means no settings have been saved, which is reported as an empty optional, not an
    // error.
    if (!row) return std::optional<store::Settings>();
    store::Settings s;
    s.Id = st.columnInt64(0);
    s.Mode = st.columnText(1);
    s.NetworkCheckSeconds = st.columnInt64(2);
    s.NetworkRetrySeconds = st.columnInt64(3);
    s.CatalogRefreshMinutes = st.columnInt64(4);
    s.SyncMinutes = st.columnInt64(5);
    s.Density = st.columnText(6);
    s.UpdatedBy = st.columnText(7);
    auto at = st.columnOptionalTime(8);
    // A stored time that does not parse fails the read with the column named, and no partial
    // settings are returned.
    if (!at.ok()) return Error::wrap("settings: updated_at", at.error());
    s.UpdatedAt = *at;
    return std::optional<store::Settings>(std::move(s));
  });
}

Status Store::SaveSettings(const store::Settings& s) {
  Rows rows;
  rows.columns = {"id",           "mode",    "network_check_seconds", "network_retry_seconds", "catalog_refresh_minutes",
                  "sync_minutes", "density", "updated_by"};
  // The id is always written as 1, whatever `s.Id` holds. `updated_at` is not among the columns
  // written, so this call supplies no value for it.
  rows.values.push_back({int64_t{1}, s.Mode, s.NetworkCheckSeconds, s.NetworkRetrySeconds, s.CatalogRefreshMinutes,
                         s.SyncMinutes, s.Density, s.UpdatedBy});
  return upsert("settings", rows);
}

}  // namespace ledgerfoil::store
