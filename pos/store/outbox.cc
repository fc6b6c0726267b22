/*
 * Keeps the till's outbox table and its receipt counter in SQLite. Writers queue rows through
 * insertOutbox inside a transaction. The upload side reads pending rows oldest first and marks
 * them synced, awaiting or failed, and two free functions read a till folder's database read-only.
 * Every row read goes through kOutboxSelect and readEntry, so that SELECT's column order and
 * readEntry's column indexes must change together. A refusal reason held on the Store makes
 * insertOutbox fail before writing; successful queueing then calls outboxWritten, which the
 * marking methods never do.
 */
#include "pos/store/outbox.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "base/strings.h"
#include "pos/store/schema.h"
#include "pos/store/store.h"

namespace ledgerfoil::store {
namespace {

// The trailing space lets a WHERE or ORDER BY clause be appended directly. readEntry reads these
// columns by position, 0 to 10.
constexpr std::string_view kOutboxSelect =
    "SELECT id, kind, shift_id, payload, created_at, exported_at, synced_at, attempts, last_error, rejected, "
    "awaiting FROM outbox_entries ";
// Older rows may hold NULL flags; they read as false.
constexpr std::string_view kPending = "synced_at IS NULL AND coalesce(rejected, 0) = 0";
// Rows stamped with the same time keep the order they were queued in: their ids are random, and a
// sale sent before its shift's opening is refused.
constexpr std::string_view kOldestFirst = "ORDER BY created_at, rowid";

// Text and integer columns are taken as they are; only the three time columns can fail. Such a
// failure comes back as kCorrupt, with the entry id and the column name as context. A NULL
// created_at reads as kZeroTime, a NULL exported_at or synced_at stays empty, and any nonzero
// rejected or awaiting is true.
Result<OutboxEntry> readEntry(const Statement& st) {
  OutboxEntry e;
  e.id = st.columnText(0);
  e.kind = st.columnText(1);
  e.shift_id = st.columnText(2);
  e.payload = st.columnText(3);
  auto wrap = [&](std::string_view column, const Error& cause) {
    return Error::wrap(fmt::format("outbox entry {}: {}", e.id, column), Error(cause.message(), ErrorKind::kCorrupt));
  };
  auto created = st.columnOptionalTime(4);
  if (!created.ok()) return wrap("created_at", created.error());
  e.created_at = created->value_or(kZeroTime);
  auto exported = st.columnOptionalTime(5);
  if (!exported.ok()) return wrap("exported_at", exported.error());
  e.exported_at = *exported;
  auto synced = st.columnOptionalTime(6);
  if (!synced.ok()) return wrap("synced_at", synced.error());
  e.synced_at = *synced;
  e.attempts = st.columnInt64(7);
  e.last_error = st.columnText(8);
  e.rejected = st.columnInt64(9) != 0;
  e.awaiting = st.columnInt64(10) != 0;
  return e;
}

// `where` is appended after "FROM outbox_entries ", so callers pass their own "WHERE ..." and
// ORDER BY. The first step or decode error is returned and the rows already read are dropped; no
// rows gives an empty vector.
Result<std::vector<OutboxEntry>> readEntries(Connection& c, std::string_view where, std::vector<SqlValue> binds) {
  LF_ASSIGN_OR_RETURN(Statement st, c.prepare(std::string(kOutboxSelect) + std::string(where)));
  LF_RETURN_IF_ERROR(st.bindAll(binds));
  std::vector<OutboxEntry> out;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    LF_ASSIGN_OR_RETURN(OutboxEntry e, readEntry(st));
    out.push_back(std::move(e));
  }
}

// Unlike readEntries, this prepends WHERE itself, so callers pass only the condition. value_or(0)
// turns an absent result into zero.
Result<int64_t> countWhere(Connection& c, std::string_view where, std::initializer_list<SqlValue> binds = {}) {
  LF_ASSIGN_OR_RETURN(auto n, c.queryInt64("SELECT count(*) FROM outbox_entries WHERE " + std::string(where), binds));
  return n.value_or(0);
}

// "?, ?, ?" for n parameters.
std::string placeholders(size_t n) {
  std::string out;
  // n = 0 gives an empty string; execForIds never asks for that, because each slice holds at least
  // one id.
  for (size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

// Runs `sql` + "(?, ?, ...)" over the ids in slices, each statement under SQLite's limit on bound
// values; `first` are bound before each slice's ids. Meant to run inside one transaction.
Status execForIds(Connection& c, const std::string& sql, const std::vector<SqlValue>& first,
                  const std::vector<std::string>& ids) {
  // With K = Store::kBatchRows, 2K + 1 ids run three statements of K, K and 1 ids. `first` is
  // copied into each statement, so each binds first.size() values plus its slice of ids.
  for (size_t start = 0; start < ids.size(); start += Store::kBatchRows) {
    const size_t n = std::min(Store::kBatchRows, ids.size() - start);
    std::vector<SqlValue> binds = first;
    binds.insert(binds.end(), ids.begin() + static_cast<std::ptrdiff_t>(start),
                 ids.begin() + static_cast<std::ptrdiff_t>(start + n));
    // A failing slice returns at once; earlier slices stay applied unless the caller's transaction
    // rolls back.
    LF_RETURN_IF_ERROR(c.exec(sql + "(" + placeholders(n) + ")", binds));
  }
  return okStatus();
}

// Accepts only a whole string of digits below INT64_MAX, because the caller adds one. For example,
// "41" gives 41; "12 " fails on ptr != end; "99999999999999999999" fails with an out-of-range
// error; "9223372036854775807" fails the max check. The front check is needed because from_chars
// accepts a leading minus.
Result<int64_t> parseSequence(std::string_view text) {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v);
  // Digits only: a sign, a space or a fraction is as damaged as a word.
  if (text.empty() || text.front() == '-' || ec != std::errc() || ptr != end ||
      v == std::numeric_limits<int64_t>::max()) {
    return Error(fmt::format("{} is not a receipt number", quote(text)), ErrorKind::kCorrupt);
  }
  return v;
}

}  // namespace

// Checks rejected, then synced, then awaiting, so a rejected row reports rejected whatever else is
// set, and a synced row reports synced even with awaiting set.
std::string_view OutboxEntry::state() const {
  if (rejected) return "rejected";
  if (synced_at) return "synced";
  if (awaiting) return "awaiting";
  return "waiting";
}

// Opening read-only means a folder with no database gets an error and no new file is created.
// There is no WHERE clause, so synced and rejected rows are included.
Result<std::vector<OutboxEntry>> ReadOutbox(const std::filesystem::path& dir) {
  auto db = Db::openReadOnly((dir / kDatabaseFile).string());
  if (!db.ok()) return Error::wrap("open local database", db.error());
  auto rows = (*db)->withConnection([](Connection& c) { return readEntries(c, kOldestFirst, {}); });
  if (!rows.ok()) return Error::wrap("read outbox", rows.error());
  return rows;
}

// Uses the same kPending condition as PendingOutbox, so awaiting rows count as pending.
Result<int64_t> CountPendingOutbox(const std::filesystem::path& dir) {
  auto db = Db::openReadOnly((dir / kDatabaseFile).string());
  if (!db.ok()) return Error::wrap("open local database", db.error());
  auto n = (*db)->withConnection([](Connection& c) { return countWhere(c, kPending); });
  if (!n.ok()) return Error::wrap("read outbox", n.error());
  return n;
}

// Only changes the in-memory refusal. Until AllowOutbox, every insertOutbox call fails with this
// exact reason as a kConflict error and writes nothing.
Status Store::RefuseOutbox(std::string reason) {
  return db_->withConnection([&](Connection&) {
    outboxRefusal_ = std::move(reason);
    return okStatus();
  });
}

// The Status from withConnection is discarded, so this call reports no failure.
void Store::AllowOutbox() {
  (void)db_->withConnection([&](Connection&) {
    outboxRefusal_.reset();
    return okStatus();
  });
}

Status Store::insertOutbox(Connection& c, const OutboxEntry& e, const Json* decoded) {
  // Checked before any write, so the enclosing transaction ends with nothing changed and the cart
  // in recordSale is kept.
  if (outboxRefusal_) return Error(*outboxRefusal_, ErrorKind::kConflict);
  // A zero created_at is replaced with the store clock's current time; any other value is stored
  // as given.
  const TimePoint created = isZeroTime(e.created_at) ? clock_->now() : e.created_at;
  LF_RETURN_IF_ERROR(c.exec(
      "INSERT INTO outbox_entries (id, kind, shift_id, payload, created_at, exported_at, synced_at, attempts, "
      "last_error, rejected, awaiting) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {e.id, e.kind, e.shift_id, e.payload, created, e.exported_at, e.synced_at, e.attempts, e.last_error, e.rejected,
       e.awaiting}));
  // Only sales record sold lines, on the same connection and transaction, so a failure there
  // undoes the insert as well.
  if (e.kind != "sale") return okStatus();
  // Uses the already decoded JSON when one is given, otherwise the payload text.
  return decoded != nullptr ? recordDecodedSoldLines(c, e.id, *decoded) : recordSoldLines(c, e.id, e.payload);
}

