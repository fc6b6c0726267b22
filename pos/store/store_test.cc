/*
 * Tests opening a till's local database: the full schema, indexes and connection settings,
 * re-opening without change, and folder creation and its failures. It also covers the in-place
 * upgrade of older files built with raw SQL: stock moving to decimal text, forced full catalogue
 * downloads, and sold lines copied from queued sales. The remaining tests cover erasing, the
 * key-value table, the generic upsert and bulk-insert writers, the data summary, timestamp
 * ordering, behaviour after Close, and how DataDir picks its folder. The StoreTest fixture gives
 * each test a manual clock and a statement recorder, so tests can count statements or make a
 * chosen one fail.
 */
#include "pos/store/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>

#include "pos/store/schema.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Optional;
using testing::HasError;
using testing::HasErrorStartingWith;
using testing::HasKind;
using testing::IsOk;
using testing::StatementRecorder;
using testing::TempDir;

// The fixed instant that the manual clock starts at; the expected timestamp strings below are kT0
// plus the advances made in each test.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;

// ---- helpers -----------------------------------------------------------------------------------

// Runs raw SQL on a database file without the store, as an older till version would have.
void runSql(const fs::path& file, const std::string& sql) {
  // Opens with Db directly, so none of Open's schema creation or upgrade runs on the file.
  auto db = Db::open(file.string());
  ASSERT_THAT(db, IsOk());
  ASSERT_THAT((*db)->withConnection([&](Connection& c) -> Status {
    // The text is split at every ';', so the SQL given here must not hold a ';' inside a string
    // literal.
    size_t start = 0;
    while (start < sql.size()) {
      size_t end = sql.find(';', start);
      if (end == std::string::npos) end = sql.size();
      std::string one = sql.substr(start, end - start);
      // Pieces of only blanks, such as the one after a trailing ';', are skipped rather than
      // executed.
      if (one.find_first_not_of(" \n\t") != std::string::npos) LF_RETURN_IF_ERROR(c.exec(one));
      start = end + 1;
    }
    return okStatus();
  }),
              IsOk());
}

// Every row of a query, each row's columns joined with "|" (NULL as "NULL").
std::vector<std::string> rowsOf(Store& store, const std::string& sql) {
  std::vector<std::string> out;
  Status s = store.withConnection([&](Connection& c) -> Status {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
    for (;;) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) return okStatus();
      std::string line;
      for (int i = 0; i < st.columnCount(); ++i) {
        if (i > 0) line += "|";
        // A NULL column becomes the word NULL, so it is told apart from empty text in the joined
        // line.
        line += st.isNull(i) ? "NULL" : st.columnText(i);
      }
      out.push_back(line);
    }
  });
  // A failing query is reported as a test failure, but the rows read so far are still returned.
  EXPECT_THAT(s, IsOk());
  return out;
}

std::string oneValue(Store& store, const std::string& sql) {
  auto rows = rowsOf(store, sql);
  // A marker that no real value can equal, so a missing row fails the comparison instead of
  // matching an empty string.
  return rows.empty() ? "<no row>" : rows.front();
}

std::shared_ptr<Store> openOrDie(const fs::path& dir, StoreOptions options = {}) {
  auto s = Open(dir, std::move(options));
  EXPECT_THAT(s, IsOk());
  // Answers null on failure; callers follow with ASSERT_TRUE so the test stops there.
  return s.ok() ? *s : nullptr;
}

// ---- schema ------------------------------------------------------------------------------------

// The tables as the database format defines them: "column type" in order, key columns marked "*".
const std::map<std::string, std::string> kExpectedTables = {
    {"products",
     "register_id* text, variant_id* text, product_id text, inventory_id text, sku text, barcode text, ean text, "
     "plu text, title text, variant_title text, condition text, condition_note text, category_id text, "
     "category_name text, image text, has_price numeric, currency_code text, price text, compare_at_price text, "
     "price_book_id text, track_inventory numeric, backorder numeric, available_quantity text, selling_unit text, "
     "quantity_step text, unit_price_measure text, kind text, open_price numeric, duration_minutes integer, "
     "packs text, is_taxable numeric, tax_id text, tax_name text, tax_rate text, tax_inclusive numeric, "
     "collection_ids text, looked_up numeric, position integer, synced_at datetime, updated_at datetime"},
    {"categories",
     "register_id* text, id* text, name text, image text, product_count integer, position integer, "
     "synced_at datetime, updated_at datetime"},
    {"catalog_states",
     "register_id* text, synced_at datetime, full_synced_at datetime, cursor datetime, attempted_at datetime, "
     "products integer, categories integer, last_error text"},
    {"outbox_entries",
     "id* text, kind text, shift_id text, payload text, created_at datetime, exported_at datetime, "
     "synced_at datetime, attempts integer, last_error text, rejected numeric, awaiting numeric"},
    {"sync_files",
     "id* text, direction text, install_id text, record_count integer, checksum text, path text, "
     "created_at datetime, processed_at datetime"},
    {"settings",
     "id* integer, mode text, network_check_seconds integer, network_retry_seconds integer, "
     "catalog_refresh_minutes integer, sync_minutes integer, density text, updated_by text, updated_at datetime"},
    {"cashiers",
     "id* text, first_name text, last_name text, email text, role text, pin_hash text, expires_at datetime, "
     "failed_attempts integer, locked_until datetime, issued_at datetime"},
    {"values", "key* text, data text, updated_at datetime"},
    {"shifts",
     "id* text, register_id text, cashier_id text, currency_code text, status text, opening_float text, "
     "base_cash_sales text, base_expected_cash text, base_sales_count integer, base_sales_total text, "
     "counted_cash text, variance text, notes text, closed_by text, opened_offline numeric, open_synced numeric, "
     "closed_offline numeric, mirrored_at datetime, opened_at datetime, closed_at datetime, updated_at datetime"},
    {"carts",
     "id* text, register_id text, customer_id text, currency_code text, label text, held_at datetime, "
     "promotion_code text, lines text, sales_personnel_id text, sales_personnel_name text, adjustments text, "
     "manual_discount text, created_at datetime, updated_at datetime"},
    {"sold_lines", "outbox_id* text, line* integer, variant_id text, unit text, quantity text"},
};

