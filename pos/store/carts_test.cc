/*
 * Tests for local carts, run against a real Store opened in a temporary directory. The fixture
 * gives the store a ManualClock starting at kT0, so save stamps are predictable, and a
 * StatementRecorder hooked into every statement, so a test can refuse chosen SQL. Row tests save
 * carts with SaveCart, read them back with Cart and Carts, and compare the whole record through
 * dump. The column and isNull helpers query raw columns, and some tests write bad values straight
 * into them, to check the stored formats and how decoding fails. Line tests call CartLine::Factor,
 * StockQuantity and cartLinesFromJson directly, with no database.
 */
#include "pos/store/carts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "pos/store/schema.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using orm::models::CartAdjustment;
using orm::models::CartManualDiscount;
using orm::quantity::Quantity;
using testing::HasError;
using testing::HasErrorStartingWith;
using testing::HasKind;
using testing::IsOk;
using testing::StatementRecorder;
using testing::TempDir;

// A whole day plus nine hours, so stamps taken at kT0 have no fraction of a second; every expected
// CreatedAt and UpdatedAt is counted from here.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
constexpr std::string_view kReg = "reg-1";
// Both serve as UUID texts: kManager approves discounts, overrides a price and is an adjustment's
// AccountId; kCashier applies discounts.
constexpr std::string_view kManager = "6f0c1b1e-3f55-4b8e-9d57-0d1b4c7a2e10";
constexpr std::string_view kCashier = "0b7e1f5a-2222-4c3d-8e9f-111111111111";

// These unwrap with value(), so each literal passed in must parse.
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }
Quantity qty(std::string_view s) { return Quantity(dec(s)); }
Json json(std::string_view s) { return parseJson(s).value(); }

// Amount and Base are fixed whatever the type and value, since the tests only check that they
// survive storage.
CartManualDiscount manualDiscount(std::string_view type, std::string_view value) {
  CartManualDiscount d;
  d.Type = std::string(type);
  d.Value = dec(value);
  d.Amount = dec("1.25");
  d.Base = dec("12.5");
  d.Reason = "loyal customer";
  d.AppliedBy = Uuid::parse(kCashier).value();
  d.ApprovedBy = Uuid::parse(kManager).value();
  return d;
}

// The removed flag lets one cart carry both an active and a removed adjustment, so both states are
// checked to round-trip.
CartAdjustment adjustment(std::string name, bool removed) {
  CartAdjustment a;
  a.Name = std::move(name);
  a.AccountId = Uuid::parse(kManager).value();
  a.Type = "PERCENTAGE_RATE";
  a.Operation = "ADDITION";
  a.Value = dec("10");
  a.Amount = dec("2.35");
  a.Removed = removed;
  return a;
}

// A cart with every field set: a loose line with a note and a line discount, a pack line, a
// manager's price override, a keyed open price, two adjustments and a cart discount.
Cart fullCart(std::string id = "cart-full") {
  Cart c;
  c.Id = std::move(id);
  c.RegisterId = std::string(kReg);
  c.CustomerId = "walk-in";
  c.CurrencyCode = "EUR";
  c.Label = "table 4";
  // 90 s back and 250 ms forward puts HeldAt 89.75 s before kT0; the column test expects it stored
  // with a .25 fraction.
  c.HeldAt = kT0 - 90s + 250ms;
  c.PromotionCode = "Spring10";
  c.SalesPersonnelId = "sp-1";
  c.SalesPersonnelName = "Ada";

  CartLine loose;
  loose.Id = "line-1";
  loose.VariantId = "var-apple";
  loose.Unit = "KG";
  // Three decimals in KG, written into the lines JSON as the number 1.235.
  loose.Quantity = qty("1.235");
  loose.Note = "ripe ones";
  loose.ManualDiscount = manualDiscount("PERCENTAGE_RATE", "10");

  CartLine pack;
  pack.Id = "line-2";
  pack.VariantId = "var-cola";
  // Two packs of six: StockQuantity is 2 × 6 = 12, which the round-trip test checks.
  pack.Quantity = qty("2");
  pack.PackId = "c1d2e3f4-0000-4000-8000-000000000006";
  pack.PackName = "Six-pack";
  pack.UnitFactor = dec("6");

  CartLine overridden;
  overridden.Id = "line-3";
  overridden.VariantId = "var-mug";
  overridden.Quantity = qty("1");
  // With OverrideBy set, this is a manager's override; line-4 below has no OverrideBy, so its
  // PriceOverride is a keyed open price.
  overridden.PriceOverride = dec("7.5");
  overridden.OverrideReason = "chipped";
  overridden.OverrideBy = std::string(kManager);
  overridden.Sku = "MUG-1";
  overridden.Title = "Mug";
  overridden.VariantTitle = "Blue";

  CartLine keyed;
  keyed.Id = "line-4";
  keyed.VariantId = "var-gift";
  keyed.Quantity = qty("1");
  keyed.PriceOverride = dec("20");

  c.Lines = {loose, pack, overridden, keyed};
  c.Adjustments = {adjustment("Service", false), adjustment("Bag fee", true)};
  c.ManualDiscount = manualDiscount("FLAT_RATE", "5");
  return c;
}

