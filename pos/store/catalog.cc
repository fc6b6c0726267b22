/*
 * Keeps each register's product catalogue in the `products`, `categories` and `catalog_states`
 * tables and reads it back for listing, searching, code lookup and stock counting. Every product
 * write goes through productValues and every product read through readProduct; both walk
 * kProductColumns by position, so that array, those two functions and the table must change
 * together. Writes come as a full replace that deletes rows left with an older stamp, a delta that
 * keeps existing positions, a bulk import, or single saves and cached lookups. Searches turn query
 * words into a Filter and then a Clause, which the trigram table can narrow to candidate rowids,
 * and pageOf reads one page of it. Sold lines are taken from outbox sale payloads and read back
 * joined to the outbox entries that still count.
 */
#include "pos/store/catalog.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/inventory/scan_code.h"
#include "orm/domain/measure/measure.h"
#include "pos/store/schema.h"
#include "pos/store/store.h"

namespace ledgerfoil::store {
namespace {

// Every column of `products` in schema order; `updated_at` last, which the writer stamps itself.
constexpr std::string_view kProductColumns[] = {
    "register_id",      "variant_id",       "product_id",     "inventory_id",      "sku",
    "barcode",          "ean",              "plu",            "title",             "variant_title",
    "condition",        "condition_note",   "category_id",    "category_name",     "image",
    "has_price",        "currency_code",    "price",          "compare_at_price",  "price_book_id",
    "track_inventory",  "backorder",        "available_quantity", "selling_unit",  "quantity_step",
    "unit_price_measure", "kind",           "open_price",     "duration_minutes",  "packs",
    "is_taxable",       "tax_id",           "tax_name",       "tax_rate",          "tax_inclusive",
    "collection_ids",   "looked_up",        "position",       "synced_at",      "updated_at",
};
// The number of values productValues pushes: 39 of the 40 names. replaceProducts and CacheProduct
// bind all 40 and append `updated_at` themselves.
constexpr size_t kProductWriteColumns = std::size(kProductColumns) - 1;

// Eight names, in the order readCategory reads them by fixed index.
constexpr std::string_view kCategoryColumns[] = {"register_id", "id",       "name",      "image",
                                                 "product_count", "position", "synced_at", "updated_at"};
// Seven: categoryValues supplies everything up to `synced_at`.
constexpr size_t kCategoryWriteColumns = std::size(kCategoryColumns) - 1;

// The rows whose codes a new-condition row answers first.
constexpr std::string_view kNewFirst = "CASE WHEN COALESCE(\"condition\", '') IN ('', 'NEW') THEN 0 ELSE 1 END";

// Quotes each name with quoteIdentifier and joins them with ", " in array order. The same text
// serves as the SELECT list and as the INSERT column list, so positions line up on both sides.
template <size_t N>
std::string selectList(const std::string_view (&columns)[N]) {
  std::string out;
  for (std::string_view c : columns) {
    if (!out.empty()) out += ", ";
    out += quoteIdentifier(c);
  }
  return out;
}

const std::string& productSelect() {
  // Built on first call and never destroyed, so later callers always get the same text. The
  // trailing space lets callers append "WHERE …" straight on.
  static const std::string* sql = new std::string("SELECT " + selectList(kProductColumns) + " FROM products ");
  return *sql;
}

template <size_t N>
std::vector<std::string> writeColumns(const std::string_view (&columns)[N], size_t n) {
  // Copies the first `n` names. For products that is every name but `updated_at`.
  return std::vector<std::string>(std::begin(columns), std::begin(columns) + n);
}

// An absent quantity binds as NULL, which readProduct's optionalQuantityColumn turns back into
// nullopt.
SqlValue optionalQuantity(const std::optional<Quantity>& q) {
  if (!q) return SqlValue();
  return SqlValue(q->decimal());
}

// A null RawJson stores NULL. Any other value stores its text as given, and readProduct wraps that
// text back up unparsed.
SqlValue optionalJsonText(const RawJson& raw) {
  if (raw.isNull()) return SqlValue();
  return SqlValue(raw.text());
}

// Takes the texts over: a catalogue is written once and dropped, and copying its few million
// strings would cost about as much as storing them.
std::vector<SqlValue> productValues(Product&& p) {
  // The push order must follow kProductColumns exactly, because Rows pairs values with names by
  // position and readProduct reads them back by the same index. Adding a field means adding it
  // here, in the array and in readProduct at the same place.
  std::vector<SqlValue> v;
  v.reserve(kProductWriteColumns);
  v.emplace_back(std::move(p.register_id));
  v.emplace_back(std::move(p.variant_id));
  v.emplace_back(std::move(p.product_id));
  v.emplace_back(std::move(p.inventory_id));
  v.emplace_back(std::move(p.sku));
  v.emplace_back(std::move(p.barcode));
  v.emplace_back(std::move(p.ean));
  v.emplace_back(std::move(p.plu));
  v.emplace_back(std::move(p.title));
  v.emplace_back(std::move(p.variant_title));
  v.emplace_back(std::move(p.condition));
  v.emplace_back(std::move(p.condition_note));
  v.emplace_back(std::move(p.category_id));
  v.emplace_back(std::move(p.category_name));
  v.emplace_back(std::move(p.image));
  v.emplace_back(p.has_price);
  v.emplace_back(std::move(p.currency_code));
  v.emplace_back(p.price);
  v.emplace_back(p.compare_at_price);
  v.emplace_back(std::move(p.price_book_id));
  v.emplace_back(p.track_inventory);
  v.emplace_back(p.backorder);
  v.push_back(optionalQuantity(p.available_quantity));
  v.emplace_back(std::move(p.selling_unit));
  v.push_back(optionalQuantity(p.quantity_step));
  v.push_back(optionalJsonText(p.unit_price_measure));
  v.emplace_back(std::move(p.kind));
  v.emplace_back(p.open_price);
  v.emplace_back(p.duration_minutes);
  // No packs stores NULL rather than "[]". readProduct skips both NULL and empty text, so either
  // way the product reads back with no packs.
  v.push_back(p.packs.empty() ? SqlValue() : SqlValue(dumpJson(packsToJson(p.packs))));
  v.emplace_back(p.is_taxable);
  v.emplace_back(std::move(p.tax_id));
  v.emplace_back(std::move(p.tax_name));
  v.emplace_back(p.tax_rate);
  v.emplace_back(p.tax_inclusive);
  // Absent and empty are kept apart. nullopt stores NULL and reads back as nullopt, while an empty
  // list stores "[]" and reads back as an empty vector.
  if (p.collection_ids) {
    Json ids = Json::array();
    for (const std::string& id : *p.collection_ids) ids.push_back(id);
    v.emplace_back(dumpJson(ids));
  } else {
    v.emplace_back();
  }
  v.emplace_back(p.looked_up);
  v.emplace_back(p.position);
  v.emplace_back(p.synced_at);
  return v;
}

// Yields the seven values in the order of the first seven kCategoryColumns. Rows matches them to
// names by position.
std::vector<SqlValue> categoryValues(Category&& c) {
  return {c.register_id, c.id, c.name, c.image, c.product_count, c.position, c.synced_at};
}

// A NULL column gives nullopt. Text that is present but does not parse as a decimal returns the
// column reader's error.
Result<std::optional<Quantity>> optionalQuantityColumn(const Statement& st, int col) {
  LF_ASSIGN_OR_RETURN(auto d, st.columnOptionalDecimal(col));
  if (!d) return std::optional<Quantity>();
  return std::optional<Quantity>(Quantity(std::move(*d)));
}

// Tags the error kCorrupt and names the column, for example "column packs: expected a JSON list".
Error corruptRow(const Statement& st, int col, std::string_view what) {
  return Error(fmt::format("column {}: {}", st.columnName(col), what), ErrorKind::kCorrupt);
}

// A decimal text column that may be NULL or empty in rows written by older versions: zero then.
Result<Decimal> decimalOrZero(const Statement& st, int col) {
  // Both NULL and "" read as zero. Any other text must parse, so "abc" still returns an error.
  if (st.isNull(col) || st.columnText(col).empty()) return Decimal();
  return st.columnDecimal(col);
}

// Reads a row selected with productSelect().
Result<Product> readProduct(const Statement& st) {
  // `i` walks the columns in kProductColumns order, and each read advances it by one. A read added
  // or removed here shifts every later column.
  Product p;
  int i = 0;
  p.register_id = st.columnText(i++);
  p.variant_id = st.columnText(i++);
  p.product_id = st.columnText(i++);
  p.inventory_id = st.columnOptionalText(i++);
  p.sku = st.columnText(i++);
  p.barcode = st.columnOptionalText(i++);
  p.ean = st.columnOptionalText(i++);
  p.plu = st.columnOptionalText(i++);
  p.title = st.columnText(i++);
  p.variant_title = st.columnText(i++);
  p.condition = st.columnText(i++);
  p.condition_note = st.columnOptionalText(i++);
  p.category_id = st.columnOptionalText(i++);
  p.category_name = st.columnOptionalText(i++);
  p.image = st.columnOptionalText(i++);
  p.has_price = st.columnInt64(i++) != 0;
  p.currency_code = st.columnText(i++);
  LF_ASSIGN_OR_RETURN(p.price, decimalOrZero(st, i++));
  LF_ASSIGN_OR_RETURN(p.compare_at_price, decimalOrZero(st, i++));
  p.price_book_id = st.columnOptionalText(i++);
  p.track_inventory = st.columnInt64(i++) != 0;
  p.backorder = st.columnInt64(i++) != 0;
  LF_ASSIGN_OR_RETURN(p.available_quantity, optionalQuantityColumn(st, i++));
  p.selling_unit = st.columnText(i++);
  LF_ASSIGN_OR_RETURN(p.quantity_step, optionalQuantityColumn(st, i++));
  if (auto measure = st.columnOptionalText(i++)) p.unit_price_measure = RawJson(std::move(*measure));
  p.kind = st.columnText(i++);
  p.open_price = st.columnInt64(i++) != 0;
  p.duration_minutes = st.columnOptionalInt64(i++);
  // The column is read without advancing `i`, so corruptRow can still name it. The `++i` after the
  // block then moves on whether or not packs were present.
  if (auto packs = st.columnOptionalText(i); packs && !packs->empty()) {
    auto decoded = packsFromJson(*packs);
    // A pack list that fails to decode fails the whole row, and through readProducts the whole
    // query, rather than dropping the packs.
    if (!decoded.ok()) return corruptRow(st, i, decoded.error().message());
    p.packs = std::move(decoded).value();
  }
  ++i;
  p.is_taxable = st.columnInt64(i++) != 0;
  p.tax_id = st.columnOptionalText(i++);
  p.tax_name = st.columnText(i++);
  LF_ASSIGN_OR_RETURN(p.tax_rate, decimalOrZero(st, i++));
  p.tax_inclusive = st.columnInt64(i++) != 0;
  // As with packs, `i` stays on this column until after the block so errors name it. Text that is
  // not a JSON list of strings is reported as kCorrupt.
  if (auto ids = st.columnOptionalText(i)) {
    auto j = parseJson(*ids);
    if (!j.ok() || !j->is_array()) return corruptRow(st, i, "expected a JSON list");
    std::vector<std::string> out;
    for (const Json& id : *j) {
      if (!id.is_string()) return corruptRow(st, i, "expected a list of strings");
      out.push_back(id.get<std::string>());
    }
    p.collection_ids = std::move(out);
  }
  ++i;
  p.looked_up = st.columnInt64(i++) != 0;
  p.position = st.columnInt64(i++);
  LF_ASSIGN_OR_RETURN(auto synced, st.columnOptionalTime(i++));
  LF_ASSIGN_OR_RETURN(auto updated, st.columnOptionalTime(i++));
  // Missing stamps read as kZeroTime instead of failing, so rows without them still load.
  p.synced_at = synced.value_or(kZeroTime);
  p.updated_at = updated.value_or(kZeroTime);
  return p;
}

// `max` is checked before each step, so readProducts(st, 1) never steps past the first row. An
// error reading any row discards the rows already read and returns only that error.
Result<std::vector<Product>> readProducts(Statement& st, std::optional<size_t> max = std::nullopt) {
  std::vector<Product> out;
  for (;;) {
    if (max && out.size() >= *max) return out;
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return out;
    LF_ASSIGN_OR_RETURN(Product p, readProduct(st));
    out.push_back(std::move(p));
  }
}

// Indexes 0 to 7 follow kCategoryColumns. A NULL stamp becomes kZeroTime, as for products.
Result<Category> readCategory(const Statement& st) {
  Category c;
  c.register_id = st.columnText(0);
  c.id = st.columnText(1);
  c.name = st.columnText(2);
  c.image = st.columnOptionalText(3);
  c.product_count = st.columnInt64(4);
  c.position = st.columnInt64(5);
  LF_ASSIGN_OR_RETURN(auto synced, st.columnOptionalTime(6));
  LF_ASSIGN_OR_RETURN(auto updated, st.columnOptionalTime(7));
  c.synced_at = synced.value_or(kZeroTime);
  c.updated_at = updated.value_or(kZeroTime);
  return c;
}

// Only ASCII whitespace counts. Bytes of multibyte UTF-8 sequences are never among these, so a
// word is never split inside a character.
bool isSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; }

// Runs of whitespace separate words. "  red  mug " gives ["red", "mug"], and an empty or all-space
// text gives no words.
std::vector<std::string> splitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isSpace(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// The trigram index needs three characters; NUL and broken UTF-8 are left to the plain scan,
// whose byte-wise LIKE the index might not mirror.
bool trigramSearchable(std::string_view word) {
  // Counts characters, not bytes: "café" is four characters in five bytes and passes, while "ab"
  // fails. A zero length from utf8SequenceLength, or a NUL byte, rejects the word at once.
  size_t chars = 0;
  for (size_t i = 0; i < word.size();) {
    const size_t n = utf8SequenceLength(word, i);
    if (n == 0 || word[i] == '\0') return false;
    i += n;
    ++chars;
  }
  return chars >= 3;
}

// One FTS5 phrase holding `text` literally, limited to `columns`.
std::string ftsPhrase(std::string_view columns, std::string_view text) {
  // The column set goes in braces before the phrase, and each double quote in the text is doubled.
  // ftsPhrase("packs", "5\"x") gives {packs} : "5""x".
  std::string out = "{";
  out += columns;
  out += "} : \"";
  for (char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

// Space-separated, as FTS5 column filters expect. These are the five columns that searchFilter's
// LIKE terms test.
constexpr std::string_view kSearchedText = "title variant_title sku barcode ean";

// The WHERE clause (and its binds) shared by the product searches: the register and category
// terms, the candidates of the trigram index when the query has a word it can use, and the
// conditions every row must meet.
struct Filter {
  // Bound to `register_id` in every clause clauseOf builds.
  std::string registerId;
  // Empty means any category: clauseOf adds a category term only when this is set.
  std::string categoryId;
  std::string match;              // FTS5 query over the long words; empty: no candidates
  std::vector<std::string> plus;  // the long words' PLUs, whose rows are candidates too
  std::string where;              // " AND …" for each condition
  std::vector<SqlValue> binds;    // of `where`

  // Conditions are appended in call order. Anyone adding one must push its binds onto `binds` in
  // the order its placeholders appear, since clauseOf appends both wholesale after its own.
  void add(std::string_view condition) {
    where += " AND ";
    where += condition;
  }
};

// Every word becomes its own condition and all of them are ANDed: each word must appear in one of
// the five text columns or name the row's PLU exactly. A query with no words adds no condition,
// leaves `match` empty, and so lists every row of the register (and category).
Filter searchFilter(std::string_view registerId, std::string_view query, std::string_view categoryId) {
  Filter f;
  f.registerId = std::string(registerId);
  f.categoryId = std::string(categoryId);
  const std::vector<std::string> words = splitWords(query);
  // Rows that can match every word: those holding all the long words as text, or those whose PLU
  // one of them names. The word conditions still decide, so the result is the plain scan's.
  for (const std::string& word : words) {
    // Words under three characters, or with NUL or broken UTF-8, get no index phrase. They still
    // filter through their LIKE condition below.
    if (!trigramSearchable(word)) continue;
    if (!f.match.empty()) f.match += " AND ";
    f.match += ftsPhrase(kSearchedText, word);
    // When CanonicalPlu gives nothing, the word itself is used as the PLU, the same choice the
    // condition's own bind makes.
    std::string plu = orm::inventory::CanonicalPlu(word);
    f.plus.push_back(plu.empty() ? word : std::move(plu));
  }
  for (const std::string& word : words) {
    f.add("(title LIKE ? ESCAPE '\\' OR variant_title LIKE ? ESCAPE '\\' OR sku LIKE ? ESCAPE '\\' "
          "OR barcode LIKE ? ESCAPE '\\' OR ean LIKE ? ESCAPE '\\' OR plu = ?)");
    // Escaped so `%`, `_` and `\` in the word match literally: "50%" becomes the pattern "%50\%%".
    const std::string pattern = "%" + escapeLike(word) + "%";
    // Five copies fill the five LIKE placeholders; the sixth bind is the exact PLU.
    for (int n = 0; n < 5; ++n) f.binds.emplace_back(pattern);
    std::string plu = orm::inventory::CanonicalPlu(word);
    f.binds.emplace_back(plu.empty() ? word : plu);
  }
  return f;
}

// Past this many candidates a page is found faster by walking the register in display order
// (idx_products_listing) and stopping once it is full than by reading and sorting every candidate.
constexpr size_t kWalkInOrderFrom = 1500;

// The complete WHERE clause with its binds, or none when no row can match.
struct Clause {
  // The text begins with "WHERE", ready to follow productSelect().
  std::string sql;
  std::vector<SqlValue> binds;
};

// With no index phrase, only register and category terms are added. Otherwise the candidate query
// runs once, up front, and its rowids are bound as a single JSON array such as [12,40,77]. `paged`
// chooses between the two plans below.
Result<std::optional<Clause>> clauseOf(Connection& c, const Filter& f, bool paged) {
  Clause out;
  if (f.match.empty()) {
    out.sql = "WHERE register_id = ?";
    out.binds.emplace_back(f.registerId);
    if (!f.categoryId.empty()) {
      out.sql += " AND category_id = ?";
      out.binds.emplace_back(f.categoryId);
    }
  } else {
    // One placeholder per long word's PLU. `plus` grows with `match`, so on this branch there is
    // at least one.
    std::vector<std::string_view> marks(f.plus.size(), "?");
    LF_ASSIGN_OR_RETURN(Statement st,
                        c.prepare(fmt::format("SELECT rowid FROM {0} WHERE {0} MATCH ? UNION "
                                              "SELECT rowid FROM products WHERE plu IN ({1})",
                                              quoteIdentifier(kProductSearchTable), fmt::join(marks, ", "))));
    std::vector<SqlValue> binds{f.match};
    for (const std::string& plu : f.plus) binds.emplace_back(plu);
    LF_RETURN_IF_ERROR(st.bindAll(binds));
    // The rowids are joined into a JSON array, so any number of candidates costs one bound value
    // instead of one placeholder each. UNION has already removed a rowid found by both halves.
    std::string rowids = "[";
    size_t n = 0;
    for (;; ++n) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) break;
      if (n > 0) rowids += ',';
      rowids += std::to_string(st.columnInt64(0));
    }
    // No candidate can satisfy every word. The caller gets no clause and returns an empty result
    // without running the main query.
    if (n == 0) return std::optional<Clause>();
    rowids += ']';
    // The unary + keeps a term out of the index choice, so the plan is the one chosen here.
    if (paged && n >= kWalkInOrderFrom) {
      out.sql = "WHERE register_id = ? AND +rowid IN (SELECT value FROM json_each(?))";
      out.binds.emplace_back(f.registerId);
      out.binds.emplace_back(std::move(rowids));
    } else {
      out.sql = "WHERE rowid IN (SELECT value FROM json_each(?)) AND +register_id = ?";
      out.binds.emplace_back(std::move(rowids));
      out.binds.emplace_back(f.registerId);
    }
    if (!f.categoryId.empty()) {
      out.sql += " AND +category_id = ?";
      out.binds.emplace_back(f.categoryId);
    }
  }
  // The word and caller conditions always come last. Their binds are appended in the same order,
  // so the placeholders stay matched.
  out.sql += f.where;
  out.binds.insert(out.binds.end(), f.binds.begin(), f.binds.end());
  return std::optional<Clause>(std::move(out));
}

// Rows tied on position and title (products saved outside a sync) come in variant order, so pages
// never repeat or skip a row whichever plan the query takes.
constexpr std::string_view kProductOrder = " ORDER BY position, title, variant_id";

// Negative limits and offsets count as zero.
Result<ProductPage> pageOf(Connection& c, const Filter& f, int64_t limit, int64_t offset) {
  limit = std::max<int64_t>(limit, 0);
  offset = std::max<int64_t>(offset, 0);
  LF_ASSIGN_OR_RETURN(auto clause, clauseOf(c, f, true));
  if (!clause) return ProductPage();
  LF_ASSIGN_OR_RETURN(Statement st,
                      c.prepare(productSelect() + clause->sql + std::string(kProductOrder) + " LIMIT ? OFFSET ?"));
  std::vector<SqlValue> binds = std::move(clause->binds);
  // One row past the limit is asked for to learn whether another page exists. With limit 20, 21
  // rows set `More` and keep 20. With limit 0, any row sets `More` and leaves the page empty.
  binds.emplace_back(limit + 1);
  binds.emplace_back(offset);
  LF_RETURN_IF_ERROR(st.bindAll(binds));
  ProductPage page;
  LF_ASSIGN_OR_RETURN(page.Products, readProducts(st));
  if (page.Products.size() > static_cast<size_t>(limit)) {
    page.More = true;
    page.Products.resize(static_cast<size_t>(limit));
  }
  return page;
}

// A JSON list of texts, bound as one parameter and read back with json_each.
std::string jsonTextList(const std::vector<std::string>& items) {
  // {"a", "b"} becomes ["a","b"]. Queries unpack it with json_each, so a list of any length binds
  // as one value.
  Json list = Json::array();
  for (const std::string& s : items) list.push_back(s);
  return dumpJson(list);
}

}  // namespace

// ---- packs and product rules -------------------------------------------------------------------

Json packsToJson(const std::vector<CatalogPack>& packs) {
  // A pack with no price is written with a zero price, and a missing barcode as JSON null.
  // packsFromJson reads that zero back as a present zero price, which PackPrice ignores because it
  // is not positive.
  Json list = Json::array();
  for (const CatalogPack& p : packs) {
    Json j = Json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["quantity"] = p.quantity.toJson();
    j["price"] = decimalToJson(p.price.value_or(Decimal()));
    j["barcode"] = p.barcode ? Json(*p.barcode) : Json(nullptr);
    list.push_back(std::move(j));
  }
  return list;
}

// A JSON null means no packs, and anything else that is not a list is kCorrupt. Each field of a
// pack is optional. An error names the pack by its 1-based place, as in "pack 2: …".
Result<std::vector<CatalogPack>> packsFromJson(std::string_view text) {
  auto parsed = parseJson(text);
  if (!parsed.ok()) return Error(parsed.error().message(), ErrorKind::kCorrupt);
  if (parsed->is_null()) return std::vector<CatalogPack>();
  if (!parsed->is_array()) return Error("packs: expected a list", ErrorKind::kCorrupt);
  std::vector<CatalogPack> out;
  size_t n = 0;
  for (const Json& j : *parsed) {
    ++n;
    auto fail = [&](const Error& e) { return Error(fmt::format("pack {}: {}", n, e.message()), ErrorKind::kCorrupt); };
    CatalogPack p;
    auto id = getOptionalString(j, "id");
    if (!id.ok()) return fail(id.error());
    p.id = id->value_or("");
    auto name = getOptionalString(j, "name");
    if (!name.ok()) return fail(name.error());
    p.name = name->value_or("");
    // A missing `quantity` leaves the pack's default quantity in place.
    if (auto it = j.find("quantity"); it != j.end()) {
      auto q = Quantity::fromJson(*it);
      if (!q.ok()) return fail(fieldError("quantity", q.error().message()));
      p.quantity = std::move(*q);
    }
    auto price = getOptionalDecimal(j, "price");
    if (!price.ok()) return fail(price.error());
    p.price = std::move(*price);
    auto barcode = getOptionalString(j, "barcode");
    if (!barcode.ok()) return fail(barcode.error());
    p.barcode = std::move(*barcode);
    out.push_back(std::move(p));
  }
  return out;
}

// Any kind other than exactly "SERVICE", empty included, is GOODS. This agrees with the
// `COALESCE(kind, '') <> 'SERVICE'` tests used by CatalogKinds and SearchProducts.
std::string Product::ItemKind() const { return kind == "SERVICE" ? "SERVICE" : "GOODS"; }

// An empty selling unit falls back to orm::measure::kEach.
std::string Product::Unit() const { return selling_unit.empty() ? std::string(orm::measure::kEach) : selling_unit; }

Quantity Product::Step() const {
  // A missing, zero or negative step gives a step of one.
  if (quantity_step && quantity_step->sign() > 0) return *quantity_step;
  return Quantity::fromInt(1);
}

namespace {
bool sellablePack(const CatalogPack& p) {
  // A pack is sellable only with an id that parses as a UUID and is not nil, and a quantity above
  // zero.
  auto id = Uuid::parse(p.id);
  return id.ok() && !id->isNil() && p.quantity.sign() > 0;
}
}  // namespace

std::vector<CatalogPack> Product::SellablePacks() const {
  std::vector<CatalogPack> out;
  // A product without a price, or sold at an open price, offers no packs at all, whatever its pack
  // list holds.
  if (!has_price || open_price) return out;
  for (const CatalogPack& p : packs)
    if (sellablePack(p)) out.push_back(p);
  return out;
}

std::optional<CatalogPack> Product::Pack(std::string_view packId) const {
  // Same gate as SellablePacks. It returns the first pack with this id only if that pack is itself
  // sellable, so an unsellable pack with the id yields nothing.
  if (packId.empty() || !has_price || open_price) return std::nullopt;
  for (const CatalogPack& p : packs)
    if (p.id == packId && sellablePack(p)) return p;
  return std::nullopt;
}

Decimal Product::PackPrice(const CatalogPack& pack) const {
  // The extended price is the unit price taken over the pack quantity. With price 2.00 and
  // quantity 6 it is 12.00: a pack price of 10.00 is used, while 15.00 or 0 gives 12.00.
  Decimal extended = orm::measure::Extend(Quantity(price), pack.quantity).decimal();
  if (pack.price && pack.price->sign() > 0 && *pack.price < extended) return *pack.price;
  return extended;
}

std::optional<CatalogPack> CodeMatch::SellablePack() const {
  // A pack found by its barcode still has to pass Product::Pack's gate, so an open-price product's
  // pack returns nothing here.
  if (!Pack) return std::nullopt;
  return Product.Pack(Pack->id);
}

Quantity LineFactor(std::string_view packId, const std::optional<Decimal>& unitFactor) {
  // The factor counts only on a pack line and only when positive. Pack "p" with factor 6 gives 6,
  // and an empty pack id or a zero factor gives 1.
  if (!packId.empty() && unitFactor && unitFactor->sign() > 0) return Quantity(*unitFactor);
  return Quantity::fromInt(1);
}

Quantity StockQuantity(const Quantity& quantity, std::string_view packId, const std::optional<Decimal>& unitFactor) {
  // Two packs with factor 6 give 12, rounded to orm::quantity::kPlaces.
  return (quantity * LineFactor(packId, unitFactor)).round(orm::quantity::kPlaces);
}

// The output is meant for `LIKE … ESCAPE '\'`, which is how every caller in this code uses it.
std::string escapeLike(std::string_view word) {
  std::string out;
  out.reserve(word.size() + 4);
  for (char ch : word) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out;
}

// ---- writes ------------------------------------------------------------------------------------

namespace {

// Upserts in slices of kBatchRows so that a catalogue of any size never sits in memory twice.
template <class T, class ToValues>
Status upsertSlices(Store& store, std::string_view table, const std::vector<std::string>& columns,
                    std::vector<T>& items, ToValues toValues) {
  // Each slice of up to Store::kBatchRows items goes out in one upsert. Only that slice's values
  // exist at once, because each item is moved into toValues as it is converted.
  for (size_t first = 0; first < items.size(); first += Store::kBatchRows) {
    const size_t last = std::min(items.size(), first + Store::kBatchRows);
    Rows rows{columns, {}};
    rows.values.reserve(last - first);
    for (size_t i = first; i < last; ++i) rows.values.push_back(toValues(std::move(items[i])));
    LF_RETURN_IF_ERROR(store.upsert(table, rows));
  }
  return okStatus();
}

// Leaves the products' texts moved out.
Status upsertProducts(Store& store, std::vector<Product>& products) {
  // Built once and never destroyed, like productSelect's text.
  static const auto* columns = new std::vector<std::string>(writeColumns(kProductColumns, kProductWriteColumns));
  return upsertSlices(store, "products", *columns, products, productValues);
}

// A full replace mostly meets rows that have not changed since the last sync. Rewriting them
// whole would delete and re-insert every index entry of every row, so an existing row is rewritten
// only when a column differs, and the rest only take the new stamps (one index). Leaves the
// products' texts moved out.
Status replaceProducts(Connection& c, std::vector<Product>& products, const SqlValue& now, bool hadRows) {
  // All 40 columns are bound here, updated_at included.
  constexpr size_t kColumns = std::size(kProductColumns);  // updated_at last, bound to `now`
  // Rows per statement are kept within the connection's parameter limit. A limit of 32766 allows
  // 819 rows of 40. A limit under 40 gives zero, and perStatement then rises to one.
  const size_t limit = static_cast<size_t>(std::max(1, c.maxParameters())) / kColumns;
  const size_t perStatement = std::max<size_t>(1, std::min(Store::kBatchRows, limit));

  // Builds one INSERT of `n` row tuples. On a key conflict every column but the key is
  // overwritten, but only when some column other than the stamps differs. IS NOT treats two NULLs
  // as equal, so NULL-to-NULL counts as unchanged.
  auto upsertSql = [&](size_t n) {
    std::string placeholders = "(";
    for (size_t i = 0; i < kColumns; ++i) placeholders += i == 0 ? "?" : ", ?";
    placeholders += ")";
    std::string sql = fmt::format("INSERT INTO \"products\" ({}) VALUES ", selectList(kProductColumns));
    for (size_t r = 0; r < n; ++r) {
      if (r > 0) sql += ", ";
      sql += placeholders;
    }
    std::string set, changed;
    for (std::string_view col : kProductColumns) {
      if (col == "register_id" || col == "variant_id") continue;
      const std::string q = quoteIdentifier(col);
      if (!set.empty()) set += ", ";
      set += fmt::format("{0} = excluded.{0}", q);
      // The stamps are left out of the change test. A row whose only change is its stamps is
      // skipped by the upsert and handled by the stamp pass below.
      if (col == "synced_at" || col == "updated_at") continue;
      if (!changed.empty()) changed += " OR ";
      changed += fmt::format("products.{0} IS NOT excluded.{0}", q);
    }
    return fmt::format("{} ON CONFLICT (register_id, variant_id) DO UPDATE SET {} WHERE {}", sql, set, changed);
  };
  // The rows the upsert left alone: only the stamps move.
  auto stampSql = [](size_t n) {
    // ?1, ?2 and ?3 are numbered so each can appear twice. SQLite numbers the plain `?` marks that
    // follow from 4 up. Rows already carrying both stamps are skipped, and those include the rows
    // the upsert just wrote.
    std::string sql =
        "UPDATE products SET synced_at = ?1, updated_at = ?2 WHERE register_id = ?3 AND "
        "(synced_at IS NOT ?1 OR updated_at IS NOT ?2) AND variant_id IN (";
    for (size_t r = 0; r < n; ++r) sql += r == 0 ? "?" : ", ?";
    return sql + ")";
  };

  // Statements for full-size slices are prepared once and reused. Only a short final slice gets a
  // statement of its own.
  std::optional<Statement> fullUpsert, fullStamp;
  for (size_t first = 0; first < products.size(); first += perStatement) {
    const size_t n = std::min(perStatement, products.size() - first);
    std::vector<std::vector<SqlValue>> rows;
    rows.reserve(n);
    for (size_t i = first; i < first + n; ++i) rows.push_back(productValues(std::move(products[i])));

    std::optional<Statement> partial;
    auto statementFor = [&](std::optional<Statement>& full, const std::string& sql) -> Result<Statement*> {
      // Every slice is full size except possibly the last.
      std::optional<Statement>& slot = n == perStatement ? full : partial;
      if (!slot) {
        LF_ASSIGN_OR_RETURN(Statement st, c.prepare(sql));
        slot.emplace(std::move(st));
      }
      return &*slot;
    };

    LF_ASSIGN_OR_RETURN(Statement * up, statementFor(fullUpsert, upsertSql(n)));
    int index = 1;
    for (const auto& row : rows) {
      // The rows outlive the run, and the reset below unbinds them.
      for (const SqlValue& v : row) LF_RETURN_IF_ERROR(up->bindBorrowed(index++, v));
      LF_RETURN_IF_ERROR(up->bindBorrowed(index++, now));
    }
    LF_RETURN_IF_ERROR(up->run());
    LF_RETURN_IF_ERROR(up->reset());
    // The short-slice statement is dropped here so the stamp pass prepares its own. Otherwise
    // statementFor would hand it the upsert statement still sitting in `partial`.
    partial.reset();

    if (!hadRows) continue;  // every row was new, and took the stamps when inserted
    LF_ASSIGN_OR_RETURN(Statement * stamp, statementFor(fullStamp, stampSql(n)));
    // Index 38 is the `synced_at` value, the last one productValues pushes. ReplaceCatalog gives
    // every row the same register and stamp, so the first row's values stand for the whole slice.
    const SqlValue& syncedAt = rows.front()[kColumns - 2];
    LF_RETURN_IF_ERROR(stamp->bindBorrowed(1, syncedAt));
    LF_RETURN_IF_ERROR(stamp->bindBorrowed(2, now));
    LF_RETURN_IF_ERROR(stamp->bindBorrowed(3, rows.front()[0]));
    index = 4;
    // Column 1 of each row is its variant id, bound from parameter 4 on.
    for (const auto& row : rows) LF_RETURN_IF_ERROR(stamp->bindBorrowed(index++, row[1]));
    LF_RETURN_IF_ERROR(stamp->run());
    LF_RETURN_IF_ERROR(stamp->reset());
  }
  return okStatus();
}

Status upsertCategories(Store& store, std::vector<Category>& categories) {
  // Built once and never destroyed, like the product column list.
  static const auto* columns = new std::vector<std::string>(writeColumns(kCategoryColumns, kCategoryWriteColumns));
  return upsertSlices(store, "categories", *columns, categories, categoryValues);
}

// A query that returns no row counts as zero.
Result<int64_t> countRows(Connection& c, std::string_view sql, std::string_view registerId) {
  LF_ASSIGN_OR_RETURN(auto n, c.queryInt64(sql, {registerId}));
  return n.value_or(0);
}

}  // namespace

Status Store::ImportCatalogRows(std::vector<store::Product>& products, std::vector<Category>& categories) {
  // Both tables get the same stamp inside one withTransaction call, products first. Each row keeps
  // the register and position it came with.
  return db_->withTransaction([&](Connection&) -> Status {
    const TimePoint stamp = now();
    for (store::Product& p : products) p.synced_at = stamp;
    for (Category& c : categories) c.synced_at = stamp;
    LF_RETURN_IF_ERROR(upsertProducts(*this, products));
    return upsertCategories(*this, categories);
  });
}

Status Store::ReplaceCatalog(std::string_view registerId, std::vector<store::Product> products,
                             std::vector<Category> categories, TimePoint syncStamp, std::optional<TimePoint> cursor) {
  // Positions follow the list order, 0 to n−1, and every row gets `syncStamp`. Rows this list did
  // not deliver keep their older stamp, and the deletes below remove them. A row stamped at or
  // after `syncStamp` survives.
  return db_->withTransaction([&](Connection& c) -> Status {
    const TimePoint now = clock_->now();
    for (size_t i = 0; i < products.size(); ++i) {
      products[i].register_id = std::string(registerId);
      products[i].position = static_cast<int64_t>(i);
      products[i].synced_at = syncStamp;
    }
    for (size_t i = 0; i < categories.size(); ++i) {
      categories[i].register_id = std::string(registerId);
      categories[i].position = static_cast<int64_t>(i);
      categories[i].synced_at = syncStamp;
    }
    // An empty register means every row will be inserted fresh, so replaceProducts can skip its
    // stamp pass.
    LF_ASSIGN_OR_RETURN(auto hadRows,
                        c.queryInt64("SELECT 1 FROM products WHERE register_id = ? LIMIT 1", {registerId}));
    LF_RETURN_IF_ERROR(replaceProducts(c, products, SqlValue(now), hadRows.has_value()));
    LF_RETURN_IF_ERROR(upsertCategories(*this, categories));
    // Through the stamp index: only the stale rows are visited, not the whole register.
    LF_RETURN_IF_ERROR(
        c.exec("DELETE FROM products WHERE +register_id = ? AND synced_at < ?", {registerId, syncStamp}));
    LF_RETURN_IF_ERROR(
        c.exec("DELETE FROM categories WHERE register_id = ? AND synced_at < ?", {registerId, syncStamp}));
    // The state row records the same `now` as the last sync, full sync and attempt, clears
    // last_error, and stores the counts of the lists as given.
    return upsert("catalog_states",
                  Rows{{"register_id", "synced_at", "full_synced_at", "attempted_at", "cursor", "products",
                        "categories", "last_error"},
                       {{registerId, now, now, now, cursor, static_cast<int64_t>(products.size()),
                         static_cast<int64_t>(categories.size()), ""}}});
  });
}

Status Store::ApplyCatalogDelta(std::string_view registerId, std::vector<store::Product> products,
                                const std::vector<std::string>& removedVariantIds,
                                std::optional<std::vector<Category>> categories, std::optional<TimePoint> cursor) {
  return db_->withTransaction([&](Connection& c) -> Status {
    // Existing variants keep their positions, and new ones go after the highest. With positions 0
    // to 9 in the table, the next two new variants get 10 and 11.
    const TimePoint now = clock_->now();
    std::map<std::string, int64_t, std::less<>> positions;
    int64_t next = 0;
    {
      LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT variant_id, position FROM products WHERE register_id = ?"));
      LF_RETURN_IF_ERROR(st.bindText(1, registerId));
      for (;;) {
        LF_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) break;
        const int64_t pos = st.columnInt64(1);
        positions.emplace(st.columnText(0), pos);
        next = std::max(next, pos + 1);
      }
    }
    for (store::Product& p : products) {
      p.register_id = std::string(registerId);
      p.synced_at = now;
      // A variant delivered twice keeps the place it got first.
      auto [it, added] = positions.try_emplace(p.variant_id, next);
      // Only a variant new to the map advances `next`, so positions stay dense over the delta's
      // additions.
      if (added) ++next;
      p.position = it->second;
    }
    LF_RETURN_IF_ERROR(upsertProducts(*this, products));
    // Removal runs after the upsert, so a variant that is both delivered and listed as removed
    // ends up deleted.
    if (!removedVariantIds.empty()) {
      LF_RETURN_IF_ERROR(c.exec(
          "DELETE FROM products WHERE register_id = ? AND variant_id IN (SELECT value FROM json_each(?))",
          {registerId, jsonTextList(removedVariantIds)}));
    }
    // Given categories replace the register's set: each is stamped `now` and older rows are
    // deleted. When categories is nullopt, existing categories stay as they are.
    if (categories) {
      for (size_t i = 0; i < categories->size(); ++i) {
        (*categories)[i].register_id = std::string(registerId);
        (*categories)[i].position = static_cast<int64_t>(i);
        (*categories)[i].synced_at = now;
      }
      LF_RETURN_IF_ERROR(upsertCategories(*this, *categories));
      LF_RETURN_IF_ERROR(c.exec("DELETE FROM categories WHERE register_id = ? AND synced_at < ?", {registerId, now}));
    }
    // The counts come from the tables rather than the lists, since a delta holds only part of the
    // catalogue.
    LF_ASSIGN_OR_RETURN(int64_t productCount,
                        countRows(c, "SELECT count(*) FROM products WHERE register_id = ?", registerId));
    LF_ASSIGN_OR_RETURN(int64_t categoryCount,
                        countRows(c, "SELECT count(*) FROM categories WHERE register_id = ?", registerId));
    // An upsert rather than an update: a delta without a state row (which the syncer never sends)
    // must still leave one behind.
    return upsert("catalog_states", Rows{{"register_id", "synced_at", "cursor", "attempted_at", "last_error",
                                          "products", "categories"},
                                         {{registerId, now, cursor, now, "", productCount, categoryCount}}});
  });
}

