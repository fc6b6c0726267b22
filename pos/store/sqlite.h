// A thin RAII layer over one SQLite connection: typed binds, stepping, column reads and
// transactions, every failure as an `Error`.
//
// A `Db` owns exactly one connection. Work on it happens inside `withConnection` or
// `withTransaction`, which hold the connection's lock for the whole callback, so the statements of
// one callback (or one transaction) run back to back with no other thread's statement between
// them. The lock is recursive: store helpers called from inside a transaction on the same thread
// simply join it, and a nested `withTransaction` becomes a savepoint.
//
// `Connection` and `Statement` exist only inside such a callback and must not escape it. Once
// `close()` ran, every callback entry point returns an error of kind kClosed instead of touching
// the connection.
//
// Thread safety: `Db` is safe from any thread. `Connection` and `Statement` belong to the thread
// running the callback.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "base/time.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ledgerfoil::store {

using Blob = std::vector<uint8_t>;

// SQL NULL as a bind value.
struct Null {};
inline constexpr Null kNull{};

// One value to bind. Decimals bind as their plain text and instants as the database's timestamp
// text, so every caller stores them alike; an empty optional binds NULL.
class SqlValue {
 public:
  using Storage = std::variant<std::monostate, int64_t, double, std::string, Blob>;

  SqlValue() = default;  // NULL
  SqlValue(Null) {}                                              // NOLINT: implicit by design
  SqlValue(std::nullopt_t) {}                                    // NOLINT
  SqlValue(bool b) : v_(int64_t{b ? 1 : 0}) {}                   // NOLINT
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
             (std::is_signed_v<I> || sizeof(I) < sizeof(int64_t)))
  SqlValue(I i) : v_(static_cast<int64_t>(i)) {}                 // NOLINT
  SqlValue(double d) : v_(d) {}                                  // NOLINT
  SqlValue(std::string s) : v_(std::move(s)) {}                  // NOLINT
  SqlValue(std::string_view s) : v_(std::string(s)) {}           // NOLINT
  SqlValue(const char* s) : v_(std::string(s)) {}                // NOLINT
  SqlValue(Blob b) : v_(std::move(b)) {}                         // NOLINT
  SqlValue(const Decimal& d) : v_(d.toString()) {}               // NOLINT
  SqlValue(TimePoint t) : v_(formatDbTimestamp(t)) {}            // NOLINT
  template <class T>
  SqlValue(const std::optional<T>& o) : SqlValue(o ? SqlValue(*o) : SqlValue()) {}  // NOLINT
  template <class T>
  SqlValue(std::optional<T>&& o) : SqlValue(o ? SqlValue(std::move(*o)) : SqlValue()) {}  // NOLINT

  bool isNull() const { return std::holds_alternative<std::monostate>(v_); }
  const Storage& storage() const { return v_; }
  bool operator==(const SqlValue&) const = default;

 private:
  Storage v_;
};

class Db;

// One prepared statement. Binds are 1-based (as in SQL), columns 0-based.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Status bind(int index, const SqlValue& value);
  // As bind, but SQLite reads a text in place instead of copying it: `value` must stay
  // alive and unchanged until the statement is reset, rebound or finalized.
  Status bindBorrowed(int index, const SqlValue& value);
  Status bindText(int index, std::string_view text);
  Status bindInt64(int index, int64_t v);
  Status bindDouble(int index, double v);
  Status bindNull(int index);
  Status bindBlob(int index, std::span<const uint8_t> bytes);
  template <class T>
  Status bindOptional(int index, const std::optional<T>& v) {
    return bind(index, SqlValue(v));
  }
  // Binds values to parameters 1..n. Fails when n differs from the statement's parameter count.
  Status bindAll(std::span<const SqlValue> values);

  // Runs to the next row: true when a row is ready to read, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();
  // Back to the start with every parameter unbound, ready to run again.
  Status reset();

  int columnCount() const;
  std::string columnName(int col) const;
  bool isNull(int col) const;
  int64_t columnInt64(int col) const;  // NULL reads 0
  double columnDouble(int col) const;
  std::string columnText(int col) const;  // NULL reads ""
  Blob columnBlob(int col) const;
  std::optional<std::string> columnOptionalText(int col) const;
  std::optional<int64_t> columnOptionalInt64(int col) const;
  // Decimal text and timestamp columns. A NULL or unreadable value is a kCorrupt error naming the
  // column; the optional forms read NULL as none.
  Result<Decimal> columnDecimal(int col) const;
  Result<std::optional<Decimal>> columnOptionalDecimal(int col) const;
  Result<TimePoint> columnTime(int col) const;
  Result<std::optional<TimePoint>> columnOptionalTime(int col) const;

  const std::string& sql() const { return sql_; }

 private:
  friend class Connection;
  Statement(Db* db, sqlite3_stmt* stmt, std::string sql) : db_(db), stmt_(stmt), sql_(std::move(sql)) {}
  Status check(int rc) const;
  void release();
  Error corruptColumn(int col, std::string_view what) const;

  Db* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool started_ = false;  // the statement hook has seen this run
};