// Only the fields a row needs; the optional fields stay unset so their columns can be checked for
// NULL and lines for "[]".
Cart emptyCart(std::string id, std::string_view reg = kReg) {
  Cart c;
  c.Id = std::move(id);
  c.RegisterId = std::string(reg);
  c.CustomerId = "walk-in";
  c.CurrencyCode = "EUR";
  return c;
}

// Everything a cart holds, in one comparable value.
Json dump(const Cart& c) {
  Json j = Json::object();
  j["id"] = c.Id;
  j["register_id"] = c.RegisterId;
  j["customer_id"] = c.CustomerId;
  j["currency_code"] = c.CurrencyCode;
  // Unset optionals become Json null, so an unset field and a set one never compare equal.
  j["label"] = c.Label ? Json(*c.Label) : Json();
  j["held_at"] = c.HeldAt ? Json(formatRfc3339Nano(*c.HeldAt)) : Json();
  j["promotion_code"] = c.PromotionCode ? Json(*c.PromotionCode) : Json();
  // Lines are compared in their stored JSON shape, through cartLinesToJson, rather than field by
  // field.
  j["lines"] = parseJson(cartLinesToJson(c.Lines)).value();
  j["sales_personnel_id"] = c.SalesPersonnelId;
  j["sales_personnel_name"] = c.SalesPersonnelName;
  j["adjustments"] = Json::array();
  for (const auto& a : c.Adjustments) j["adjustments"].push_back(a.toJson());
  j["manual_discount"] = c.ManualDiscount ? c.ManualDiscount->toJson() : Json();
  // Nanosecond formatting makes sub-second differences in the stamps show up in the comparison.
  j["created_at"] = formatRfc3339Nano(c.CreatedAt);
  j["updated_at"] = formatRfc3339Nano(c.UpdatedAt);
  return j;
}

std::vector<std::string> ids(const std::vector<Cart>& carts) {
  std::vector<std::string> out;
  for (const auto& c : carts) out.push_back(c.Id);
  return out;
}

class CartStoreTest : public ::testing::Test {
 protected:
  CartStoreTest() : clock_(kT0) {
    StoreOptions o;
    o.clock = &clock_;
    o.statementHook = recorder_.hook();
    auto s = Open(dir_.path(), o);
    EXPECT_THAT(s, IsOk());
    store_ = *s;
  }

  // Reads one column of one cart as text, with the column name quoted; a failed query is reported
  // and gives nullopt.
  std::optional<std::string> column(std::string_view id, std::string_view name) {
    auto v = store_->withConnection([&](Connection& c) {
      return c.queryText("SELECT " + quoteIdentifier(name) + " FROM carts WHERE id = ?", {id});
    });
    EXPECT_THAT(v, IsOk());
    return v.ok() ? *v : std::nullopt;
  }
  // Asks SQLite for `column IS NULL`, which is 1 when null; a missing row or a failed query reads
  // as false.
  bool isNull(std::string_view id, std::string_view name) {
    auto v = store_->withConnection([&](Connection& c) {
      return c.queryInt64("SELECT " + quoteIdentifier(name) + " IS NULL FROM carts WHERE id = ?", {id});
    });
    EXPECT_THAT(v, IsOk());
    return v.ok() && v->value_or(0) == 1;
  }

  TempDir dir_;
  ManualClock clock_;
  StatementRecorder recorder_;
  std::shared_ptr<Store> store_;
};

// ---- rows --------------------------------------------------------------------------------------

TEST_F(CartStoreTest, FullCartRoundTripsThroughTheDatabase) {
  Cart cart = fullCart();
  ASSERT_THAT(store_->SaveCart(cart), IsOk());

  auto read = store_->Cart(cart.Id);
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->has_value());
  // SaveCart wrote CreatedAt and UpdatedAt back into cart, so the stamps in both dumps match.
  EXPECT_EQ(dump(**read), dump(cart));
  EXPECT_EQ((*read)->Lines[1].StockQuantity(), qty("12"));
}

