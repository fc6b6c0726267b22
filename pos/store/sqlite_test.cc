/*
 * Exercises the SQLite layer against a real database file in a temporary folder: how each kind of
 * value is stored and read back, the typed column readers, errors for bad SQL, when transactions
 * and savepoints commit or roll back, what a closed Db does, and how kept prepared statements are
 * reused. Every test gets a fresh database from the fixture, with a statement recorder installed
 * as the hook so a test can make a chosen statement fail. Checks run both inside the callbacks and
 * on the Status or Result they return.
 */
#include "pos/store/sqlite.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>

#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::HasError;
using testing::HasKind;
using testing::IsOk;
using testing::StatementRecorder;
using testing::TempDir;

// Each test opens a new file in its own temporary folder. The hook is installed before CREATE
// TABLE so that every statement passes through the recorder. Column v has no declared type, so
// each bound value keeps its own storage class.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Db::open((dir_.path() / "test.db").string());
    ASSERT_THAT(opened, IsOk());
    db_ = std::move(opened).value();
    db_->setStatementHook(recorder_.hook());
    ASSERT_THAT(db_->exec("CREATE TABLE t (k text PRIMARY KEY, v)"), IsOk());
  }

  // Steps until step() reports false, collecting keys in sorted order. If an error occurs the test
  // fails, and whatever was read before it is still returned.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    Status s = db_->withConnection([&](Connection& c) -> Status {
      LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT k FROM t ORDER BY k"));
      for (;;) {
        LF_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) return okStatus();
        out.push_back(st.columnText(0));
      }
    });
    EXPECT_THAT(s, IsOk());
    return out;
  }

  TempDir dir_;
  StatementRecorder recorder_;
  std::unique_ptr<Db> db_;
};

TEST_F(DbTest, ValuesRoundTripWithTheirStorageClass) {
  // The time has a quarter second in it, so the expected text shows how fractions are written
  // (".25").
  const TimePoint when = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h + 30min + 15s + 250ms;
  struct Case {
    const char* label;
    SqlValue value;
    const char* storageClass;
    std::string text;  // what column text reads back
  };
  // Each case gives the bound value, what typeof() reports, and what columnText reads back. An
  // empty string stays text and an empty blob stays a blob, while NULL and an empty optional both
  // read as "". Decimal 12500 with scale 3 is stored as "12.5", with no trailing zero.
  const Case cases[] = {
      {"text", SqlValue("héllo"), "text", "héllo"},
      {"empty text stays text", SqlValue(std::string()), "text", ""},
      {"int64 max", SqlValue(std::numeric_limits<int64_t>::max()), "integer", "9223372036854775807"},
      {"int64 min", SqlValue(std::numeric_limits<int64_t>::min()), "integer", "-9223372036854775808"},
      {"bool", SqlValue(true), "integer", "1"},
      {"double", SqlValue(0.5), "real", "0.5"},
      {"null", SqlValue(kNull), "null", ""},
      {"empty optional", SqlValue(std::optional<std::string>()), "null", ""},
      {"set optional", SqlValue(std::optional<int>(7)), "integer", "7"},
      {"decimal as plain text", SqlValue(Decimal::fromUnscaled(12500, 3)), "text", "12.5"},
      {"time as database text", SqlValue(when), "text", "2024-05-01 09:30:15.25+00:00"},
      {"empty blob stays blob", SqlValue(Blob{}), "blob", ""},
  };
  // All cases write the same key 'x' through INSERT OR REPLACE, so each case overwrites the
  // previous row. SCOPED_TRACE tags any failure with the case label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Status s = db_->withConnection([&](Connection& conn) -> Status {
      LF_RETURN_IF_ERROR(conn.exec("INSERT OR REPLACE INTO t (k, v) VALUES ('x', ?)", {c.value}));
      LF_ASSIGN_OR_RETURN(Statement st, conn.prepare("SELECT typeof(v), v FROM t WHERE k = 'x'"));
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      EXPECT_TRUE(row);
      EXPECT_EQ(st.columnText(0), c.storageClass);
      EXPECT_EQ(st.columnText(1), c.text);
      return okStatus();
    });
    EXPECT_THAT(s, IsOk());
  }
}

TEST_F(DbTest, BlobsKeepEveryByte) {
  // The zero bytes and 0xff show that a blob is neither cut at a zero nor read as text.
  const Blob bytes = {0x00, 0xff, 0x00, 0x41};
  Status s = db_->withConnection([&](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(c.exec("INSERT INTO t (k, v) VALUES ('b', ?)", {bytes}));
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT v FROM t WHERE k = 'b'"));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    EXPECT_TRUE(row);
    EXPECT_EQ(st.columnBlob(0), bytes);
    return okStatus();
  });
  EXPECT_THAT(s, IsOk());
}

