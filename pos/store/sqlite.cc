/*
 * Wraps the SQLite C API for the till's store. Db owns the connection handle, a pool of idle
 * prepared statements keyed by SQL text, an optional statement hook and the depth of nested
 * transactions; Connection prepares and runs statements on a Db, and Statement binds values, steps
 * and reads columns. A Statement hands its compiled statement back to the pool when destroyed, and
 * the next prepare of the same text takes it from there instead of compiling again. The hook is
 * offered each statement's SQL before its first step after a reset and can refuse it. The
 * outermost transaction level is BEGIN IMMEDIATE with COMMIT or ROLLBACK; each inner level is a
 * numbered savepoint.
 */
#include "pos/store/sqlite.h"

#include <sqlite3.h>

#include <cassert>
#include <climits>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"

namespace ledgerfoil::store {
namespace {

// Extended result codes are on for every handle, so only the low byte names the primary code:
// SQLITE_CONSTRAINT_UNIQUE (2067) masks to SQLITE_CONSTRAINT (19) and becomes a conflict.
ErrorKind kindOf(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return ErrorKind::kConflict;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ErrorKind::kCorrupt;
    default:
      return ErrorKind::kOther;
  }
}

Error sqliteError(sqlite3* h, int rc) {
  // The connection's message describes its last failure in detail; without a handle only the
  // code's generic text is available.
  const char* text = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
  return Error(text != nullptr ? text : "unknown database error", kindOf(rc));
}

// Lets a prepare accept trailing whitespace after its one statement.
bool onlySpace(std::string_view s) { return trimSpace(s).empty(); }

}  // namespace

Error closedError() { return Error("local database is closed", ErrorKind::kClosed); }

// ---- Statement ---------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      started_(other.started_) {}

// The current statement is released first, so it reaches the pool or is finalized before being
// overwritten; the source is left with null pointers so its destructor does nothing.
Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
    sql_ = std::move(other.sql_);
    started_ = other.started_;
  }
  return *this;
}

Statement::~Statement() { release(); }

// With a Db the statement goes to recycle, which pools or finalizes it.
void Statement::release() {
  if (stmt_ == nullptr) return;
  if (db_ != nullptr) {
    db_->recycle(std::exchange(stmt_, nullptr), std::move(sql_));
  } else {
    // Safe even after the connection closed: SQLite keeps a closed connection's memory until its
    // last statement goes.
    sqlite3_finalize(std::exchange(stmt_, nullptr));
  }
}

Status Statement::check(int rc) const {
  if (rc == SQLITE_OK) return okStatus();
  return sqliteError(sqlite3_db_handle(stmt_), rc);
}

// Picks the bind call by the value's alternative; anything not null, integer, real or text is
// bound as a blob. Indexes are 1-based, as in SQLite.
Status Statement::bind(int index, const SqlValue& value) {
  return std::visit(
      [&](const auto& v) -> Status {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return bindNull(index);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          return bindInt64(index, v);
        } else if constexpr (std::is_same_v<T, double>) {
          return bindDouble(index, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return bindText(index, v);
        } else {
          return bindBlob(index, v);
        }
      },
      value.storage());
}

// Text is bound SQLITE_STATIC, so SQLite reads the caller's buffer in place: the value must stay
// alive and unchanged until the statement is reset, rebound or destroyed. Other kinds go through
// bind, which has SQLite copy them.
Status Statement::bindBorrowed(int index, const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value.storage())) {
    if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
    return check(sqlite3_bind_text64(stmt_, index, text->c_str(), text->size(), SQLITE_STATIC, SQLITE_UTF8));
  }
  return bind(index, value);
}