Status Store::RecordCatalogFailure(std::string_view registerId, std::string_view error) {
  // Only the attempt time and error are written, so a failure leaves the last sync's stamps,
  // cursor and counts as they were.
  return upsert("catalog_states",
                Rows{{"register_id", "attempted_at", "last_error"}, {{registerId, clock_->now(), error}}});
}

Status Store::SaveProduct(store::Product product) {
  // An existing row keeps its position and sync stamp, so a local save neither moves it in the
  // listing nor changes when it was last synced. A new row gets kUnsyncedPosition and `now`.
  return db_->withTransaction([&](Connection& c) -> Status {
    const TimePoint now = clock_->now();
    LF_ASSIGN_OR_RETURN(Statement st,
                        c.prepare("SELECT position, synced_at FROM products WHERE register_id = ? AND variant_id = ?"));
    LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{product.register_id, product.variant_id}));
    LF_ASSIGN_OR_RETURN(bool found, st.step());
    if (found) {
      product.position = st.columnInt64(0);
      LF_ASSIGN_OR_RETURN(auto synced, st.columnOptionalTime(1));
      // A NULL stamp on the existing row is replaced by `now`.
      product.synced_at = synced.value_or(now);
    } else {
      product.position = kUnsyncedPosition;
      product.synced_at = now;
    }
    std::vector<store::Product> one{std::move(product)};
    return upsertProducts(*this, one);
  });
}

