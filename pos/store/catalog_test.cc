/*
 * Exercises the register catalogue store and the pure product rules declared in catalog.h against
 * a real store opened in a temporary directory. CatalogStoreTest opens a Store with a manual clock
 * and a statement recorder, so a test can move time, count the SQL it issues and refuse chosen
 * statements; tests seed rows with ReplaceCatalog, ApplyCatalogDelta, SaveProduct or CacheProduct
 * and read them back through SearchProducts, Product, Categories and CatalogState. SearchIndexTest
 * checks every search against ScanOracle, an in-memory scan written apart from the SQL, and runs
 * the full-text index's integrity check after each write. MatchCodeTest covers code lookup and its
 * query plans, and the plain TEST cases cover the Product rules, line stock quantities, LIKE
 * escaping and pack JSON.
 */
#include "pos/store/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "orm/domain/inventory/scan_code.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::HasError;
using testing::HasKind;
using testing::IsOk;
using testing::StatementRecorder;
using testing::TempDir;

// The manual clock starts here and only moves through clock_.advance, so every stamp a test
// expects can be written as kT0 plus an exact offset.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
constexpr std::string_view kReg = "reg-1";

// Unwraps the parse directly; every literal passed in this file is a well-formed decimal.
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }
Quantity qty(std::string_view s) { return Quantity(dec(s)); }

// A priced EUR product whose product id, SKU and default title all derive from the variant, e.g.
// product("a") gives "prod-a", "SKU-a" and "Item a". register_id stays empty: ReplaceCatalog and
// ApplyCatalogDelta take the register as an argument, while the tests that call SaveProduct or
// CacheProduct set it on the row themselves.
Product product(std::string variant, std::string title = "") {
  Product p;
  p.variant_id = std::move(variant);
  p.product_id = "prod-" + p.variant_id;
  p.sku = "SKU-" + p.variant_id;
  p.title = title.empty() ? "Item " + p.variant_id : std::move(title);
  p.has_price = true;
  p.currency_code = "EUR";
  p.price = dec("1.5");
  return p;
}

// Only id and name are set; positions and stamps are left for the store to assign on write.
Category category(std::string id, std::string name) {
  Category c;
  c.id = std::move(id);
  c.name = std::move(name);
  return c;
}

// Keeps the returned order, so comparing these lists also checks the order the store gave.
std::vector<std::string> variants(const std::vector<Product>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.variant_id);
  return out;
}

// Each test gets a fresh store; clock_ and recorder_ are handed to it at open, so a test drives
// time and inspects or refuses statements through them.
class CatalogStoreTest : public ::testing::Test {
 protected:
  CatalogStoreTest() : clock_(kT0) {
    StoreOptions o;
    o.clock = &clock_;
    o.statementHook = recorder_.hook();
    // The hook lets recorder_ see each statement the store runs, which the tests use to count
    // statements, make one fail, and read back the SELECTs for their query plans.
    auto s = Open(dir_.path(), o);
    EXPECT_THAT(s, IsOk());
    store_ = *s;
  }

  // Every product of the register as variant:position, by position.
  std::vector<std::string> positions(std::string_view reg = kReg) {
    // An empty query, category and kind with a limit of 1000 lists the whole register in display
    // order, rendered as e.g. "b:0".
    auto page = store_->SearchProducts(reg, "", "", "", 1000, 0);
    EXPECT_THAT(page, IsOk());
    std::vector<std::string> out;
    for (const auto& p : page->Products) out.push_back(p.variant_id + ":" + std::to_string(p.position));
    return out;
  }
  std::vector<std::string> categoryIds() {
    auto cats = store_->Categories(kReg);
    EXPECT_THAT(cats, IsOk());
    std::vector<std::string> out;
    for (const auto& c : *cats) out.push_back(c.id);
    return out;
  }
  std::vector<std::string> search(std::string_view query, std::string_view kind = "", std::string_view cat = "") {
    // The helper takes kind before category while SearchProducts takes category before kind; the
    // arguments are swapped here on purpose to match the store's signature.
    auto page = store_->SearchProducts(kReg, query, cat, kind, 100, 0);
    EXPECT_THAT(page, IsOk());
    return variants(page->Products);
  }

  // Members are destroyed in reverse order, so store_, which was given a pointer to clock_ and the
  // recorder's hook, is released before them and before the directory it lives in.
  TempDir dir_;
  ManualClock clock_;
  StatementRecorder recorder_;
  std::shared_ptr<Store> store_;
};

// ---- writes ------------------------------------------------------------------------------------

// A cart's rows come in one read, whole, and only of its register.
TEST_F(CatalogStoreTest, ProductsReadsTheNamedVariantsOfOneRegisterInOneStatement) {
  // A row with packs, collections and a fractional stock, so the batched read must decode the JSON
  // and optional columns exactly as the single-row read does.
  Product packed = product("b");
  packed.packs = {{"pack-1", "Six", qty("6"), dec("8"), "PK1"}};
  packed.collection_ids = std::vector<std::string>{"col-1"};
  packed.available_quantity = qty("2.5");
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a"), packed, product("c")}, {}, kT0, kT0), IsOk());
  ASSERT_THAT(store_->ReplaceCatalog("reg-2", {product("a"), product("d")}, {}, kT0, kT0), IsOk());

  recorder_.clear();
  // The requested ids are out of order, include a variant that does not exist, one that exists
  // only in reg-2, and a duplicate; only b and c of this register may come back, each once.
  auto rows = store_->Products(kReg, {"c", "b", "gone", "d", "c"});
  ASSERT_THAT(rows, IsOk());
  // One statement for the whole list, not one per id.
  EXPECT_EQ(recorder_.statements().size(), 1u);
  EXPECT_THAT(variants(*rows), ::testing::UnorderedElementsAre("b", "c"));
  // Each batched row must equal the single-row read field for field, packs and collections
  // included.
  for (const Product& p : *rows) EXPECT_EQ(p, store_->Product(kReg, p.variant_id).value().value()) << p.variant_id;

  recorder_.clear();
  // An empty id list answers with an empty vector without issuing any statement.
  EXPECT_THAT(store_->Products(kReg, {}), ::testing::Optional(IsEmpty()));
  EXPECT_THAT(recorder_.statements(), IsEmpty());
}

TEST_F(CatalogStoreTest, FullReplaceDropsWhatItOmitsAndRewritesWhatItDelivers) {
  // The first full replace uses a stamp one minute and a cursor two minutes before kT0, so the
  // later state can be told from it.
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a"), product("b"), product("c")},
                                     {category("c1", "Food"), category("c2", "Toys")}, kT0 - 1min, kT0 - 2min),
              IsOk());
  ASSERT_THAT(store_->ReplaceCatalog("reg-2", {product("a")}, {category("c1", "Food")}, kT0 - 1min, std::nullopt),
              IsOk());
  clock_.advance(1h);
  // The stamp lags the clock by a minute: rows must take the stamp as synced_at but the clock as
  // updated_at, and the state must take the clock.
  const TimePoint stamp = clock_.now() - 1min;
  Product newB = product("b", "Renamed");
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {newB, product("d")}, {category("c2", "Toys")}, stamp, std::nullopt),
              IsOk());

  // a and c were omitted and are gone; the delivered rows are renumbered from 0 in delivered
  // order.
  EXPECT_THAT(positions(), ElementsAre("b:0", "d:1"));
  EXPECT_THAT(categoryIds(), ElementsAre("c2"));
  EXPECT_THAT(positions("reg-2"), ElementsAre("a:0"));  // other registers are untouched
  auto b = store_->Product(kReg, "b");
  ASSERT_THAT(b, IsOk());
  ASSERT_TRUE(b->has_value());
  EXPECT_EQ((*b)->title, "Renamed");
  EXPECT_EQ((*b)->synced_at, stamp);
  EXPECT_EQ((*b)->updated_at, clock_.now());

  auto state = store_->CatalogState(kReg);
  ASSERT_THAT(state, IsOk());
  CatalogState want;
  want.register_id = std::string(kReg);
  // The state's three times all come from the clock, not from the stamp; passing std::nullopt as
  // the cursor leaves it empty.
  want.synced_at = want.full_synced_at = want.attempted_at = clock_.now();
  want.products = 2;
  want.categories = 1;
  EXPECT_EQ(*state, std::optional<CatalogState>(want));  // cursor cleared, error empty
}

