/*
 * Describes every table of the till database as constant arrays of columns, keys and indexes, and
 * brings an open SQLite file up to them. `migrate` first notes whether `products.condition` and
 * the `sold_lines` table already exist. Then, in one transaction, it runs `upgradeTable` for each
 * entry of `kTables` in order, builds the trigram search index and its triggers, moves legacy
 * whole stock, clears full-sync marks and backfills sold lines as those notes require. `tables`,
 * `findTable`, `quoteIdentifier` and `indexName` give other store code the same data and the same
 * naming rules for the SQL it generates.
 */
#include "pos/store/schema.h"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

namespace ledgerfoil::store {
namespace {

using namespace std::string_view_literals;

// These names are written verbatim into CREATE TABLE and ALTER TABLE, where SQLite derives each
// column's type affinity from them.
constexpr std::string_view kText = "text";
constexpr std::string_view kInteger = "integer";
constexpr std::string_view kNumeric = "numeric";  // booleans, stored as 1 and 0
constexpr std::string_view kDatetime = "datetime";

// This order is the column order of a newly created table only; an upgraded file gets missing
// columns appended at its end, so SQL must name columns rather than rely on position.
constexpr Column kProducts[] = {
    {"register_id", kText},        {"variant_id", kText},
    {"product_id", kText},         {"inventory_id", kText},
    {"sku", kText},                {"barcode", kText},
    {"ean", kText},                {"plu", kText},
    {"title", kText},              {"variant_title", kText},
    {"condition", kText},          {"condition_note", kText},
    {"category_id", kText},        {"category_name", kText},
    {"image", kText},              {"has_price", kNumeric},
    {"currency_code", kText},      {"price", kText},
    {"compare_at_price", kText},   {"price_book_id", kText},
    {"track_inventory", kNumeric}, {"backorder", kNumeric},
    {"available_quantity", kText}, {"selling_unit", kText},
    {"quantity_step", kText},      {"unit_price_measure", kText},
    {"kind", kText},               {"open_price", kNumeric},
    {"duration_minutes", kInteger}, {"packs", kText},
    {"is_taxable", kNumeric},      {"tax_id", kText},
    {"tax_name", kText},           {"tax_rate", kText},
    {"tax_inclusive", kNumeric},   {"collection_ids", kText},     {"looked_up", kNumeric},
    {"position", kInteger},        {"synced_at", kDatetime},
    {"updated_at", kDatetime},
};
// The same variant may appear once per register.
constexpr std::string_view kProductsKey[] = {"register_id"sv, "variant_id"sv};
// Each entry gets its own single-column index named by `indexName`, e.g. idx_products_sku.
constexpr std::string_view kProductsIndexed[] = {"product_id"sv, "sku"sv,         "barcode"sv, "ean"sv,
                                                 "plu"sv,        "category_id"sv, "synced_at"sv};
// Keyed SKUs are looked up without regard to case.
constexpr std::string_view kProductsIndexedNoCase[] = {"sku"sv};

// Keyed per register like `products`, so each register holds its own copy of the category list.
constexpr Column kCategories[] = {
    {"register_id", kText}, {"id", kText},          {"name", kText},          {"image", kText},
    {"product_count", kInteger}, {"position", kInteger}, {"synced_at", kDatetime}, {"updated_at", kDatetime},
};
constexpr std::string_view kCategoriesKey[] = {"register_id"sv, "id"sv};
constexpr std::string_view kCategoriesIndexed[] = {"synced_at"sv};

constexpr Column kCatalogStates[] = {
    {"register_id", kText},       {"synced_at", kDatetime}, {"full_synced_at", kDatetime},
    {"cursor", kDatetime},        {"attempted_at", kDatetime}, {"products", kInteger},
    {"categories", kInteger},     {"last_error", kText},
};
// One row per register in `catalog_states`.
constexpr std::string_view kRegisterKey[] = {"register_id"sv};

constexpr Column kOutboxEntries[] = {
    {"id", kText},           {"kind", kText},          {"shift_id", kText},      {"payload", kText},
    {"created_at", kDatetime}, {"exported_at", kDatetime}, {"synced_at", kDatetime}, {"attempts", kInteger},
    {"last_error", kText},   {"rejected", kNumeric},   {"awaiting", kNumeric},
};
// The single-column key shared by outbox_entries, sync_files, settings, cashiers, shifts and
// carts.
constexpr std::string_view kIdKey[] = {"id"sv};
constexpr std::string_view kOutboxIndexed[] = {"kind"sv, "shift_id"sv, "synced_at"sv};

constexpr Column kSyncFiles[] = {
    {"id", kText},       {"direction", kText}, {"install_id", kText},     {"record_count", kInteger},
    {"checksum", kText}, {"path", kText},      {"created_at", kDatetime}, {"processed_at", kDatetime},
};
constexpr std::string_view kSyncFilesIndexed[] = {"direction"sv, "processed_at"sv};

// Settings is the only table marked autoIncrement, so its "id" is declared inline as integer
// PRIMARY KEY AUTOINCREMENT instead of in a table-level key clause.
constexpr Column kSettings[] = {
    {"id", kInteger},
    {"mode", kText},
    {"network_check_seconds", kInteger},
    {"network_retry_seconds", kInteger},
    {"catalog_refresh_minutes", kInteger},
    {"sync_minutes", kInteger},
    {"density", kText},
    {"updated_by", kText},
    {"updated_at", kDatetime},
};

constexpr Column kCashiers[] = {
    {"id", kText},         {"first_name", kText},       {"last_name", kText},
    {"email", kText},      {"role", kText},             {"pin_hash", kText},
    {"expires_at", kDatetime}, {"failed_attempts", kInteger}, {"locked_until", kDatetime},
    {"issued_at", kDatetime},
};

// The table name `values` is an SQL keyword, which is why every generated statement goes through
// `quoteIdentifier`.
constexpr Column kValues[] = {{"key", kText}, {"data", kText}, {"updated_at", kDatetime}};
constexpr std::string_view kValuesKey[] = {"key"sv};

// shifts.cc reads and writes these columns by position in this same order, so adding or moving one
// here needs the same change in its `kShiftColumns`.
constexpr Column kShifts[] = {
    {"id", kText},
    {"register_id", kText},
    {"cashier_id", kText},
    {"currency_code", kText},
    {"status", kText},
    {"opening_float", kText},
    {"base_cash_sales", kText},
    {"base_expected_cash", kText},
    {"base_sales_count", kInteger},
    {"base_sales_total", kText},
    {"counted_cash", kText},
    {"variance", kText},
    {"notes", kText},
    {"closed_by", kText},
    {"opened_offline", kNumeric},
    {"open_synced", kNumeric},
    {"closed_offline", kNumeric},
    {"mirrored_at", kDatetime},
    {"opened_at", kDatetime},
    {"closed_at", kDatetime},
    {"updated_at", kDatetime},
};
constexpr std::string_view kShiftsIndexed[] = {"register_id"sv, "cashier_id"sv, "status"sv};

constexpr Column kCarts[] = {
    {"id", kText},
    {"register_id", kText},
    {"customer_id", kText},
    {"currency_code", kText},
    {"label", kText},
    {"held_at", kDatetime},
    {"promotion_code", kText},
    {"lines", kText},
    {"sales_personnel_id", kText},
    {"sales_personnel_name", kText},
    {"adjustments", kText},
    {"manual_discount", kText},
    {"created_at", kDatetime},
    {"updated_at", kDatetime},
};
constexpr std::string_view kCartsIndexed[] = {"register_id"sv};

// What each queued sale sold, one row per line of its payload, so the stock left is a read of
// plain rows; whether a row still counts follows from its outbox row.
constexpr Column kSoldLines[] = {
    {"outbox_id", kText}, {"line", kInteger}, {"variant_id", kText}, {"unit", kText}, {"quantity", kText},
};
// One row per payload line of one outbox entry.
constexpr std::string_view kSoldLinesKey[] = {"outbox_id"sv, "line"sv};
constexpr std::string_view kSoldLinesIndexed[] = {"variant_id"sv};

// The array length must equal the number of entries listed. Rows that omit the last field get an
// empty `indexedNoCase`; `{}` for `indexed` means no secondary index.
const std::array<Table, 11> kTables = {{
    {"products", kProducts, kProductsKey, false, kProductsIndexed, kProductsIndexedNoCase},
    {"categories", kCategories, kCategoriesKey, false, kCategoriesIndexed},
    {"catalog_states", kCatalogStates, kRegisterKey, false, {}},
    {"outbox_entries", kOutboxEntries, kIdKey, false, kOutboxIndexed},
    {"sync_files", kSyncFiles, kIdKey, false, kSyncFilesIndexed},
    {"settings", kSettings, kIdKey, true, {}},
    {"cashiers", kCashiers, kIdKey, false, {}},
    {"values", kValues, kValuesKey, false, {}},
    {"shifts", kShifts, kIdKey, false, kShiftsIndexed},
    {"carts", kCarts, kIdKey, false, kCartsIndexed},
    {"sold_lines", kSoldLines, kSoldLinesKey, false, kSoldLinesIndexed},
}};

Result<std::set<std::string>> existingColumns(Connection& c, std::string_view table) {
  LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT name FROM pragma_table_info(?)"));
  LF_RETURN_IF_ERROR(st.bindText(1, table));
  std::set<std::string> names;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return names;
    names.insert(st.columnText(0));
  }
}

// For categories this yields CREATE TABLE "categories" ("register_id" text, "id" text, ...,
// PRIMARY KEY ("register_id", "id")). With autoIncrement, `primaryKey` must be non-empty because
// `front()` names the column that gets the inline key.
std::string createTableSql(const Table& t) {
  std::string sql = "CREATE TABLE " + quoteIdentifier(t.name) + " (";
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += quoteIdentifier(t.columns[i].name) + " " + std::string(t.columns[i].type);
    if (t.autoIncrement && t.columns[i].name == t.primaryKey.front()) sql += " PRIMARY KEY AUTOINCREMENT";
  }
  if (!t.autoIncrement) {
    sql += ", PRIMARY KEY (";
    for (size_t i = 0; i < t.primaryKey.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += quoteIdentifier(t.primaryKey[i]);
    }
    sql += ")";
  }
  return sql + ")";
}

