// A till's local database: where its folder lies, opening (with the in-place schema upgrade),
// erasing, the data summary, the key-value table, and the generic row writers (upsert and bulk
// insert) that every table's own operations build on. The format is in docs/database.md.
//
// Thread safety: a `Store` is shared (std::shared_ptr) by the till's bridge calls, its housekeeping
// loop and its catalogue syncer, and every member may be called from any thread. All statements go
// through one connection, one statement or transaction at a time. After `Close()` every operation
// returns an error of kind kClosed; the object itself stays valid for as long as anyone holds it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/time.h"
#include "pos/store/sqlite.h"

namespace ledgerfoil::store {

// The database file in each till folder, and the files SQLite keeps beside it.
inline constexpr std::string_view kDatabaseFile = "tolven.db";
inline constexpr std::string_view kDataDirEnv = "TOLVEN_DATA_DIR";

// The data root: TOLVEN_DATA_DIR when set and not empty, otherwise the per-user roaming
// application data folder (%APPDATA% on Windows, $XDG_CONFIG_HOME or ~/.config on Linux) joined
// with "com.tolven.pos", or "com.tolven.pos.dev" for a development build (version "dev" or empty).
// Fails with "locate app data directory: %w".
Result<std::filesystem::path> DataDir();
// The same for a build with the given version text.
Result<std::filesystem::path> DataDir(std::string_view version);

// One row of `sync_files`.
struct SyncFile {
  std::string id;
  std::string direction;  // "export" or "import"
  std::string install_id;
  int64_t record_count = 0;
  std::string checksum;
  std::string path;
  TimePoint created_at = kZeroTime;
  TimePoint processed_at = kZeroTime;
};

struct Summary {
  std::string Path;        // the database file
  int64_t SizeBytes = 0;   // of the main file only; 0 when it cannot be read
  int64_t Products = 0;    // over all registers
  int64_t Categories = 0;  // over all registers
  int64_t PendingOutbox = 0;  // neither synced nor rejected
  std::optional<SyncFile> LastExport;
  std::optional<SyncFile> LastImport;
};

// Rows for the generic writers: one value per column in `columns` order.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<SqlValue>> values;
};

struct StoreOptions {
  // Where "now" comes from; null means systemClock(). Must outlive the store.
  const Clock* clock = nullptr;
  // Test seam: installed before the first statement (see Db::StatementHook).
  Db::StatementHook statementHook;
};

class Store;

// Opens or creates the database in a till folder (created 0700 with its parents) and upgrades its
// schema. An empty `dir` is refused before any path is built. Errors: "create data directory: %w",
// "open local database: %w", "migrate local database: %w", "migrate local stock: %w",
// "migrate local conditions: %w"; a failed open leaves no connection behind.
Result<std::shared_ptr<Store>> Open(const std::filesystem::path& dir, StoreOptions options = {});

class Store {
 public:
  // Rows per INSERT statement in bulk writes (fewer only if a table is too wide for SQLite's
  // limit on bound values).
  static constexpr size_t kBatchRows = 500;

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Closes the connection once the statement or transaction in progress is done. Idempotent.
  void Close();

  const std::string& path() const { return path_; }
  TimePoint now() const { return clock_->now(); }

  Result<store::Summary> Summary() const;

  // The data under `key`, or "" when the key is absent (no error).
  Result<std::string> Value(std::string_view key) const;
  // Upserts the key's row with `updated_at` now.
  Status SaveValue(std::string_view key, std::string_view data);

  // Writes rows in batches of kBatchRows per INSERT, all in one transaction (a savepoint inside an
  // open one). The store stamps `updated_at` with now on every row (replacing any given value) and
  // `created_at` with now when the rows leave it out. Unknown tables or columns, rows of the wrong
  // width and (for upsert) a missing key column are kInvalidInput errors.
  //
  // upsert: on a key conflict every other given column takes the new value, except that
  // `created_at` keeps its stored one.
  Status upsert(std::string_view table, const Rows& rows);
  Status insert(std::string_view table, const Rows& rows);

  // Runs fn(Connection&) with the connection held / in a transaction; see Db. The store's own
  // operations called from inside fn on the same thread join the same transaction.
  template <class F>
  auto withConnection(F&& fn) const {
    return db_->withConnection(std::forward<F>(fn));
  }
  template <class F>
  auto withTransaction(F&& fn) const {
    return db_->withTransaction(std::forward<F>(fn));
  }

 private:
  friend Result<std::shared_ptr<Store>> Open(const std::filesystem::path& dir, StoreOptions options);
  Store(std::unique_ptr<Db> db, std::string path, const Clock* clock)
      : db_(std::move(db)), path_(std::move(path)), clock_(clock) {}

  Status write(std::string_view table, const Rows& rows, bool upsert);

  const std::unique_ptr<Db> db_;
  const std::string path_;
  const Clock* const clock_;
};

// Deletes tolven.db and its -wal, -shm and -journal files from `dir` (missing ones are skipped; the
// folder stays). Errors: "no local database folder to erase", "delete local database: %w".
Status Erase(const std::filesystem::path& dir);

}  // namespace ledgerfoil::store
