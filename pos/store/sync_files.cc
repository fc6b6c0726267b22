/*
 * Keeps the sync_files record of every file sent or received and, inside one database transaction
 * per call, marks exported outbox rows or applies an imported catalogue and cashier set. On export
 * the file row is written first, so the row and the marks stand or fall together. On import it is
 * written last, after the duplicate check and every change, so a refused or failing import leaves
 * no record.
 */
#include <algorithm>

#include "pos/store/store.h"

namespace ledgerfoil::store {
namespace {

// Writes one sync_files row, with the column names and the SyncFile values listed in the same
// order.
Status insertSyncFile(Store& store, const SyncFile& f) {
  return store.insert("sync_files", {{"id", "direction", "install_id", "record_count", "checksum", "path",
                                      "created_at", "processed_at"},
                                     {{f.id, f.direction, f.install_id, f.record_count, f.checksum, f.path,
                                       f.created_at, f.processed_at}}});
}

}  // namespace

Status Store::RecordExport(const std::vector<std::string>& outboxIds, const SyncFile& file) {
  return db_->withTransaction([&](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(insertSyncFile(*this, file));
    // Slices keep each statement under SQLite's limit on bound values.
    for (size_t first = 0; first < outboxIds.size(); first += kBatchRows) {
      const size_t n = std::min(kBatchRows, outboxIds.size() - first);
      // The exported_at time is bound first, matching the first placeholder, and each id then adds
      // one more, so a slice of n ids binds n + 1 values.
      std::vector<SqlValue> binds{file.processed_at};
      std::string marks;
      for (size_t i = first; i < first + n; ++i) {
        binds.emplace_back(outboxIds[i]);
        marks += i == first ? "?" : ", ?";
      }
      LF_RETURN_IF_ERROR(c.exec("UPDATE outbox_entries SET exported_at = ? WHERE id IN (" + marks + ")", binds));
    }
    return okStatus();
  });
}

Status Store::ApplyImport(const SyncFile& file, Import import) {
  return db_->withTransaction([&](Connection& c) -> Status {
    LF_ASSIGN_OR_RETURN(auto seen, c.queryInt64("SELECT 1 FROM sync_files WHERE id = ?", {file.id}));
    // A row with this file id means the file was applied before, so nothing is changed and
    // kAlreadyImported is returned.
    if (seen) return Error(std::string(kAlreadyImported));
    LF_RETURN_IF_ERROR(ImportCatalogRows(import.Products, import.Categories));
    // Cashiers are handled only when the file carried a cashier set; an empty list with the flag
    // set still replaces them all.
    if (import.ReplaceCashiers) LF_RETURN_IF_ERROR(ReplaceCashiers(std::move(import.Cashiers), import.IssuedAt));
    return insertSyncFile(*this, file);
  });
}

}  // namespace ledgerfoil::store
