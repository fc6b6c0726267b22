/*
 * Keeps the demo back office's tables in one database, mainly the catalogue. Each product row
 * holds a few searchable columns plus the whole catalogue row as JSON, stored with its register id
 * cleared; the auto-assigned position keeps insertion order and orders every listing and page.
 * Pack barcodes live in a side table that each product update rebuilds. Lookups parse the JSON
 * back into CatalogProduct, while catalogPage returns the JSON text with the requested register
 * written in. createSchema creates the tables the other calls use.
 */
#include "tools/demo-backoffice/catalog_store.h"

#include <fmt/format.h>

#include "base/json.h"

namespace ledgerfoil::demo {
namespace {

// Every statement uses IF NOT EXISTS, so running the schema on an existing folder is harmless.
// position is an INTEGER PRIMARY KEY and gets the next value on each insert, so rows keep
// insertion order; sku uses COLLATE NOCASE, so equality on it ignores case.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS products (
  position INTEGER PRIMARY KEY,
  variant_id TEXT NOT NULL UNIQUE,
  sku TEXT NOT NULL COLLATE NOCASE,
  barcode TEXT,
  ean TEXT,
  plu TEXT,
  title TEXT NOT NULL,
  category_id TEXT,
  kind TEXT NOT NULL,
  is_new INTEGER NOT NULL,
  updated_at TEXT NOT NULL,
  data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS products_sku ON products (sku);
CREATE INDEX IF NOT EXISTS products_barcode ON products (barcode);
CREATE INDEX IF NOT EXISTS products_ean ON products (ean);
CREATE INDEX IF NOT EXISTS products_plu ON products (plu);
CREATE INDEX IF NOT EXISTS products_updated ON products (updated_at);
CREATE TABLE IF NOT EXISTS pack_barcodes (barcode TEXT NOT NULL, variant_id TEXT NOT NULL, pack_id TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS pack_barcodes_code ON pack_barcodes (barcode);
CREATE TABLE IF NOT EXISTS categories (position INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS removed_variants (variant_id TEXT PRIMARY KEY, removed_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  prefix TEXT NOT NULL, hash TEXT NOT NULL, account_id TEXT NOT NULL, kind TEXT NOT NULL,
  expires_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS sessions_prefix ON sessions (prefix);
CREATE TABLE IF NOT EXISTS shifts (
  id TEXT PRIMARY KEY, register_id TEXT NOT NULL, cashier_id TEXT NOT NULL, status TEXT NOT NULL,
  opened_at TEXT NOT NULL, data TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS carts (
  id TEXT PRIMARY KEY, register_id TEXT NOT NULL, created_at TEXT NOT NULL, data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS carts_register ON carts (register_id, created_at);
CREATE TABLE IF NOT EXISTS quotes (
  id TEXT PRIMARY KEY, shift_id TEXT, register_id TEXT NOT NULL, status TEXT NOT NULL, created_at TEXT NOT NULL,
  data TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS quotes_shift ON quotes (shift_id, created_at);
CREATE TABLE IF NOT EXISTS tills (
  id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, fingerprint TEXT NOT NULL, name TEXT NOT NULL, install_id TEXT,
  encryption_key TEXT NOT NULL, signing_key TEXT NOT NULL, status TEXT NOT NULL, registered_by TEXT NOT NULL,
  registered_at TEXT NOT NULL, revoked_at TEXT, UNIQUE (workspace_id, fingerprint));
CREATE TABLE IF NOT EXISTS challenges (challenge TEXT PRIMARY KEY, expires_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS offline_cashiers (id TEXT PRIMARY KEY, pin_hash TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS till_configs (
  till_id TEXT PRIMARY KEY, cashiers_version INTEGER NOT NULL, file_id TEXT NOT NULL, issued_at TEXT NOT NULL,
  file TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS ingested (
  record_id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, till_id TEXT NOT NULL, kind TEXT NOT NULL,
  status TEXT NOT NULL, receipt_number TEXT, quote_id TEXT, file_id TEXT NOT NULL, ingested_at TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS approvals (id TEXT PRIMARY KEY, till_id TEXT NOT NULL, data TEXT NOT NULL);
)sql";

// The text a stored product's JSON starts with when register_id is written first as null;
// catalogPage swaps this prefix instead of reparsing the row.
constexpr std::string_view kNullRegister = R"({"register_id":null)";

// Parses the JSON in column col and converts it; either failure becomes the returned error.
Result<CatalogProduct> readProduct(const Statement& st, int col) {
  LF_ASSIGN_OR_RETURN(Json j, parseJson(st.text(col)));
  return CatalogProduct::fromJson(j);
}

// Steps until the statement is done, reading column 0 of each row; the first unreadable row aborts
// the whole read.
Result<std::vector<CatalogProduct>> readAll(Statement& st) {
  std::vector<CatalogProduct> out;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    LF_ASSIGN_OR_RETURN(CatalogProduct p, readProduct(st, 0));
    out.push_back(std::move(p));
  }
}

// Absent and empty codes are both stored as NULL, so an empty code never matches an equality
// lookup.
SqlValue optionalValue(const std::optional<std::string>& s) {
  if (!s || s->empty()) return nullptr;
  return *s;
}

// Values in the column order of both the INSERT and the UPDATE; variant id must stay first, as
// updateProduct reuses it for its WHERE. The JSON copy has its register id cleared. Kind defaults
// to GOODS, and is_new is 1 for an empty or NEW condition so code lookups can prefer new stock.
std::vector<SqlValue> rowValues(const CatalogProduct& p, TimePoint at) {
  CatalogProduct stored = p;
  stored.RegisterId.reset();
  return {p.VariantId.value_or(""),
          p.Sku.value_or(""),
          optionalValue(p.Barcode),
          optionalValue(p.Ean),
          optionalValue(p.Plu),
          p.Title.value_or(""),
          optionalValue(p.CategoryId),
          p.Kind.empty() ? std::string("GOODS") : p.Kind,
          int64_t{p.Condition.empty() || p.Condition == "NEW"},
          formatDbTimestamp(at),
          dumpJson(stored.toJson())};
}

// Only packs with a non-empty barcode get a row; the pack id links back to the pack inside the
// product's JSON.
Status insertPackBarcodes(Database& db, const CatalogProduct& p) {
  for (const CatalogPack& pack : p.Packs) {
    if (!pack.Barcode || pack.Barcode->empty()) continue;
    LF_RETURN_IF_ERROR(db.run("INSERT INTO pack_barcodes (barcode, variant_id, pack_id) VALUES (?, ?, ?)",
                              {*pack.Barcode, p.VariantId.value_or(""), pack.Id}));
  }
  return okStatus();
}

}  // namespace

Status createSchema(Database& db) { return db.exec(kSchema); }

// One prepared statement serves every product; reset after each run lets it be bound again. The
// first failure stops the loop with earlier products already inserted.
Status insertProducts(Database& db, const std::vector<CatalogProduct>& products, TimePoint at) {
  LF_ASSIGN_OR_RETURN(Statement st,
                      db.prepare("INSERT INTO products (variant_id, sku, barcode, ean, plu, title, category_id, kind, "
                                 "is_new, updated_at, data) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
  for (const CatalogProduct& p : products) {
    st.bindAll(rowValues(p, at));
    LF_RETURN_IF_ERROR(st.run());
    st.reset();
    LF_RETURN_IF_ERROR(insertPackBarcodes(db, p));
  }
  return okStatus();
}

// Each category gets the next position, so categories() lists them in insertion order; the
// register id is cleared from the stored copy.
Status insertCategories(Database& db, const std::vector<CatalogCategory>& categories) {
  for (const CatalogCategory& c : categories) {
    CatalogCategory stored = c;
    stored.RegisterId.clear();
    LF_RETURN_IF_ERROR(db.run("INSERT INTO categories (id, data) VALUES (?, ?)", {c.Id, dumpJson(stored.toJson())}));
  }
  return okStatus();
}

// The variant id is appended as the WHERE parameter, taken from the first row value. Pack barcodes
// are deleted and reinserted so a removed pack or changed barcode stops matching. When no row has
// this variant the UPDATE changes nothing, but the barcodes are still inserted.
Status updateProduct(Database& db, const CatalogProduct& p, TimePoint at) {
  std::vector<SqlValue> v = rowValues(p, at);
  v.push_back(v.front());
  LF_RETURN_IF_ERROR(db.run("UPDATE products SET variant_id = ?, sku = ?, barcode = ?, ean = ?, plu = ?, title = ?, "
                            "category_id = ?, kind = ?, is_new = ?, updated_at = ?, data = ? WHERE variant_id = ?",
                            v));
  LF_RETURN_IF_ERROR(db.run("DELETE FROM pack_barcodes WHERE variant_id = ?", {p.VariantId.value_or("")}));
  return insertPackBarcodes(db, p);
}

// variant_id is unique, so at most one row matches; no row gives nullopt rather than an error.
Result<std::optional<CatalogProduct>> productByVariant(Database& db, std::string_view variantId) {
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare("SELECT data FROM products WHERE variant_id = ?"));
  st.bind(1, std::string(variantId));
  LF_ASSIGN_OR_RETURN(bool row, st.step());
  if (!row) return std::optional<CatalogProduct>();
  LF_ASSIGN_OR_RETURN(CatalogProduct p, readProduct(st, 0));
  return std::optional<CatalogProduct>(std::move(p));
}

// An empty code returns no products without querying. One code is compared against barcode, EAN
// and SKU (SKU ignoring case); new items come first, then insertion order.
Result<std::vector<CatalogProduct>> productsByCode(Database& db, std::string_view code) {
  if (code.empty()) return std::vector<CatalogProduct>();
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare("SELECT data FROM products WHERE barcode = ?1 OR ean = ?1 OR sku = ?1 "
                                               "ORDER BY is_new DESC, position"));
  st.bind(1, std::string(code));
  return readAll(st);
}

// Several products may share a PLU; the earliest inserted one is returned.
Result<std::optional<CatalogProduct>> productByPlu(Database& db, std::string_view plu) {
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare("SELECT data FROM products WHERE plu = ? ORDER BY position LIMIT 1"));
  st.bind(1, std::string(plu));
  LF_ASSIGN_OR_RETURN(auto rows, readAll(st));
  if (rows.empty()) return std::optional<CatalogProduct>();
  return std::optional<CatalogProduct>(std::move(rows.front()));
}

// Matches are tried in position order; a barcode row whose pack is gone from the product's JSON or
// has no positive quantity is skipped, and no usable match gives nullopt.
Result<std::optional<PackMatch>> productByPackBarcode(Database& db, std::string_view code) {
  LF_ASSIGN_OR_RETURN(Statement st,
                      db.prepare("SELECT p.data, b.pack_id FROM pack_barcodes b JOIN products p ON p.variant_id = "
                                 "b.variant_id WHERE b.barcode = ? ORDER BY p.position"));
  st.bind(1, std::string(code));
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<PackMatch>();
    LF_ASSIGN_OR_RETURN(CatalogProduct p, readProduct(st, 0));
    const std::string packId = st.text(1);
    for (const CatalogPack& pack : p.Packs) {
      if (pack.Id == packId && pack.Quantity.sign() > 0) return std::optional<PackMatch>(PackMatch{p, pack});
    }
  }
}

Result<std::vector<CatalogCategory>> categories(Database& db) {
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare("SELECT data FROM categories ORDER BY position"));
  std::vector<CatalogCategory> out;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    LF_ASSIGN_OR_RETURN(Json j, parseJson(st.text(0)));
    LF_ASSIGN_OR_RETURN(CatalogCategory c, CatalogCategory::fromJson(j));
    out.push_back(std::move(c));
  }
}

// Substring search on title, SKU and barcode. The wildcard characters %, _ and backslash are
// escaped so they match literally: "50%" becomes "%50\%%". Placeholder numbers follow the size of
// values, so only the filters given are bound.
Result<SearchPage> searchProducts(Database& db, std::string_view text, std::string_view categoryId,
                                  std::string_view kind, int limit, int offset) {
  std::string sql = "SELECT data FROM products WHERE 1 = 1";
  std::vector<SqlValue> values;
  if (!text.empty()) {
    std::string like = "%";
    for (char c : text) {
      if (c == '%' || c == '_' || c == '\\') like += '\\';
      like += c;
    }
    like += '%';
    sql += " AND (title LIKE ?1 ESCAPE '\\' OR sku LIKE ?1 ESCAPE '\\' OR barcode LIKE ?1 ESCAPE '\\')";
    values.push_back(like);
  }
  if (!categoryId.empty()) {
    sql += fmt::format(" AND category_id = ?{}", values.size() + 1);
    values.push_back(std::string(categoryId));
  }
  if (!kind.empty()) {
    sql += fmt::format(" AND kind = ?{}", values.size() + 1);
    values.push_back(std::string(kind));
  }
  sql += fmt::format(" ORDER BY position LIMIT ?{} OFFSET ?{}", values.size() + 1, values.size() + 2);
  // One row more than the limit is fetched; its presence sets HasMore and it is cut off below.
  values.push_back(int64_t{limit} + 1);
  values.push_back(int64_t{offset});
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare(sql));
  st.bindAll(values);
  SearchPage page;
  LF_ASSIGN_OR_RETURN(page.Products, readAll(st));
  if (static_cast<int>(page.Products.size()) > limit) {
    page.Products.resize(static_cast<size_t>(limit));
    page.HasMore = true;
  }
  return page;
}

// Keyset paging: rows after position `after` (0 for the first page), optionally only those updated
// after `since`. One extra row is fetched to set HasMore without being returned, and LastPosition
// is the last returned row's position, to pass as `after` for the next page.
Result<CatalogPageRows> catalogPage(Database& db, std::string_view registerId, int limit,
                                    std::optional<TimePoint> since, std::optional<int64_t> after) {
  std::string sql = "SELECT position, data FROM products WHERE position > ?1";
  std::vector<SqlValue> values{after.value_or(0)};
  if (since) {
    sql += " AND updated_at > ?2";
    values.push_back(formatDbTimestamp(*since));
  }
  sql += fmt::format(" ORDER BY position LIMIT ?{}", values.size() + 1);
  values.push_back(int64_t{limit} + 1);
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare(sql));
  st.bindAll(values);
  CatalogPageRows out;
  // The register id is JSON-encoded, so quotes or backslashes in it stay valid inside the spliced
  // text.
  const std::string withRegister = fmt::format(R"({{"register_id":{})", dumpJson(Json(std::string(registerId))));
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) break;
    if (static_cast<int>(out.Products.size()) == limit) {
      out.HasMore = true;
      break;
    }
    out.LastPosition = st.int64(0);
    std::string text = st.text(1);
    // Rows are stored without a register; the page names the one asked for.
    if (text.compare(0, kNullRegister.size(), kNullRegister) == 0) {
      text.replace(0, kNullRegister.size(), withRegister);
    } else {
      LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
      j["register_id"] = std::string(registerId);
      text = dumpJson(j);
    }
    out.Products.push_back(std::move(text));
  }
  return out;
}

// Variant ids removed strictly after `since`, in no stated order.
Result<std::vector<std::string>> removedSince(Database& db, TimePoint since) {
  LF_ASSIGN_OR_RETURN(Statement st, db.prepare("SELECT variant_id FROM removed_variants WHERE removed_at > ?"));
  st.bind(1, formatDbTimestamp(since));
  std::vector<std::string> out;
  for (;;) {
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    out.push_back(st.text(0));
  }
}

// A missing count value gives 0; otherwise the count's text is converted to a number.
Result<int64_t> productCount(Database& db) {
  LF_ASSIGN_OR_RETURN(auto n, db.scalar("SELECT COUNT(*) FROM products"));
  return n ? std::stoll(*n) : 0;
}

}  // namespace ledgerfoil::demo