Status upgradeTable(Connection& c, const Table& t) {
  LF_ASSIGN_OR_RETURN(auto have, existingColumns(c, t.name));
  // No columns at all means the table is absent, so it is created whole with its key.
  if (have.empty()) {
    LF_RETURN_IF_ERROR(c.exec(createTableSql(t)));
  } else {
    // Older files keep every column they have; only what is missing is added.
    for (const Column& col : t.columns) {
      // The set holds std::string with the default comparator, so the view is converted before the
      // lookup.
      if (have.contains(std::string(col.name))) continue;
      // ADD COLUMN appends the column at the end with its type only; the key is never changed on
      // an existing table.
      LF_RETURN_IF_ERROR(c.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", quoteIdentifier(t.name),
                                            quoteIdentifier(col.name), col.type)));
    }
  }
  // IF NOT EXISTS makes later runs no-ops; an index already under that name is left as it is,
  // whatever its definition.
  for (std::string_view col : t.indexed) {
    LF_RETURN_IF_ERROR(c.exec(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})",
                                          quoteIdentifier(indexName(t.name, col)), quoteIdentifier(t.name),
                                          quoteIdentifier(col))));
  }
  // The _nocase suffix keeps this index apart from the plain one on the same column: sku gets both
  // idx_products_sku and idx_products_sku_nocase.
  for (std::string_view col : t.indexedNoCase) {
    LF_RETURN_IF_ERROR(c.exec(fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({} COLLATE NOCASE)",
                                          quoteIdentifier(indexName(t.name, col) + "_nocase"),
                                          quoteIdentifier(t.name), quoteIdentifier(col))));
  }
  return okStatus();
}