Status Store::CacheProduct(store::Product product) {
  // Lists all 40 columns. ON CONFLICT DO NOTHING means a cached lookup never overwrites a row that
  // already exists.
  static const std::string* sql = [] {
    std::string marks;
    for (size_t i = 0; i < std::size(kProductColumns); ++i) marks += i == 0 ? "?" : ", ?";
    return new std::string(fmt::format("INSERT INTO products ({}) VALUES ({}) ON CONFLICT DO NOTHING",
                                       selectList(kProductColumns), marks));
  }();
  const TimePoint now = clock_->now();
  // The looked_up flag is what HasLookedUpProducts queries for.
  product.looked_up = true;
  product.position = kUnsyncedPosition;
  product.synced_at = now;
  std::vector<SqlValue> values = productValues(std::move(product));
  // `updated_at`, the 40th value, is appended after productValues' 39.
  values.emplace_back(now);  // updated_at
  return db_->withConnection([&](Connection& c) { return c.exec(*sql, values); });
}

Result<bool> Store::HasLookedUpProducts(std::string_view registerId) const {
  // Returns whether the first step found a row, so the probe stops at one match.
  return db_->withConnection([&](Connection& c) -> Result<bool> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT 1 FROM products WHERE register_id = ? AND looked_up = 1 LIMIT 1"));
    LF_RETURN_IF_ERROR(st.bindText(1, registerId));
    return st.step();
  });
}

