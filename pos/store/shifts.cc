/*
 * Maps rows of `shifts` to `Shift` values and performs the shift changes a till makes. Every read
 * uses the one SELECT from `shiftSelect`, and `readShift` decodes its columns by index into
 * `kShiftColumns`. Writes go through the generic upsert or insert using the same column list, with
 * `shiftValues` in the same order. Offline opens and closes write the shift and its outbox entry
 * in one transaction and then call `outboxWritten`. `MirrorShift` merges a back-office copy with
 * the local row.
 */
#include "pos/store/shifts.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/strings.h"
#include "pos/store/schema.h"
#include "pos/store/store.h"

namespace ledgerfoil::store {
namespace {

// Every column of `shifts` in schema order.
constexpr std::string_view kShiftColumns[] = {
    "id",           "register_id",    "cashier_id",     "currency_code",      "status",
    "opening_float", "base_cash_sales", "base_expected_cash", "base_sales_count", "base_sales_total",
    "counted_cash", "variance",       "notes",          "closed_by",          "opened_offline",
    "open_synced",  "closed_offline", "mirrored_at",    "opened_at",          "closed_at",
    "updated_at",
};

// Built once on first call; initialisation of a function-local static is done exactly once even
// when threads race. The trailing space lets callers append a WHERE clause directly.
const std::string& shiftSelect() {
  static const std::string* sql = [] {
    std::string cols;
    for (std::string_view c : kShiftColumns) {
      if (!cols.empty()) cols += ", ";
      cols += quoteIdentifier(c);
    }
    return new std::string("SELECT " + cols + " FROM shifts ");
  }();
  return *sql;
}

// Re-tags the cause as corrupt data and prefixes it with the shift id and column, e.g. "shift s1:
// variance: ...".
Error corruptShift(std::string_view id, std::string_view column, const Error& cause) {
  return Error::wrap(fmt::format("shift {}: {}", id, column), Error(cause.message(), ErrorKind::kCorrupt));
}

// Rows written by older code or by hand may leave the figures NULL; they read as zero. Text that
// is not a decimal is corrupt.
Result<Decimal> decimalOrZero(const Statement& st, int col) {
  LF_ASSIGN_OR_RETURN(auto d, st.columnOptionalDecimal(col));
  return d.value_or(Decimal());
}

// Column indexes follow `kShiftColumns`; the figures, count and flags default to zero when NULL,
// while counted_cash and variance stay empty until a close sets them.
Result<store::Shift> readShift(const Statement& st) {
  store::Shift s;
  s.id = st.columnText(0);
  s.register_id = st.columnText(1);
  s.cashier_id = st.columnText(2);
  s.currency_code = st.columnText(3);
  s.status = st.columnText(4);
  struct DecimalColumn {
    int col;
    Decimal* out;
  };
  // Index 8 is skipped here because base_sales_count is an integer, read separately below.
  for (auto [col, out] : {DecimalColumn{5, &s.opening_float}, DecimalColumn{6, &s.base_cash_sales},
                          DecimalColumn{7, &s.base_expected_cash}, DecimalColumn{9, &s.base_sales_total}}) {
    auto d = decimalOrZero(st, col);
    if (!d.ok()) return corruptShift(s.id, kShiftColumns[col], d.error());
    *out = std::move(d).value();
  }
  s.base_sales_count = st.columnInt64(8);
  for (auto [col, out] : {std::pair{10, &s.counted_cash}, std::pair{11, &s.variance}}) {
    auto d = st.columnOptionalDecimal(col);
    if (!d.ok()) return corruptShift(s.id, kShiftColumns[col], d.error());
    *out = std::move(d).value();
  }
  s.notes = st.columnOptionalText(12);
  s.closed_by = st.columnOptionalText(13);
  s.opened_offline = st.columnInt64(14) != 0;
  s.open_synced = st.columnInt64(15) != 0;
  s.closed_offline = st.columnInt64(16) != 0;
  // mirrored_at and closed_at may stay empty; opened_at and updated_at below fall back to
  // `kZeroTime` when NULL.
  for (auto [col, out] : {std::pair{17, &s.mirrored_at}, std::pair{19, &s.closed_at}}) {
    auto t = st.columnOptionalTime(col);
    if (!t.ok()) return corruptShift(s.id, kShiftColumns[col], t.error());
    *out = *t;
  }
  for (auto [col, out] : {std::pair{18, &s.opened_at}, std::pair{20, &s.updated_at}}) {
    auto t = st.columnOptionalTime(col);
    if (!t.ok()) return corruptShift(s.id, kShiftColumns[col], t.error());
    *out = t->value_or(kZeroTime);
  }
  return s;
}

std::vector<SqlValue> shiftValues(const store::Shift& s) {
  return {s.id,
          s.register_id,
          s.cashier_id,
          s.currency_code,
          s.status,
          s.opening_float,
          s.base_cash_sales,
          s.base_expected_cash,
          s.base_sales_count,
          s.base_sales_total,
          s.counted_cash,
          s.variance,
          s.notes,
          s.closed_by,
          s.opened_offline,
          s.open_synced,
          s.closed_offline,
          s.mirrored_at,
          s.opened_at,
          s.closed_at,
          s.updated_at};
}

}  // namespace

Status Store::SaveShift(const store::Shift& shift) {
  Rows rows;
  // Writes every column, so the stored row becomes exactly `shift`.
  for (std::string_view c : kShiftColumns) rows.columns.emplace_back(c);
  rows.values.push_back(shiftValues(shift));
  return upsert("shifts", rows);
}

Result<std::optional<store::Shift>> Store::Shift(std::string_view id) const {
  return db_->withConnection([&](Connection& c) -> Result<std::optional<store::Shift>> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(shiftSelect() + "WHERE id = ?"));
    LF_RETURN_IF_ERROR(st.bindText(1, id));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<store::Shift>();
    LF_ASSIGN_OR_RETURN(store::Shift s, readShift(st));
    return std::optional<store::Shift>(std::move(s));
  });
}