// The text the product search and the pack look-up match substrings of.
constexpr std::string_view kSearchedColumns[] = {"title"sv, "variant_title"sv, "sku"sv,
                                                 "barcode"sv, "ean"sv,          "packs"sv};

// With prefix "new." this gives new."title", new."variant_title", new."sku", new."barcode",
// new."ean", new."packs"; with "" it gives the bare quoted list.
std::string searchedColumns(std::string_view prefix) {
  std::string out;
  for (std::string_view col : kSearchedColumns) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += quoteIdentifier(col);
  }
  return out;
}

// Creates the trigram index with the triggers that keep it in step with `products`, and fills it
// from the rows already there when it is new (a file from before the index).
Status upgradeProductSearch(Connection& c) {
  // The register in display order: a page of a broad search stops after its last row instead of
  // sorting every match.
  LF_RETURN_IF_ERROR(c.exec("CREATE INDEX IF NOT EXISTS idx_products_listing ON products "
                            "(register_id, position, title, variant_id)"));
  const std::string fts = quoteIdentifier(kProductSearchTable);
  // Asked before CREATE VIRTUAL TABLE, so an empty result shows that this run creates the index
  // and it must be filled at the end.
  LF_ASSIGN_OR_RETURN(auto existed,
                      c.queryInt64("SELECT 1 FROM sqlite_schema WHERE name = ?", {kProductSearchTable}));
  // With content='products' the index stores no text of its own and reads it from `products` by
  // rowid; the column list must match `kSearchedColumns`, which the triggers reuse.
  LF_RETURN_IF_ERROR(c.exec(fmt::format("CREATE VIRTUAL TABLE IF NOT EXISTS {} USING fts5({}, content='products', "
                                        "content_rowid='rowid', tokenize='trigram')",
                                        fts, searchedColumns(""))));
  const std::string cols = searchedColumns("");
  // Shared by the insert trigger and the second half of the update trigger: it indexes the row's
  // new text under its rowid.
  const std::string added = fmt::format("INSERT INTO {0} (rowid, {1}) VALUES (new.rowid, {2});", fts, cols,
                                        searchedColumns("new."));
  // External content: the index forgets a row only when told the exact text it indexed.
  const std::string removed = fmt::format("INSERT INTO {0} ({0}, rowid, {1}) VALUES ('delete', old.rowid, {2});",
                                          fts, cols, searchedColumns("old."));
  // Builds old."title" IS NOT new."title" OR ... for each searched column; IS NOT treats two NULLs
  // as equal and NULL against a value as a change.
  std::string changed;
  for (std::string_view col : kSearchedColumns) {
    if (!changed.empty()) changed += " OR ";
    changed += fmt::format("old.{0} IS NOT new.{0}", quoteIdentifier(col));
  }
  // Triggers with IF NOT EXISTS keep their first definition, so a change to the searched columns
  // does not reach a file that already has them.
  LF_RETURN_IF_ERROR(c.exec(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS products_search_insert AFTER INSERT ON products BEGIN {} END", added)));
  LF_RETURN_IF_ERROR(c.exec(fmt::format(
      "CREATE TRIGGER IF NOT EXISTS products_search_delete AFTER DELETE ON products BEGIN {} END", removed)));
  // A catalogue sync rewrites every row; only rows whose searched text changed are re-indexed.
  LF_RETURN_IF_ERROR(c.exec(fmt::format("CREATE TRIGGER IF NOT EXISTS products_search_update AFTER UPDATE OF {} "
                                        "ON products WHEN {} BEGIN {} {} END",
                                        cols, changed, removed, added)));
  // 'rebuild' fills the new index from every row already in `products`; an index that existed
  // before is kept current by its triggers and is not rebuilt.
  if (!existed) LF_RETURN_IF_ERROR(c.exec(fmt::format("INSERT INTO {0} ({0}) VALUES ('rebuild')", fts)));
  return okStatus();
}

// Runs only on files whose `products` still has the legacy `available` column, which `kProducts`
// does not declare. A value already in available_quantity is kept, and every `available` is then
// cleared, so running again changes nothing. The old column itself stays.
Status carryWholeStock(Connection& c) {
  LF_RETURN_IF_ERROR(c.exec(
      "UPDATE products SET available_quantity = available WHERE available_quantity IS NULL AND available IS NOT NULL"));
  return c.exec("UPDATE products SET available = NULL WHERE available IS NOT NULL");
}

// The sales queued before `sold_lines` existed, so an upgraded till still counts what they sold.
// Rejected ones never count again.
Status backfillSoldLines(Connection& c) {
  // COALESCE makes a NULL `rejected` count as not rejected.
  LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT id, payload FROM outbox_entries WHERE kind = 'sale' "
                                              "AND COALESCE(rejected, 0) = 0"));
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return okStatus();
    // Any error stops the loop and fails the whole migration; a payload that does not decode
    // writes no rows and the loop goes on.
    LF_RETURN_IF_ERROR(recordSoldLines(c, st.columnText(0), st.columnText(1)));
  }
}

}  // namespace

