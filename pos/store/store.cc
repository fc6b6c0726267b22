#include "pos/store/store.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/strings.h"
#include "pos/store/schema.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#ifndef LEDGERFOIL_VERSION_TEXT
// DataDir treats this default the same as an empty version, choosing the development folder.
#define LEDGERFOIL_VERSION_TEXT "dev"
#endif

namespace ledgerfoil::store {
namespace fs = std::filesystem;
namespace {

// A variable that is unset and one that is set but empty both read as "".
std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The per-user configuration folder (the roaming application data folder on Windows).
Result<fs::path> userDataRoot() {
#if defined(_WIN32)
  std::string appData = envValue("APPDATA");
  // An empty %AppData% is treated the same as an unset one.
  if (appData.empty()) return Error("%AppData% is not defined");
  return fs::path(appData);
#else
  // A relative setting would resolve against the working directory, which is never meant.
  if (fs::path xdg = envValue("XDG_CONFIG_HOME"); xdg.is_absolute()) return xdg;
  fs::path home = envValue("HOME");
  // An unset HOME reads as "", which is not absolute, so this also rejects a missing HOME.
  if (!home.is_absolute()) return Error("neither $XDG_CONFIG_HOME nor $HOME is defined");
#if defined(__APPLE__)
  return home / "Library" / "Application Support";
#else
  return home / ".config";
#endif
#endif
}

// Creates `dir` and any missing parents, each new one readable by the owner only.
Status makeOwnerOnlyDirs(const fs::path& dir) {
  std::error_code ec;
  // A folder that already exists is accepted as it is; its mode is not changed.
  if (fs::is_directory(dir, ec)) return okStatus();
#if defined(_WIN32)
  // On Windows, the folders are created without setting any owner-only permissions.
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", dir.string(), systemMessage(ec)));
  return okStatus();
#else
  fs::path current;
  // Builds the path one component at a time and calls mkdir with 0700 at each step. Components
  // that already exist, such as the root, fail with EEXIST and are accepted only if they are
  // directories, so they keep their own modes. A file in the way is reported as ENOTDIR.
  for (const fs::path& part : dir) {
    current /= part;
    if (part.empty()) continue;  // a trailing separator
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err == EEXIST) {
      if (fs::is_directory(current, ec)) continue;
      err = ENOTDIR;
    }
    return Error(fmt::format("mkdir {}: {}", current.string(), systemMessage(std::error_code(err, std::generic_category()))));
  }
  return okStatus();
#endif
}

Status applyConnectionSettings(Db& db) {
  // The busy timeout goes first so that switching the journal waits for another process's lock.
  // A catalogue replace dirties most of the file in one transaction; with SQLite's default 2 MiB
  // page cache it would spill pages to the WAL and read them back again and again.
  for (std::string_view pragma : {"PRAGMA busy_timeout = 5000", "PRAGMA journal_mode = WAL",
                                  "PRAGMA foreign_keys = ON", "PRAGMA synchronous = NORMAL",
                                  "PRAGMA cache_size = -65536"}) {
    LF_RETURN_IF_ERROR(db.exec(pragma));
  }
  return okStatus();
}

// Returns the most recent sync file in one direction, ordered by processed_at, or none if there is
// no such file. SQLite sorts NULLs last under DESC, so an unprocessed row is picked only when no
// row has a time. A NULL time becomes kZeroTime, but unreadable time text fails the whole call.
Result<std::optional<SyncFile>> lastSyncFile(Connection& c, std::string_view direction) {
  LF_ASSIGN_OR_RETURN(Statement st,
                      c.prepare("SELECT id, direction, install_id, record_count, checksum, path, created_at, "
                                "processed_at FROM sync_files WHERE direction = ? "
                                "ORDER BY processed_at DESC LIMIT 1"));
  LF_RETURN_IF_ERROR(st.bindText(1, direction));
  LF_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<SyncFile>();
  SyncFile f;
  f.id = st.columnText(0);
  f.direction = st.columnText(1);
  f.install_id = st.columnText(2);
  f.record_count = st.columnInt64(3);
  f.checksum = st.columnText(4);
  f.path = st.columnText(5);
  LF_ASSIGN_OR_RETURN(auto created, st.columnOptionalTime(6));
  LF_ASSIGN_OR_RETURN(auto processed, st.columnOptionalTime(7));
  f.created_at = created.value_or(kZeroTime);
  f.processed_at = processed.value_or(kZeroTime);
  return std::optional<SyncFile>(std::move(f));
}

Result<int64_t> count(Connection& c, std::string_view sql) {
  // A query that returns no row counts as 0.
  LF_ASSIGN_OR_RETURN(auto n, c.queryInt64(sql));
  return n.value_or(0);
}

// Builds one INSERT with rowCount placeholder groups; the names are quoted. For example, columns k
// and v with key k, 2 rows and upsert give: INSERT INTO t (k, v) VALUES (?, ?), (?, ?) ON CONFLICT
// (k) DO UPDATE SET v = excluded.v.
std::string insertSql(const Table& t, const std::vector<std::string>& columns, size_t rowCount, bool upsert) {
  std::string cols;
  std::string placeholders = "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) {
      cols += ", ";
      placeholders += ", ";
    }
    cols += quoteIdentifier(columns[i]);
    placeholders += "?";
  }
  placeholders += ")";
  std::string sql = fmt::format("INSERT INTO {} ({}) VALUES ", quoteIdentifier(t.name), cols);
  // Each extra row adds its placeholder group plus ", ". The 256 extra bytes leave room for the ON
  // CONFLICT tail.
  sql.reserve(sql.size() + rowCount * (placeholders.size() + 2) + 256);
  for (size_t r = 0; r < rowCount; ++r) {
    if (r > 0) sql += ", ";
    sql += placeholders;
  }
  if (!upsert) return sql;

  std::string key;
  for (size_t i = 0; i < t.primaryKey.size(); ++i) {
    if (i > 0) key += ", ";
    key += quoteIdentifier(t.primaryKey[i]);
  }
  std::string set;
  for (const std::string& c : columns) {
    // created_at keeps the stored value; the key columns are what matched.
    if (t.inPrimaryKey(c) || c == "created_at") continue;
    if (!set.empty()) set += ", ";
    set += fmt::format("{0} = excluded.{0}", quoteIdentifier(c));
  }
  // When every column is a key column or created_at, there is nothing to set. In that case a
  // conflicting row is left unchanged rather than producing an empty SET clause.
  if (set.empty()) return fmt::format("{} ON CONFLICT ({}) DO NOTHING", sql, key);
  return fmt::format("{} ON CONFLICT ({}) DO UPDATE SET {}", sql, key, set);
}

}  // namespace

