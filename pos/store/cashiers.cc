/*
 * Store members for the till's offline cashiers. Every read goes through readCashiers, which
 * appends a caller's WHERE or ORDER clause to one fixed SELECT, binds the values and decodes each
 * row with readCashier; readOne narrows that to one id. RecordPinFailure and ReplaceCashiers do
 * their read and write inside one db_->withTransaction. ReplaceCashiers refuses a set no newer
 * than the stored issue time, carries failure counts over for unchanged PINs, deletes every row,
 * bulk-inserts the new set and records its issue time.
 */
#include "pos/store/cashiers.h"

#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pos/store/store.h"

namespace ledgerfoil::store {
namespace {

// The same order as kCashierSelect and as each value row in ReplaceCashiers; readCashier indexes
// it by column position to name a bad column in its errors.
constexpr std::string_view kCashierColumns[] = {
    "id",         "first_name", "last_name",       "email",        "role",
    "pin_hash",   "expires_at", "failed_attempts", "locked_until", "issued_at",
};

// The trailing space lets a clause be appended; with an empty clause every row is read, in no
// stated order.
constexpr std::string_view kCashierSelect =
    "SELECT id, first_name, last_name, email, role, pin_hash, expires_at, failed_attempts, locked_until, "
    "issued_at FROM cashiers ";

// Reads columns by position. A bad expires_at or locked_until fails as "cashier <id>: <column>:
// ..."; a NULL time gives nullopt.
Result<Cashier> readCashier(const Statement& st) {
  Cashier c;
  c.Id = st.columnText(0);
  c.FirstName = st.columnText(1);
  c.LastName = st.columnText(2);
  c.Email = st.columnText(3);
  c.Role = st.columnText(4);
  c.PinHash = st.columnText(5);
  c.FailedAttempts = st.columnInt64(7);
  for (auto [col, out] : {std::pair{6, &c.ExpiresAt}, std::pair{8, &c.LockedUntil}}) {
    auto t = st.columnOptionalTime(col);
    if (!t.ok()) return Error::wrap(fmt::format("cashier {}: {}", c.Id, kCashierColumns[col]), t.error());
    *out = *t;
  }
  auto issued = st.columnOptionalTime(9);
  if (!issued.ok()) return Error::wrap(fmt::format("cashier {}: issued_at", c.Id), issued.error());
  // A NULL issued_at reads as kZeroTime rather than an error.
  c.IssuedAt = issued->value_or(kZeroTime);
  return c;
}

// Stops at the first row that cannot be decoded, so one bad row fails the whole read.
Result<std::vector<Cashier>> readCashiers(Connection& c, std::string_view where, std::initializer_list<SqlValue> binds) {
  LF_ASSIGN_OR_RETURN(Statement st, c.prepare(std::string(kCashierSelect) + std::string(where)));
  LF_RETURN_IF_ERROR(st.bindAll(std::span<const SqlValue>(binds.begin(), binds.size())));
  std::vector<Cashier> out;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    LF_ASSIGN_OR_RETURN(Cashier cashier, readCashier(st));
    out.push_back(std::move(cashier));
  }
}

// Takes the first row returned for the id; no row gives an empty optional, not an error.
Result<std::optional<Cashier>> readOne(Connection& c, std::string_view id) {
  LF_ASSIGN_OR_RETURN(auto rows, readCashiers(c, "WHERE id = ?", {id}));
  if (rows.empty()) return std::optional<Cashier>();
  return std::optional<Cashier>(std::move(rows.front()));
}

}  // namespace

Result<std::vector<Cashier>> Store::Cashiers() const {
  return db_->withConnection(
      [&](Connection& c) { return readCashiers(c, "ORDER BY first_name ASC, last_name ASC", {}); });
}

Result<std::optional<Cashier>> Store::Cashier(std::string_view id) const {
  return db_->withConnection([&](Connection& c) { return readOne(c, id); });
}