Status Store::CreateOutbox(const OutboxEntry& entry) {
  // outboxWritten runs only after the transaction returns OK, so a refused or duplicate row nudges
  // nothing.
  LF_RETURN_IF_ERROR(db_->withTransaction([&](Connection& c) { return insertOutbox(c, entry); }));
  outboxWritten();
  return okStatus();
}

Status Store::RecordSale(std::string_view cartId, const OutboxEntry& entry) {
  return recordSale(cartId, entry, nullptr);
}

Status Store::RecordSale(std::string_view cartId, const OutboxEntry& entry, const Json& sale) {
  return recordSale(cartId, entry, &sale);
}

// The insert and the cart deletion share one transaction: if either fails, neither lands. Deleting
// an id that has no cart is not an error, so the sale is still queued.
Status Store::recordSale(std::string_view cartId, const OutboxEntry& entry, const Json* sale) {
  LF_RETURN_IF_ERROR(db_->withTransaction([&](Connection& c) -> Status {
    LF_RETURN_IF_ERROR(insertOutbox(c, entry, sale));
    return c.exec("DELETE FROM carts WHERE id = ?", {cartId});
  }));
  outboxWritten();
  return okStatus();
}

Result<int64_t> Store::NextReceiptNumber() {
  // Read, increment and upsert run in one transaction, which is what lets concurrent callers get
  // distinct numbers. No stored value gives 1, and a stored "41" gives and stores 42. A damaged
  // value returns before the write, leaving the stored text untouched.
  return db_->withTransaction([&](Connection& c) -> Result<int64_t> {
    LF_ASSIGN_OR_RETURN(auto stored, c.queryText(R"(SELECT data FROM "values" WHERE key = ?)", {kReceiptSequenceKey}));
    int64_t next = 1;
    if (stored) {
      auto last = parseSequence(*stored);
      if (!last.ok()) return Error::wrap("receipt sequence is damaged", last.error());
      next = *last + 1;
    }
    LF_RETURN_IF_ERROR(c.exec(R"(INSERT INTO "values" (key, data, updated_at) VALUES (?, ?, ?) )"
                              "ON CONFLICT (key) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at",
                              {kReceiptSequenceKey, std::to_string(next), clock_->now()}));
    return next;
  });
}