// ---- data folder -------------------------------------------------------------------------------

Result<fs::path> DataDir() { return DataDir(LEDGERFOIL_VERSION_TEXT); }

Result<fs::path> DataDir(std::string_view version) {
  // The environment override is used exactly as given, even if it is a relative path.
  if (std::string fromEnv = envValue(kDataDirEnv.data()); !fromEnv.empty()) return fs::path(fromEnv);
  auto root = userDataRoot();
  if (!root.ok()) return Error::wrap("locate app data directory", root.error());
  // An empty or "dev" version selects a separate folder, so development builds never share data
  // with a released build.
  const bool development = version.empty() || version == "dev";
  return *root / (development ? "com.tolven.pos.dev" : "com.tolven.pos");
}

// ---- open, erase -------------------------------------------------------------------------------

Result<std::shared_ptr<Store>> Open(const fs::path& dir, StoreOptions options) {
  // An empty folder would put the database in the working directory.
  if (dir.empty()) {
    return Error::wrap("create data directory", Error("no local database folder to open", ErrorKind::kInvalidInput));
  }
  // The folder has to exist first because SQLite does not create missing parent folders.
  if (Status made = makeOwnerOnlyDirs(dir); !made.ok()) return Error::wrap("create data directory", made.error());

  std::error_code ec;
  // An absolute path keeps path_ valid if the working directory changes later. If resolving fails,
  // the relative form is used instead.
  fs::path file = fs::absolute(dir / kDatabaseFile, ec);
  if (ec) file = dir / kDatabaseFile;

  auto db = Db::open(file.string());
  if (!db.ok()) return Error::wrap("open local database", db.error());
  if (options.statementHook) (*db)->setStatementHook(std::move(options.statementHook));
  // On any failure below, the unique_ptr closes the connection on the way out.
  if (Status s = applyConnectionSettings(**db); !s.ok()) return Error::wrap("open local database", s.error());
  // The migration runs in one callback, and its error is returned without the "open local
  // database" wrapper.
  LF_RETURN_IF_ERROR((*db)->withConnection([](Connection& c) { return migrate(c); }));

  // If no clock is given, the system clock is used.
  const Clock* clock = options.clock != nullptr ? options.clock : &systemClock();
  return std::shared_ptr<Store>(
      new Store(std::move(db).value(), file.string(), clock, std::move(options.outboxWritten)));
}