// ---- reads -------------------------------------------------------------------------------------

Result<std::optional<store::CatalogState>> Store::CatalogState(std::string_view registerId) const {
  // A register with no state row gives nullopt. The stamps and cursor may each be NULL and read as
  // nullopt.
  return db_->withConnection([&](Connection& c) -> Result<std::optional<store::CatalogState>> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT register_id, synced_at, full_synced_at, \"cursor\", "
                                                "attempted_at, products, categories, last_error "
                                                "FROM catalog_states WHERE register_id = ?"));
    LF_RETURN_IF_ERROR(st.bindText(1, registerId));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<store::CatalogState>();
    store::CatalogState s;
    s.register_id = st.columnText(0);
    LF_ASSIGN_OR_RETURN(s.synced_at, st.columnOptionalTime(1));
    LF_ASSIGN_OR_RETURN(s.full_synced_at, st.columnOptionalTime(2));
    LF_ASSIGN_OR_RETURN(s.cursor, st.columnOptionalTime(3));
    LF_ASSIGN_OR_RETURN(s.attempted_at, st.columnOptionalTime(4));
    s.products = st.columnInt64(5);
    s.categories = st.columnInt64(6);
    s.last_error = st.columnText(7);
    return std::optional<store::CatalogState>(std::move(s));
  });
}