Status Statement::bindText(int index, std::string_view text) {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  // A null data pointer would bind NULL; an empty text must stay text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_TRANSIENT makes SQLite copy the text now, so the view need not outlive the call.
  return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bindInt64(int index, int64_t v) {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  return check(sqlite3_bind_int64(stmt_, index, v));
}

Status Statement::bindDouble(int index, double v) {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  return check(sqlite3_bind_double(stmt_, index, v));
}

Status Statement::bindNull(int index) {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  return check(sqlite3_bind_null(stmt_, index));
}

Status Statement::bindBlob(int index, std::span<const uint8_t> bytes) {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  // Same as text: an empty blob must not turn into NULL.
  if (bytes.empty()) return check(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check(sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

// The count must match exactly: SQL with two placeholders given three values fails with "statement
// takes 2 values, 3 given" before anything is bound.
Status Statement::bindAll(std::span<const SqlValue> values) {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  int want = sqlite3_bind_parameter_count(stmt_);
  if (static_cast<size_t>(want) != values.size()) {
    return Error(fmt::format("statement takes {} values, {} given", want, values.size()),
                 ErrorKind::kInvalidInput);
  }
  for (size_t i = 0; i < values.size(); ++i) LF_RETURN_IF_ERROR(bind(static_cast<int>(i) + 1, values[i]));
  return okStatus();
}

// The hook sees the SQL before the first step since the last reset, so a refusal stops the
// statement before SQLite runs any of it; true means a row is ready, false that the statement
// finished.
Result<bool> Statement::step() {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  if (!started_) {
    LF_RETURN_IF_ERROR(db_->offerToHook(sql_));
    started_ = true;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return sqliteError(db_->handle_, rc);
}

Status Statement::run() {
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return okStatus();
  }
}

Status Statement::reset() {
  if (db_ == nullptr || db_->handle_ == nullptr) return closedError();
  // The code sqlite3_reset returns repeats the last step's error, which was already reported.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  // Cleared so the next step offers the SQL to the hook again.
  started_ = false;
  return okStatus();
}

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name != nullptr ? name : "";
}

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

int64_t Statement::columnInt64(int col) const { return sqlite3_column_int64(stmt_, col); }

double Statement::columnDouble(int col) const { return sqlite3_column_double(stmt_, col); }

// Copies exactly the reported byte count, read after the text call so it measures that text; a
// NULL column gives an empty string.
std::string Statement::columnText(int col) const {
  const unsigned char* text = sqlite3_column_text(stmt_, col);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
}

Blob Statement::columnBlob(int col) const {
  const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
  if (data == nullptr) return {};
  return Blob(data, data + sqlite3_column_bytes(stmt_, col));
}

std::optional<std::string> Statement::columnOptionalText(int col) const {
  if (isNull(col)) return std::nullopt;
  return columnText(col);
}

std::optional<int64_t> Statement::columnOptionalInt64(int col) const {
  if (isNull(col)) return std::nullopt;
  return columnInt64(col);
}

Error Statement::corruptColumn(int col, std::string_view what) const {
  return Error(fmt::format("column {}: {}", quote(columnName(col)), what), ErrorKind::kCorrupt);
}

// Decimals are stored as text; a NULL here is reported as corrupt rather than read as zero.
Result<Decimal> Statement::columnDecimal(int col) const {
  if (isNull(col)) return corruptColumn(col, "missing decimal number");
  auto d = Decimal::parse(columnText(col));
  if (!d.ok()) return corruptColumn(col, d.error().message());
  return std::move(d).value();
}

Result<std::optional<Decimal>> Statement::columnOptionalDecimal(int col) const {
  if (isNull(col)) return std::optional<Decimal>();
  LF_ASSIGN_OR_RETURN(Decimal d, columnDecimal(col));
  return std::optional<Decimal>(std::move(d));
}

// Times are stored as text; NULL is corrupt here, while columnOptionalTime accepts it.
Result<TimePoint> Statement::columnTime(int col) const {
  if (isNull(col)) return corruptColumn(col, "missing time");
  auto t = parseDbTimestamp(columnText(col));
  if (!t.ok()) return corruptColumn(col, t.error().message());
  return *t;
}

Result<std::optional<TimePoint>> Statement::columnOptionalTime(int col) const {
  if (isNull(col)) return std::optional<TimePoint>();
  LF_ASSIGN_OR_RETURN(TimePoint t, columnTime(col));
  return std::optional<TimePoint>(t);
}

// ---- Connection --------------------------------------------------------------------------------

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3* h = db_->handle_;
  if (h == nullptr) return closedError();
  // sqlite3_prepare_v2 takes the length as an int.
  if (sql.size() > static_cast<size_t>(INT_MAX)) return Error("SQL statement is too long", ErrorKind::kInvalidInput);
  // A pooled statement for the identical text was reset and had its bindings cleared when pooled,
  // so it is handed out without compiling.
  if (sqlite3_stmt* kept = db_->takeIdle(sql)) return Statement(db_, kept, std::string(sql));
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(h, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return sqliteError(h, rc);
  }
  // SQLite yields no statement for text holding only whitespace or comments.
  if (raw == nullptr) return Error("no SQL statement to run", ErrorKind::kInvalidInput);
  Statement st(db_, raw, std::string(sql));
  // tail points just past the first statement; anything but whitespace there, as in "SELECT 1;
  // SELECT 2", is refused.
  if (tail != nullptr && !onlySpace(std::string_view(tail, static_cast<size_t>(sql.data() + sql.size() - tail)))) {
    return Error("more than one SQL statement in one call", ErrorKind::kInvalidInput);
  }
  return st;
}

Status Connection::exec(std::string_view sql, std::initializer_list<SqlValue> binds) {
  return exec(sql, std::span<const SqlValue>(binds.begin(), binds.size()));
}

Status Connection::exec(std::string_view sql, std::span<const SqlValue> binds) {
  LF_ASSIGN_OR_RETURN(Statement st, prepare(sql));
  LF_RETURN_IF_ERROR(st.bindAll(binds));
  return st.run();
}

// Reads the first column of the first row only; no row gives an empty optional, and a NULL column
// reads as 0.
Result<std::optional<int64_t>> Connection::queryInt64(std::string_view sql, std::initializer_list<SqlValue> binds) {
  LF_ASSIGN_OR_RETURN(Statement st, prepare(sql));
  LF_RETURN_IF_ERROR(st.bindAll(std::span<const SqlValue>(binds.begin(), binds.size())));
  LF_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<int64_t>();
  return std::optional<int64_t>(st.columnInt64(0));
}

Result<std::optional<std::string>> Connection::queryText(std::string_view sql,
                                                         std::initializer_list<SqlValue> binds) {
  LF_ASSIGN_OR_RETURN(Statement st, prepare(sql));
  LF_RETURN_IF_ERROR(st.bindAll(std::span<const SqlValue>(binds.begin(), binds.size())));
  LF_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<std::string>();
  return std::optional<std::string>(st.columnText(0));
}

int64_t Connection::changes() const { return db_->handle_ ? sqlite3_changes64(db_->handle_) : 0; }

int64_t Connection::lastInsertRowId() const { return db_->handle_ ? sqlite3_last_insert_rowid(db_->handle_) : 0; }

bool Connection::inTransaction() const { return db_->handle_ && sqlite3_get_autocommit(db_->handle_) == 0; }

// A negative new value makes sqlite3_limit report the limit without changing it.
int Connection::maxParameters() const {
  return db_->handle_ ? sqlite3_limit(db_->handle_, SQLITE_LIMIT_VARIABLE_NUMBER, -1) : 0;
}

// ---- Db ----------------------------------------------------------------------------------------

namespace {

Result<sqlite3*> openHandle(const std::string& path, int flags) {
  if (path.empty()) return Error("no database file given", ErrorKind::kInvalidInput);
  // A NUL would cut the path short once passed to SQLite as a C string.
  if (path.find('\0') != std::string::npos) return Error("database path holds a NUL byte", ErrorKind::kInvalidInput);
  // A path starting "file:" would be read as a URI by builds that enable them by default.
  std::string name = path.rfind("file:", 0) == 0 ? "./" + path : path;
  sqlite3* h = nullptr;
  // FULLMUTEX opens the connection in serialized mode, so SQLite locks it itself across threads.
  int rc = sqlite3_open_v2(name.c_str(), &h, flags | SQLITE_OPEN_FULLMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqliteError(h, rc);
    // SQLite can hand back a handle even when opening fails, so it is closed here.
    sqlite3_close_v2(h);
    return e;
  }
  sqlite3_extended_result_codes(h, 1);
  return h;
}

}  // namespace

Result<std::unique_ptr<Db>> Db::open(const std::string& path) {
  LF_ASSIGN_OR_RETURN(sqlite3 * h, openHandle(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  return std::unique_ptr<Db>(new Db(h));
}

Result<std::unique_ptr<Db>> Db::openReadOnly(const std::string& path) {
  LF_ASSIGN_OR_RETURN(sqlite3 * h, openHandle(path, SQLITE_OPEN_READONLY));
  return std::unique_ptr<Db>(new Db(h));
}

Db::~Db() { (void)close(); }

Status Db::exec(std::string_view sql, std::initializer_list<SqlValue> binds) {
  return withConnection([&](Connection& c) { return c.exec(sql, binds); });
}

Status Db::close() {
  std::lock_guard lock(mu_);
  assert(callbacks_ == 0 && "close() called from inside a callback");
  if (handle_ == nullptr) return okStatus();
  // Pooled statements belong to no Statement object, so they are finalized here; live ones keep
  // the connection's memory until they go.
  finalizeIdle();
  // v2 copes with statements that are still alive: the memory goes with the last of them.
  const int rc = sqlite3_close_v2(handle_);
  // Cleared even when closing reports an error, so later calls see a closed database.
  handle_ = nullptr;
  // Any open transaction ends with the connection, so no level remains to commit or roll back.
  txDepth_ = 0;
  if (rc != SQLITE_OK) return Error(fmt::format("close database: {}", sqlite3_errstr(rc)));
  return okStatus();
}

namespace {
// Enough for every statement the till runs more than once; texts built for one call (IN lists of
// a given length) come and go beyond it.
constexpr size_t kMaxIdleStatements = 256;
}  // namespace

void Db::recycle(sqlite3_stmt* stmt, std::string sql) {
  std::lock_guard lock(mu_);
  // Reset ends a read that stopped early, so it holds no lock on the file while it waits.
  const bool reusable = handle_ != nullptr && idleCount_ < kMaxIdleStatements &&
                        sqlite3_reset(stmt) == SQLITE_OK && sqlite3_clear_bindings(stmt) == SQLITE_OK;
  if (!reusable) {
    sqlite3_finalize(stmt);
    return;
  }
  // Several statements for the same text can wait at once.
  idle_[std::move(sql)].push_back(stmt);
  ++idleCount_;
}

// Takes the most recently pooled statement; emptied lists are erased so the map holds only texts
// with waiting statements.
sqlite3_stmt* Db::takeIdle(std::string_view sql) {
  std::lock_guard lock(mu_);
  auto it = idle_.find(sql);
  if (it == idle_.end() || it->second.empty()) return nullptr;
  sqlite3_stmt* stmt = it->second.back();
  it->second.pop_back();
  if (it->second.empty()) idle_.erase(it);
  --idleCount_;
  return stmt;
}

// Called from close with mu_ held.
void Db::finalizeIdle() {
  for (auto& [sql, stmts] : idle_) {
    for (sqlite3_stmt* stmt : stmts) sqlite3_finalize(stmt);
  }
  idle_.clear();
  idleCount_ = 0;
}

bool Db::isClosed() const {
  std::lock_guard lock(mu_);
  return handle_ == nullptr;
}

void Db::setStatementHook(StatementHook hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

Status Db::offerToHook(std::string_view sql) {
  if (!hook_) return okStatus();
  return hook_(sql);
}

namespace {

// Runs one statement of our own; `hook` decides whether the statement hook may refuse it.
Status runOwn(Connection& c, std::string_view sql, bool offerHook, Db::StatementHook& hook) {
  if (!offerHook) {
    // The hook is taken out for the call and put back after, so it cannot refuse the rollbacks
    // that pass false here.
    Db::StatementHook saved = std::exchange(hook, nullptr);
    Status s = c.exec(sql);
    hook = std::move(saved);
    return s;
  }
  return c.exec(sql);
}

std::string savepointName(int level) { return fmt::format("lf_savepoint_{}", level); }

}  // namespace

Status Db::beginLevel() {
  if (handle_ == nullptr) return closedError();
  Connection c(this);
  // IMMEDIATE takes the write lock up front, so a transaction never fails half-way because another
  // process started writing first.
  std::string sql = txDepth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT " + savepointName(txDepth_ + 1);
  LF_RETURN_IF_ERROR(runOwn(c, sql, true, hook_));
  ++txDepth_;
  return okStatus();
}

Status Db::commitLevel() {
  if (handle_ == nullptr) {
    txDepth_ = 0;
    return closedError();
  }
  Connection c(this);
  // At depth 1 the whole transaction commits; at depth 3 only lf_savepoint_3 is released into the
  // level below.
  std::string sql = txDepth_ <= 1 ? "COMMIT" : "RELEASE " + savepointName(txDepth_);
  Status s = runOwn(c, sql, true, hook_);
  if (s.ok()) {
    --txDepth_;
    return s;
  }
  // A failed commit or release rolls this level back, so the depth still drops by one: failing at
  // depth 2 rolls back to lf_savepoint_2 and leaves depth 1.
  rollbackLevel();
  return s;
}

void Db::rollbackLevel() {
  if (txDepth_ == 0) return;
  // The level comes off the count before any SQL runs, so even a failed rollback does not leave it
  // counted.
  int level = txDepth_--;
  if (handle_ == nullptr) {
    txDepth_ = 0;
    return;
  }
  // Some errors (a full disk, an I/O error) already rolled the whole transaction back.
  if (sqlite3_get_autocommit(handle_) != 0) return;
  Connection c(this);
  // ROLLBACK TO undoes the savepoint's work but leaves it open, hence the RELEASE that follows.
  Status s = level == 1 ? runOwn(c, "ROLLBACK", false, hook_)
                        : runOwn(c, "ROLLBACK TO " + savepointName(level), false, hook_);
  if (s.ok() && level > 1) s = runOwn(c, "RELEASE " + savepointName(level), false, hook_);
  // This method returns nothing, so a failure can only be logged.
  if (!s.ok()) logf("offline: roll back local database: {}", s.error().message());
}

}  // namespace ledgerfoil::store