TEST_F(CartStoreTest, ColumnsUseTheDatabaseFormats) {
  Cart cart = fullCart();
  ASSERT_THAT(store_->SaveCart(cart), IsOk());

  // Stored with a space separator, the .25 fraction and a +00:00 offset; created_at has no
  // fraction because kT0 is a whole second.
  EXPECT_THAT(column(cart.Id, "held_at"), Optional(std::string("2024-05-01 08:58:30.25+00:00")));
  EXPECT_THAT(column(cart.Id, "created_at"), Optional(std::string("2024-05-01 09:00:00+00:00")));
  // Decimals as strings, quantities as numbers, empty keys left out, note always there.
  auto lines = json(column(cart.Id, "lines").value_or("null"));
  EXPECT_EQ(lines[0], json(R"({"id":"line-1","variant_id":"var-apple","unit":"KG","quantity":1.235,
      "note":"ripe ones","manual_discount":{"type":"PERCENTAGE_RATE","value":"10","amount":"1.25",
      "base":"12.5","reason":"loyal customer","applied_by":"0b7e1f5a-2222-4c3d-8e9f-111111111111",
      "approved_by":"6f0c1b1e-3f55-4b8e-9d57-0d1b4c7a2e10"}})"));
  // No unit key because Unit is empty (EACH) and empty keys are left out; note is still present,
  // as null.
  EXPECT_EQ(lines[1], json(R"({"id":"line-2","variant_id":"var-cola","quantity":2,
      "pack_id":"c1d2e3f4-0000-4000-8000-000000000006","pack_name":"Six-pack","unit_factor":"6","note":null})"));
  EXPECT_EQ(lines[2], json(R"({"id":"line-3","variant_id":"var-mug","quantity":1,"note":null,
      "price_override":"7.5","override_reason":"chipped","override_by":"6f0c1b1e-3f55-4b8e-9d57-0d1b4c7a2e10",
      "sku":"MUG-1","title":"Mug","variant_title":"Blue"})"));

  Cart empty = emptyCart("cart-empty");
  ASSERT_THAT(store_->SaveCart(empty), IsOk());
  // An empty cart stores lines as "[]", but leaves adjustments and the other optional columns
  // NULL.
  EXPECT_THAT(column(empty.Id, "lines"), Optional(std::string("[]")));
  for (std::string_view nullable : {"label", "held_at", "promotion_code", "adjustments", "manual_discount"}) {
    EXPECT_TRUE(isNull(empty.Id, nullable)) << nullable;
  }
}

TEST_F(CartStoreTest, UnknownCartIsNoneWithoutError) {
  Cart known = emptyCart("known");
  ASSERT_THAT(store_->SaveCart(known), IsOk());
  // An unknown id gives an ok result holding no cart, not an error.
  auto read = store_->Cart("unknown");
  ASSERT_THAT(read, IsOk());
  EXPECT_FALSE(read->has_value());
}

TEST_F(CartStoreTest, CartsListsTheRegistersCartsOldestFirst) {
  // Saved out of creation order; fraction-less and fractional stamps of one second mixed, and the
  // ids sort against the creation order.
  clock_.set(kT0 + 10s);
  Cart a = emptyCart("a");
  ASSERT_THAT(store_->SaveCart(a), IsOk());
  clock_.set(kT0 + 500ms);
  Cart b = emptyCart("b");
  ASSERT_THAT(store_->SaveCart(b), IsOk());
  clock_.set(kT0);
  Cart c = emptyCart("c");
  ASSERT_THAT(store_->SaveCart(c), IsOk());
  // Same currency and customer but another register, so it must not appear in reg-1's list.
  Cart other = emptyCart("d", "reg-2");
  ASSERT_THAT(store_->SaveCart(other), IsOk());
  // A later save moves UpdatedAt only.
  clock_.set(kT0 + 1h);
  // If Carts ordered by UpdatedAt, this resave would move c to the end of the list.
  ASSERT_THAT(store_->SaveCart(c), IsOk());

  auto carts = store_->Carts(kReg);
  ASSERT_THAT(carts, IsOk());
  EXPECT_THAT(ids(*carts), ElementsAre("c", "b", "a"));
  // A register with no carts gives an empty list, not an error.
  auto none = store_->Carts("reg-9");
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty());
}