Result<bool> Store::HasCatalog(std::string_view registerId) const {
  // A single-row probe that says whether the register has any product at all.
  return db_->withConnection([&](Connection& c) -> Result<bool> {
    LF_ASSIGN_OR_RETURN(auto one, c.queryInt64("SELECT 1 FROM products WHERE register_id = ? LIMIT 1", {registerId}));
    return one.has_value();
  });
}

Result<std::vector<Category>> Store::Categories(std::string_view registerId) const {
  // Ordered by position, then name for ties.
  return db_->withConnection([&](Connection& c) -> Result<std::vector<Category>> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare("SELECT " + selectList(kCategoryColumns) +
                                                " FROM categories WHERE register_id = ? ORDER BY position, name"));
    LF_RETURN_IF_ERROR(st.bindText(1, registerId));
    std::vector<Category> out;
    for (;;) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) return out;
      LF_ASSIGN_OR_RETURN(Category cat, readCategory(st));
      out.push_back(std::move(cat));
    }
  });
}

Result<std::vector<std::string>> Store::CatalogKinds(std::string_view registerId) const {
  return db_->withConnection([&](Connection& c) -> Result<std::vector<std::string>> {
    // Two single-row probes. SERVICE is listed before GOODS, and a register with no products gets
    // an empty list.
    LF_ASSIGN_OR_RETURN(
        auto service,
        c.queryInt64("SELECT 1 FROM products WHERE register_id = ? AND kind = 'SERVICE' LIMIT 1", {registerId}));
    LF_ASSIGN_OR_RETURN(auto goods, c.queryInt64("SELECT 1 FROM products WHERE register_id = ? AND "
                                                 "COALESCE(kind, '') <> 'SERVICE' LIMIT 1",
                                                 {registerId}));
    std::vector<std::string> kinds;
    if (service) kinds.emplace_back("SERVICE");
    if (goods) kinds.emplace_back("GOODS");
    return kinds;
  });
}

