/*
 * Stores carts in the carts table and converts them to and from rows. kCartColumns fixes one
 * column order that the SELECT and upsert statements, readCart's positional reads and cartValues'
 * bound values all follow. Lines, adjustments and the manual discount are stored as JSON text.
 * readCart decodes them and reports a bad column as kCorrupt, naming the cart id and the column,
 * while cartValues writes empty adjustments and an absent discount as NULL. SaveCart stamps a
 * copy, upserts it and takes back the stored created_at, so a cart saved again keeps its first
 * creation time.
 */
#include "pos/store/carts.h"

#include <utility>

#include <fmt/format.h>

#include "orm/models/json_fields.h"
#include "pos/store/catalog.h"
#include "pos/store/schema.h"
#include "pos/store/store.h"

namespace ledgerfoil::store {
namespace {

using orm::models::CartAdjustment;
using orm::models::CartManualDiscount;

// Every column of `carts` in schema order.
constexpr std::string_view kCartColumns[] = {
    "id",          "register_id",        "customer_id",          "currency_code",
    "label",       "held_at",            "promotion_code",       "lines",
    "sales_personnel_id",                "sales_personnel_name", "adjustments",
    "manual_discount",                   "created_at",           "updated_at",
};

// Joins the quoted column names with ", " in kCartColumns order, so in readCart index 0 is id and
// index 13 is updated_at.
std::string columnList() {
  std::string out;
  for (std::string_view c : kCartColumns) {
    if (!out.empty()) out += ", ";
    out += quoteIdentifier(c);
  }
  return out;
}

const std::string& cartSelect() {
  // Built once on first use and never freed, so the returned reference stays valid for the rest of
  // the program. The trailing space lets callers append a WHERE clause directly.
  static const std::string* sql = new std::string("SELECT " + columnList() + " FROM carts ");
  return *sql;
}

// The generic upsert stamps updated_at with its own reading of the clock and cannot say which
// created_at stayed; the saved record must carry exactly the stored stamps, so carts write their
// own statement.
const std::string& cartUpsert() {
  // With 14 columns this gives 14 placeholders but only 12 SET assignments. id is the conflict
  // key, and created_at must stay unchanged on update; RETURNING then reports the created_at that
  // was kept.
  static const std::string* sql = [] {
    std::string placeholders;
    std::string set;
    for (std::string_view c : kCartColumns) {
      if (!placeholders.empty()) placeholders += ", ";
      placeholders += "?";
      // The skip comes after the placeholder is added, so skipped columns still get a placeholder.
      if (c == "id" || c == "created_at") continue;
      if (!set.empty()) set += ", ";
      set += fmt::format("{0} = excluded.{0}", quoteIdentifier(c));
    }
    return new std::string(
        fmt::format("INSERT INTO carts ({}) VALUES ({}) ON CONFLICT (id) DO UPDATE SET {} RETURNING created_at",
                    columnList(), placeholders, set));
  }();
  return *sql;
}

// Keeps only the cause's message and sets its kind to kCorrupt, whatever kind it had, under a
// prefix that names the cart and the column.
Error corruptCart(std::string_view id, std::string_view column, const Error& cause) {
  return Error::wrap(fmt::format("cart {}: {}", id, column), Error(cause.message(), ErrorKind::kCorrupt));
}

// NULL and empty text both read as JSON null, so callers treat them as absent; any other text must
// parse.
Result<Json> jsonColumn(const Statement& st, int col) {
  auto text = st.columnOptionalText(col);
  if (!text || text->empty()) return Json();
  return parseJson(*text);
}

// Null gives an empty list, and anything other than an array is kInvalidInput. A bad element is
// reported by its 1-based position, e.g. the third as item 3.
Result<orm::models::CartAdjustments> adjustmentsFromColumn(const Statement& st, int col) {
  LF_ASSIGN_OR_RETURN(Json j, jsonColumn(st, col));
  orm::models::CartAdjustments out;
  if (j.is_null()) return out;
  if (!j.is_array()) return Error(fmt::format("expected a list, got {}", jsonTypeName(j)), ErrorKind::kInvalidInput);
  for (size_t i = 0; i < j.size(); ++i) {
    auto a = CartAdjustment::fromJson(j[i]);
    if (!a.ok()) return Error::wrap(fmt::format("item {}", i + 1), a.error());
    out.push_back(std::move(a).value());
  }
  return out;
}

Result<std::optional<CartManualDiscount>> manualDiscountFromColumn(const Statement& st, int col) {
  LF_ASSIGN_OR_RETURN(Json j, jsonColumn(st, col));
  // Null means the cart has no manual discount.
  if (j.is_null()) return std::optional<CartManualDiscount>();
  LF_ASSIGN_OR_RETURN(auto d, CartManualDiscount::fromJson(j));
  return std::optional<CartManualDiscount>(std::move(d));
}

// Reads a row selected with cartSelect(). A column that does not decode names the cart and the
// column (kCorrupt) so that one bad row can be found and removed.
Result<Cart> readCart(const Statement& st) {
  Cart c;
  // Reads go by position, so they must follow kCartColumns exactly.
  c.Id = st.columnText(0);
  c.RegisterId = st.columnText(1);
  c.CustomerId = st.columnText(2);
  c.CurrencyCode = st.columnText(3);
  c.Label = st.columnOptionalText(4);
  auto held = st.columnOptionalTime(5);
  if (!held.ok()) return corruptCart(c.Id, "held_at", held.error());
  c.HeldAt = *held;
  c.PromotionCode = st.columnOptionalText(6);
  // Rows are never written without lines, but a NULL read as no lines loses nothing.
  if (auto text = st.columnOptionalText(7); text && !text->empty()) {
    auto lines = cartLinesFromJson(*text);
    if (!lines.ok()) return corruptCart(c.Id, "lines", lines.error());
    c.Lines = std::move(lines).value();
  }
  c.SalesPersonnelId = st.columnText(8);
  c.SalesPersonnelName = st.columnText(9);
  auto adjustments = adjustmentsFromColumn(st, 10);
  if (!adjustments.ok()) return corruptCart(c.Id, "adjustments", adjustments.error());
  c.Adjustments = std::move(adjustments).value();
  auto discount = manualDiscountFromColumn(st, 11);
  if (!discount.ok()) return corruptCart(c.Id, "manual_discount", discount.error());
  c.ManualDiscount = std::move(discount).value();
  auto created = st.columnOptionalTime(12);
  if (!created.ok()) return corruptCart(c.Id, "created_at", created.error());
  auto updated = st.columnOptionalTime(13);
  if (!updated.ok()) return corruptCart(c.Id, "updated_at", updated.error());
  // Missing stamps read as kZeroTime, which SaveCart replaces with the current time for created_at
  // before writing.
  c.CreatedAt = created->value_or(kZeroTime);
  c.UpdatedAt = updated->value_or(kZeroTime);
  return c;
}

// Values are pushed in kCartColumns order to match cartUpsert's placeholders; the reserve sizes
// the vector for exactly that column count.
std::vector<SqlValue> cartValues(const Cart& c) {
  std::vector<SqlValue> v;
  v.reserve(std::size(kCartColumns));
  v.emplace_back(c.Id);
  v.emplace_back(c.RegisterId);
  v.emplace_back(c.CustomerId);
  v.emplace_back(c.CurrencyCode);
  v.emplace_back(c.Label);
  v.emplace_back(c.HeldAt);
  v.emplace_back(c.PromotionCode);
  v.emplace_back(cartLinesToJson(c.Lines));
  v.emplace_back(c.SalesPersonnelId);
  v.emplace_back(c.SalesPersonnelName);
  // An absent list is NULL in the database; a cart without adjustments has none.
  if (c.Adjustments.empty()) {
    v.emplace_back();
  } else {
    v.emplace_back(dumpJson(orm::models::recordsJson(c.Adjustments)));
  }
  // An absent discount is written as NULL, which manualDiscountFromColumn reads back as none.
  if (c.ManualDiscount) {
    v.emplace_back(dumpJson(c.ManualDiscount->toJson()));
  } else {
    v.emplace_back();
  }
  v.emplace_back(c.CreatedAt);
  v.emplace_back(c.UpdatedAt);
  return v;
}

}  // namespace

// ---- records -----------------------------------------------------------------------------------

orm::quantity::Quantity CartLine::Factor() const { return LineFactor(PackId, UnitFactor); }

orm::quantity::Quantity CartLine::StockQuantity() const {
  return store::StockQuantity(Quantity, PackId, UnitFactor);
}

// Id, variant id, quantity and note are always written. Other text fields are written only when
// non-empty and optional numbers only when set, so a plain line stays short.
Json CartLine::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["variant_id"] = VariantId;
  if (!Unit.empty()) j["unit"] = Unit;
  j["quantity"] = Quantity.toJson();
  if (!PackId.empty()) j["pack_id"] = PackId;
  if (!PackName.empty()) j["pack_name"] = PackName;
  if (UnitFactor) j["unit_factor"] = decimalToJson(*UnitFactor);
  j["note"] = orm::models::optTextJson(Note);
  if (PriceOverride) j["price_override"] = decimalToJson(*PriceOverride);
  if (!OverrideReason.empty()) j["override_reason"] = OverrideReason;
  if (!OverrideBy.empty()) j["override_by"] = OverrideBy;
  if (ManualDiscount) j["manual_discount"] = ManualDiscount->toJson();
  if (!Sku.empty()) j["sku"] = Sku;
  if (!Title.empty()) j["title"] = Title;
  if (!VariantTitle.empty()) j["variant_title"] = VariantTitle;
  return j;
}