TEST_F(CartStoreTest, SaveKeepsCreatedAtAndMovesUpdatedAt) {
  Cart cart = fullCart();
  ASSERT_THAT(store_->SaveCart(cart), IsOk());
  // SaveCart stamps the record it is given, not just the row.
  EXPECT_EQ(cart.CreatedAt, kT0);
  EXPECT_EQ(cart.UpdatedAt, kT0);

  clock_.advance(5min + 1500ms);
  cart.Label = "moved to table 7";
  cart.Lines.pop_back();
  ASSERT_THAT(store_->SaveCart(cart), IsOk());
  EXPECT_EQ(cart.CreatedAt, kT0);
  // The 1.5 s in the advance shows that the fraction of a second is kept in UpdatedAt.
  EXPECT_EQ(cart.UpdatedAt, kT0 + 5min + 1500ms);
  auto read = store_->Cart(cart.Id);
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(dump(**read), dump(cart));

  // A record that lost its CreatedAt does not restart the cart's age.
  clock_.advance(1min);
  Cart fresh = cart;
  fresh.CreatedAt = kZeroTime;
  // The row still holds kT0 as created_at, and the save writes it back into fresh; UpdatedAt is
  // kT0 + 5 min + 1.5 s + 1 min = kT0 + 6 min + 1.5 s.
  ASSERT_THAT(store_->SaveCart(fresh), IsOk());
  EXPECT_EQ(fresh.CreatedAt, kT0);
  EXPECT_EQ(fresh.UpdatedAt, kT0 + 6min + 1500ms);
}

TEST_F(CartStoreTest, FailedSaveLeavesRecordAndRowAsTheyWere) {
  Cart cart = emptyCart("c1");
  ASSERT_THAT(store_->SaveCart(cart), IsOk());

  clock_.advance(1min);
  // From here the recorder fails statements matching this text with the error "refused", so the
  // upsert cannot run.
  recorder_.refuse("INSERT INTO carts");
  Cart changed = cart;
  changed.Label = "parked";
  changed.CreatedAt = kZeroTime;
  EXPECT_THAT(store_->SaveCart(changed), HasError("refused"));
  // On failure the record is not stamped: CreatedAt stays zero, and UpdatedAt keeps the kT0 copied
  // from cart.
  EXPECT_EQ(changed.CreatedAt, kZeroTime);
  EXPECT_EQ(changed.UpdatedAt, kT0);
  auto read = store_->Cart("c1");
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(dump(**read), dump(cart));
}

TEST_F(CartStoreTest, DeleteCartRemovesOnlyThatCart) {
  Cart a = emptyCart("a");
  Cart b = emptyCart("b");
  ASSERT_THAT(store_->SaveCart(a), IsOk());
  ASSERT_THAT(store_->SaveCart(b), IsOk());

  ASSERT_THAT(store_->DeleteCart("a"), IsOk());
  // Deleting a cart that is already gone still succeeds.
  EXPECT_THAT(store_->DeleteCart("a"), IsOk());
  auto gone = store_->Cart("a");
  ASSERT_THAT(gone, IsOk());
  EXPECT_FALSE(gone->has_value());
  auto carts = store_->Carts(kReg);
  ASSERT_THAT(carts, IsOk());
  EXPECT_THAT(ids(*carts), ElementsAre("b"));
}

// Each case writes one undecodable value into a column and expects an error that starts with "cart
// bad: ", then the column, then the position inside it.
TEST_F(CartStoreTest, UndecodableRowNamesTheCartAndColumn) {
  struct Case {
    const char* label;
    const char* column;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"lines not JSON", "lines", "[{", "cart bad: lines: invalid JSON at byte"},
      {"lines not a list", "lines", R"({"id":"x"})", "cart bad: lines: expected a list, got an object"},
      {"line not an object", "lines", "[1]", "cart bad: lines: item 1: "},
      {"line quantity not a number", "lines", R"([{"id":"l","quantity":2},{"id":"m","quantity":"lots"}])",
       "cart bad: lines: item 2: field \"quantity\": "},
      {"adjustment amount bad", "adjustments", R"([{"name":"x","amount":"ten"}])",
       "cart bad: adjustments: item 1: field \"amount\": "},
      {"manual discount a list", "manual_discount", "[]", "cart bad: manual_discount: "},
      {"held_at not a time", "held_at", "yesterday", "cart bad: held_at: "},
  };
  // Both carts are saved again on each pass because the previous pass deleted "bad".
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    Cart good = emptyCart("good");
    Cart bad = emptyCart("bad");
    ASSERT_THAT(store_->SaveCart(good), IsOk());
    ASSERT_THAT(store_->SaveCart(bad), IsOk());
    // The raw UPDATE skips the store's encoding, so any text can reach the column.
    ASSERT_THAT(store_->withConnection([&](Connection& c) {
      return c.exec("UPDATE carts SET " + quoteIdentifier(tc.column) + " = ? WHERE id = 'bad'", {tc.value});
    }),
                IsOk());

    auto one = store_->Cart("bad");
    EXPECT_THAT(one, HasErrorStartingWith(tc.message));
    EXPECT_THAT(one, HasKind(ErrorKind::kCorrupt));
    // One broken row fails the whole register listing, while reading the good cart by id still
    // works.
    EXPECT_THAT(store_->Carts(kReg), HasErrorStartingWith(tc.message));
    EXPECT_THAT(store_->Cart("good"), IsOk());
    // The cashier can still throw the broken cart away.
    ASSERT_THAT(store_->DeleteCart("bad"), IsOk());
  }
}