Result<ProductPage> Store::SearchProducts(std::string_view registerId, std::string_view query,
                                          std::string_view categoryId, std::string_view kind, int64_t limit,
                                          int64_t offset) const {
  Filter f = searchFilter(registerId, query, categoryId);
  // A kind other than "GOODS" or "SERVICE", including empty, adds no kind condition.
  if (kind == "GOODS") f.add("COALESCE(kind, '') <> 'SERVICE'");
  if (kind == "SERVICE") f.add("kind = 'SERVICE'");
  return db_->withConnection([&](Connection& c) { return pageOf(c, f, limit, offset); });
}

Result<ProductPage> Store::UntrackedProducts(std::string_view registerId, std::string_view query,
                                             std::string_view categoryId, int64_t limit, int64_t offset) const {
  Filter f = searchFilter(registerId, query, categoryId);
  // A NULL track_inventory counts as untracked.
  f.add("COALESCE(track_inventory, 0) = 0");
  return db_->withConnection([&](Connection& c) { return pageOf(c, f, limit, offset); });
}

Result<std::vector<store::Product>> Store::LowStockProducts(std::string_view registerId, std::string_view query,
                                                            std::string_view categoryId, const Decimal& threshold,
                                                            const std::vector<std::string>& extraVariantIds) const {
  Filter f = searchFilter(registerId, query, categoryId);
  // Only rows that track stock, disallow backorders and have a known quantity qualify.
  f.add("COALESCE(track_inventory, 0) <> 0 AND COALESCE(backorder, 0) = 0 AND available_quantity IS NOT NULL");
  // Bound as a number: a text bind would compare as text against the REAL cast.
  if (extraVariantIds.empty()) {
    f.add("CAST(available_quantity AS REAL) <= ?");
    f.binds.emplace_back(threshold.toDouble());
  } else {
    // The extra variant ids are included whatever their quantity, but they still have to meet the
    // conditions above and the query words.
    f.add("(CAST(available_quantity AS REAL) <= ? OR variant_id IN (SELECT value FROM json_each(?)))");
    f.binds.emplace_back(threshold.toDouble());
    f.binds.emplace_back(jsonTextList(extraVariantIds));
  }
  return db_->withConnection([&](Connection& c) -> Result<std::vector<store::Product>> {
    // Not paged: every match is read, so the in-order walk never applies.
    LF_ASSIGN_OR_RETURN(auto clause, clauseOf(c, f, false));
    if (!clause) return std::vector<store::Product>();
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(productSelect() + clause->sql + std::string(kProductOrder)));
    LF_RETURN_IF_ERROR(st.bindAll(clause->binds));
    return readProducts(st);
  });
}