TEST_F(DbTest, TypedColumnReadersReportUnreadableValuesAsCorrupt) {
  // Keys a to e come back in this order. The alias "amount" is the column name that the
  // corrupt-value errors quote.
  ASSERT_THAT(db_->exec("INSERT INTO t (k, v) VALUES ('a', '12.50'), ('b', 'twelve'), ('c', NULL), "
                        "('d', '2024-05-01 09:30:15+00:00'), ('e', 'yesterday')"),
              IsOk());
  Status s = db_->withConnection([&](Connection& c) -> Status {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT v AS amount FROM t ORDER BY k"));
    LF_ASSIGN_OR_RETURN(bool row, st.step());  // a
    EXPECT_TRUE(row);
    // The stored text "12.50" parses, and it prints back without its trailing zero.
    EXPECT_EQ(st.columnDecimal(0).value().toString(), "12.5");
    LF_ASSIGN_OR_RETURN(row, st.step());  // b
    EXPECT_THAT(st.columnDecimal(0), HasKind(ErrorKind::kCorrupt));
    LF_ASSIGN_OR_RETURN(row, st.step());  // c
    // A NULL is an error for the required reader, but the optional readers below read the same
    // NULL as none.
    EXPECT_THAT(st.columnDecimal(0), HasError("column \"amount\": missing decimal number"));
    EXPECT_FALSE(st.columnOptionalDecimal(0).value().has_value());
    EXPECT_FALSE(st.columnOptionalTime(0).value().has_value());
    LF_ASSIGN_OR_RETURN(row, st.step());  // d
    EXPECT_EQ(formatDbTimestamp(st.columnTime(0).value()), "2024-05-01 09:30:15+00:00");
    LF_ASSIGN_OR_RETURN(row, st.step());  // e
    EXPECT_THAT(st.columnTime(0), HasKind(ErrorKind::kCorrupt));
    return okStatus();
  });
  EXPECT_THAT(s, IsOk());
}

TEST_F(DbTest, BadStatementsAreErrors) {
  Status s = db_->withConnection([&](Connection& c) -> Status {
    EXPECT_THAT(c.prepare("SELEC 1"), HasError("near \"SELEC\": syntax error"));
    // Text after the first statement is refused, not silently ignored.
    EXPECT_THAT(c.prepare("SELECT 1; SELECT 2"), HasError("more than one SQL statement in one call"));
    EXPECT_THAT(c.prepare("  "), HasError("no SQL statement to run"));
    // The statement has two placeholders but only one value is given, so the count check fails
    // before anything runs.
    EXPECT_THAT(c.exec("INSERT INTO t (k, v) VALUES (?, ?)", {"only one"}), HasError("statement takes 2 values, 1 given"));
    EXPECT_THAT(c.exec("INSERT INTO t (k) VALUES ('dup')"), IsOk());
    // A second row with the same primary key is reported as kConflict.
    EXPECT_THAT(c.exec("INSERT INTO t (k) VALUES ('dup')"), HasKind(ErrorKind::kConflict));
    return okStatus();
  });
  EXPECT_THAT(s, IsOk());
}

TEST_F(DbTest, TransactionCommitsWhenTheCallbackSucceeds) {
  Status s = db_->withTransaction([](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(c.exec("INSERT INTO t (k) VALUES ('a')"));
    return c.exec("INSERT INTO t (k) VALUES ('b')");
  });
  EXPECT_THAT(s, IsOk());
  EXPECT_THAT(keys(), ElementsAre("a", "b"));
}

// The transaction ends in three ways that should roll back: the callback returns an error, the
// COMMIT is refused, or the callback throws. Each one must leave no row behind.
TEST_F(DbTest, TransactionRollsBackOnErrorRefusedCommitAndException) {
  // The callback's own error comes back unchanged.
  Status failed = db_->withTransaction([](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(c.exec("INSERT INTO t (k) VALUES ('a')"));
    return Error("cashier gave up", ErrorKind::kCancelled);
  });
  EXPECT_THAT(failed, HasError("cashier gave up"));
  EXPECT_TRUE(failed.error().is(ErrorKind::kCancelled));

  // The body succeeds, but the hook refuses COMMIT. The caller gets the refusal instead of the
  // value 1, and row 'b' is rolled back.
  recorder_.refuse("COMMIT");
  Result<int> refused = db_->withTransaction([](Connection& c) -> Result<int> {
    LF_RETURN_IF_ERROR(c.exec("INSERT INTO t (k) VALUES ('b')"));
    return 1;
  });
  EXPECT_THAT(refused, HasError("refused"));
  // Without clearing, every later COMMIT would also be refused.
  recorder_.clear();

  // The exception reaches the caller after the rollback has run.
  EXPECT_THROW((void)db_->withTransaction([](Connection& c) -> Status {
    EXPECT_THAT(c.exec("INSERT INTO t (k) VALUES ('c')"), IsOk());
    throw std::runtime_error("bug");
  }),
               std::runtime_error);

  EXPECT_THAT(keys(), ::testing::IsEmpty());
  // Nothing is left open: a new transaction starts and commits.
  EXPECT_THAT(db_->withTransaction([](Connection& c) { return c.exec("INSERT INTO t (k) VALUES ('d')"); }), IsOk());
  EXPECT_THAT(keys(), ElementsAre("d"));
}