// Any failure to read or parse the stored text gives nullopt, just as when no set has been stored.
std::optional<TimePoint> Store::CashiersIssuedAt() const {
  auto text = Value(kCashiersIssuedAtKey);
  if (!text.ok() || text->empty()) return std::nullopt;
  auto t = parseRfc3339(*text);
  if (!t.ok()) return std::nullopt;
  return *t;
}

Result<std::optional<Cashier>> Store::RecordPinFailure(std::string_view id, const LockSchedule& schedule) {
  return db_->withTransaction([&](Connection& c) -> Result<std::optional<store::Cashier>> {
    LF_ASSIGN_OR_RETURN(auto cashier, readOne(c, id));
    // An unknown id returns the empty optional and writes nothing.
    if (!cashier) return cashier;
    cashier->FailedAttempts += 1;
    // Without a schedule, failures are counted but never lock.
    const std::chrono::seconds lock = schedule ? schedule(cashier->FailedAttempts) : std::chrono::seconds(0);
    // The old lock is dropped and the new one counted from the current clock: a sixth failure 6
    // min after kT0 with a 10 min step locks until kT0 + 16 min.
    cashier->LockedUntil.reset();
    if (lock > std::chrono::seconds(0)) cashier->LockedUntil = clock_->now() + lock;
    LF_RETURN_IF_ERROR(c.exec("UPDATE cashiers SET failed_attempts = ?, locked_until = ? WHERE id = ?",
                              {cashier->FailedAttempts, cashier->LockedUntil, id}));
    return cashier;
  });
}

// Runs outside a transaction and does not check that the id exists.
Status Store::ResetPinFailures(std::string_view id) {
  return db_->exec("UPDATE cashiers SET failed_attempts = 0, locked_until = NULL WHERE id = ?", {id});
}

Status Store::ReplaceCashiers(std::vector<store::Cashier> cashiers, TimePoint issuedAt) {
  return db_->withTransaction([&](Connection& c) -> Status {
    // The stored time is read on this transaction's connection, so the check and the replacement
    // cannot be separated.
    LF_ASSIGN_OR_RETURN(auto stored, c.queryText(R"(SELECT data FROM "values" WHERE key = ?)", {kCashiersIssuedAtKey}));
    if (stored && !stored->empty()) {
      // Only a readable stored time can refuse a set; an equal time is refused as well as an older
      // one.
      if (auto previous = parseRfc3339(*stored); previous.ok() && issuedAt <= *previous) {
        return Error(std::string(kOlderCashiers));
      }
    }
    // Old rows are kept by id before the delete, so counters can be carried over.
    LF_ASSIGN_OR_RETURN(auto old, readCashiers(c, "", {}));
    std::map<std::string, store::Cashier, std::less<>> byId;
    for (store::Cashier& o : old) byId.emplace(o.Id, std::move(o));
    // After this delete, any failure returns an error before the insert and SaveValue run.
    LF_RETURN_IF_ERROR(c.exec("DELETE FROM cashiers"));

    Rows rows;
    for (std::string_view col : kCashierColumns) rows.columns.emplace_back(col);
    rows.values.reserve(cashiers.size());
    for (store::Cashier& n : cashiers) {
      // Every incoming row gets the set's issue time and starts with no failures or lock.
      n.IssuedAt = issuedAt;
      n.FailedAttempts = 0;
      n.LockedUntil.reset();
      // An unchanged PIN keeps its count and lock; a new PIN starts clean.
      if (auto it = byId.find(n.Id); it != byId.end() && it->second.PinHash == n.PinHash) {
        n.FailedAttempts = it->second.FailedAttempts;
        n.LockedUntil = it->second.LockedUntil;
      }
      // Values listed in kCashierColumns order.
      rows.values.push_back({n.Id, n.FirstName, n.LastName, n.Email, n.Role, n.PinHash, n.ExpiresAt,
                             n.FailedAttempts, n.LockedUntil, n.IssuedAt});
    }
    LF_RETURN_IF_ERROR(insert("cashiers", rows));
    // The issue time is saved last, inside the same transaction, so it is written only after the
    // rows have been inserted.
    return SaveValue(kCashiersIssuedAtKey, formatRfc3339Nano(issuedAt));
  });
}

}  // namespace ledgerfoil::store