// There is one entry per indexed column, so the four-column idx_products_listing takes four
// entries, and the sku column carries two indexes.
const std::vector<std::string> kExpectedIndexes = {
    "idx_carts_register_id|carts|register_id",
    "idx_categories_synced_at|categories|synced_at",
    "idx_outbox_entries_kind|outbox_entries|kind",
    "idx_outbox_entries_shift_id|outbox_entries|shift_id",
    "idx_outbox_entries_synced_at|outbox_entries|synced_at",
    "idx_products_barcode|products|barcode",
    "idx_products_category_id|products|category_id",
    "idx_products_ean|products|ean",
    "idx_products_listing|products|register_id",
    "idx_products_listing|products|position",
    "idx_products_listing|products|title",
    "idx_products_listing|products|variant_id",
    "idx_products_plu|products|plu",
    "idx_products_product_id|products|product_id",
    "idx_products_sku|products|sku",
    "idx_products_sku_nocase|products|sku",
    "idx_products_synced_at|products|synced_at",
    "idx_shifts_cashier_id|shifts|cashier_id",
    "idx_shifts_register_id|shifts|register_id",
    "idx_shifts_status|shifts|status",
    "idx_sold_lines_variant_id|sold_lines|variant_id",
    "idx_sync_files_direction|sync_files|direction",
    "idx_sync_files_processed_at|sync_files|processed_at",
};

// Builds "name type" for each column, in declared order, with '*' after primary key columns and
// the type in lower case. The form matches kExpectedTables.
std::string describeTable(Store& store, const std::string& table) {
  std::string out;
  for (const std::string& row :
       rowsOf(store, "SELECT name || CASE WHEN pk > 0 THEN '*' ELSE '' END || ' ' || lower(type), \"notnull\", "
                     "dflt_value FROM pragma_table_info('" + table + "') ORDER BY cid")) {
    // No column may carry NOT NULL or DEFAULT.
    EXPECT_THAT(row, ::testing::EndsWith("|0|NULL")) << table;
    // Each row ends in notnull and dflt_value. The "|0|NULL" suffix, 7 characters long, is cut off
    // after the check above.
    if (!out.empty()) out += ", ";
    out += row.substr(0, row.size() - std::string("|0|NULL").size());
  }
  return out;
}