// A resync mostly delivers rows that did not change: they must stay, take the new stamps and the
// delivered order, while changed rows are rewritten; more rows than one statement holds.
TEST_F(CatalogStoreTest, ResyncKeepsUnchangedRowsWithNewStamps) {
  // Two full batches plus three rows, so the rewrite spans at least three insert statements and
  // the last one is partial.
  constexpr int kCount = 2 * static_cast<int>(Store::kBatchRows) + 3;
  std::vector<Product> first;
  for (int i = 0; i < kCount; ++i) first.push_back(product(fmt::format("v{:04}", i)));
  ASSERT_THAT(store_->ReplaceCatalog(kReg, first, {}, kT0, kT0), IsOk());

  // Same rows, except: the first two swap places, every seventh is renamed, the last is dropped.
  std::vector<Product> second(first.begin(), first.end() - 1);
  // Swapping two unchanged rows checks that positions follow the new delivered order even where no
  // content changed.
  std::swap(second[0], second[1]);
  // Renames indices 0, 7, 14 and so on, stopping before the dropped last row.
  for (int i = 0; i < kCount - 1; i += 7) second[static_cast<size_t>(i)].title += " renamed";
  // The second pass repeats the same rows and the same stamp while the clock moves on, so even a
  // write that changes nothing must still refresh updated_at.
  for (const TimePoint stamp : {kT0 + 1h, kT0 + 1h}) {  // the replay repeats the stamp, not the clock
    clock_.advance(1h);
    ASSERT_THAT(store_->ReplaceCatalog(kReg, second, {}, stamp, kT0), IsOk());
    auto page = store_->SearchProducts(kReg, "", "", "", kCount + 10, 0);
    ASSERT_THAT(page, IsOk());
    ASSERT_EQ(page->Products.size(), second.size());
    for (size_t i = 0; i < second.size(); ++i) {
      const Product& got = page->Products[i];
      ASSERT_EQ(got.variant_id, second[i].variant_id) << i;
      EXPECT_EQ(got.title, second[i].title) << i;
      EXPECT_EQ(got.position, static_cast<int64_t>(i));
      EXPECT_EQ(got.synced_at, stamp) << got.variant_id;
      EXPECT_EQ(got.updated_at, clock_.now()) << got.variant_id;
    }
  }
  auto renamed = store_->SearchProducts(kReg, "renamed", "", "", kCount, 0);
  ASSERT_THAT(renamed, IsOk());
  // Renamed indices run from 0 to kCount - 2 in steps of 7; with 17 rows, for instance, that is 0,
  // 7 and 14, and (17 - 2) / 7 + 1 = 3.
  EXPECT_EQ(renamed->Products.size(), static_cast<size_t>((kCount - 2) / 7 + 1));
  // The last variant was left out of the second delivery, so a full replace must have deleted it.
  EXPECT_THAT(search(fmt::format("v{:04}", kCount - 1)), IsEmpty());
  EXPECT_THAT(search("v0001"), ElementsAre("v0001"));
}

TEST_F(CatalogStoreTest, ProductSavedDuringADownloadSurvivesTheReplace) {
  // The download's stamp is taken first; the save that follows lands after it, as an online save
  // during a download would.
  const TimePoint stamp = clock_.now();  // taken before the download starts
  clock_.advance(10s);
  Product saved = product("online");
  saved.register_id = std::string(kReg);
  ASSERT_THAT(store_->SaveProduct(saved), IsOk());
  clock_.advance(10s);
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a")}, {}, stamp, kT0), IsOk());
  // The saved row was written after the stamp, so the replace keeps it, at kUnsyncedPosition (1 <<
  // 30 = 1073741824), behind every synced row.
  EXPECT_THAT(positions(), ElementsAre("a:0", "online:1073741824"));
}

TEST_F(CatalogStoreTest, ALookedUpProductIsCachedOnlyWhereNothingIsAndASyncReplacesIt) {
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a")}, {}, kT0, kT0), IsOk());
  // value_or(true) makes a failed call fail the expectation instead of passing as false.
  EXPECT_FALSE(store_->HasLookedUpProducts(kReg).value_or(true));
  Product thin = product("a", "Thin answer");
  thin.register_id = std::string(kReg);
  // CacheProduct over an existing synced row must leave that row as it was.
  ASSERT_THAT(store_->CacheProduct(thin), IsOk());
  EXPECT_EQ(store_->Product(kReg, "a").value()->title, "Item a");  // the synced row stays
  EXPECT_FALSE(store_->Product(kReg, "a").value()->looked_up);

  Product fresh = product("fresh", "Looked up");
  fresh.register_id = std::string(kReg);
  // Where no row exists, the cached row is stored flagged looked_up and at kUnsyncedPosition.
  ASSERT_THAT(store_->CacheProduct(fresh), IsOk());
  auto cached = store_->Product(kReg, "fresh");
  ASSERT_THAT(cached, IsOk());
  ASSERT_TRUE(cached->has_value());
  EXPECT_TRUE((*cached)->looked_up);
  EXPECT_EQ((*cached)->position, kUnsyncedPosition);
  EXPECT_TRUE(store_->HasLookedUpProducts(kReg).value_or(false));
  EXPECT_FALSE(store_->HasLookedUpProducts("other-register").value_or(true));

  clock_.advance(1h);
  // A sync that delivers the cached variant rewrites it as a full row, which clears the flag and
  // takes the synced title.
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a"), product("fresh", "Synced")}, {}, clock_.now(), kT0), IsOk());
  EXPECT_FALSE(store_->Product(kReg, "fresh").value()->looked_up);
  EXPECT_EQ(store_->Product(kReg, "fresh").value()->title, "Synced");
  EXPECT_FALSE(store_->HasLookedUpProducts(kReg).value_or(true));
}

TEST_F(CatalogStoreTest, SaveProductKeepsTheStoredPlaceAndStamp) {
  // Synced at kT0, so b sits at position 1 with synced_at kT0 before the online save an hour
  // later.
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a"), product("b")}, {}, kT0, kT0), IsOk());
  clock_.advance(1h);
  Product b = product("b", "Fetched online");
  b.register_id = std::string(kReg);
  // SaveProduct replaces the content but keeps the stored position and synced_at; only updated_at
  // takes the clock.
  ASSERT_THAT(store_->SaveProduct(b), IsOk());
  auto stored = store_->Product(kReg, "b");
  ASSERT_THAT(stored, IsOk());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->title, "Fetched online");
  EXPECT_EQ((*stored)->position, 1);
  EXPECT_EQ((*stored)->synced_at, kT0);
  EXPECT_EQ((*stored)->updated_at, kT0 + 1h);
}

TEST_F(CatalogStoreTest, DeltaKeepsKnownPlacesAppendsNewOnesAndRemovesLast) {
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a"), product("b"), product("c")}, {category("c1", "Food")}, kT0,
                                     kT0),
              IsOk());
  clock_.advance(1h);
  // The delta upserts n1, b, n2 and c, then removes c, a and an unknown id. Known b keeps position
  // 1; new rows are appended in delivered order from 3, after the previous highest position 2; c,
  // both delivered and removed, ends removed; the unknown id is ignored.
  ASSERT_THAT(store_->ApplyCatalogDelta(kReg, {product("n1"), product("b", "B2"), product("n2"), product("c")},
                                        {"c", "a", "unknown"}, std::nullopt, kT0 + 30min),
              IsOk());
  EXPECT_THAT(positions(), ElementsAre("b:1", "n1:3", "n2:4"));
  // std::nullopt as the category list means the delta carried none.
  EXPECT_THAT(categoryIds(), ElementsAre("c1"));  // no list: left as they were

  auto state = store_->CatalogState(kReg);
  ASSERT_THAT(state, IsOk());
  ASSERT_TRUE(state->has_value());
  EXPECT_EQ((*state)->synced_at, clock_.now());
  EXPECT_EQ((*state)->full_synced_at, kT0);  // a delta is not a full download
  EXPECT_EQ((*state)->cursor, kT0 + 30min);
  // The counts are taken after the delta is applied: b, n1 and n2.
  EXPECT_EQ((*state)->products, 3);
  EXPECT_EQ((*state)->categories, 1);

  clock_.advance(1h);
  // Passing an empty vector, not std::nullopt, replaces the categories with nothing.
  ASSERT_THAT(store_->ApplyCatalogDelta(kReg, {}, {}, std::vector<Category>{}, std::nullopt), IsOk());
  EXPECT_THAT(categoryIds(), IsEmpty());  // an empty list is a list
  state = store_->CatalogState(kReg);
  ASSERT_THAT(state, IsOk());
  EXPECT_EQ((*state)->categories, 0);
}

