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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/inventory/scale.h"
#include "pos/store/carts.h"
#include "pos/store/cashiers.h"
#include "pos/store/catalog.h"
#include "pos/store/outbox.h"
#include "pos/store/settings.h"
#include "pos/store/shifts.h"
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

inline constexpr std::string_view kAlreadyImported = "this sync file has already been imported on this till";

// What an import applies; rows as in the file.
struct Import {
  std::vector<store::Product> Products;
  std::vector<Category> Categories;
  std::vector<store::Cashier> Cashiers;
  bool ReplaceCashiers = false;  // the file carried a cashier set, even an empty one
  TimePoint IssuedAt = kZeroTime;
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
  // Called after every committed write of an outbox row (the till wakes its housekeeping loop), on
  // the writer's thread with no lock of the store held; must not block.
  std::function<void()> outboxWritten = nullptr;
  // Test seam: installed before the first statement (see Db::StatementHook).
  Db::StatementHook statementHook;
};

class Store;

// Opens or creates the database in a till folder (created 0700 with its parents) and upgrades its
// schema. An empty `dir` is refused before any path is built. Errors: "create data directory: %w",
// "open local database: %w", "migrate local database: %w", "migrate local stock: %w",
// "migrate local conditions: %w", "migrate local sales: %w"; a failed open leaves no connection
// behind.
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
  Status Close();  // the database's own close error, if it had one; later calls succeed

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

  // ---- settings (settings.cc) ------------------------------------------------------------------

  // The row with id 1, or none (no error).
  Result<std::optional<store::Settings>> Settings() const;
  // Upserts the row with id 1 (whatever `Id` says) and `updated_at` now.
  Status SaveSettings(const store::Settings& settings);

  // ---- offline cashiers (cashiers.cc) ------------------------------------------------------------

  // Every cashier, by first name and then last name.
  Result<std::vector<store::Cashier>> Cashiers() const;
  // The cashier with that id, or none (no error).
  Result<std::optional<store::Cashier>> Cashier(std::string_view id) const;
  // The issue time of the stored set; none when absent or unreadable.
  std::optional<TimePoint> CashiersIssuedAt() const;
  // One wrong PIN, in one transaction: the count goes up by one and the lock becomes now plus the
  // schedule's lock for the new count (none when that is zero). None when there is no such cashier.
  Result<std::optional<store::Cashier>> RecordPinFailure(std::string_view id, const LockSchedule& schedule);
  // A right PIN: no failures, no lock.
  Status ResetPinFailures(std::string_view id);
  // Replaces the whole set with one issued at `issuedAt`, in one transaction (a savepoint inside the
  // caller's). A set issued no later than the stored one is refused with kOlderCashiers. A cashier
  // whose PIN hash is unchanged keeps its failures and lock; every other row starts clean.
  Status ReplaceCashiers(std::vector<store::Cashier> cashiers, TimePoint issuedAt);

  // ---- catalogue: products, categories and catalog_states (catalog.cc) -------------------------
  //
  // Each write is one transaction: a register never holds half a catalogue. Database errors come
  // back as they are. Reads that find nothing answer none (or an empty list) without error.

  // The register's whole catalogue: rows get their delivered index as position, `syncStamp` as
  // synced_at; then every product and category of the register stamped before `syncStamp` goes,
  // and the state row is saved whole (synced, fully synced and attempted now; `cursor`; the
  // delivered counts; no error).
  Status ReplaceCatalog(std::string_view registerId, std::vector<store::Product> products,
                        std::vector<Category> categories, TimePoint syncStamp, std::optional<TimePoint> cursor);
  // Changed products (known variants keep their position, new ones are appended in delivered
  // order), then the removed variants deleted (so delivered-and-removed ends up removed); a given
  // category list, even an empty one, replaces the register's categories. Updates the state row's
  // synced_at, cursor, attempted_at, counts and error; full_synced_at is left alone.
  Status ApplyCatalogDelta(std::string_view registerId, std::vector<store::Product> products,
                           const std::vector<std::string>& removedVariantIds,
                           std::optional<std::vector<Category>> categories, std::optional<TimePoint> cursor);
  // Notes a failed sync: attempted_at now and last_error, creating the row when missing.
  Status RecordCatalogFailure(std::string_view registerId, std::string_view error);
  // Stores one product fetched online outside a sync: a stored row keeps its position and sync
  // stamp; a new one sorts last and is stamped now (so a full replace running meanwhile keeps it).
  Status SaveProduct(store::Product product);
  // Keeps a product the back office answered to an online lookup, marked `looked_up`, unless the
  // register already has the variant: one statement, so a sync landing meanwhile is never
  // overwritten by the thinner row.
  Status CacheProduct(store::Product product);
  // Whether the register holds rows cached from lookups, which only a full download replaces.
  Result<bool> HasLookedUpProducts(std::string_view registerId) const;

  Result<std::optional<store::CatalogState>> CatalogState(std::string_view registerId) const;
  // True when the register has at least one product.
  Result<bool> HasCatalog(std::string_view registerId) const;
  // By position, then name.
  Result<std::vector<Category>> Categories(std::string_view registerId) const;
  // The item kinds present, drawn from "SERVICE" then "GOODS" in that order.
  Result<std::vector<std::string>> CatalogKinds(std::string_view registerId) const;
  // Every white-space separated word of `query` must occur (ASCII case ignored) in the title,
  // variant title, SKU, barcode or EAN, or equal the PLU (compared in canonical form); an empty
  // `categoryId` means every category; `kind` "GOODS" or "SERVICE" filters, anything else does
  // not. By position, then title, then variant id; `limit` rows from `offset`, `More` when another
  // follows.
  Result<ProductPage> SearchProducts(std::string_view registerId, std::string_view query,
                                     std::string_view categoryId, std::string_view kind, int64_t limit,
                                     int64_t offset) const;
  // As SearchProducts (no kind filter), only products whose stock is not tracked.
  Result<ProductPage> UntrackedProducts(std::string_view registerId, std::string_view query,
                                        std::string_view categoryId, int64_t limit, int64_t offset) const;
  // Tracked products without backorder whose synced stock is known and at most `threshold`, or any
  // such product among `extraVariantIds` (stock that fell low through local sales). Unpaged.
  Result<std::vector<store::Product>> LowStockProducts(std::string_view registerId, std::string_view query,
                                                       std::string_view categoryId, const Decimal& threshold,
                                                       const std::vector<std::string>& extraVariantIds) const;
  Result<std::optional<store::Product>> Product(std::string_view registerId, std::string_view variantId) const;
  // The rows of these variants in one read, in no particular order; a variant the register does not
  // hold has no row, and one named twice gives one row.
  Result<std::vector<store::Product>> Products(std::string_view registerId,
                                               const std::vector<std::string>& variantIds) const;
  // Finds a code, first step that finds something answers: barcode, EAN or SKU (SKU ignoring
  // ASCII case; new-condition rows first, then by position); the code's canonical PLU (first by
  // position); a scale label under `scaleRules` whose PLU a product carries; a pack barcode (pack
  // quantity above zero). None otherwise.
  Result<std::optional<CodeMatch>> MatchCode(std::string_view registerId, std::string_view code,
                                             const std::vector<orm::inventory::ScaleRule>& scaleRules) const;
  // The lines of this register's sales queued on this till and not rejected, pending or accepted
  // after `since`, in no particular order. Read from `sold_lines`, which the outbox writes keep: a
  // sale whose payload could not be read when it was queued sold nothing here.
  Result<std::vector<SoldLine>> SoldOnTill(std::string_view registerId, TimePoint since) const;
  // The same, only the lines of these variants (none named gives none).
  Result<std::vector<SoldLine>> SoldOnTill(std::string_view registerId, TimePoint since,
                                           const std::vector<std::string>& variantIds) const;

  // ---- local carts (carts.cc) ---------------------------------------------------------------
  //
  // A row whose stored JSON or times do not decode fails with kCorrupt naming the cart and the
  // column; other database errors come back as they are.

  // The register's carts, oldest first (by created_at).
  Result<std::vector<store::Cart>> Carts(std::string_view registerId) const;
  // The cart with that id, or none (no error).
  Result<std::optional<store::Cart>> Cart(std::string_view id) const;
  // Upserts the whole row. Stamps `CreatedAt` with now when zero (a stored row keeps its own, which
  // the record gets back) and `UpdatedAt` with now, both UTC; no lines are stored as []. On error
  // the record is left as it was.
  Status SaveCart(store::Cart& cart);
  // Deletes the row; an unknown id is no error.
  Status DeleteCart(std::string_view id);

  // ---- sync files (sync_files.cc) --------------------------------------------------------------

  // The file's row, then `exported_at` = its processed_at on those outbox rows, in one transaction.
  Status RecordExport(const std::vector<std::string>& outboxIds, const SyncFile& file);
  // All of an import or nothing, in one transaction: kAlreadyImported when the file id has a row;
  // products then categories upserted as given with synced_at and updated_at now (nothing deleted,
  // catalogue states untouched); the cashier set replaced when the file carried one (kOlderCashiers
  // for a set no newer than the stored one); then the file's row.
  Status ApplyImport(const SyncFile& file, Import import);
  // Upserts rows as given but for synced_at and updated_at (now); deletes nothing.
  Status ImportCatalogRows(std::vector<store::Product>& products, std::vector<Category>& categories);

  // ---- outbox and receipt numbers (outbox.cc) -------------------------------------------------
  //
  // Every operation that queues a row calls StoreOptions::outboxWritten once its transaction has
  // committed (inside a caller's transaction, once its own level is done). The markers are the
  // upload pass's own writes and call nothing; an empty id list makes them do nothing.

  // From now on every operation that would queue a row fails with `reason` and queues nothing; one
  // already under way finishes first. For a till being removed or reset: what it owes the back
  // office was sent, and nothing may join it. AllowOutbox lifts it. A closed store answers kClosed
  // (it queues nothing anyway).
  Status RefuseOutbox(std::string reason);
  void AllowOutbox();

  // Inserts the row (a sale with its `sold_lines`); a duplicate id is an error.
  Status CreateOutbox(const OutboxEntry& entry);
  // Inserts the sale's row and deletes the local cart `cartId` in one transaction, so a sale is
  // queued exactly when its cart goes. A cart that is already gone still gets its sale queued.
  Status RecordSale(std::string_view cartId, const OutboxEntry& entry);
  // The same, with `sale` the payload as already decoded (what the payload text reads as), so the
  // sold lines are taken from it without parsing the text again.
  Status RecordSale(std::string_view cartId, const OutboxEntry& entry, const Json& sale);
  // The next receipt number, committed on its own before anything asks to use it: a failure later
  // leaves a gap, and no number is ever handed out twice. Numbers start at 1. A stored counter that
  // is not a number fails with "receipt sequence is damaged: %w" and is left as it is.
  Result<int64_t> NextReceiptNumber();
  // synced_at now, last_error '' and awaiting false.
  Status MarkOutboxSynced(const std::vector<std::string>& ids);
  // awaiting true and last_error ''.
  Status MarkOutboxAwaiting(const std::vector<std::string>& ids);
  // One more attempt, the reason as last_error, and rejected as given.
  Status MarkOutboxFailed(std::string_view id, std::string_view reason, bool rejected);

  // Pending rows, oldest first (by created_at, then the order they were queued in).
  Result<std::vector<OutboxEntry>> PendingOutbox() const;
  // Not synced and awaiting.
  Result<int64_t> AwaitingOutbox() const;
  // Not synced and rejected.
  Result<int64_t> RejectedOutbox() const;
  Result<int64_t> PendingForShift(std::string_view shiftId) const;
  // The last_error of the oldest pending row that has one, or "".
  Result<std::string> PendingIssue() const;
  // The shift's sales that were not rejected (synced or not), oldest first.
  Result<std::vector<OutboxEntry>> ShiftSales(std::string_view shiftId) const;

  // ---- shifts (shifts.cc) ---------------------------------------------------------------------
  //
  // A row whose decimals or times do not decode fails with kCorrupt naming the shift and the
  // column; NULL figures read as zero.

  // Upserts the whole row with `updated_at` now.
  Status SaveShift(const store::Shift& shift);
  // The shift with that id, or none (no error).
  Result<std::optional<store::Shift>> Shift(std::string_view id) const;
  // The newest OPEN shift by opened_at whose `column` ("cashier_id" or "register_id") equals
  // `value`, or none. Any other column is a kInvalidInput error.
  Result<std::optional<store::Shift>> OpenShiftFor(std::string_view column, std::string_view value) const;

  // A back-office shift's row, in one transaction: a stored row closed offline is left as it is
  // (false comes back); otherwise the row is written whole with mirrored_at now and open_synced
  // true, keeping a stored row's opened_offline.
  Result<bool> MirrorShift(store::Shift shift);
  // A shift opened on the till and its "shift.open" outbox row, in one transaction.
  Status OpenShiftOffline(const store::Shift& shift, const OutboxEntry& entry);
  // Closes an OPEN shift on the till and queues its "shift.close" row, in one transaction: the
  // counted cash, variance, closing user and time, the notes when given, status CLOSED and
  // closed_offline. False (and nothing queued) when the shift was not OPEN.
  Result<bool> CloseShiftOffline(std::string_view id, const ShiftClosing& closing, const OutboxEntry& entry);
  // The back office took these shifts' openings.
  Status MarkShiftsOpenSynced(const std::vector<std::string>& ids);
  // The shift's row marked CLOSED at now while it is still OPEN (the back office says it is gone).
  Status MarkShiftClosed(std::string_view id);

 private:
  friend Result<std::shared_ptr<Store>> Open(const std::filesystem::path& dir, StoreOptions options);
  Store(std::unique_ptr<Db> db, std::string path, const Clock* clock, std::function<void()> outboxWritten)
      : db_(std::move(db)), path_(std::move(path)), clock_(clock), outboxWritten_(std::move(outboxWritten)) {}

  Status write(std::string_view table, const Rows& rows, bool upsert);
  // The row, and for a sale its sold lines (from `decoded` when given, else from the payload).
  Status insertOutbox(Connection& c, const OutboxEntry& entry, const Json* decoded = nullptr);
  Status recordSale(std::string_view cartId, const OutboxEntry& entry, const Json* sale);
  Result<std::vector<SoldLine>> soldOnTill(std::string_view registerId, TimePoint since,
                                           const std::vector<std::string>* variantIds) const;
  void outboxWritten() const {
    if (outboxWritten_) outboxWritten_();
  }

  const std::unique_ptr<Db> db_;
  const std::string path_;
  const Clock* const clock_;
  const std::function<void()> outboxWritten_;
  std::optional<std::string> outboxRefusal_;  // read and written with the connection held
  // The last full-batch INSERT the writer prepared, with its text: a bulk write arrives in many
  // calls of the same shape, and preparing a statement of thousands of parameters costs more than
  // running it. Only touched with the connection held; taken out while in use.
  std::optional<std::pair<std::string, Statement>> batchInsert_;
};

// Deletes tolven.db and its -wal, -shm and -journal files from `dir` (missing ones are skipped; the
// folder stays). Errors: "no local database folder to erase", "delete local database: %w".
Status Erase(const std::filesystem::path& dir);

}  // namespace ledgerfoil::store