Status Erase(const fs::path& dir) {
  if (dir.empty()) return Error("no local database folder to erase", ErrorKind::kInvalidInput);
  const std::string base(kDatabaseFile);
  // Deletes the database file and its WAL, shared-memory and rollback-journal companions. The
  // first file that cannot be removed stops the loop.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path file = dir / (base + suffix);
    std::error_code ec;
    fs::remove(file, ec);  // a missing file is no error
    if (ec) {
      return Error::wrap("delete local database",
                         Error(fmt::format("remove {}: {}", file.string(), systemMessage(ec))));
    }
  }
  return okStatus();
}

// ---- Store -------------------------------------------------------------------------------------

Store::~Store() { (void)Close(); }

Status Store::Close() {
  // Finalized with the connection held; a closed database has nothing cached left to drop.
  (void)db_->withConnection([this](Connection&) {
    batchInsert_.reset();
    return okStatus();
  });
  // A second Close, including the one from the destructor, reaches an already closed Db, which
  // answers ok.
  return db_->close();
}

Result<store::Summary> Store::Summary() const {
  store::Summary s;
  s.Path = path_;
  std::error_code ec;
  // The file size is read without the lock; if the size cannot be read, it reports 0.
  auto size = fs::file_size(path_, ec);
  s.SizeBytes = ec ? 0 : static_cast<int64_t>(size);
  // All the counts and both sync lookups run in one callback, so no other thread's statement runs
  // between them.
  return db_->withConnection([&](Connection& c) -> Result<store::Summary> {
    LF_ASSIGN_OR_RETURN(s.Products, count(c, "SELECT count(*) FROM products"));
    LF_ASSIGN_OR_RETURN(s.Categories, count(c, "SELECT count(*) FROM categories"));
    // An outbox entry counts as pending when it is not synced and not rejected; a NULL rejected
    // value counts as not rejected.
    LF_ASSIGN_OR_RETURN(s.PendingOutbox, count(c, "SELECT count(*) FROM outbox_entries "
                                                  "WHERE synced_at IS NULL AND coalesce(rejected, 0) = 0"));
    LF_ASSIGN_OR_RETURN(s.LastExport, lastSyncFile(c, "export"));
    LF_ASSIGN_OR_RETURN(s.LastImport, lastSyncFile(c, "import"));
    return s;
  });
}

Result<std::string> Store::Value(std::string_view key) const {
  return db_->withConnection([&](Connection& c) -> Result<std::string> {
    // The table name is quoted because VALUES is an SQL keyword.
    LF_ASSIGN_OR_RETURN(auto data, c.queryText(R"(SELECT data FROM "values" WHERE key = ?)", {key}));
    // A missing key reads as "", the same as a stored empty value.
    return data.value_or("");
  });
}

Status Store::SaveValue(std::string_view key, std::string_view data) {
  return upsert("values", Rows{{"key", "data"}, {{key, data}}});
}

Status Store::upsert(std::string_view table, const Rows& rows) { return write(table, rows, true); }

Status Store::insert(std::string_view table, const Rows& rows) { return write(table, rows, false); }