// The connection while its lock is held. Handed to callbacks only.
class Connection {
 public:
  // Prepares exactly one statement; trailing SQL after it is an error.
  Result<Statement> prepare(std::string_view sql);
  // Prepares, binds and runs one statement to its end.
  Status exec(std::string_view sql, std::initializer_list<SqlValue> binds = {});
  Status exec(std::string_view sql, std::span<const SqlValue> binds);
  // The first column of the first row: none when there is no row (NULL reads as 0 or "").
  Result<std::optional<int64_t>> queryInt64(std::string_view sql, std::initializer_list<SqlValue> binds = {});
  Result<std::optional<std::string>> queryText(std::string_view sql,
                                               std::initializer_list<SqlValue> binds = {});

  // Rows changed by the last INSERT, UPDATE or DELETE.
  int64_t changes() const;
  int64_t lastInsertRowId() const;
  bool inTransaction() const;
  // The most bound parameters one statement may hold.
  int maxParameters() const;

  // Runs fn(*this) in a transaction (a savepoint when one is already open): committed when fn
  // returns ok, rolled back when it returns an error, throws, or the commit fails.
  template <class F>
  auto withTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&>;

 private:
  friend class Db;
  explicit Connection(Db* db) : db_(db) {}
  Db* db_;
};

// One SQLite connection shared by many threads.
class Db {
 public:
  // Sees the text of every statement just before it first runs (again after each reset), and may
  // refuse it; the refusal is what the caller gets back. For tests that need a chosen statement
  // (a COMMIT, the third INSERT) to fail, or to count statements. The rollback that cleans up
  // after a failure is never offered to it.
  using StatementHook = std::function<Status(std::string_view sql)>;

  // Opens (creating when missing) the database file. Failure leaves nothing open.
  static Result<std::unique_ptr<Db>> open(const std::string& path);
  // Opens an existing file for reading only: nothing is created, and every write fails.
  static Result<std::unique_ptr<Db>> openReadOnly(const std::string& path);

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs fn(Connection&) with the connection held. fn returns a Result or Status; a closed Db
  // returns the kClosed error without calling fn.
  template <class F>
  auto withConnection(F&& fn) -> std::invoke_result_t<F&, Connection&>;
  // withConnection plus Connection::withTransaction.
  template <class F>
  auto withTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&>;

  // One statement outside any callback.
  Status exec(std::string_view sql, std::initializer_list<SqlValue> binds = {});

  // Waits for the statement or transaction in progress, then closes. Idempotent. Must not be
  // called from inside a callback of this Db.
  Status close();  // the first close answers how it went; later ones succeed
  bool isClosed() const;

  void setStatementHook(StatementHook hook);

 private:
  friend class Connection;
  friend class Statement;
  explicit Db(sqlite3* handle) : handle_(handle) {}

  Status beginLevel();     // BEGIN IMMEDIATE, or a savepoint inside an open transaction
  Status commitLevel();    // COMMIT / RELEASE; rolls the level back when that fails
  void rollbackLevel();    // never refused by the hook
  Status offerToHook(std::string_view sql);

  // Takes back a finished statement for the next prepare of the same text, or finalizes it.
  void recycle(sqlite3_stmt* stmt, std::string sql);
  sqlite3_stmt* takeIdle(std::string_view sql);
  void finalizeIdle();

  mutable std::recursive_mutex mu_;
  sqlite3* handle_;      // guarded by mu_; null once closed
  // Statements kept prepared between calls, by their text: preparing is a good part of a small
  // query's time. Guarded by mu_; emptied by close().
  std::map<std::string, std::vector<sqlite3_stmt*>, std::less<>> idle_;
  size_t idleCount_ = 0;  // guarded by mu_
  int callbacks_ = 0;    // guarded by mu_: callbacks running on the owning thread
  int txDepth_ = 0;      // guarded by mu_: open transaction levels (1 = BEGIN, more = savepoints)
  StatementHook hook_;   // guarded by mu_
};

// The error every entry point of a closed database returns.
Error closedError();

template <class R>
inline constexpr bool kIsResult = std::is_constructible_v<R, Error>;

template <class F>
auto Connection::withTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(kIsResult<R>, "the callback must return a Result or a Status");
  if (Status begun = db_->beginLevel(); !begun.ok()) return R(begun.error());
  auto result = [&]() -> R {
    try {
      return fn(*this);
    } catch (...) {
      db_->rollbackLevel();
      throw;
    }
  }();
  if (!result.ok()) {
    db_->rollbackLevel();
    return result;
  }
  if (Status committed = db_->commitLevel(); !committed.ok()) return R(committed.error());
  return result;
}

template <class F>
auto Db::withConnection(F&& fn) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(kIsResult<R>, "the callback must return a Result or a Status");
  std::lock_guard lock(mu_);
  if (handle_ == nullptr) return R(closedError());
  struct Depth {
    int& n;
    explicit Depth(int& c) : n(c) { ++n; }
    ~Depth() { --n; }
  } depth(callbacks_);
  Connection c(this);
  return fn(c);
}

template <class F>
auto Db::withTransaction(F&& fn) -> std::invoke_result_t<F&, Connection&> {
  return withConnection([&](Connection& c) { return c.withTransaction(fn); });
}

}  // namespace ledgerfoil::store