Result<std::optional<store::Product>> Store::Product(std::string_view registerId, std::string_view variantId) const {
  return db_->withConnection([&](Connection& c) -> Result<std::optional<store::Product>> {
    // At most one row is read, though more may match.
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(productSelect() + "WHERE register_id = ? AND variant_id = ?"));
    LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{registerId, variantId}));
    LF_ASSIGN_OR_RETURN(auto rows, readProducts(st, 1));
    if (rows.empty()) return std::optional<store::Product>();
    return std::optional<store::Product>(std::move(rows.front()));
  });
}

Result<std::vector<store::Product>> Store::Products(std::string_view registerId,
                                                   const std::vector<std::string>& variantIds) const {
  // An empty list returns at once without touching the database.
  if (variantIds.empty()) return std::vector<store::Product>();
  const std::string ids = jsonTextList(variantIds);
  return db_->withConnection([&](Connection& c) -> Result<std::vector<store::Product>> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(productSelect() +
                                                "WHERE register_id = ? AND variant_id IN (SELECT value FROM "
                                                "json_each(?))"));
    LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{registerId, ids}));
    return readProducts(st);
  });
}

Result<std::optional<CodeMatch>> Store::MatchCode(std::string_view registerId, std::string_view code,
                                                  const std::vector<orm::inventory::ScaleRule>& scaleRules) const {
  // An empty code would match every row with an empty SKU or barcode.
  if (code.empty()) return std::optional<CodeMatch>();
  return db_->withConnection([&](Connection& c) -> Result<std::optional<CodeMatch>> {
    {
      // Barcode and EAN must match exactly, while the SKU compares without regard to case. ?2 is
      // bound once and used three times. New-condition rows come first, then lower positions.
      LF_ASSIGN_OR_RETURN(Statement st,
                          c.prepare(productSelect() +
                                    "WHERE +register_id = ? AND (barcode = ?2 OR ean = ?2 OR sku = ?2 COLLATE NOCASE) "
                                    "ORDER BY " + std::string(kNewFirst) + ", position"));
      LF_RETURN_IF_ERROR(st.bindText(1, registerId));
      LF_RETURN_IF_ERROR(st.bindText(2, code));
      LF_ASSIGN_OR_RETURN(auto rows, readProducts(st));
      if (!rows.empty()) {
        CodeMatch m;
        m.Product = rows.front();
        // With several matches, Conditions holds all of them, including the one also set as
        // Product.
        if (rows.size() > 1) m.Conditions = std::move(rows);
        return std::optional<CodeMatch>(std::move(m));
      }
    }
    // A PLU typed at the till, with or without its leading zeros.
    if (const std::string plu = orm::inventory::CanonicalPlu(code); !plu.empty()) {
      LF_ASSIGN_OR_RETURN(Statement st,
                          c.prepare(productSelect() + "WHERE +register_id = ? AND plu = ? ORDER BY position LIMIT 1"));
      LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{registerId, plu}));
      LF_ASSIGN_OR_RETURN(auto rows, readProducts(st, 1));
      if (!rows.empty()) {
        CodeMatch m;
        m.Product = std::move(rows.front());
        return std::optional<CodeMatch>(std::move(m));
      }
    }
    // A scale label is tried next, matching on the PLU parsed from it. The parsed label is
    // returned with the product.
    if (auto label = orm::inventory::ParseScaleBarcode(code, scaleRules)) {
      LF_ASSIGN_OR_RETURN(Statement st,
                          c.prepare(productSelect() + "WHERE +register_id = ? AND plu = ? ORDER BY position LIMIT 1"));
      LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{registerId, label->Plu}));
      LF_ASSIGN_OR_RETURN(auto rows, readProducts(st, 1));
      if (!rows.empty()) {
        CodeMatch m;
        m.Product = std::move(rows.front());
        m.Scale = std::move(*label);
        return std::optional<CodeMatch>(std::move(m));
      }
    }
    // The last resort looks for a pack barcode. LIKE on the stored pack JSON narrows the rows,
    // then each row's decoded packs are compared exactly, so a code that only appears inside a
    // longer barcode does not match.
    std::vector<SqlValue> binds{registerId, "%" + escapeLike(code) + "%"};
    std::string where = "WHERE register_id = ? AND packs LIKE ? ESCAPE '\\'";
    if (trigramSearchable(code)) {
      // The pack texts holding the code narrow the rows; the LIKE still decides.
      where = fmt::format("WHERE rowid IN (SELECT rowid FROM {0} WHERE {0} MATCH ?) AND +register_id = ? "
                          "AND packs LIKE ? ESCAPE '\\'",
                          quoteIdentifier(kProductSearchTable));
      // The index phrase's placeholder comes first in the query text, so its bind goes at the
      // front.
      binds.insert(binds.begin(), ftsPhrase("packs", code));
    }
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(productSelect() + where + " ORDER BY position"));
    LF_RETURN_IF_ERROR(st.bindAll(binds));
    for (;;) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      // Running out of rows means no pack carries the code with a quantity above zero.
      if (!row) return std::optional<CodeMatch>();
      LF_ASSIGN_OR_RETURN(store::Product p, readProduct(st));
      for (const CatalogPack& pack : p.packs) {
        // The first pack by row position wins. Pack sellability is not checked here;
        // CodeMatch::SellablePack applies it.
        if (pack.barcode == code && pack.quantity.sign() > 0) {
          CodeMatch m;
          m.Pack = pack;
          m.Product = std::move(p);
          return std::optional<CodeMatch>(std::move(m));
        }
      }
    }
  });
}