TEST_F(CatalogStoreTest, DeltaCategoryListReplacesInDeliveredOrder) {
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {}, {category("c1", "A"), category("c2", "B")}, kT0, kT0), IsOk());
  clock_.advance(1min);
  // The delivered list replaces the stored one whole, and its order becomes the display order even
  // for c1, which was already known.
  ASSERT_THAT(store_->ApplyCatalogDelta(kReg, {}, {}, std::vector<Category>{category("c3", "Z"), category("c1", "A")},
                                        kT0),
              IsOk());
  EXPECT_THAT(categoryIds(), ElementsAre("c3", "c1"));
}

TEST_F(CatalogStoreTest, FailedWriteChangesNoRow) {
  std::vector<Product> first;
  for (int i = 0; i < 3; ++i) first.push_back(product("old" + std::to_string(i)));
  ASSERT_THAT(store_->ReplaceCatalog(kReg, first, {category("c1", "Food")}, kT0, kT0), IsOk());
  std::vector<Product> big;
  // Enough rows to need more than one insert batch, so the first case can let one batch through
  // and refuse the next.
  for (int i = 0; i < 1200; ++i) big.push_back(product("new" + std::to_string(i)));
  clock_.advance(1h);

  struct Case {
    const char* label;
    const char* refuse;
    int skip;
  };
  // Each case refuses one kind of statement at a different stage of the write; skip is how many
  // matching statements pass before the refusal, so "1" lets the first products batch succeed and
  // fails the second.
  for (const Case& c : {Case{"second product batch", "INSERT INTO \"products\"", 1},
                        Case{"delete of the omitted rows", "DELETE FROM products", 0},
                        Case{"state row", "INSERT INTO \"catalog_states\"", 0}, Case{"commit", "COMMIT", 0}}) {
    SCOPED_TRACE(c.label);
    // Armed again before the delta so both the replace and the delta meet the same refusal.
    recorder_.refuse(c.refuse, c.skip);
    EXPECT_THAT(store_->ReplaceCatalog(kReg, big, {}, clock_.now(), clock_.now()), HasError("refused"));
    recorder_.refuse(c.refuse, c.skip);
    EXPECT_THAT(store_->ApplyCatalogDelta(kReg, big, {"old1"}, std::vector<Category>{}, clock_.now()),
                ::testing::Not(IsOk()));
    recorder_.clear();
    // Whatever stage failed, rows, categories and state must all read exactly as after the first
    // replace: the write is all or nothing.
    EXPECT_THAT(positions(), ElementsAre("old0:0", "old1:1", "old2:2"));
    EXPECT_THAT(categoryIds(), ElementsAre("c1"));
    auto state = store_->CatalogState(kReg);
    ASSERT_THAT(state, IsOk());
    EXPECT_EQ((*state)->synced_at, kT0);
  }
}

TEST_F(CatalogStoreTest, RecordFailureCreatesOrTouchesOnlyTheAttempt) {
  // A failure for a register with no state row creates one holding only the attempt time and the
  // error.
  ASSERT_THAT(store_->RecordCatalogFailure("new-reg", "offline"), IsOk());
  auto fresh = store_->CatalogState("new-reg");
  ASSERT_THAT(fresh, IsOk());
  CatalogState want;
  want.register_id = "new-reg";
  want.attempted_at = kT0;
  want.last_error = "offline";
  EXPECT_EQ(*fresh, std::optional<CatalogState>(want));

  // This replace leaves a cursor an hour before kT0, so the failure below can be seen not to clear
  // it.
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("a")}, {}, kT0, kT0 - 1h), IsOk());
  clock_.advance(1h);
  ASSERT_THAT(store_->RecordCatalogFailure(kReg, "load catalog: boom"), IsOk());
  auto state = store_->CatalogState(kReg);
  ASSERT_THAT(state, IsOk());
  // A failure touches only attempted_at and last_error; the last success's time, cursor and counts
  // stay.
  EXPECT_EQ((*state)->synced_at, kT0);
  EXPECT_EQ((*state)->cursor, kT0 - 1h);
  EXPECT_EQ((*state)->products, 1);
  EXPECT_EQ((*state)->attempted_at, kT0 + 1h);
  EXPECT_EQ((*state)->last_error, "load catalog: boom");

  // A register never synced or attempted reads as a successful call with no row.
  EXPECT_THAT(store_->CatalogState("never"), ::testing::Optional(std::nullopt));
}

TEST_F(CatalogStoreTest, EveryFieldSurvivesTheRoundTrip) {
  // Every field of Product set to a non-default value, so the round trip covers each column and
  // both JSON columns.
  Product p = product("v1");
  p.register_id = std::string(kReg);
  p.inventory_id = "inv";
  p.barcode = "4006381333931";
  p.ean = "5000000000001";
  p.plu = "123";
  p.variant_title = "Large";
  p.condition = "USED";
  p.condition_note = "scratched";
  p.category_id = "c1";
  p.category_name = "Food";
  p.image = "img.png";
  p.compare_at_price = dec("2.25");
  p.price_book_id = "pb";
  p.track_inventory = true;
  p.backorder = true;
  p.available_quantity = qty("12.5");
  p.selling_unit = "KG";
  p.quantity_step = qty("0.25");
  p.unit_price_measure = RawJson(R"({"quantity_value":"1","quantity_unit":"KG"})");
  p.kind = "SERVICE";
  p.open_price = true;
  p.duration_minutes = 45;
  p.packs = {{"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "Six", qty("6"), dec("8"), "PACK6"},
             {"2b4e28ba-2fa1-11d2-883f-0016d3cca427", "Two", qty("2"), std::nullopt, std::nullopt}};
  p.is_taxable = true;
  p.tax_id = "tax";
  p.tax_name = "VAT";
  p.tax_rate = dec("19");
  p.tax_inclusive = true;
  p.collection_ids = std::vector<std::string>{"col1", "col2"};
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {p}, {}, kT0, kT0), IsOk());
  // The store sets these on write from the stamp and the clock, both kT0 here.
  p.synced_at = kT0;
  p.updated_at = kT0;
  // The header allows a pack without a price to read back as zero; the expectation is adjusted to
  // that.
  p.packs[1].price = Decimal();  // "no price" is stored as zero

  auto stored = store_->Product(kReg, "v1");
  ASSERT_THAT(stored, IsOk());
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ(**stored, p);

  // A minimal row, to check what the optional columns read back as when left unset.
  Product bare = product("v2");
  bare.register_id = std::string(kReg);
  ASSERT_THAT(store_->SaveProduct(bare), IsOk());
  stored = store_->Product(kReg, "v2");
  ASSERT_THAT(stored, IsOk());
  EXPECT_FALSE((*stored)->collection_ids.has_value());  // absent stays NULL, not []
  EXPECT_TRUE((*stored)->packs.empty());
  EXPECT_FALSE((*stored)->available_quantity.has_value());
}

// ---- reads -------------------------------------------------------------------------------------