TEST_F(CartStoreTest, NullLinesReadAsAnEmptyCart) {
  Cart cart = emptyCart("c1");
  ASSERT_THAT(store_->SaveCart(cart), IsOk());
  // NULL is not valid JSON, yet reading treats it as an empty list instead of failing.
  ASSERT_THAT(store_->withConnection([](Connection& c) { return c.exec("UPDATE carts SET lines = NULL"); }), IsOk());
  auto read = store_->Cart("c1");
  ASSERT_THAT(read, IsOk());
  ASSERT_TRUE(read->has_value());
  EXPECT_THAT((*read)->Lines, IsEmpty());
  // Saving it again repairs the column.
  ASSERT_THAT(store_->SaveCart(**read), IsOk());
  EXPECT_THAT(column("c1", "lines"), Optional(std::string("[]")));
}

// ---- lines -------------------------------------------------------------------------------------

TEST(CartLineTest, FactorAndStockQuantity) {
  struct Case {
    const char* label;
    const char* packId;
    std::optional<const char*> factor;
    const char* quantity;
    const char* wantFactor;
    const char* wantStock;
  };
  const Case cases[] = {
      {"loose line", "", std::nullopt, "1.5", "1", "1.5"},
      {"factor without a pack is ignored", "", "6", "2", "1", "2"},
      {"pack line", "p", "6", "2", "6", "12"},
      {"pack without a factor", "p", std::nullopt, "3", "1", "3"},
      {"zero factor", "p", "0", "3", "1", "3"},
      {"negative factor", "p", "-2", "3", "1", "3"},
      {"rounds half away from zero", "p", "0.5", "0.1235", "0.5", "0.0618"},
      {"negative rounds away from zero", "p", "0.5", "-0.1235", "0.5", "-0.0618"},
      {"rounds down below half", "p", "0.3333", "0.7", "0.3333", "0.2333"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    CartLine l;
    l.PackId = tc.packId;
    if (tc.factor) l.UnitFactor = dec(*tc.factor);
    l.Quantity = qty(tc.quantity);
    // Compared as text, so the expected values are written without trailing zeros ("1", "12").
    EXPECT_EQ(l.Factor().toString(), tc.wantFactor);
    EXPECT_EQ(l.StockQuantity().toString(), tc.wantStock);
  }
}

TEST(CartLineTest, ReadsNumbersAndDecimalTextAlikeAndNamesBadKeys) {
  // Quantity given as decimal text, unit_factor and price_override as JSON numbers; the unknown
  // "future" key and the absent keys are accepted.
  auto lines = cartLinesFromJson(
      R"([{"id":"l1","variant_id":"v1","quantity":"2.50","unit_factor":12,"price_override":3.1,"future":true}])");
  ASSERT_THAT(lines, IsOk());
  ASSERT_EQ(lines->size(), 1u);
  EXPECT_EQ((*lines)[0].Quantity, qty("2.5"));
  EXPECT_EQ((*lines)[0].UnitFactor, dec("12"));
  EXPECT_EQ((*lines)[0].PriceOverride, dec("3.1"));
  EXPECT_EQ((*lines)[0].Note, std::nullopt);

  EXPECT_THAT(cartLinesFromJson(R"([{"id":"l1","price_override":"abc"}])"),
              HasErrorStartingWith("item 1: field \"price_override\": "));
  EXPECT_THAT(cartLinesFromJson(R"([{"id":7}])"), HasErrorStartingWith("item 1: field \"id\": "));
  // A nested error names every level: the item, then manual_discount, then its value field.
  EXPECT_THAT(cartLinesFromJson(R"([{"id":"l1","manual_discount":{"value":"x"}}])"),
              HasErrorStartingWith("item 1: field \"manual_discount\": field \"value\": "));
}

}  // namespace
}  // namespace ledgerfoil::store
