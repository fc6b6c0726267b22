/*
 * Wraps one SQLite connection. Database opens the file and hands out prepared Statements.
 * Statement binds parameters by 1-based position, steps through rows and reads columns by 0-based
 * index. Every SQLite failure becomes an Error that carries the connection's own message.
 * Transaction issues BEGIN IMMEDIATE through Database::exec and rolls back from its destructor
 * unless commit succeeded. A Statement keeps the connection pointer only to read error messages
 * from it.
 */
#include "tools/demo-backoffice/database.h"

#include <fmt/format.h>

namespace ledgerfoil::demo {
namespace {

// db is null only when sqlite3_open_v2 could not allocate a handle, which SQLite reports as
// running out of memory.
Error sqlError(sqlite3* db, std::string_view what) {
  return Error(fmt::format("{}: {}", what, db ? sqlite3_errmsg(db) : "out of memory"));
}

}  // namespace

// A moved-from Statement has st_ set to null, so only the last owner finalizes the handle.
Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

Statement& Statement::bind(int index, const SqlValue& v) {
  switch (v.kind) {
    case SqlValue::Kind::kNull:
      sqlite3_bind_null(st_, index);
      break;
    case SqlValue::Kind::kInt:
      sqlite3_bind_int64(st_, index, v.integer);
      break;
    case SqlValue::Kind::kReal:
      sqlite3_bind_double(st_, index, v.real);
      break;
    case SqlValue::Kind::kText:
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the SqlValue may be destroyed before
      // step. Passing the size means the text needs no terminating NUL.
      sqlite3_bind_text(st_, index, v.text.data(), static_cast<int>(v.text.size()), SQLITE_TRANSIENT);
      break;
  }
  return *this;
}

Statement& Statement::bindAll(const std::vector<SqlValue>& values) {
  // SQLite parameters count from 1, so values[0] binds to the first ?.
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
  return *this;
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as SQLITE_BUSY after the busy timeout or a constraint violation, becomes
  // an error carrying the connection's message.
  return sqlError(db_, "step");
}

// Rows are discarded; the loop stops at SQLITE_DONE or at the first error.
Status Statement::run() {
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, step());
    if (!row) return okStatus();
  }
}

void Statement::reset() {
  sqlite3_reset(st_);
  // A reset alone keeps the old bindings; clearing them sets every parameter back to NULL before
  // reuse.
  sqlite3_clear_bindings(st_);
}

int64_t Statement::int64(int col) const { return sqlite3_column_int64(st_, col); }
double Statement::real(int col) const { return sqlite3_column_double(st_, col); }
bool Statement::isNull(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

std::string Statement::text(int col) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  // SQLite returns a null pointer for a NULL column, and it is read here as an empty string;
  // optionalText keeps the two apart.
  if (!p) return {};
  // The byte count is taken after sqlite3_column_text so it matches the converted text.
  return std::string(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<std::string> Statement::optionalText(int col) const {
  if (isNull(col)) return std::nullopt;
  return text(col);
}

Result<Database> Database::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlError(db, fmt::format("open {}", file.string()));
    // Even a failed open can leave a handle, and sqlite3_close releases it; closing a null handle
    // does nothing.
    sqlite3_close(db);
    return e;
  }
  Database out(db);
  // busy_timeout=5000 makes a locked database wait up to five seconds before a statement fails
  // with SQLITE_BUSY.
  LF_RETURN_IF_ERROR(out.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA busy_timeout=5000;"));
  return out;
}

Database::~Database() {
  if (db_) sqlite3_close(db_);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Only the first statement in sql is compiled; any text after it is ignored.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    return sqlError(db_, "prepare");
  }
  return Statement(db_, st);
}

Status Database::exec(std::string_view sql) {
  char* message = nullptr;
  // sqlite3_exec needs a NUL-terminated string, so the view is copied. It then runs each
  // semicolon-separated statement in turn.
  const std::string text(sql);
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error e(fmt::format("database: {}", message ? message : "failed"));
    sqlite3_free(message);
    return e;
  }
  return okStatus();
}

Status Database::run(std::string_view sql, const std::vector<SqlValue>& values) {
  LF_ASSIGN_OR_RETURN(Statement st, prepare(sql));
  st.bindAll(values);
  return st.run();
}

Result<std::optional<std::string>> Database::scalar(std::string_view sql, const std::vector<SqlValue>& values) {
  LF_ASSIGN_OR_RETURN(Statement st, prepare(sql));
  st.bindAll(values);
  LF_ASSIGN_OR_RETURN(bool row, st.step());
  // No row gives an empty optional, and so does a NULL in the first column, through optionalText.
  if (!row) return std::optional<std::string>();
  return st.optionalText(0);
}

Transaction::Transaction(Database& db) : db_(db) {}

Transaction::~Transaction() {
  // A destructor cannot report failure, so an error from the rollback is dropped.
  if (open_) (void)db_.exec("ROLLBACK");
}

Status Transaction::begin() {
  // IMMEDIATE takes the write lock at once, so a competing writer makes begin fail instead of
  // failing some later statement.
  LF_RETURN_IF_ERROR(db_.exec("BEGIN IMMEDIATE"));
  open_ = true;
  return okStatus();
}

Status Transaction::commit() {
  LF_RETURN_IF_ERROR(db_.exec("COMMIT"));
  // open_ is cleared only after COMMIT succeeds, so when COMMIT fails the destructor still rolls
  // back.
  open_ = false;
  return okStatus();
}

}  // namespace ledgerfoil::demo