// Returns the most recent OPEN shift for the given cashier or register, or empty if there is none.
Result<std::optional<store::Shift>> Store::OpenShiftFor(std::string_view column, std::string_view value) const {
  // The column name goes into the SQL, so only these two spellings, taken from here, ever do.
  std::string_view known;
  // Any other column name yields an invalid-input error without touching the database.
  if (column == "cashier_id") known = "cashier_id";
  if (column == "register_id") known = "register_id";
  if (known.empty()) {
    return Error(fmt::format("shifts cannot be looked up by {}", quote(column)), ErrorKind::kInvalidInput);
  }
  return db_->withConnection([&](Connection& c) -> Result<std::optional<store::Shift>> {
    // The id breaks ties between shifts opened in the same instant.
    LF_ASSIGN_OR_RETURN(Statement st,
                        c.prepare(shiftSelect() + "WHERE " + quoteIdentifier(known) +
                                  " = ? AND status = ? ORDER BY opened_at DESC, id DESC LIMIT 1"));
    // Binds the lookup value and the OPEN status to the two placeholders, in that order.
    LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{value, kShiftOpen}));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<store::Shift>();
    LF_ASSIGN_OR_RETURN(store::Shift s, readShift(st));
    return std::optional<store::Shift>(std::move(s));
  });
}

// Returns false, writing nothing, when the local copy was closed offline. Otherwise it stores the
// given shift stamped as mirrored now and open_synced. When a local row exists, its opened_offline
// flag replaces the incoming one.
Result<bool> Store::MirrorShift(store::Shift shift) {
  return db_->withTransaction([&](Connection& c) -> Result<bool> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(shiftSelect() + "WHERE id = ?"));
    LF_RETURN_IF_ERROR(st.bindText(1, shift.id));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    // Stamped only after the read, so mirrored_at and updated_at share one instant.
    const TimePoint now = clock_->now();
    shift.mirrored_at = now;
    shift.updated_at = now;
    shift.open_synced = true;
    if (row) {
      // An offline close stands until the back office has it.
      if (st.columnInt64(16) != 0) return false;
      shift.opened_offline = st.columnInt64(14) != 0;
    }
    LF_RETURN_IF_ERROR(SaveShift(shift));
    return true;
  });
}

Status Store::OpenShiftOffline(const store::Shift& shift, const OutboxEntry& entry) {
  LF_RETURN_IF_ERROR(db_->withTransaction([&](Connection& c) -> Status {
    Rows rows;
    for (std::string_view col : kShiftColumns) rows.columns.emplace_back(col);
    rows.values.push_back(shiftValues(shift));
    // A plain insert: a shift id already present fails the transaction, and no outbox entry is
    // written.
    LF_RETURN_IF_ERROR(insert("shifts", rows));
    return insertOutbox(c, entry);
  }));
  // Called only after the transaction succeeds, since the error return above exits first.
  outboxWritten();
  return okStatus();
}

Result<bool> Store::CloseShiftOffline(std::string_view id, const ShiftClosing& closing, const OutboxEntry& entry) {
  LF_ASSIGN_OR_RETURN(bool closed, db_->withTransaction([&](Connection& c) -> Result<bool> {
    // Only while OPEN, judged by the rows changed: of two closes of one shift only one gets here.
    LF_RETURN_IF_ERROR(c.exec("UPDATE shifts SET counted_cash = ?, variance = ?, closed_by = ?, closed_at = ?, "
                              "notes = coalesce(?, notes), status = ?, closed_offline = 1, updated_at = ? "
                              "WHERE id = ? AND status = ?",
                              {closing.counted_cash, closing.variance, closing.closed_by, closing.closed_at,
                               closing.notes, kShiftClosed, clock_->now(), id, kShiftOpen}));
    // Zero rows changed means the shift is missing or no longer OPEN; false is returned and no
    // outbox entry is written.
    if (c.changes() == 0) return false;
    LF_RETURN_IF_ERROR(insertOutbox(c, entry));
    return true;
  }));
  if (closed) outboxWritten();
  return closed;
}

// An empty list returns at once without opening a transaction; every id gets the same updated_at.
Status Store::MarkShiftsOpenSynced(const std::vector<std::string>& ids) {
  if (ids.empty()) return okStatus();
  const TimePoint now = clock_->now();
  return db_->withTransaction([&](Connection& c) -> Status {
    for (const std::string& id : ids) {
      LF_RETURN_IF_ERROR(c.exec("UPDATE shifts SET open_synced = 1, updated_at = ? WHERE id = ?", {now, id}));
    }
    return okStatus();
  });
}

// Changes only a shift that is still OPEN; for any other id nothing changes and the status is
// still ok.
Status Store::MarkShiftClosed(std::string_view id) {
  const TimePoint now = clock_->now();
  return db_->withTransaction([&](Connection& c) {
    return c.exec("UPDATE shifts SET status = ?, closed_at = ?, updated_at = ? WHERE id = ? AND status = ?",
                  {kShiftClosed, now, now, id, kShiftOpen});
  });
}

}  // namespace ledgerfoil::store