TEST_F(CatalogStoreTest, SearchMatchesEveryWordLiterallyAndIgnoresAsciiCase) {
  // Builds a product and applies one edit to it, keeping the row list below compact.
  auto with = [](std::string v, std::string title, auto&& edit) {
    Product p = product(std::move(v), std::move(title));
    edit(p);
    return p;
  };
  auto none = [](Product&) {};
  ASSERT_THAT(
      store_->ReplaceCatalog(
          kReg,
          {with("pct", "Sale 50% off", none), with("fifty", "Size 50 shirt", none),
           with("under", "a_b widget", none), with("axb", "axb widget", none),
           with("slash", "back\\slash", none), with("red", "Red Shirt", [](Product& p) { p.variant_title = "XL"; }),
           with("plu", "Bananas", [](Product& p) { p.plu = "123"; }),
           with("svc", "Shirt ironing", [](Product& p) { p.kind = "SERVICE"; }),
           with("bc", "Mug", [](Product& p) { p.barcode = "4006381333931"; p.category_id = "c9"; }),
           with("umlaut", "\xc3\x84pfel", none)},
          {}, kT0, kT0),
      IsOk());
  struct Case {
    const char* label;
    const char* query;
    const char* kind;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"percent is literal", "50%", "", {"pct"}},
      {"plain number matches both", "50", "", {"pct", "fifty"}},
      {"underscore is literal", "a_b", "", {"under"}},
      {"backslash is literal", "back\\slash", "", {"slash"}},
      {"ascii case ignored", "SHIRT", "", {"fifty", "red", "svc"}},
      {"all words must match, in any column", "shirt xl", "", {"red"}},
      {"no word of two matches", "shirt nothing", "", {}},
      {"canonical PLU", "00123", "", {"plu"}},
      {"PLU is exact, not a substring", "12", "", {}},
      {"barcode substring", "63813", "", {"bc"}},
      {"goods only", "shirt", "GOODS", {"fifty", "red"}},
      {"services only", "shirt", "SERVICE", {"svc"}},
      {"unknown kind filters nothing", "shirt", "OTHER", {"fifty", "red", "svc"}},
      {"non-ascii case is not folded", "\xc3\xa4pfel", "", {}},
      {"white space around words", "  red \t shirt ", "", {"red"}},
  };
  // Each case runs with no category filter; want is in display order, which here is delivery
  // order.
  for (const Case& c : cases) EXPECT_EQ(search(c.query, c.kind), c.want) << c.label;
  // A category filter with an empty query lists every row of that category.
  EXPECT_EQ(search("", "", "c9"), std::vector<std::string>{"bc"});
}

TEST_F(CatalogStoreTest, PagingFetchesOneMoreToTellWhetherMoreFollow) {
  std::vector<Product> ps;
  // 21 rows with a page size of 20, so the first page has exactly one row left over.
  for (int i = 0; i < 21; ++i) ps.push_back(product(fmt::format("v{:02}", i)));
  ASSERT_THAT(store_->ReplaceCatalog(kReg, ps, {}, kT0, kT0), IsOk());

  // The store reads one row past the limit; the 21st row existing sets More without being
  // returned.
  auto page = store_->SearchProducts(kReg, "", "", "", 20, 0);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->Products.size(), 20u);
  EXPECT_TRUE(page->More);
  // The offset counts rows, not pages: offset 1 starts at v01 and the 20 rows left exactly fill
  // the page, so More is false.
  page = store_->SearchProducts(kReg, "", "", "", 20, 1);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(page->Products.size(), 20u);
  EXPECT_FALSE(page->More);
  EXPECT_EQ(page->Products.front().variant_id, "v01");
  page = store_->SearchProducts(kReg, "", "", "", 20, 20);
  ASSERT_THAT(page, IsOk());
  EXPECT_THAT(variants(page->Products), ElementsAre("v20"));
  EXPECT_FALSE(page->More);
}

TEST_F(CatalogStoreTest, UntrackedAndLowStockFilters) {
  // Builds a row with the given tracking, backorder and on-hand stock; std::nullopt leaves the
  // stock unknown.
  auto stock = [](std::string v, bool track, bool backorder, std::optional<std::string> onHand) {
    Product p = product(std::move(v));
    p.track_inventory = track;
    p.backorder = backorder;
    if (onHand) p.available_quantity = qty(*onHand);
    return p;
  };
  ASSERT_THAT(store_->ReplaceCatalog(kReg,
                                     {stock("low", true, false, "2"), stock("ten", true, false, "10"),
                                      stock("neg", true, false, "-1"), stock("frac", true, false, "5.5"),
                                      stock("back", true, true, "0"), stock("unknown", true, false, std::nullopt),
                                      stock("free", false, false, "0")},
                                     {}, kT0, kT0),
              IsOk());
  // Only the untracked row comes back, whatever its stock.
  auto untracked = store_->UntrackedProducts(kReg, "", "", 10, 0);
  ASSERT_THAT(untracked, IsOk());
  EXPECT_THAT(variants(untracked->Products), ElementsAre("free"));

  // Below 5: low (2) and neg (-1). frac (5.5) and ten (10) are not below; back allows backorders;
  // unknown has no stock; free is not tracked.
  auto low = store_->LowStockProducts(kReg, "", "", dec("5"), {});
  ASSERT_THAT(low, IsOk());
  EXPECT_THAT(variants(*low), ElementsAre("low", "neg"));  // compared as numbers: "10" is not below "5"
  // Listing ten, unknown and free brings ten in despite its stock of 10, but neither unknown nor
  // free; the result stays in display order.
  low = store_->LowStockProducts(kReg, "", "", dec("5"), {"ten", "unknown", "free"});
  ASSERT_THAT(low, IsOk());
  EXPECT_THAT(variants(*low), ElementsAre("low", "ten", "neg"));
}

TEST_F(CatalogStoreTest, CategoriesKindsAndPresence) {
  // Before any replace the register has no catalogue.
  EXPECT_THAT(store_->HasCatalog(kReg), ::testing::Optional(false));
  Category b = category("b", "Beta");
  Category a = category("a", "Alpha");
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {product("x")}, {b, a}, kT0, kT0), IsOk());
  // Equal positions (categories from two registers never mix) fall back to the name.
  ASSERT_THAT(store_->withConnection([](Connection& c) { return c.exec("UPDATE categories SET position = 0"); }),
              IsOk());
  EXPECT_THAT(categoryIds(), ElementsAre("a", "b"));
  EXPECT_THAT(store_->HasCatalog(kReg), ::testing::Optional(true));

  // product("x") has an empty kind, which reads as GOODS.
  EXPECT_THAT(store_->CatalogKinds(kReg), ::testing::Optional(ElementsAre("GOODS")));
  Product svc = product("s");
  svc.kind = "SERVICE";
  // This replace delivers only the service, so the goods row is gone and only SERVICE remains.
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {svc}, {}, kT0 + 1s, kT0), IsOk());
  EXPECT_THAT(store_->CatalogKinds(kReg), ::testing::Optional(ElementsAre("SERVICE")));
  Product blank = product("g");
  ASSERT_THAT(store_->ReplaceCatalog(kReg, {blank, svc}, {}, kT0 + 2s, kT0), IsOk());
  // Both kinds present again; the expected order is exactly as listed.
  EXPECT_THAT(store_->CatalogKinds(kReg), ::testing::Optional(ElementsAre("SERVICE", "GOODS")));
  // A register with no rows lists no kinds and does not fail.
  EXPECT_THAT(store_->CatalogKinds("empty"), ::testing::Optional(IsEmpty()));
}

// ---- the search index agrees with a plain scan ---------------------------------------------------

// The search as a plain scan over every row, written independently of the SQL: each word occurs
// (ASCII case ignored) in a searched text or names the PLU; ordered by position, title, variant.
class ScanOracle {
 public:
  // Sorts once by the display order the store uses, so page() can walk rows in order.
  explicit ScanOracle(std::vector<Product> rows) : rows_(std::move(rows)) {
    std::sort(rows_.begin(), rows_.end(), [](const Product& a, const Product& b) {
      return std::tie(a.position, a.title, a.variant_id) < std::tie(b.position, b.title, b.variant_id);
    });
  }

  // Splits the query on ASCII white space; the appended space flushes the last word. Kind "GOODS"
  // drops services, "SERVICE" keeps only services, and any other kind filters nothing, as the
  // store does.
  ProductPage page(std::string_view query, std::string_view category, std::string_view kind, int64_t limit,
                   int64_t offset, bool untrackedOnly = false) const {
    std::vector<std::string> words;
    std::string word;
    for (char ch : std::string(query) + " ") {
      if (std::string_view(" \t\n\r\f\v").find(ch) == std::string_view::npos) {
        word += ch;
      } else if (!word.empty()) {
        words.push_back(std::exchange(word, ""));
      }
    }
    ProductPage out;
    int64_t skipped = 0;
    // Filters run before the offset, so the offset counts matching rows only. One more match after
    // a full page sets More and stops: with matches m0 to m3, limit 2 and offset 1, m0 is skipped,
    // m1 and m2 are returned and m3 sets More.
    for (const Product& p : rows_) {
      if (!category.empty() && p.category_id != std::string(category)) continue;
      if (kind == "GOODS" && p.kind == "SERVICE") continue;
      if (kind == "SERVICE" && p.kind != "SERVICE") continue;
      // Only page() with untrackedOnly set drops tracked rows; it mirrors UntrackedProducts.
      if (untrackedOnly && p.track_inventory) continue;
      if (!std::all_of(words.begin(), words.end(), [&](const std::string& w) { return matches(p, w); })) continue;
      if (skipped++ < offset) continue;
      if (static_cast<int64_t>(out.Products.size()) == limit) {
        out.More = true;
        break;
      }
      out.Products.push_back(p);
    }
    return out;
  }