Status Store::write(std::string_view tableName, const Rows& rows, bool upsert) {
  const Table* table = findTable(tableName);
  if (table == nullptr) return Error(fmt::format("unknown table {}", quote(tableName)), ErrorKind::kInvalidInput);
  if (rows.columns.empty()) return Error("no columns to write", ErrorKind::kInvalidInput);
  // The views point into rows.columns, which outlives this set. Inserting into the set is also how
  // a column given twice is detected.
  std::set<std::string_view> seen;
  for (const std::string& c : rows.columns) {
    if (!table->hasColumn(c)) {
      return Error(fmt::format("unknown column {} in table {}", quote(c), quote(tableName)), ErrorKind::kInvalidInput);
    }
    if (!seen.insert(c).second) return Error(fmt::format("column {} given twice", quote(c)), ErrorKind::kInvalidInput);
  }
  if (upsert) {
    for (std::string_view k : table->primaryKey) {
      if (!seen.contains(k)) {
        return Error(fmt::format("upsert into {} needs key column {}", quote(tableName), quote(k)),
                     ErrorKind::kInvalidInput);
      }
    }
  }
  for (size_t r = 0; r < rows.values.size(); ++r) {
    if (rows.values[r].size() != rows.columns.size()) {
      return Error(fmt::format("row {} has {} values for {} columns", r + 1, rows.values[r].size(), rows.columns.size()),
                   ErrorKind::kInvalidInput);
    }
  }
  // Checks run before this point, so bad input is rejected even when there are no rows to write.
  if (rows.values.empty()) return okStatus();

  // The store's own stamps: updated_at is always now, created_at is now unless given.
  std::vector<std::string> columns = rows.columns;
  // Every row in this call gets the same timestamp.
  const SqlValue now(clock_->now());
  std::optional<size_t> updatedAt;
  if (table->hasColumn("updated_at")) {
    // If the caller gave updated_at, its own position gets now. Otherwise find returns end, and
    // the stamp is appended at index columns.size(). For example, columns [k, v] put updated_at at
    // index 2.
    auto it = std::find(columns.begin(), columns.end(), "updated_at");
    updatedAt = static_cast<size_t>(it - columns.begin());
    if (it == columns.end()) columns.emplace_back("updated_at");
  }
  const size_t given = rows.columns.size();
  // created_at is stamped only when the caller did not give it. In an upsert, insertSql leaves it
  // out of SET, so a row that already exists keeps its stored created_at.
  if (table->hasColumn("created_at") && !seen.contains("created_at")) columns.emplace_back("created_at");

  // All batches commit together or not at all. Inside an open transaction this becomes a
  // savepoint.
  return db_->withTransaction([&](Connection& c) -> Status {
    // Rows per statement are the parameter limit divided by the column count. For example, a limit
    // of 1000 with 4 columns gives 250, which is then capped at kBatchRows and kept at least 1.
    const size_t limit = static_cast<size_t>(std::max(1, c.maxParameters())) / columns.size();
    const size_t perStatement = std::max<size_t>(1, std::min(kBatchRows, limit));

    auto runBatch = [&](Statement& st, size_t first, size_t n) -> Status {
      // Parameters are numbered row by row from 1: row r's column i goes to index (r - first) *
      // columns.size() + i + 1.
      int index = 1;
      for (size_t r = first; r < first + n; ++r) {
        const auto& row = rows.values[r];
        for (size_t i = 0; i < columns.size(); ++i, ++index) {
          // An appended column, or the caller's own updated_at, takes now instead of the row's
          // value.
          const bool stamped = i >= given || (updatedAt && i == *updatedAt);
          // The rows outlive the run, and the reset below unbinds them.
          LF_RETURN_IF_ERROR(st.bindBorrowed(index, stamped ? now : row[i]));
        }
      }
      LF_RETURN_IF_ERROR(st.run());
      // Resetting clears the borrowed bindings before the next batch, so the statement can run
      // again.
      return st.reset();
    };

    std::optional<Statement> full;  // prepared once, reused for every full batch
    std::string fullSql;
    size_t first = 0;
    // Full batches share one statement, and a shorter final batch gets its own SQL. For example,
    // 2500 rows at 1000 per statement run the full statement twice, then one 500-row statement.
    while (first < rows.values.size()) {
      const size_t n = std::min(perStatement, rows.values.size() - first);
      if (n == perStatement) {
        if (!full) {
          fullSql = insertSql(*table, columns, n, upsert);
          // Reuses the previous write's statement only when its SQL text matches exactly. It is
          // moved out of the cache first, so if a batch fails it is dropped rather than kept.
          if (batchInsert_ && batchInsert_->first == fullSql) {
            full.emplace(std::move(batchInsert_->second));
            batchInsert_.reset();
          } else {
            LF_ASSIGN_OR_RETURN(Statement st, c.prepare(fullSql));
            full.emplace(std::move(st));
          }
        }
        LF_RETURN_IF_ERROR(runBatch(*full, first, n));  // a failed statement is dropped, not kept
      } else {
        LF_ASSIGN_OR_RETURN(Statement st, c.prepare(insertSql(*table, columns, n, upsert)));
        LF_RETURN_IF_ERROR(runBatch(st, first, n));
      }
      first += n;
    }
    // Only after every batch has succeeded is the full statement cached. It replaces any statement
    // kept before.
    if (full) batchInsert_.emplace(std::move(fullSql), std::move(*full));
    return okStatus();
  });
}

}  // namespace ledgerfoil::store