namespace {

// Only the four keys stock needs are read; a sale that does not decode is an error.
Result<std::vector<SoldLine>> saleLinesOf(const Json& sale) {
  // A payload that is not an object, or whose lines lack a variant_id or quantity, is an error. A
  // missing or null `lines` means no lines.
  if (!sale.is_object()) return Error("expected an object");
  std::vector<SoldLine> lines;
  auto it = sale.find("lines");
  if (it == sale.end() || it->is_null()) return lines;
  if (!it->is_array()) return Error("lines: expected a list");
  for (const Json& line : *it) {
    SoldLine s;
    LF_ASSIGN_OR_RETURN(s.VariantId, getString(line, "variant_id"));
    LF_ASSIGN_OR_RETURN(auto unit, getOptionalString(line, "unit"));
    s.Unit = unit.value_or("");
    auto qit = line.find("quantity");
    if (qit == line.end()) return fieldError("quantity", "missing");
    LF_ASSIGN_OR_RETURN(Quantity q, Quantity::fromJson(*qit));
    LF_ASSIGN_OR_RETURN(auto factor, getOptionalDecimal(line, "unit_factor"));
    // A positive unit_factor multiplies the quantity: 2 packs with factor 6 record 12, rounded to
    // kPlaces. Otherwise the quantity is recorded as sent.
    s.Quantity = (factor && factor->sign() > 0) ? (q * Quantity(*factor)).round(orm::quantity::kPlaces) : q;
    lines.push_back(std::move(s));
  }
  return lines;
}

// The conditions under which a sale's lines still count, on outbox row `o`: a sale, not rejected,
// pending or accepted after ?1, queued on a shift of register ?2.
constexpr std::string_view kSoldCounts =
    "o.kind = 'sale' AND COALESCE(o.rejected, 0) = 0 AND (o.synced_at IS NULL OR o.synced_at > ?1) "
    "AND o.shift_id IN (SELECT id FROM shifts WHERE register_id = ?2)";

}  // namespace

// A payload that is not JSON records nothing and still succeeds, so the caller's write goes ahead.
Status recordSoldLines(Connection& c, std::string_view outboxId, std::string_view payload) {
  auto sale = parseJson(payload);
  // As unreadable as it is to the back office: it sold nothing this till can count.
  if (!sale.ok()) return okStatus();
  return recordDecodedSoldLines(c, outboxId, *sale);
}

Status recordDecodedSoldLines(Connection& c, std::string_view outboxId, const Json& sale) {
  auto lines = saleLinesOf(sale);
  // Sales whose lines do not decode, or that have none, also record nothing and succeed.
  if (!lines.ok() || lines->empty()) return okStatus();
  LF_ASSIGN_OR_RETURN(Statement st, c.prepare("INSERT INTO sold_lines (outbox_id, line, variant_id, unit, quantity) "
                                              "VALUES (?, ?, ?, ?, ?)"));
  // One prepared insert is reused: bind, run and reset for each line. The line's 0-based place is
  // stored with it, and the quantity is stored as text that soldOnTill parses back.
  for (size_t i = 0; i < lines->size(); ++i) {
    const SoldLine& s = (*lines)[i];
    LF_RETURN_IF_ERROR(st.bindAll(std::vector<SqlValue>{outboxId, static_cast<int64_t>(i), s.VariantId, s.Unit,
                                                        s.Quantity.toString()}));
    LF_RETURN_IF_ERROR(st.run());
    LF_RETURN_IF_ERROR(st.reset());
  }
  return okStatus();
}

Result<std::vector<SoldLine>> Store::SoldOnTill(std::string_view registerId, TimePoint since) const {
  // A null list means every variant, unlike an empty list in the other overload.
  return soldOnTill(registerId, since, nullptr);
}

Result<std::vector<SoldLine>> Store::SoldOnTill(std::string_view registerId, TimePoint since,
                                                const std::vector<std::string>& variantIds) const {
  return soldOnTill(registerId, since, &variantIds);
}

Result<std::vector<SoldLine>> Store::soldOnTill(std::string_view registerId, TimePoint since,
                                                const std::vector<std::string>* variantIds) const {
  // Ids are sorted and deduplicated so each variant's lines come back once. A given but empty list
  // returns nothing without a query.
  std::vector<std::string> wanted;
  if (variantIds != nullptr) {
    wanted = *variantIds;
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    if (wanted.empty()) return std::vector<SoldLine>();
  }
  return db_->withConnection([&](Connection& c) -> Result<std::vector<SoldLine>> {
    std::vector<SoldLine> out;
    // Each call appends to `out`. The plain `?` marks in `filter` take numbers from 3 up, after
    // kSoldCounts' ?1 (since) and ?2 (register).
    auto read = [&](std::string_view filter, std::vector<SqlValue> binds) -> Status {
      LF_ASSIGN_OR_RETURN(Statement st,
                          c.prepare(fmt::format("SELECT s.variant_id, s.unit, s.quantity, o.synced_at FROM sold_lines "
                                                "s JOIN outbox_entries o ON o.id = s.outbox_id WHERE {} {}",
                                                kSoldCounts, filter)));
      LF_RETURN_IF_ERROR(st.bindAll(binds));
      for (;;) {
        LF_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) return okStatus();
        SoldLine s;
        s.VariantId = st.columnText(0);
        s.Unit = st.columnText(1);
        LF_ASSIGN_OR_RETURN(s.Quantity, Quantity::parse(st.columnText(2)));
        // SyncedAt is nullopt for sales still pending in the outbox.
        LF_ASSIGN_OR_RETURN(s.SyncedAt, st.columnOptionalTime(3));
        out.push_back(std::move(s));
      }
    };
    if (variantIds == nullptr) {
      LF_RETURN_IF_ERROR(read("", {since, registerId}));
      return out;
    }
    // In slices, each under SQLite's limit on bound values.
    for (size_t start = 0; start < wanted.size(); start += kBatchRows) {
      const size_t n = std::min(kBatchRows, wanted.size() - start);
      // Every slice binds `since` and the register first, to fill ?1 and ?2.
      std::vector<SqlValue> binds{since, registerId};
      std::string marks;
      for (size_t i = 0; i < n; ++i) {
        marks += i == 0 ? "?" : ", ?";
        binds.emplace_back(wanted[start + i]);
      }
      LF_RETURN_IF_ERROR(read(fmt::format("AND s.variant_id IN ({})", marks), std::move(binds)));
    }
    return out;
  });
}

}  // namespace ledgerfoil::store