TEST(OpenTest, NewFolderGetsEveryTableAndIndexAndTheConnectionSettings) {
  TempDir dir;
  auto store = openOrDie(dir.path());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->path(), (dir.path() / "tolven.db").string());

  // Leaves out SQLite's own tables (among them sqlite_sequence, which AUTOINCREMENT creates) and
  // the products_search table with its shadow tables.
  std::vector<std::string> names = rowsOf(*store,
      "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
      "AND name NOT LIKE 'products_search%' ORDER BY name");
  // Every one of the 11 expected tables exists, and no others.
  EXPECT_EQ(names.size(), kExpectedTables.size());
  EXPECT_THAT(oneValue(*store, "SELECT sql FROM sqlite_schema WHERE name = 'products_search'"),
              ::testing::HasSubstr("tokenize='trigram'"));
  for (const auto& [table, columns] : kExpectedTables) EXPECT_EQ(describeTable(*store, table), columns) << table;

  EXPECT_EQ(rowsOf(*store,
                   "SELECT i.name, i.tbl_name, c.name FROM sqlite_schema i, pragma_index_info(i.name) c "
                   "WHERE i.type = 'index' AND i.name LIKE 'idx_%' ORDER BY i.name"),
            kExpectedIndexes);
  // The settings table keys on an AUTOINCREMENT id.
  EXPECT_THAT(oneValue(*store, "SELECT sql FROM sqlite_schema WHERE name = 'settings'"),
              ::testing::HasSubstr("AUTOINCREMENT"));

  // The connection runs in WAL journal mode, with a 5000 ms busy timeout and foreign keys on.
  EXPECT_EQ(oneValue(*store, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(oneValue(*store, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(oneValue(*store, "PRAGMA foreign_keys"), "1");
  // synchronous is reported as its number; 1 is NORMAL.
  EXPECT_EQ(oneValue(*store, "PRAGMA synchronous"), "1");  // NORMAL
}

// SQLite raises schema_version on every schema change. An equal version and identical schema text
// show that the second Open altered nothing.
TEST(OpenTest, OpeningAgainChangesNothing) {
  TempDir dir;
  std::string schemaVersion;
  std::vector<std::string> schema;
  {
    auto store = openOrDie(dir.path());
    ASSERT_TRUE(store);
    ASSERT_THAT(store->SaveValue("workspace", "w-1"), IsOk());
    schemaVersion = oneValue(*store, "PRAGMA schema_version");
    schema = rowsOf(*store, "SELECT type, name, sql FROM sqlite_schema ORDER BY name");
  }
  auto again = openOrDie(dir.path());
  ASSERT_TRUE(again);
  EXPECT_EQ(oneValue(*again, "PRAGMA schema_version"), schemaVersion);
  EXPECT_EQ(rowsOf(*again, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"), schema);
  EXPECT_THAT(again->Value("workspace"), Optional(std::string("w-1")));
}

// Both the new parent and the till folder itself must be created with mode 0700.
TEST(OpenTest, CreatesMissingFoldersForTheOwnerOnly) {
  TempDir dir;
  const fs::path nested = dir.path() / "tills" / "2";
  auto store = openOrDie(nested);
  ASSERT_TRUE(store);
  for (const fs::path& p : {dir.path() / "tills", nested}) {
    struct stat st {};
    // Uses ::stat to read the permission bits, masked with 0777.
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(OpenTest, FailuresNameTheStepThatFailed) {
  TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  // A folder sits where the database file should be, so opening it fails.
  fs::create_directories(dir.path() / "db-is-a-folder" / "tolven.db");
  fs::create_directories(dir.path() / "garbage");
  // 4096 bytes that do not start with an SQLite header, so SQLite refuses the file outright.
  std::ofstream(dir.path() / "garbage" / "tolven.db") << std::string(4096, 'x');

  struct Case {
    const char* label;
    fs::path dir;
    const char* message;  // the whole message, or its start when `prefixOnly`
    bool prefixOnly;
  };
  // Messages that embed OS text or a path are matched by their start only.
  const Case cases[] = {
      {"empty folder", fs::path(), "create data directory: no local database folder to open", false},
      {"parent is a file", dir.path() / "plain-file" / "till", "create data directory: mkdir ", true},
      {"database is a folder", dir.path() / "db-is-a-folder", "open local database: ", true},
      {"not a database", dir.path() / "garbage", "open local database: file is not a database", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto opened = Open(c.dir);
    if (c.prefixOnly) {
      EXPECT_THAT(opened, HasErrorStartingWith(c.message));
    } else {
      EXPECT_THAT(opened, HasError(c.message));
    }
  }
  // The empty folder was refused before anything was created in the working directory.
  EXPECT_FALSE(fs::exists(kDatabaseFile));
}

// ---- upgrades of older files -------------------------------------------------------------------

TEST(MigrationTest, LegacyWholeStockMovesToAvailableQuantity) {
  // Stock was once a whole-number available column. The upgrade copies it into available_quantity
  // as text and leaves the old column in place.
  TempDir dir;
  // A file from before decimal stock and item conditions.
  runSql(dir.path() / "tolven.db",
         "CREATE TABLE products (register_id text, variant_id text, sku text, title text, available integer, "
         "  synced_at datetime, PRIMARY KEY (register_id, variant_id));"
         "INSERT INTO products VALUES ('r1', 'v1', 'SKU-1', 'Tea', 7, '2024-01-01 00:00:00+00:00');"
         "INSERT INTO products VALUES ('r1', 'v2', 'SKU-2', 'Mug', NULL, '2024-01-01 00:00:00+00:00');"
         "CREATE TABLE catalog_states (register_id text PRIMARY KEY, synced_at datetime, full_synced_at datetime);"
         "INSERT INTO catalog_states VALUES ('r1', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00')");

  // Open runs every upgrade step on this older file.
  auto store = openOrDie(dir.path());
  ASSERT_TRUE(store);
  // The rows survived, the whole stock became decimal text, and the old column stays but is empty.
  EXPECT_THAT(rowsOf(*store, "SELECT variant_id, title, available, available_quantity, typeof(available_quantity), "
                             "condition FROM products ORDER BY variant_id"),
              ElementsAre("v1|Tea|NULL|7|text|NULL", "v2|Mug|NULL|NULL|null|NULL"));
  // Missing columns were added to the old tables.
  EXPECT_EQ(oneValue(*store, "SELECT count(*) FROM pragma_table_info('products')"), "41");  // 40 + available
  // catalog_states gains its missing columns and ends with the 8 the current format defines.
  EXPECT_EQ(oneValue(*store, "SELECT count(*) FROM pragma_table_info('catalog_states')"), "8");
  // No condition column before: the next sync must be a full one.
  EXPECT_THAT(rowsOf(*store, "SELECT register_id, synced_at, full_synced_at FROM catalog_states"),
              ElementsAre("r1|2024-01-01 00:00:00+00:00|NULL"));
}

// The copy only fills an empty available_quantity: v1 takes 5 from available, v2 keeps 2.5 over
// its stale 3, and v3 keeps 1.25. All three end with available NULL.
TEST(MigrationTest, LegacyStockNeverOverwritesADecimalQuantity) {
  TempDir dir;
  runSql(dir.path() / "tolven.db",
         "CREATE TABLE products (register_id text, variant_id text, condition text, available integer, "
         "  available_quantity text, PRIMARY KEY (register_id, variant_id));"
         "INSERT INTO products VALUES ('r1', 'v1', 'NEW', 5, NULL);"
         "INSERT INTO products VALUES ('r1', 'v2', 'NEW', 3, '2.5');"
         "INSERT INTO products VALUES ('r1', 'v3', 'USED', NULL, '1.25');"
         "CREATE TABLE catalog_states (register_id text PRIMARY KEY, full_synced_at datetime);"
         "INSERT INTO catalog_states VALUES ('r1', '2024-01-01 00:00:00+00:00')");

  auto store = openOrDie(dir.path());
  ASSERT_TRUE(store);
  // available is cleared on every row, whether or not its value was copied.
  EXPECT_THAT(rowsOf(*store, "SELECT variant_id, available, available_quantity FROM products ORDER BY variant_id"),
              ElementsAre("v1|NULL|5", "v2|NULL|2.5", "v3|NULL|1.25"));
  // The file already knew conditions, so the full download stamp stays.
  EXPECT_EQ(oneValue(*store, "SELECT full_synced_at FROM catalog_states"), "2024-01-01 00:00:00+00:00");
}

// A file without the condition column clears full_synced_at for every register, so the next sync
// is a full one. Once the column exists, later opens leave the stamp alone.
TEST(MigrationTest, MissingConditionForcesAFullSyncOnlyOnce) {
  TempDir dir;
  runSql(dir.path() / "tolven.db",
         "CREATE TABLE products (register_id text, variant_id text, title text, "
         "  PRIMARY KEY (register_id, variant_id));"
         "INSERT INTO products VALUES ('r1', 'v1', 'Tea');"
         "CREATE TABLE catalog_states (register_id text PRIMARY KEY, synced_at datetime, full_synced_at datetime);"
         "INSERT INTO catalog_states VALUES ('r1', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00');"
         "INSERT INTO catalog_states VALUES ('r2', '2024-02-01 00:00:00+00:00', '2024-02-01 00:00:00+00:00')");
  {
    auto store = openOrDie(dir.path());
    ASSERT_TRUE(store);
    // Both registers lose the stamp; synced_at is kept.
    EXPECT_THAT(rowsOf(*store, "SELECT register_id, synced_at, full_synced_at FROM catalog_states ORDER BY 1"),
                ElementsAre("r1|2024-01-01 00:00:00+00:00|NULL", "r2|2024-02-01 00:00:00+00:00|NULL"));
    EXPECT_EQ(oneValue(*store, "SELECT title || '|' || ifnull(condition, 'NULL') FROM products"), "Tea|NULL");
    // The next full download stamps it again.
    ASSERT_THAT(store->withConnection([](Connection& c) {
      return c.exec("UPDATE catalog_states SET full_synced_at = '2024-03-01 00:00:00+00:00'");
    }),
                IsOk());
  }
  auto again = openOrDie(dir.path());
  ASSERT_TRUE(again);
  // The reopened file already has the condition column, so both stamps survive.
  EXPECT_EQ(oneValue(*again, "SELECT count(*) FROM catalog_states WHERE full_synced_at IS NOT NULL"), "2");
}

// The condition step adds the column and clears the stamps together, so refusing the clear must
// also undo the column.
TEST(MigrationTest, AFailedUpgradeLeavesTheFileAsItWas) {
  TempDir dir;
  runSql(dir.path() / "tolven.db",
         "CREATE TABLE products (register_id text, variant_id text, PRIMARY KEY (register_id, variant_id));"
         "CREATE TABLE catalog_states (register_id text PRIMARY KEY, full_synced_at datetime);"
         "INSERT INTO catalog_states VALUES ('r1', '2024-01-01 00:00:00+00:00')");

  // If the new column were kept after this failure, the next open would think the file already
  // knew conditions and never force the full download.
  StatementRecorder recorder;
  // Makes the statement that clears the stamps fail during this Open only.
  recorder.refuse("UPDATE catalog_states SET full_synced_at = NULL");
  EXPECT_THAT(Open(dir.path(), {.statementHook = recorder.hook()}), HasError("migrate local conditions: refused"));

  auto store = openOrDie(dir.path());
  ASSERT_TRUE(store);
  // The second open saw no condition column, ran the step again and cleared the stamp.
  EXPECT_EQ(oneValue(*store, "SELECT ifnull(full_synced_at, 'NULL') FROM catalog_states"), "NULL");
}

// Sales queued before sold_lines existed are copied into it on upgrade, so stock computed from
// local sales still counts them.
TEST(MigrationTest, SalesQueuedBeforeTheUpgradeStillCountAgainstStock) {
  TempDir dir;
  // A till from before sold lines were kept, with sales waiting in its outbox.
  runSql(dir.path() / "tolven.db",
         "CREATE TABLE shifts (id text PRIMARY KEY, register_id text);"
         "INSERT INTO shifts VALUES ('s1', 'r1'), ('s2', 'r2');"
         "CREATE TABLE outbox_entries (id text PRIMARY KEY, kind text, shift_id text, payload text, "
         "  created_at datetime, synced_at datetime, rejected numeric);"
         "INSERT INTO outbox_entries VALUES ('waiting', 'sale', 's1', "
         "  '{\"lines\":[{\"variant_id\":\"a\",\"quantity\":2},"
         "  {\"variant_id\":\"b\",\"unit\":\"KG\",\"quantity\":\"0.5\",\"unit_factor\":\"3\"}]}', "
         "  '2024-05-01 08:00:00+00:00', NULL, NULL);"
         "INSERT INTO outbox_entries VALUES ('rejected', 'sale', 's1', '{\"lines\":[{\"variant_id\":\"a\",\"quantity\":7}]}', "
         "  '2024-05-01 08:00:00+00:00', NULL, 1);"
         "INSERT INTO outbox_entries VALUES ('other-till', 'sale', 's2', '{\"lines\":[{\"variant_id\":\"a\",\"quantity\":9}]}', "
         "  '2024-05-01 08:00:00+00:00', NULL, 0);"
         "INSERT INTO outbox_entries VALUES ('damaged', 'sale', 's1', '{\"lines\":', '2024-05-01 08:00:00+00:00', NULL, 0);"
         "INSERT INTO outbox_entries VALUES ('opening', 'shift.open', 's1', '{\"lines\":[{\"variant_id\":\"a\",\"quantity\":4}]}', "
         "  '2024-05-01 08:00:00+00:00', NULL, 0)");
  // Sorts the lines because SoldOnTill promises no order. An error becomes a single line, so the
  // matcher shows its message.
  auto sold = [](Store& store) {
    std::vector<std::string> out;
    // Only kT0 - 24h is passed as the start; the queued rows were created before kT0 but after
    // that start.
    auto lines = store.SoldOnTill("r1", kT0 - 24h);
    if (!lines.ok()) return std::vector<std::string>{"error: " + lines.error().message()};
    for (const SoldLine& s : *lines) out.push_back(s.VariantId + "|" + s.Unit + "|" + s.Quantity.toString());
    std::sort(out.begin(), out.end());
    return out;
  };
  {
    auto store = openOrDie(dir.path());
    ASSERT_TRUE(store);
    // Only "waiting" counts. Its 0.5 KG line with unit_factor 3 reads as 1.5. The other rows are
    // left out: "rejected" was rejected, "other-till" belongs to a shift of register r2, "damaged"
    // has an unreadable payload, and "opening" is not a sale.
    EXPECT_THAT(sold(*store), ElementsAre("a||2", "b|KG|1.5"));
  }
  // The next open finds the table and copies nothing twice.
  auto again = openOrDie(dir.path());
  ASSERT_TRUE(again);
  // Sold lines that already exist are not copied again, so each line is still there once.
  EXPECT_THAT(sold(*again), ElementsAre("a||2", "b|KG|1.5"));
}

TEST(MigrationTest, EachUpgradeStepReportsItsOwnFailure) {
  struct Case {
    const char* refuse;
    const char* message;
  };
  const Case cases[] = {
      {"CREATE TABLE \"carts\"", "migrate local database: refused"},
      {"UPDATE products SET available = NULL", "migrate local stock: refused"},
      {"INSERT INTO sold_lines", "migrate local sales: refused"},
      {"BEGIN", "migrate local database: refused"},
      {"COMMIT", "migrate local database: refused"},
      {"PRAGMA journal_mode", "open local database: refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    TempDir dir;
    // The old file has legacy stock and a queued sale, so the stock step and the sales step each
    // have a row to work on.
    runSql(dir.path() / "tolven.db",
           "CREATE TABLE products (register_id text, variant_id text, available integer);"
           "INSERT INTO products VALUES ('r', 'v', 1);"
           "CREATE TABLE outbox_entries (id text, kind text, payload text);"
           "INSERT INTO outbox_entries VALUES ('e', 'sale', '{\"lines\":[{\"variant_id\":\"v\",\"quantity\":1}]}')");
    StatementRecorder recorder;
    recorder.refuse(c.refuse);
    EXPECT_THAT(Open(dir.path(), {.statementHook = recorder.hook()}), HasError(c.message));
  }
}

// ---- erase -------------------------------------------------------------------------------------

TEST(EraseTest, RemovesTheDatabaseFilesAndKeepsTheFolder) {
  // Erase removes only the database files; any other file in the folder stays.
  TempDir dir;
  std::ofstream(dir.path() / "tolven.db") << "x";
  std::ofstream(dir.path() / "other.txt") << "keep";
  EXPECT_THAT(Erase(dir.path()), IsOk());
  EXPECT_FALSE(fs::exists(dir.path() / "tolven.db"));
  EXPECT_TRUE(fs::exists(dir.path() / "other.txt"));

  // A real database with its write-ahead files, closed first as a till does on reset.
  auto store = openOrDie(dir.path());
  ASSERT_TRUE(store);
  ASSERT_THAT(store->SaveValue("k", "v"), IsOk());
  (void)store->Close();
  // The side files are created by hand, so all three are certain to exist when Erase runs.
  for (const char* extra : {"tolven.db-wal", "tolven.db-shm", "tolven.db-journal"}) std::ofstream(dir.path() / extra) << "x";
  EXPECT_THAT(Erase(dir.path()), IsOk());
  for (const char* name : {"tolven.db", "tolven.db-wal", "tolven.db-shm", "tolven.db-journal"})
    EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  // The folder itself survives.
  EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(EraseTest, EmptyFolderArgumentAndTheFirstFailureAreErrors) {
  EXPECT_THAT(Erase(""), HasError("no local database folder to erase"));

  TempDir dir;
  std::ofstream(dir.path() / "tolven.db") << "x";
  // A non-empty folder named like the WAL file cannot be removed as a file, so Erase fails on it.
  fs::create_directories(dir.path() / "tolven.db-wal" / "inside");  // cannot be removed as a file
  std::ofstream(dir.path() / "tolven.db-shm") << "x";
  EXPECT_THAT(Erase(dir.path()),
              HasError("delete local database: remove " + (dir.path() / "tolven.db-wal").string() +
                       ": directory not empty"));
  // The main file was removed before the failure happened.
  EXPECT_FALSE(fs::exists(dir.path() / "tolven.db"));
  // Erase works through the files in a fixed order: the main file, then -wal, then -shm. It stops
  // at -wal, so -shm is still there.
  EXPECT_TRUE(fs::exists(dir.path() / "tolven.db-shm")) << "erase must stop at the first failure";
}

// ---- values, upsert, bulk writes ---------------------------------------------------------------

class StoreTest : public ::testing::Test {
 protected:
  // Statements run while opening are cleared, so a test's counts and refusals apply only to its
  // own calls.
  void SetUp() override {
    store_ = openOrDie(dir_.path(), {.clock = &clock_, .statementHook = recorder_.hook()});
    ASSERT_TRUE(store_);
    recorder_.clear();
  }

  TempDir dir_;
  // The clock only moves when a test advances it, so every now() stamp can be predicted.
  ManualClock clock_{kT0};
  StatementRecorder recorder_;
  std::shared_ptr<Store> store_;
};

TEST_F(StoreTest, ValueOfAnUnknownKeyIsEmptyAndSaveValueKeepsOneRow) {
  // An absent key answers an empty string, not an error.
  EXPECT_THAT(store_->Value("receipt_sequence"), Optional(std::string()));

  ASSERT_THAT(store_->SaveValue("receipt_sequence", "41"), IsOk());
  clock_.advance(90s);
  ASSERT_THAT(store_->SaveValue("receipt_sequence", "42"), IsOk());

  EXPECT_THAT(store_->Value("receipt_sequence"), Optional(std::string("42")));
  // One row for the key, stamped 90 seconds after kT0 by the second save.
  EXPECT_THAT(rowsOf(*store_, R"(SELECT key, data, updated_at FROM "values")"),
              ElementsAre("receipt_sequence|42|2024-05-01 09:01:30+00:00"));
}

// The second upsert gives a later created_at, and both writes give an updated_at a day before kT0.
TEST_F(StoreTest, UpsertKeepsCreatedAtAndStampsUpdatedAt) {
  const std::vector<std::string> columns = {"id", "register_id", "label", "lines", "created_at", "updated_at"};
  ASSERT_THAT(store_->upsert("carts", {columns, {{"c1", "r1", "first", "[]", kT0, kT0 - 24h}}}), IsOk());
  clock_.advance(5min);
  ASSERT_THAT(store_->upsert("carts", {columns, {{"c1", "r2", "second", "[]", kT0 + 5min, kT0 - 24h}}}), IsOk());

  // Every column took the second write's value, except that created_at kept the first (kT0).
  // updated_at was replaced with now, kT0 + 5min.
  EXPECT_THAT(rowsOf(*store_, "SELECT id, register_id, label, created_at, updated_at FROM carts"),
              ElementsAre("c1|r2|second|2024-05-01 09:00:00+00:00|2024-05-01 09:05:00+00:00"));

  // Rows that leave the stamps out get now for both.
  ASSERT_THAT(store_->upsert("carts", {{"id", "lines"}, {{"c2", "[]"}}}), IsOk());
  // Neither stamp was given, so both became now, kT0 + 5min.
  EXPECT_EQ(oneValue(*store_, "SELECT created_at || '|' || updated_at FROM carts WHERE id = 'c2'"),
            "2024-05-01 09:05:00+00:00|2024-05-01 09:05:00+00:00");
}

TEST_F(StoreTest, WritersRejectRowsThatDoNotFitTheTable) {
  struct Case {
    const char* label;
    const char* table;
    Rows rows;
    bool upsert;
    const char* message;
  };
  // Rows are numbered from 1 in the message, so the short second row is "row 2".
  const Case cases[] = {
      {"unknown table", "cart", {{"id"}, {{"c"}}}, false, "unknown table \"cart\""},
      {"unknown column", "carts", {{"id", "colour"}, {{"c", "red"}}}, false,
       "unknown column \"colour\" in table \"carts\""},
      {"column twice", "carts", {{"id", "label", "id"}, {{"c", "l", "c"}}}, false, "column \"id\" given twice"},
      {"upsert without the whole key", "products", {{"variant_id", "sku"}, {{"v", "s"}}}, true,
       "upsert into \"products\" needs key column \"register_id\""},
      {"short row", "carts", {{"id", "label"}, {{"c1", "l"}, {"c2"}}}, false, "row 2 has 1 values for 2 columns"},
      {"no columns", "carts", {{}, {}}, false, "no columns to write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Status s = c.upsert ? store_->upsert(c.table, c.rows) : store_->insert(c.table, c.rows);
    EXPECT_THAT(s, HasError(c.message));
    EXPECT_TRUE(s.error().is(ErrorKind::kInvalidInput));
  }
  // None of the refused writes left a row behind.
  EXPECT_EQ(oneValue(*store_, "SELECT count(*) FROM carts"), "0");
}

// A full-width products row; `n` makes the key unique.
std::vector<SqlValue> productRow(int n) {
  std::vector<SqlValue> row;
  for (const Column& col : findTable("products")->columns) {
    if (col.name == "register_id") {
      row.emplace_back("r1");
    } else if (col.name == "variant_id") {
      row.emplace_back("v" + std::to_string(n));
    } else if (col.type == "integer" || col.type == "numeric") {
      row.emplace_back(n);
    } else {
      row.emplace_back(col.name);
    }
  }
  return row;
}

// Takes the columns in table order, so each row's values line up with them.
Rows productRows(int count) {
  Rows rows;
  for (const Column& col : findTable("products")->columns) rows.columns.emplace_back(col.name);
  for (int i = 0; i < count; ++i) rows.values.push_back(productRow(i));
  return rows;
}

TEST_F(StoreTest, BulkWritesGoFiveHundredRowsPerStatement) {
  struct Case {
    int rows;
    size_t statements;
  };
  // The batches of 500 give: 0 rows, no statement; 500 rows, one; 501 rows, 500 + 1, two; 1201
  // rows, 500 + 500 + 201, three.
  for (const Case c : {Case{0, 0}, Case{1, 1}, Case{500, 1}, Case{501, 2}, Case{1201, 3}}) {
    SCOPED_TRACE(c.rows);
    // Empties the table first, so each case inserts fresh keys.
    ASSERT_THAT(store_->withConnection([](Connection& conn) { return conn.exec("DELETE FROM products"); }), IsOk());
    recorder_.clear();
    ASSERT_THAT(store_->insert("products", productRows(c.rows)), IsOk());
    EXPECT_EQ(recorder_.countStartingWith("INSERT INTO \"products\""), c.statements);
    EXPECT_EQ(oneValue(*store_, "SELECT count(*) FROM products"), std::to_string(c.rows));
  }
  // Upserts batch the same way, and a second pass updates instead of failing on the keys.
  recorder_.clear();
  // The same 1201 keys are already stored from the last case. They are updated in three
  // statements, with no key errors.
  ASSERT_THAT(store_->upsert("products", productRows(1201)), IsOk());
  EXPECT_EQ(recorder_.countStartingWith("INSERT INTO \"products\""), 3u);
  EXPECT_EQ(oneValue(*store_, "SELECT count(*) FROM products"), "1201");
}

TEST_F(StoreTest, AFailedBatchUndoesTheWholeBulkWrite) {
  // The first two batches, 1000 rows, run; the third is refused.
  recorder_.refuse("INSERT INTO \"products\"", /*skip=*/2);  // the third statement fails
  EXPECT_THAT(store_->insert("products", productRows(1201)), HasError("refused"));
  // The transaction is rolled back, so the 1000 rows already written are gone as well.
  EXPECT_EQ(oneValue(*store_, "SELECT count(*) FROM products"), "0");
}

// Store calls made inside withTransaction on the same thread commit or roll back with it.
TEST_F(StoreTest, StoreCallsInsideATransactionJoinIt) {
  Status s = store_->withTransaction([&](Connection&) -> Status {
    LF_RETURN_IF_ERROR(store_->SaveValue("workspace", "w-1"));
    LF_RETURN_IF_ERROR(store_->upsert("carts", {{"id", "lines"}, {{"c1", "[]"}}}));
    return Error("checkout failed");
  });
  EXPECT_THAT(s, HasError("checkout failed"));
  // The rolled-back save leaves the key absent, so Value answers an empty string.
  EXPECT_THAT(store_->Value("workspace"), Optional(std::string()));
  EXPECT_EQ(oneValue(*store_, "SELECT count(*) FROM carts"), "0");
}

// ---- summary -----------------------------------------------------------------------------------

TEST_F(StoreTest, SummaryCountsRowsAndFindsTheLatestSyncFiles) {
  auto empty = store_->Summary();
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ(empty->Path, (dir_.path() / "tolven.db").string());
  // Even an empty database has its schema on disk, so the main file is larger than zero.
  EXPECT_GT(empty->SizeBytes, 0);
  EXPECT_EQ(empty->Products, 0);
  EXPECT_EQ(empty->PendingOutbox, 0);
  EXPECT_FALSE(empty->LastExport.has_value());
  EXPECT_FALSE(empty->LastImport.has_value());

  ASSERT_THAT(store_->insert("products", productRows(3)), IsOk());
  // The same category id under two registers counts twice, because the count runs over all
  // registers.
  ASSERT_THAT(store_->insert("categories", {{"register_id", "id"}, {{"r1", "c1"}, {"r2", "c1"}}}), IsOk());
  // Pending means neither synced nor rejected, so "pending" and "pending-2" count and the others
  // do not.
  ASSERT_THAT(store_->insert("outbox_entries", {{"id", "synced_at", "rejected"},
                                                {{"pending", kNull, false},
                                                 {"synced", kT0, false},
                                                 {"rejected", kNull, true},
                                                 {"pending-2", kNull, false}}}),
              IsOk());
  const std::vector<std::string> fileColumns = {"id", "direction", "install_id", "record_count", "checksum",
                                                "path", "created_at", "processed_at"};
  // Both exports share a created_at; "new" has the later processed_at (kT0 + 2h against kT0 + 1h)
  // and is taken as the last export.
  ASSERT_THAT(store_->insert("sync_files", {fileColumns,
                                            {{"old", "export", "AAAA", 1, "c0", "/a", kT0, kT0 + 1h},
                                             {"new", "export", "AAAA", 4, "c1", "/b", kT0, kT0 + 2h},
                                             {"in", "import", "BBBB", 9, "c2", "/c", kT0, kT0 + 30min}}}),
              IsOk());

  auto s = store_->Summary();
  ASSERT_THAT(s, IsOk());
  EXPECT_EQ(s->Products, 3);
  EXPECT_EQ(s->Categories, 2);
  EXPECT_EQ(s->PendingOutbox, 2);
  ASSERT_TRUE(s->LastExport.has_value());
  EXPECT_EQ(s->LastExport->id, "new");
  EXPECT_EQ(s->LastExport->record_count, 4);
  EXPECT_EQ(s->LastExport->processed_at, kT0 + 2h);
  ASSERT_TRUE(s->LastImport.has_value());
  EXPECT_EQ(s->LastImport->install_id, "BBBB");
  EXPECT_EQ(s->LastImport->created_at, kT0);
}

// The stored text must sort in the same order as the instants. The values include fractions of
// different lengths, a nanosecond before kT0 and a day later.
TEST_F(StoreTest, TimestampTextSortsInTimeOrder) {
  // Whole seconds, fractions of different lengths, and a day boundary.
  const std::vector<TimePoint> times = {kT0 + 1s + 5ms,  kT0 + 1s + 250ms, kT0 + 1s + 25ms, kT0 + 1s,
                                        kT0 - 1ns,       kT0 + 1s + 1ns,   kT0 + 24h,       kT0 + 10h};
  Rows rows{{"id", "synced_at"}, {}};
  for (size_t i = 0; i < times.size(); ++i) rows.values.push_back({std::to_string(i), times[i]});
  ASSERT_THAT(store_->insert("outbox_entries", rows), IsOk());

  std::vector<size_t> byTime(times.size());
  for (size_t i = 0; i < byTime.size(); ++i) byTime[i] = i;
  std::sort(byTime.begin(), byTime.end(), [&](size_t a, size_t b) { return times[a] < times[b]; });
  std::vector<std::string> expected;
  for (size_t i : byTime) expected.push_back(std::to_string(i));
  EXPECT_EQ(rowsOf(*store_, "SELECT id FROM outbox_entries ORDER BY synced_at"), expected);

  // A bound instant compares the same way.
  Result<std::optional<int64_t>> before = store_->withConnection([&](Connection& c) {
    // The bound instant is compared with the stored text. Four rows lie strictly before kT0 + 1s +
    // 25ms: kT0 - 1ns, kT0 + 1s, kT0 + 1s + 1ns and kT0 + 1s + 5ms.
    return c.queryInt64("SELECT count(*) FROM outbox_entries WHERE synced_at < ?", {kT0 + 1s + 25ms});
  });
  // The outer Optional matches the Result, the inner one the optional count.
  EXPECT_THAT(before, Optional(Optional(int64_t{4})));
}

// ---- closing -----------------------------------------------------------------------------------

TEST_F(StoreTest, EveryOperationOfAClosedStoreIsAClosedError) {
  (void)store_->Close();
  (void)store_->Close();
  // Close was called twice above; both calls are tolerated, and afterwards every operation answers
  // kClosed.
  EXPECT_THAT(store_->Value("k"), HasKind(ErrorKind::kClosed));
  EXPECT_THAT(store_->SaveValue("k", "v"), HasKind(ErrorKind::kClosed));
  EXPECT_THAT(store_->Summary(), HasError("local database is closed"));
  EXPECT_THAT(store_->upsert("carts", {{"id"}, {{"c"}}}), HasKind(ErrorKind::kClosed));
  EXPECT_THAT(store_->withTransaction([](Connection&) { return okStatus(); }), HasKind(ErrorKind::kClosed));
}

// ---- data folder -------------------------------------------------------------------------------

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is saved before anything changes, so the destructor can put it back.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable rather than setting it to an empty string.
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // Restores the saved value, or unsets the variable if it had none.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDirTest, EnvironmentThenPerUserFolder) {
  struct Case {
    const char* label;
    const char* dataDirEnv;
    const char* xdg;
    const char* home;
    const char* version;
    const char* expected;  // or the error
  };
  // The override is taken as given, even when relative, and an empty one is ignored. A relative
  // XDG_CONFIG_HOME is ignored in favour of HOME/.config. The folder name gets ".dev" for version
  // "dev" or an empty version.
  const Case cases[] = {
      {"override taken as it is", "relative/tills", "/xdg", "/home/u", "1.2.0", "relative/tills"},
      {"empty override ignored", "", "/xdg", "/home/u", "1.2.0", "/xdg/com.tolven.pos"},
      {"development build", nullptr, "/xdg", "/home/u", "dev", "/xdg/com.tolven.pos.dev"},
      {"empty version is development", nullptr, "/xdg", "/home/u", "", "/xdg/com.tolven.pos.dev"},
      {"home fallback", nullptr, nullptr, "/home/u", "1.2.0", "/home/u/.config/com.tolven.pos"},
      {"relative xdg ignored", nullptr, "xdg", "/home/u", "1.2.0", "/home/u/.config/com.tolven.pos"},
      {"nowhere to go", nullptr, nullptr, nullptr, "1.2.0",
       "locate app data directory: neither $XDG_CONFIG_HOME nor $HOME is defined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The three scopes end in reverse order, so each variable is restored before the next case
    // sets it again.
    ScopedEnv dataDir("TOLVEN_DATA_DIR", c.dataDirEnv);
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto got = DataDir(c.version);
    if (got.ok()) {
      EXPECT_EQ(got->string(), c.expected);
    } else {
      // On failure, the case's expected text is the whole error message.
      EXPECT_EQ(got.error().message(), c.expected);
    }
  }
}

}  // namespace
}  // namespace ledgerfoil::store