// A non-object is refused before any field is read. The field reads write into the line, and
// r.status() is checked once, after all of them.
Result<CartLine> CartLine::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(orm::models::expectObject(j));
  CartLine l;
  orm::models::FieldReader r(j);
  r.text("id", l.Id);
  r.text("variant_id", l.VariantId);
  r.text("unit", l.Unit);
  r.quantity("quantity", l.Quantity);
  r.text("pack_id", l.PackId);
  r.text("pack_name", l.PackName);
  r.optDecimal("unit_factor", l.UnitFactor);
  r.optText("note", l.Note);
  r.optDecimal("price_override", l.PriceOverride);
  r.text("override_reason", l.OverrideReason);
  r.text("override_by", l.OverrideBy);
  r.optRecord("manual_discount", l.ManualDiscount);
  r.text("sku", l.Sku);
  r.text("title", l.Title);
  r.text("variant_title", l.VariantTitle);
  LF_RETURN_IF_ERROR(r.status());
  return l;
}

// Writes the whole list as one JSON array, the form that cartLinesFromJson reads back.
std::string cartLinesToJson(const std::vector<CartLine>& lines) {
  return dumpJson(orm::models::recordsJson(lines));
}

// Unlike the adjustments column, null is not accepted here: the text must parse to an array, and
// an element error names its 1-based position.
Result<std::vector<CartLine>> cartLinesFromJson(std::string_view text) {
  LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
  if (!j.is_array()) return Error(fmt::format("expected a list, got {}", jsonTypeName(j)), ErrorKind::kInvalidInput);
  std::vector<CartLine> out;
  out.reserve(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    auto line = CartLine::fromJson(j[i]);
    if (!line.ok()) return Error::wrap(fmt::format("item {}", i + 1), line.error());
    out.push_back(std::move(line).value());
  }
  return out;
}