 private:
  // Folds only A to Z, so non-ASCII letters keep their case, as the store's search does.
  static std::string fold(std::string_view s) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  // A word matches when its ASCII-folded text occurs in the title, variant title, SKU, barcode or
  // EAN, or when it equals the PLU exactly. The PLU comparison uses the canonical form of the
  // word; when CanonicalPlu gives an empty string the raw word is compared instead, so a text PLU
  // such as "tea" still matches.
  static bool matches(const Product& p, const std::string& word) {
    const std::string w = fold(word);
    auto holds = [&](const std::optional<std::string>& text) { return text && fold(*text).find(w) != std::string::npos; };
    std::string plu = orm::inventory::CanonicalPlu(word);
    if (plu.empty()) plu = word;
    return holds(p.title) || holds(p.variant_title) || holds(p.sku) || holds(p.barcode) || holds(p.ean) ||
           (p.plu && *p.plu == plu);
  }

  std::vector<Product> rows_;
};

class SearchIndexTest : public CatalogStoreTest {
 protected:
  // Forty generated rows with varied titles and column values, then rows whose titles contain
  // characters that a full-text query syntax or a LIKE pattern would read specially, then rows in
  // another register and rows saved outside a sync.
  void SetUp() override {
    const char* const words[] = {"Red", "cotton", "SHIRT", "wool", "socks", "green", "tea", "mug"};
    std::vector<Product> ps;
    for (int i = 0; i < 40; ++i) {
      // Titles pair two words from the list with the index, e.g. i = 9 gives words[1] and words[(1
      // + 9) % 8] = words[2]: "cotton SHIRT 9".
      Product p = product(fmt::format("g{:02}", i),
                          fmt::format("{} {} {}", words[i % 8], words[(i / 8 + i) % 8], i));
      p.variant_title = i % 3 == 0 ? "XL" : "Default";
      p.category_id = i % 2 == 0 ? "c1" : "c2";
      p.kind = i % 5 == 0 ? "SERVICE" : "";
      p.track_inventory = i % 4 != 0;
      // Every generated barcode starts with the same eight digits, so that prefix as a query
      // matches all forty rows.
      p.barcode = fmt::format("40063813{:05}", i);
      ps.push_back(p);
    }
    auto with = [](std::string v, std::string title, auto&& edit) {
      Product p = product(std::move(v), std::move(title));
      edit(p);
      return p;
    };
    auto none = [](Product&) {};
    for (Product p : {
             with("pct", "Sale 50% off", none), with("fifty", "Size 50 shirt", none),
             with("under", "a_b widget", none), with("axb", "axb widget", none),
             with("slash", "back\\slash tool", none), with("quote", "Quote \"red\" mug", none),
             with("syntax", "tea (green) AND coffee", none), with("star", "sh*rt print", none),
             with("colon", "title:red label", [](Product& p) { p.category_id = "c1"; }),
             with("accent", "Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e", none),
             with("plu", "Bananas", [](Product& p) { p.plu = "123"; }),
             with("plu0", "Zeroes", [](Product& p) { p.plu = "000"; }),
             with("plutext", "Loose leaf", [](Product& p) { p.plu = "tea"; }),
             with("ean", "Boxed", [](Product& p) { p.ean = "5012345678900"; }),
             with("skuonly", "Plain", [](Product& p) { p.sku = "ABC-red-9"; }),
         }) {
      ps.push_back(p);
    }
    ASSERT_THAT(store_->ReplaceCatalog(kReg, ps, {}, kT0, kT0), IsOk());
    // The same texts in another register must never leak in.
    ASSERT_THAT(store_->ReplaceCatalog("reg-2", {product("other", "Red cotton shirt")}, {}, kT0, kT0), IsOk());
    // Saved outside a sync: equal positions and titles, told apart by variant.
    for (const char* v : {"gift-b", "gift-a"}) {
      Product gift = product(v, "Gift shirt");
      gift.register_id = std::string(kReg);
      ASSERT_THAT(store_->SaveProduct(gift), IsOk());
    }
  }

  ScanOracle oracle() {
    // The oracle reads the stored rows themselves, so it sees the positions the store assigned; it
    // orders them again by its own sort.
    auto all = store_->SearchProducts(kReg, "", "", "", 100000, 0);
    EXPECT_THAT(all, IsOk());
    return ScanOracle(all.ok() ? all->Products : std::vector<Product>{});
  }

  // Every query under every filter and page against the plain scan.
  void expectSameAsScan() {
    const ScanOracle scan = oracle();
    // Queries cover case, word order, LIKE and full-text syntax characters, accented text, PLUs
    // with and without leading zeros, single letters, barcode and EAN prefixes, a SKU in mixed
    // case, a word with no match, padding white space and the empty query.
    const char* const queries[] = {
        "red", "RED shirt", "shirt red", "cotton wool", "50%", "50", "a_b", "back\\slash", "\"red\"",
        "quote \"red\"", "(green)", "AND", "sh*rt", "title:red", "{title}", "Cr\xc3\xa8me", "CR\xc3\x88ME",
        "123", "00123", "0123 bananas", "000", "tea", "xl", "xl shirt", "r", "re d", "40063813", "5012345",
        "abc-RED", "gift", "nothing-here", "shirt nothing-here", "  mug \t 1 ", "",
    };
    struct Filter {
      const char* category;
      const char* kind;
    };
    const Filter filters[] = {{"", ""}, {"c1", ""}, {"", "GOODS"}, {"c2", "SERVICE"}};
    for (const char* q : queries) {
      for (const Filter& f : filters) {
        // A page larger than every result, a first page, a second page, and a page at an offset
        // that is not a multiple of its limit, so both the offset and the More flag are checked.
        for (auto [limit, offset] : {std::pair<int64_t, int64_t>{100, 0}, {3, 0}, {3, 3}, {2, 1}}) {
          SCOPED_TRACE(fmt::format("query '{}' category '{}' kind '{}' limit {} offset {}", q, f.category, f.kind,
                                   limit, offset));
          auto got = store_->SearchProducts(kReg, q, f.category, f.kind, limit, offset);
          ASSERT_THAT(got, IsOk());
          const ProductPage want = scan.page(q, f.category, f.kind, limit, offset);
          EXPECT_EQ(variants(got->Products), variants(want.Products));
          EXPECT_EQ(got->More, want.More);
        }
      }
      SCOPED_TRACE(fmt::format("untracked, query '{}'", q));
      auto untracked = store_->UntrackedProducts(kReg, q, "", 100, 0);
      ASSERT_THAT(untracked, IsOk());
      EXPECT_EQ(variants(untracked->Products), variants(scan.page(q, "", "", 100, 0, true).Products));
    }
  }

  // FTS5 compares its index with the rows it was built from and fails on any difference.
  void expectIndexInStep() {
    // The special insert runs the full-text table's integrity-check command instead of adding a
    // row.
    EXPECT_THAT(store_->withConnection([](Connection& c) {
      return c.exec("INSERT INTO products_search (products_search, rank) VALUES ('integrity-check', 1)");
    }),
                IsOk());
  }
};

TEST_F(SearchIndexTest, AgreesWithAPlainScan) {
  // Checks the index first, so a disagreement below is not an index out of step with its rows.
  expectIndexInStep();
  expectSameAsScan();
  // A few spot checks that the scan itself reads the rules as meant.
  EXPECT_EQ(search("00123"), std::vector<std::string>{"plu"});
  EXPECT_EQ(search("gift"), (std::vector<std::string>{"gift-a", "gift-b"}));
  EXPECT_EQ(search("\"red\""), std::vector<std::string>{"quote"});
}

