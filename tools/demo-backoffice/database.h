// The demo back office's SQLite file: one connection, parameterised statements only.
//
// Thread safety: none; the back office serialises every use behind its own lock.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ledgerfoil::demo {

// A bound value: NULL, an integer, a real or text.
struct SqlValue {
  enum class Kind { kNull, kInt, kReal, kText };
  Kind kind = Kind::kNull;
  int64_t integer = 0;
  double real = 0;
  std::string text;

  SqlValue(std::nullptr_t) {}  // NOLINT: implicit, like the literal it stands for
  SqlValue(int64_t v) : kind(Kind::kInt), integer(v) {}  // NOLINT
  SqlValue(double v) : kind(Kind::kReal), real(v) {}     // NOLINT
  SqlValue(std::string v) : kind(Kind::kText), text(std::move(v)) {}  // NOLINT
  SqlValue(const char* v) : kind(Kind::kText), text(v) {}            // NOLINT
};

class Statement {
 public:
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Statement(Statement&& o) noexcept : db_(o.db_), st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, const SqlValue& v);
  Statement& bindAll(const std::vector<SqlValue>& values);
  // True while a row is ready.
  Result<bool> step();
  Status run();  // steps to the end
  void reset();

  int64_t int64(int col) const;
  double real(int col) const;
  std::string text(int col) const;
  std::optional<std::string> optionalText(int col) const;
  bool isNull(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_;
};

class Database {
 public:
  // Opens (creating) the file with a write-ahead journal.
  static Result<Database> open(const std::filesystem::path& file);
  Database(Database&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Database& operator=(Database&&) = delete;
  Database(const Database&) = delete;
  ~Database();

  Result<Statement> prepare(std::string_view sql);
  // Runs statements without parameters (the schema, BEGIN/COMMIT).
  Status exec(std::string_view sql);
  // Runs one statement with `values` bound.
  Status run(std::string_view sql, const std::vector<SqlValue>& values = {});
  // The first column of the first row, or none.
  Result<std::optional<std::string>> scalar(std::string_view sql, const std::vector<SqlValue>& values = {});
  int64_t changes() const { return sqlite3_changes64(db_); }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when not committed.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction();
  Status begin();
  Status commit();

 private:
  Database& db_;
  bool open_ = false;
};

}  // namespace ledgerfoil::demo