// An empty list returns before any transaction, so no statement runs. The time is read once, so
// every slice stamps the same synced_at; awaiting and last_error are cleared too.
Status Store::MarkOutboxSynced(const std::vector<std::string>& ids) {
  if (ids.empty()) return okStatus();
  const std::vector<SqlValue> now{clock_->now()};
  return db_->withTransaction([&](Connection& c) {
    return execForIds(c, "UPDATE outbox_entries SET synced_at = ?, last_error = '', awaiting = 0 WHERE id IN ", now,
                      ids);
  });
}

// Leaves synced_at alone, so awaiting rows stay pending.
Status Store::MarkOutboxAwaiting(const std::vector<std::string>& ids) {
  if (ids.empty()) return okStatus();
  return db_->withTransaction([&](Connection& c) {
    return execForIds(c, "UPDATE outbox_entries SET awaiting = 1, last_error = '' WHERE id IN ", {}, ids);
  });
}

// A NULL attempts counts from 0. rejected is overwritten by the flag, not combined with its
// earlier value.
Status Store::MarkOutboxFailed(std::string_view id, std::string_view reason, bool rejected) {
  return db_->withTransaction([&](Connection& c) {
    return c.exec("UPDATE outbox_entries SET attempts = coalesce(attempts, 0) + 1, last_error = ?, rejected = ? "
                  "WHERE id = ?",
                  {reason, rejected, id});
  });
}

Result<std::vector<OutboxEntry>> Store::PendingOutbox() const {
  return db_->withConnection([&](Connection& c) {
    return readEntries(c, fmt::format("WHERE {} {}", kPending, kOldestFirst), {});
  });
}

// Synced rows are not counted, even if their awaiting flag were still set.
Result<int64_t> Store::AwaitingOutbox() const {
  return db_->withConnection(
      [&](Connection& c) { return countWhere(c, "synced_at IS NULL AND coalesce(awaiting, 0) = 1"); });
}

Result<int64_t> Store::RejectedOutbox() const {
  return db_->withConnection(
      [&](Connection& c) { return countWhere(c, "synced_at IS NULL AND coalesce(rejected, 0) = 1"); });
}

// Counts waiting and awaiting rows of every kind belonging to the shift.
Result<int64_t> Store::PendingForShift(std::string_view shiftId) const {
  return db_->withConnection(
      [&](Connection& c) { return countWhere(c, fmt::format("{} AND shift_id = ?", kPending), {shiftId}); });
}

// Returns the reason of the oldest pending row that has one. Synced or rejected rows with older
// reasons are skipped, and no such row gives an empty string.
Result<std::string> Store::PendingIssue() const {
  return db_->withConnection([&](Connection& c) -> Result<std::string> {
    LF_ASSIGN_OR_RETURN(auto issue, c.queryText(fmt::format("SELECT last_error FROM outbox_entries WHERE {} AND "
                                                            "coalesce(last_error, '') <> '' {} LIMIT 1",
                                                            kPending, kOldestFirst)));
    return issue.value_or("");
  });
}

// Returns synced and pending sales alike; rejected sales and other kinds are left out.
Result<std::vector<OutboxEntry>> Store::ShiftSales(std::string_view shiftId) const {
  return db_->withConnection([&](Connection& c) {
    const std::string where =
        fmt::format("WHERE shift_id = ? AND kind = 'sale' AND coalesce(rejected, 0) = 0 {}", kOldestFirst);
    return readEntries(c, where, {shiftId});
  });
}

}  // namespace ledgerfoil::store