TEST_F(SearchIndexTest, StaysInStepThroughEveryWrite) {
  clock_.advance(1h);
  // A delta that renames, adds and removes.
  Product renamed = product("g00", "Blue linen blouse");
  Product added = product("new1", "Fresh red bread");
  // new1 is both delivered and removed, so it ends absent; g01 and pct are removed.
  ASSERT_THAT(store_->ApplyCatalogDelta(kReg, {renamed, added}, {"g01", "pct", "new1"}, std::nullopt, kT0), IsOk());
  // One product saved online: a changed barcode and pack.
  auto stored = store_->Product(kReg, "g02");
  ASSERT_THAT(stored, IsOk());
  // A copy of the stored row, so SaveProduct writes it back with only the barcode and packs
  // changed.
  Product changed = **stored;
  changed.barcode = "9990001112223";
  changed.packs = {{std::string("1b4e28ba-2fa1-11d2-883f-0016d3cca427"), "Six", qty("6"), dec("8"), "PACKRED"}};
  ASSERT_THAT(store_->SaveProduct(changed), IsOk());
  // A pack barcode from an online save is found by code lookup straight after the write.
  auto packed = store_->MatchCode(kReg, "PACKRED", {});
  ASSERT_THAT(packed, IsOk());
  ASSERT_TRUE(packed->has_value());
  EXPECT_EQ((*packed)->Product.variant_id, "g02");
  expectIndexInStep();
  expectSameAsScan();
  EXPECT_EQ(search("blouse"), std::vector<std::string>{"g00"});
  EXPECT_EQ(search("bread"), std::vector<std::string>{});
  EXPECT_EQ(search("999000"), std::vector<std::string>{"g02"});

  // A full replace that keeps some rows, rewrites one and drops the rest.
  clock_.advance(1h);
  std::vector<Product> kept = {product("g03", "Red shirt again"), product("accent", "Cr\xc3\xa8me")};
  // A full replace keeping g03 and accent with new titles drops every other row, g02 and its pack
  // included.
  ASSERT_THAT(store_->ReplaceCatalog(kReg, kept, {}, clock_.now(), kT0), IsOk());
  expectIndexInStep();
  expectSameAsScan();
  EXPECT_EQ(search("shirt"), std::vector<std::string>{"g03"});
  packed = store_->MatchCode(kReg, "PACKRED", {});
  ASSERT_THAT(packed, IsOk());
  // The pack barcode left with its row, so the lookup succeeds and finds nothing.
  EXPECT_FALSE(packed->has_value());
}

// Broad words have thousands of candidates: the page is then found by walking the register in
// display order, which must give the same rows as reading every candidate.
TEST_F(CatalogStoreTest, BroadSearchesAgreeWithAPlainScan) {
  const char* const colours[] = {"Red", "blue", "GREEN", "redwood"};
  std::vector<Product> ps;
  // 2400 rows, every one titled with "shirt" except the Plain ones; "redwood" also contains "red",
  // so "red" and "wood" queries hit more than one colour.
  for (int i = 0; i < 2400; ++i) {
    Product p = product(fmt::format("b{:04}", i), fmt::format("{} shirt {}", colours[i % 4], i));
    p.category_id = i % 3 == 0 ? "c1" : "c2";
    p.kind = i % 7 == 0 ? "SERVICE" : "";
    // These rows match "shirt" through the PLU rule too, on top of their titles.
    if (i % 500 == 0) p.plu = "shirt";  // the PLU rule inside a broad search
    // Renamed rows lose "shirt" from their title, so broad searches must leave them out.
    if (i % 500 == 1) p.title = fmt::format("Plain {}", i);
    p.track_inventory = true;
    // Every hundredth row has no stock; the rest have 50, well above the threshold used below.
    p.available_quantity = qty(i % 100 == 0 ? "0" : "50");
    ps.push_back(p);
  }
  ASSERT_THAT(store_->ReplaceCatalog(kReg, ps, {}, kT0, kT0), IsOk());
  // Saved outside a sync, both sit after every synced row and are ordered by variant.
  for (const char* v : {"z-tie-b", "z-tie-a"}) {
    Product tie = product(v, "Red shirt tie");
    tie.register_id = std::string(kReg);
    ASSERT_THAT(store_->SaveProduct(tie), IsOk());
  }
  auto all = store_->SearchProducts(kReg, "", "", "", 100000, 0);
  ASSERT_THAT(all, IsOk());
  const ScanOracle scan(all->Products);
  struct Case {
    const char* query;
    const char* category;
    const char* kind;
    int64_t limit;
    int64_t offset;
  };
  // Cases include an offset near the end of the results, a limit larger than every result,
  // category and kind filters, and words that match only some of the broad candidates.
  const Case cases[] = {
      {"shirt", "", "", 50, 0},       {"SHIRT", "", "", 20, 2390},  {"red shirt", "c1", "", 30, 10},
      {"red", "", "SERVICE", 5, 100}, {"shirt", "c2", "GOODS", 50, 0}, {"wood shirt", "", "", 10, 0},
      {"shirt", "", "", 3000, 0},     {"shirt tie", "", "", 10, 0},  {"blue 12", "", "", 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("query '{}' category '{}' kind '{}' limit {} offset {}", c.query, c.category, c.kind,
                             c.limit, c.offset));
    auto got = store_->SearchProducts(kReg, c.query, c.category, c.kind, c.limit, c.offset);
    ASSERT_THAT(got, IsOk());
    const ProductPage want = scan.page(c.query, c.category, c.kind, c.limit, c.offset);
    EXPECT_EQ(variants(got->Products), variants(want.Products));
    EXPECT_EQ(got->More, want.More);
  }
  // Unpaged, so every candidate is read: each hundredth product is out of stock, all of them red.
  auto low = store_->LowStockProducts(kReg, "red shirt", "", dec("5"), {});
  ASSERT_THAT(low, IsOk());
  std::vector<std::string> want;
  for (int i = 0; i < 2400; i += 100) want.push_back(fmt::format("b{:04}", i));
  EXPECT_EQ(variants(*low), want);
}

TEST_F(SearchIndexTest, AFileFromBeforeTheIndexGetsItFilled) {
  // Take the index and its triggers away, as in a file written before they existed.
  ASSERT_THAT(store_->withConnection([](Connection& c) -> Status {
    for (const char* sql : {"DROP TRIGGER products_search_insert", "DROP TRIGGER products_search_delete",
                            "DROP TRIGGER products_search_update", "DROP TABLE products_search",
                            "DROP INDEX idx_products_sku_nocase", "DROP INDEX idx_products_listing"}) {
      LF_RETURN_IF_ERROR(c.exec(sql));
    }
    return okStatus();
  }),
              IsOk());
  (void)store_->Close();
  // Reopened without the statement hook; the remaining checks read results only.
  StoreOptions o;
  o.clock = &clock_;
  auto reopened = Open(dir_.path(), o);
  ASSERT_THAT(reopened, IsOk());
  store_ = *reopened;
  expectIndexInStep();
  expectSameAsScan();
  // SetUp has no "blouse"; the rebuilt index must answer like the rows, not from stale content.
  EXPECT_EQ(search("blouse"), std::vector<std::string>{});
  EXPECT_EQ(search("bananas"), std::vector<std::string>{"plu"});
  // A SKU lookup in different case must still match after the rebuild.
  auto bySku = store_->MatchCode(kReg, "abc-RED-9", {});
  ASSERT_THAT(bySku, IsOk());
  EXPECT_TRUE(bySku->has_value());
}

// ---- code lookup -------------------------------------------------------------------------------

constexpr std::string_view kPackA = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
constexpr std::string_view kPackB = "2b4e28ba-2fa1-11d2-883f-0016d3cca427";

class MatchCodeTest : public CatalogStoreTest {
 protected:
  void SetUp() override {
    std::vector<Product> ps;
    // Six fillers, two of which are then overwritten, so the two rows sharing barcode 111 sit at
    // positions 1 and 5.
    for (int i = 0; i < 6; ++i) ps.push_back(product("filler" + std::to_string(i)));
    Product used = product("used");
    used.barcode = "111";
    used.condition = "USED";
    ps[1] = used;
    Product fresh = product("new");
    fresh.barcode = "111";
    fresh.condition = "NEW";
    ps[5] = fresh;
    Product blank = product("blank");
    blank.sku = "Abc-1";
    blank.ean = "222";
    ps.push_back(blank);
    Product bananas = product("bananas");
    bananas.plu = "1234";
    bananas.selling_unit = "KG";
    ps.push_back(bananas);
    Product packed = product("packed");
    // The first pack has quantity 0 and a barcode containing "%", so it must never match and must
    // not act as a LIKE pattern for "PK1".
    packed.packs = {{std::string(kPackA), "Empty", qty("0"), dec("1"), "PK%1"},
                    {std::string(kPackB), "Six", qty("6"), dec("8"), "PK1"}};
    ps.push_back(packed);
    Product zeroPack = product("zero-pack");
    zeroPack.packs = {{std::string(kPackA), "Zero", qty("0"), dec("1"), "ZERO"}};
    ps.push_back(zeroPack);
    ASSERT_THAT(store_->ReplaceCatalog(kReg, ps, {}, kT0, kT0), IsOk());
  }