// The first savepoint fails, which rolls back only 'inner'. The outer transaction carries on and a
// second savepoint commits 'kept'. Sorting gives "kept" before "outer".
TEST_F(DbTest, NestedTransactionIsASavepoint) {
  Status s = db_->withTransaction([&](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(c.exec("INSERT INTO t (k) VALUES ('outer')"));
    Status inner = c.withTransaction([](Connection& c2) -> Status {
      LF_RETURN_IF_ERROR(c2.exec("INSERT INTO t (k) VALUES ('inner')"));
      return Error("inner failed");
    });
    EXPECT_THAT(inner, HasError("inner failed"));
    return c.withTransaction([](Connection& c2) { return c2.exec("INSERT INTO t (k) VALUES ('kept')"); });
  });
  EXPECT_THAT(s, IsOk());
  EXPECT_THAT(keys(), ElementsAre("kept", "outer"));
}

// db_->exec re-enters the recursive lock on the same thread and runs inside the open transaction.
// So the outer error rolls back 'b' together with 'a'.
TEST_F(DbTest, CallsFromInsideATransactionOnTheSameThreadJoinIt) {
  Status s = db_->withTransaction([&](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(c.exec("INSERT INTO t (k) VALUES ('a')"));
    // A helper that knows only the Db, not the open transaction.
    LF_RETURN_IF_ERROR(db_->exec("INSERT INTO t (k) VALUES ('b')"));
    return Error("abort both");
  });
  EXPECT_THAT(s, HasError("abort both"));
  EXPECT_THAT(keys(), ::testing::IsEmpty());
}

// Closing twice succeeds both times. Afterwards, none of the three entry points runs its work.
TEST_F(DbTest, ClosedDbRefusesWorkWithoutRunningIt) {
  EXPECT_TRUE(db_->close().ok());
  EXPECT_TRUE(db_->close().ok());  // idempotent
  EXPECT_TRUE(db_->isClosed());
  bool ran = false;
  Result<int> r = db_->withConnection([&](Connection&) -> Result<int> {
    ran = true;
    return 1;
  });
  EXPECT_FALSE(ran);
  EXPECT_THAT(r, HasError("local database is closed"));
  EXPECT_TRUE(r.error().is(ErrorKind::kClosed));
  EXPECT_THAT(db_->withTransaction([](Connection&) { return okStatus(); }), HasKind(ErrorKind::kClosed));
  EXPECT_THAT(db_->exec("SELECT 1"), HasKind(ErrorKind::kClosed));
}

// Statements are kept prepared between calls; each use must start as if freshly prepared.
TEST_F(DbTest, AStatementUsedAgainStartsFromTheTopWithNothingBound) {
  ASSERT_THAT(db_->exec("INSERT INTO t (k, v) VALUES ('a', 1), ('b', 2)"), IsOk());
  // The second column is 1 exactly when parameter 1 has no value, so the text shows whether a
  // binding from an earlier use survived.
  constexpr std::string_view kSql = "SELECT k, ?1 IS NULL FROM t ORDER BY k";
  auto firstRow = [&](bool bindValue) {
    Result<std::string> r = db_->withConnection([&](Connection& c) -> Result<std::string> {
      LF_ASSIGN_OR_RETURN(Statement st, c.prepare(kSql));
      if (bindValue) LF_RETURN_IF_ERROR(st.bindInt64(1, 5));
      // Only one row is read, so the statement goes back to the cache while it is still mid-run.
      // The next prepare of the same text has to reset it and clear its bindings.
      LF_ASSIGN_OR_RETURN(bool row, st.step());  // the read stops here, mid-way
      if (!row) return Error("no row");
      return st.columnText(0) + (st.columnInt64(1) == 1 ? " unbound" : " bound");
    });
    EXPECT_THAT(r, IsOk());
    return r.ok() ? *r : std::string();
  };
  // The first use binds 5 and the second binds nothing. If the old binding had leaked, the second
  // call would read "bound".
  EXPECT_EQ(firstRow(true), "a bound");
  EXPECT_EQ(firstRow(false), "a unbound");
  ASSERT_THAT(db_->exec("DELETE FROM t WHERE k = 'a'"), IsOk());
  // After 'a' is deleted, the same text returns 'b' as its first row.
  EXPECT_EQ(firstRow(false), "b unbound");

  // Kept statements do not stop the file from closing and opening again.
  EXPECT_THAT(db_->close(), IsOk());
  // The same file opens again, and the row written before the close is still there.
  auto reopened = Db::open((dir_.path() / "test.db").string());
  ASSERT_THAT(reopened, IsOk());
  db_ = std::move(reopened).value();
  EXPECT_EQ(firstRow(false), "b unbound");
}

TEST(DbOpenTest, UnopenableFileIsAnError) {
  TempDir dir;
  // The parent folder does not exist and SQLite does not create it, so the open fails with
  // SQLite's own message. An empty path is rejected as invalid input.
  EXPECT_THAT(Db::open((dir.path() / "missing" / "x.db").string()), HasError("unable to open database file"));
  EXPECT_THAT(Db::open(""), HasKind(ErrorKind::kInvalidInput));
}

}  // namespace
}  // namespace ledgerfoil::store