bool Table::hasColumn(std::string_view column) const {
  return std::any_of(columns.begin(), columns.end(), [&](const Column& c) { return c.name == column; });
}

bool Table::inPrimaryKey(std::string_view column) const {
  return std::find(primaryKey.begin(), primaryKey.end(), column) != primaryKey.end();
}

// Entries come in `kTables` order, which is also the order `migrate` creates them in.
std::span<const Table> tables() { return kTables; }

// Linear search over the fixed entries; the pointer stays valid for the life of the program.
const Table* findTable(std::string_view name) {
  for (const Table& t : kTables)
    if (t.name == name) return &t;
  return nullptr;
}

// Doubles each inner quote: a"b becomes "a""b", and values becomes "values".
std::string quoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char ch : name) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// The result is not quoted; callers pass it through `quoteIdentifier`.
std::string indexName(std::string_view table, std::string_view column) {
  return fmt::format("idx_{}_{}", table, column);
}

// Both checks read the schema before the transaction, because the upgrade inside adds what they
// test for. On a new file both are missing, so the later steps run over empty tables.
Status migrate(Connection& c) {
  // Looked at before the upgrade adds it: a file without the column predates item conditions.
  auto before = existingColumns(c, "products");
  if (!before.ok()) return Error::wrap("migrate local database", before.error());
  // Set only when `products` has the column already, which also means the table exists.
  const bool hadCondition = before->contains("condition");
  auto soldBefore = existingColumns(c, "sold_lines");
  if (!soldBefore.ok()) return Error::wrap("migrate local database", soldBefore.error());
  // An empty set means `sold_lines` has not been created yet, so the sales queued so far have no
  // rows there.
  const bool hadSoldLines = !soldBefore->empty();

  bool bodyWrapped = false;  // the body wraps its own errors; BEGIN and COMMIT failures are not
  Status s = c.withTransaction([&](Connection& tx) -> Status {
    // Set on entry so that any early return from the body counts as already wrapped at 348.
    bodyWrapped = true;
    for (const Table& t : kTables) {
      if (Status u = upgradeTable(tx, t); !u.ok()) return Error::wrap("migrate local database", u.error());
    }
    if (Status u = upgradeProductSearch(tx); !u.ok()) return Error::wrap("migrate local database", u.error());
    // Read again inside the transaction: upgrades only add columns, so a legacy `available`
    // survives them and is seen here.
    auto cols = existingColumns(tx, "products");
    if (!cols.ok()) return Error::wrap("migrate local stock", cols.error());
    if (cols->contains("available")) {
      if (Status m = carryWholeStock(tx); !m.ok()) return Error::wrap("migrate local stock", m.error());
    }
    // Runs after `upgradeTable` has added the column, so every product row now has a NULL
    // condition until the full download fills it.
    if (!hadCondition) {
      // Every register's next catalogue sync downloads in full and so fills the new column.
      Status m = tx.exec("UPDATE catalog_states SET full_synced_at = NULL WHERE full_synced_at IS NOT NULL");
      if (!m.ok()) return Error::wrap("migrate local conditions", m.error());
    }
    if (!hadSoldLines) {
      // `upgradeTable` has created `sold_lines` by now, so the backfill has somewhere to write.
      if (Status m = backfillSoldLines(tx); !m.ok()) return Error::wrap("migrate local sales", m.error());
    }
    // Cleared only on success, so a failure of BEGIN or COMMIT outside the body is still wrapped
    // once at 348.
    bodyWrapped = false;
    return okStatus();
  });
  if (!s.ok() && !bodyWrapped) return Error::wrap("migrate local database", s.error());
  return s;
}

}  // namespace ledgerfoil::store