  std::optional<CodeMatch> match(std::string_view code) {
    // Every lookup runs with this single scale rule, so scale labels can match; the rule's fields
    // are passed as ScaleRule takes them.
    orm::inventory::ScaleRule rule{"2", "PIIIIIVVVVVVC", "WEIGHT", 3, "KG"};
    auto m = store_->MatchCode(kReg, code, {rule});
    EXPECT_THAT(m, IsOk());
    // On an error the expectation fails and the helper reports no match.
    return m.ok() ? *m : std::nullopt;
  }
};

TEST_F(MatchCodeTest, NewConditionComesFirstWithEveryMatchListed) {
  auto m = match("111");
  ASSERT_TRUE(m);
  // The NEW row comes first although the USED row sits earlier in display order, and Conditions
  // lists both matches.
  EXPECT_EQ(m->Product.variant_id, "new");
  EXPECT_THAT(variants(m->Conditions), ElementsAre("new", "used"));
  EXPECT_FALSE(m->Scale);
  EXPECT_FALSE(m->Pack);
}

TEST_F(MatchCodeTest, CodesByColumn) {
  std::string label = "2012340012500";
  // The last digit is replaced by the EAN-13 check digit of the first twelve, so the label is well
  // formed for the scale rule.
  label.back() = orm::inventory::ean13CheckDigit(std::string_view(label).substr(0, 12));
  struct Case {
    std::string code;
    std::string want;  // "" for no match
  };
  const Case cases[] = {
      {"ABC-1", "blank"},  // SKU ignores case
      {"abc-1", "blank"},
      {"222", "blank"},    // EAN
      {"2223", ""},        // no prefix matching
      {"ZERO", ""},        // pack with quantity 0 never matches
      {"PK1", "packed"},   // the pack whose barcode is exactly the code, not PK%1
      {"pk1", ""},         // pack barcodes compare exactly
      {"PK", ""},          // substring of a pack barcode is not a barcode
      {label, "bananas"},  // scale label by PLU
      {"1234", "bananas"},    // a PLU typed at the till
      {" 001234", "bananas"}, // ... with leading zeros and space
      {"0000", ""},           // no PLU at all
      {"", ""},
  };
  for (const Case& c : cases) {
    auto m = match(c.code);
    // A single match leaves Conditions empty; only a code matching more than one row fills it.
    EXPECT_EQ(m ? m->Product.variant_id : "", c.want) << c.code;
    if (m) {
      EXPECT_THAT(m->Conditions, IsEmpty()) << c.code;
    }
  }

  Product mixed = product("case");
  mixed.barcode = "AbC9";
  mixed.register_id = std::string(kReg);
  // A barcode in mixed case, saved outside the sync, to check case is kept in the comparison.
  ASSERT_THAT(store_->SaveProduct(mixed), IsOk());
  EXPECT_FALSE(match("abc9"));  // barcodes compare exactly
  EXPECT_TRUE(match("AbC9"));
}

TEST_F(MatchCodeTest, LabelAndPackMatchesCarryWhatMatched) {
  std::string label = "2012340012500";
  label.back() = orm::inventory::ean13CheckDigit(std::string_view(label).substr(0, 12));
  auto m = match(label);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Scale);
  EXPECT_EQ(m->Scale->Plu, "1234");
  // The read carries the PLU and value taken from the label, here PLU 1234 and 1.25.
  EXPECT_EQ(m->Scale->Value, dec("1.25"));

  m = match("PK1");
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->Pack);
  EXPECT_EQ(m->Pack->id, kPackB);
  // The matched pack is sellable here, so SellablePack returns it unchanged.
  EXPECT_EQ(m->SellablePack(), m->Pack);
  // Changes only the returned copy; SellablePack reads the product's rules, so the same pack is
  // refused.
  m->Product.open_price = true;  // an open-priced product cannot sell packs
  EXPECT_FALSE(m->SellablePack());

  // A direct code wins over a label that would also fit.
  Product direct = product("direct");
  direct.register_id = std::string(kReg);
  // A product whose own barcode is the label's text.
  direct.barcode = label;
  ASSERT_THAT(store_->SaveProduct(direct), IsOk());
  m = match(label);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Product.variant_id, "direct");
  // The direct barcode wins, so no scale read is attached.
  EXPECT_FALSE(m->Scale);
}

// Every look-up a scan or a search of long words makes reaches the rows through an index: a plan
// that walks the whole register would still answer right, only thousands of times slower.
TEST_F(MatchCodeTest, LookupsNeverWalkTheWholeRegister) {
  // Well formed, so the lookup reaches the PLU search instead of stopping early.
  std::string label = "2099990012500";  // a well-formed label whose PLU no product has
  label.back() = orm::inventory::ean13CheckDigit(std::string_view(label).substr(0, 12));
  recorder_.clear();
  EXPECT_FALSE(match(label));
  EXPECT_FALSE(match("ABC-1-missing"));
  ASSERT_THAT(store_->SearchProducts(kReg, "item filler1 xl", "c1", "GOODS", 20, 0), IsOk());
  ASSERT_THAT(store_->UntrackedProducts(kReg, "0042 item", "", 20, 0), IsOk());
  ASSERT_THAT(store_->Products(kReg, {"filler1", "used", "missing"}), IsOk());
  std::vector<std::string> selects;
  // Only the SELECTs are explained; writes and transaction statements have no read plan to check.
  for (const std::string& sql : recorder_.statements())
    if (sql.rfind("SELECT", 0) == 0) selects.push_back(sql);
  ASSERT_FALSE(selects.empty());
  for (const std::string& sql : selects) {
    SCOPED_TRACE(sql);
    auto plan = store_->withConnection([&](Connection& c) -> Result<std::vector<std::string>> {
      // EXPLAIN QUERY PLAN returns one row per step; column 3 holds the step's text.
      LF_ASSIGN_OR_RETURN(Statement st, c.prepare("EXPLAIN QUERY PLAN " + sql));
      std::vector<std::string> steps;
      for (;;) {
        LF_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) return steps;
        steps.push_back(st.columnText(3));
      }
    });
    ASSERT_THAT(plan, IsOk());
    for (const std::string& step : *plan) {
      // "SCAN products" is a walk of the whole table; "(register_id=?)" is an index search that
      // uses only the register part of its key, so it still visits every row of the register.
      const bool walksTable = step == "SCAN products" || step.rfind("SCAN products ", 0) == 0;
      const bool walksRegister = step.find("(register_id=?)") != std::string::npos;  // the key's prefix only
      EXPECT_FALSE(walksTable || walksRegister) << step;
    }
  }
}

// ---- product rules -----------------------------------------------------------------------------

TEST(ProductRulesTest, PackPriceNeverExceedsTheSingles) {
  Product p = product("v");
  p.price = dec("1.50");
  struct Case {
    const char* packPrice;
    const char* want;
  };
  // Six singles at 1.50 cost 9. An own price of 10 is above that and 0 or -1 is not positive, so
  // each gives 9; an own price of 8 is positive and smaller, so it gives 8.
  for (const Case& c : {Case{"10.00", "9"}, Case{"0", "9"}, Case{"8.00", "8"}, Case{"-1", "9"}}) {
    CatalogPack pack{std::string(kPackA), "Six", qty("6"), dec(c.packPrice), std::nullopt};
    EXPECT_EQ(p.PackPrice(pack), dec(c.want)) << c.packPrice;
  }
  CatalogPack noPrice{std::string(kPackA), "Weird", qty("0.33333"), std::nullopt, std::nullopt};
  EXPECT_EQ(p.PackPrice(noPrice), dec("0.5"));  // 0.499995 extended to 4 places
}