// ---- Store -------------------------------------------------------------------------------------

Result<std::vector<store::Cart>> Store::Carts(std::string_view registerId) const {
  // One bad row fails the whole call with that row's kCorrupt error; it is not skipped.
  return db_->withConnection([&](Connection& c) -> Result<std::vector<store::Cart>> {
    // The id breaks ties so that carts opened in the same instant keep one order.
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(cartSelect() + "WHERE register_id = ? ORDER BY created_at, id"));
    LF_RETURN_IF_ERROR(st.bindText(1, registerId));
    std::vector<store::Cart> out;
    for (;;) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) return out;
      LF_ASSIGN_OR_RETURN(store::Cart cart, readCart(st));
      out.push_back(std::move(cart));
    }
  });
}

// Selects by id, the upsert's conflict key, and reads only the first row.
Result<std::optional<store::Cart>> Store::Cart(std::string_view id) const {
  return db_->withConnection([&](Connection& c) -> Result<std::optional<store::Cart>> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(cartSelect() + "WHERE id = ?"));
    LF_RETURN_IF_ERROR(st.bindText(1, id));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return std::optional<store::Cart>();
    LF_ASSIGN_OR_RETURN(store::Cart cart, readCart(st));
    return std::optional<store::Cart>(std::move(cart));
  });
}

Status Store::SaveCart(store::Cart& cart) {
  // Stamped on a copy: a failed save leaves the caller's record as it was.
  store::Cart stamped = cart;
  // One clock reading serves both stamps, so a new cart has equal created and updated times.
  const TimePoint now = clock_->now();
  if (isZeroTime(stamped.CreatedAt)) stamped.CreatedAt = now;
  stamped.UpdatedAt = now;
  // Values are built from the stamped copy before a connection is taken.
  const std::vector<SqlValue> values = cartValues(stamped);
  // A record saved again without its CreatedAt keeps the stored one, and so gets it back.
  LF_ASSIGN_OR_RETURN(stamped.CreatedAt, db_->withConnection([&](Connection& c) -> Result<TimePoint> {
    LF_ASSIGN_OR_RETURN(Statement st, c.prepare(cartUpsert()));
    LF_RETURN_IF_ERROR(st.bindAll(values));
    LF_ASSIGN_OR_RETURN(bool row, st.step());
    // An upsert that returns no row is treated as a failure.
    if (!row) return Error("save cart: no row written");
    LF_ASSIGN_OR_RETURN(auto created, st.columnOptionalTime(0));
    LF_RETURN_IF_ERROR(st.run());
    // If the stored created_at is NULL, the stamp just bound is used instead.
    return created.value_or(stamped.CreatedAt);
  }));
  // Reached only on success, so the caller sees the stored created_at and the new updated_at.
  cart = std::move(stamped);
  return okStatus();
}

Status Store::DeleteCart(std::string_view id) {
  // The number of affected rows is not examined, so deleting an id with no row is not reported.
  return db_->withConnection([&](Connection& c) { return c.exec("DELETE FROM carts WHERE id = ?", {id}); });
}

}  // namespace ledgerfoil::store