TEST(ProductRulesTest, SellablePacksAndPackLookup) {
  Product p = product("v");
  // Only Two and Six pass: a malformed id, the nil UUID and a zero quantity are each left out,
  // while the order stays as stored.
  p.packs = {{"not-a-uuid", "Bad id", qty("2"), std::nullopt, std::nullopt},
             {"00000000-0000-0000-0000-000000000000", "Nil id", qty("2"), std::nullopt, std::nullopt},
             {std::string(kPackA), "Empty", qty("0"), std::nullopt, std::nullopt},
             {std::string(kPackB), "Two", qty("2"), std::nullopt, std::nullopt},
             {std::string(kPackA), "Six", qty("6"), std::nullopt, std::nullopt}};
  std::vector<std::string> names;
  for (const auto& pack : p.SellablePacks()) names.push_back(pack.name);
  EXPECT_THAT(names, ElementsAre("Two", "Six"));
  ASSERT_TRUE(p.Pack(kPackA));
  // Two packs share kPackA; the first, Empty, fails on quantity, so the lookup returns the next
  // one that passes.
  EXPECT_EQ(p.Pack(kPackA)->name, "Six");  // the first one that passes
  EXPECT_FALSE(p.Pack(""));
  EXPECT_FALSE(p.Pack("not-a-uuid"));

  // Open-priced and unpriced products sell no packs at all, even packs that pass on their own.
  Product open = p;
  open.open_price = true;
  EXPECT_THAT(open.SellablePacks(), IsEmpty());
  EXPECT_FALSE(open.Pack(kPackB));
  Product unpriced = p;
  unpriced.has_price = false;
  EXPECT_THAT(unpriced.SellablePacks(), IsEmpty());
  EXPECT_FALSE(unpriced.Pack(kPackB));
  EXPECT_FALSE(unpriced.Sellable());
  // An unpriced product is still sellable when its price is keyed by the cashier.
  unpriced.open_price = true;
  EXPECT_TRUE(unpriced.Sellable());
}

TEST(ProductRulesTest, UnitStepKindAndStock) {
  Product p = product("v");
  EXPECT_EQ(p.Unit(), "EACH");
  EXPECT_EQ(p.ItemKind(), "GOODS");
  EXPECT_EQ(p.Step(), qty("1"));
  p.selling_unit = "KG";
  p.kind = "SERVICE";
  p.quantity_step = qty("0.25");
  EXPECT_EQ(p.Unit(), "KG");
  EXPECT_EQ(p.ItemKind(), "SERVICE");
  EXPECT_EQ(p.Step(), qty("0.25"));
  // The kind compares exactly, so lower-case "service" reads as goods.
  p.kind = "service";
  EXPECT_EQ(p.ItemKind(), "GOODS");
  // A step of zero or below falls back to 1.
  for (const char* bad : {"0", "-1"}) {
    p.quantity_step = qty(bad);
    EXPECT_EQ(p.Step(), qty("1")) << bad;
  }
  // product() sets no stock, so none is on hand.
  EXPECT_FALSE(p.OnHand());
  p.SetOnHand(qty("3"));
  EXPECT_EQ(p.OnHand(), qty("3"));
}

TEST(ProductRulesTest, StockQuantityOfALine) {
  struct Case {
    const char* label;
    const char* packId;
    std::optional<Decimal> factor;
    const char* want;
  };
  // 3 × 2.5 = 7.5 when a pack id and a positive factor are both present; a zero factor, an empty
  // pack id or no factor each leave the factor at 1.
  const Case cases[] = {
      {"pack with factor", "pack", dec("2.5"), "7.5"},
      {"factor zero", "pack", dec("0"), "3"},
      {"no pack id", "", dec("2.5"), "3"},
      {"no factor", "pack", std::nullopt, "3"},
  };
  for (const Case& c : cases) EXPECT_EQ(StockQuantity(qty("3"), c.packId, c.factor), qty(c.want)) << c.label;
  // 0.3333 × 0.3333 = 0.11108889, which rounds to 0.1111 at four places.
  EXPECT_EQ(StockQuantity(qty("0.3333"), "pack", dec("0.3333")), qty("0.1111"));
}

TEST(ProductRulesTest, EscapeLike) {
  // Every "%", "_" and backslash gets a backslash in front, the backslash itself included.
  EXPECT_EQ(escapeLike("a%b_c\\d"), "a\\%b\\_c\\\\d");
  EXPECT_EQ(escapeLike("plain"), "plain");
}

TEST(ProductRulesTest, BrokenPacksTextIsAnError) {
  // A pack whose id is a number, and text that is not complete JSON, both fail as corrupt.
  EXPECT_THAT(packsFromJson("[{\"id\": 5}]"), HasKind(ErrorKind::kCorrupt));
  EXPECT_THAT(packsFromJson("{"), HasKind(ErrorKind::kCorrupt));
  // JSON null, as a NULL column would hold, reads as no packs rather than an error.
  EXPECT_THAT(packsFromJson("null"), ::testing::Optional(IsEmpty()));
}

// ---- sold on this till ---------------------------------------------------------------------------

TEST_F(CatalogStoreTest, SoldOnTillCountsThisRegistersLiveSales) {
  // Shift s1 belongs to this register and s2 to reg-2; outbox entries reach a register only
  // through their shift.
  ASSERT_THAT(store_->insert("shifts", Rows{{"id", "register_id"}, {{"s1", kReg}, {"s2", "reg-2"}}}), IsOk());
  // Line a has a numeric quantity and a unit, line b a pack id with factor 2.5, line c a quantity
  // written as text with factor 0; the expected results are 1.5, 7.5 and 2.
  const std::string lines =
      R"({"receipt_number":"OFF-1","lines":[{"variant_id":"a","unit":"KG","quantity":1.5},)"
      R"({"variant_id":"b","quantity":3,"pack_id":"p","unit_factor":"2.5"},)"
      R"({"variant_id":"c","quantity":"2","unit_factor":"0"}]})";
  const std::string other = R"({"lines":[{"variant_id":"x","quantity":1}]})";
  const std::optional<TimePoint> none;
  struct Row {
    const char* id;
    const char* kind;
    const char* shift;
    std::string payload;
    std::optional<TimePoint> syncedAt;
    bool rejected;
  };
  // Only e1 and e2 are this register's live sales, pending or accepted after the cutoff kT0; each
  // other row is left out for the reason noted beside it.
  const Row rows[] = {
      {"e1", "sale", "s1", lines, none, false},
      {"e2", "sale", "s1", other, kT0 + 1h, false},    // accepted after since
      {"e3", "sale", "s1", other, kT0 - 1h, false},    // accepted before since
      {"e4", "sale", "s1", other, none, true},         // rejected
      {"e5", "sale", "s2", other, none, false},        // another register's shift
      {"e6", "shift.open", "s1", other, none, false},  // not a sale
      {"e7", "sale", "s1", "{not json", none, false},  // unreadable: skipped
      {"e8", "sale", "s1", R"({"lines":[{"variant_id":"y","quantity":"x"}]})", none, false},
  };
  for (const Row& r : rows) {
    OutboxEntry e;
    e.id = r.id;
    e.kind = r.kind;
    e.shift_id = r.shift;
    e.payload = r.payload;
    e.created_at = kT0;
    e.synced_at = r.syncedAt;
    e.rejected = r.rejected;
    ASSERT_THAT(store_->CreateOutbox(e), IsOk()) << r.id;
  }

  // kT0 is the cutoff: sales accepted before it are not counted, while pending ones always are.
  auto sold = store_->SoldOnTill(kReg, kT0);
  ASSERT_THAT(sold, IsOk());
  std::vector<std::string> got;
  for (const SoldLine& s : *sold) {
    // Renders each line as variant, unit, quantity and acceptance time, or "pending" while
    // SyncedAt is empty.
    got.push_back(s.VariantId + "|" + s.Unit + "|" + s.Quantity.toString() + "|" +
                  (s.SyncedAt ? formatRfc3339Seconds(*s.SyncedAt) : "pending"));
  }
  // The line factor applies whenever it is positive, with or without a pack id.
  EXPECT_THAT(got, ::testing::UnorderedElementsAre("a|KG|1.5|pending", "b||7.5|pending", "c||2|pending",
                                                   "x||1|2024-05-01T10:00:00Z"));
}

}  // namespace
}  // namespace ledgerfoil::store
