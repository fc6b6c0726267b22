/*
 * Tests the catalogue Syncer against the fixture's fake back office, store and manual clock, then
 * the product conversion helpers on their own. Each syncer test scripts the catalogue or an
 * endpoint, calls Sync for register reg-1, and checks four things: the stored rows in order, the
 * query parameters of the recorded requests, the stored catalogue state, and the returned or
 * published Status. Several tests advance the clock between syncs, because whether a sync is a
 * delta or a full download depends on time since the last full one and the stored cursor.
 */
#include "pos/catalog/syncer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/log.h"
#include "pos/catalog/convert.h"
#include "pos/catalog/syncer_testing.h"

namespace ledgerfoil::catalog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::catalogCategory;
using testing::catalogProduct;
using testing::kCatalogPath;
using testing::kCategoriesPath;
using testing::kPricingPath;
using testing::kProductsPath;
using testing::kReg;
using testing::kT0;

// Builds n catalogue products whose variant ids are the prefix plus a four-digit zero-padded
// index, so numbered(3, "old") yields old0000, old0001 and old0002.
std::vector<orm::offline::CatalogProduct> numbered(int n, std::string_view prefix = "v") {
  std::vector<orm::offline::CatalogProduct> out;
  for (int i = 0; i < n; ++i) out.push_back(catalogProduct(fmt::format("{}{:04}", prefix, i)));
  return out;
}

// Produces the same ids as numbered for equal arguments, so a stored list can be compared with one
// call.
std::vector<std::string> names(int n, std::string_view prefix = "v") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(fmt::format("{}{:04}", prefix, i));
  return out;
}

class SyncerTest : public testing::SyncerFixture {};

TEST_F(SyncerTest, FullSyncStoresEveryPageAndThePricingRules) {
  // 1203 products at the page limit of 500 need three pages: after "", "500" and "1000", carrying
  // 500, 500 and 203 products.
  catalog_.set(numbered(1203), {catalogCategory("c1", "Food"), catalogCategory("c2", "Toys")}, {}, kT0 - 1h);
  SyncResult r = syncer_->Sync({}, kReg, true);
  ASSERT_FALSE(r.Err) << r.Err->message();

  EXPECT_EQ(stored(), names(1203));
  EXPECT_THAT(storedCategories(), ElementsAre("c1", "c2"));
  auto requests = fake_.requests("GET", kCatalogPath);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].param("limit"), "500");
  EXPECT_EQ(requests[0].param("after"), "");
  EXPECT_EQ(requests[1].param("after"), "500");
  EXPECT_EQ(requests[2].param("after"), "1000");
  for (const auto& req : requests) EXPECT_EQ(req.param("since"), "");  // by hand is always full

  // The cursor is the one the catalogue served, while full_synced_at is the clock at the time of
  // the sync.
  auto st = state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->cursor, kT0 - 1h);
  EXPECT_EQ(st->full_synced_at, kT0);
  EXPECT_EQ(st->products, 1203);
  EXPECT_EQ(st->categories, 2);
  // The Status fields are register id, state, synced_at as kT0 in UTC, product count, category
  // count and error text.
  EXPECT_EQ(r.Status, (Status{std::string(kReg), "idle", "2024-05-01T09:00:00Z", 1203, 2, ""}));
  // The pricing answer is stored verbatim under "pricing:" plus the register id.
  EXPECT_EQ(store_->Value("pricing:reg-1").value_or(""),
            R"({"register_id":"reg-1","promotions":[],"exchange_rate":"1.10"})");

  // One sync publishes exactly two statuses: "syncing" when it starts, then the final one that
  // Sync also returns.
  auto seen = published();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].state, "syncing");
  EXPECT_EQ(seen[1], r.Status);
  EXPECT_EQ(r.Status.toJson().dump(),
            R"({"register_id":"reg-1","state":"idle","synced_at":"2024-05-01T09:00:00Z","products":1203,)"
            R"("categories":2,"error":""})");
}

TEST_F(SyncerTest, BackgroundSyncUsesADeltaWhileTheFullDownloadIsFresh) {
  catalog_.set(numbered(4), {catalogCategory("c1", "Food")}, {}, kT0 - 1min);
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);

  clock_.advance(31min);
  auto changed = catalogProduct("v0002", "Changed");
  // The delta removes v0001 and v0000, updates v0002 and adds new1. v0001 is both served and
  // removed, and it ends up absent.
  catalog_.set({changed, catalogProduct("new1"), catalogProduct("v0001")}, {}, {"v0001", "v0000"}, kT0 + 31min);
  SyncResult r = syncer_->Sync({}, kReg, false);
  ASSERT_FALSE(r.Err) << r.Err->message();
  auto last = fake_.requests("GET", kCatalogPath).back();
  // The cursor is kT0 minus one minute; going back five more minutes gives six minutes before kT0.
  EXPECT_EQ(last.param("since"), "2024-05-01T08:54:00Z");  // five minutes before the cursor
  // v0003 is untouched by the delta and keeps its place, and new1 is appended.
  EXPECT_THAT(stored(), ElementsAre("v0002", "v0003", "new1"));
  EXPECT_THAT(storedCategories(), IsEmpty());  // the first page listed none
  auto st = state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->full_synced_at, kT0);
  EXPECT_EQ(st->cursor, kT0 + 31min);
  EXPECT_EQ(r.Status.products, 3);

  // A row cached from an online lookup is replaced only by a full download.
  store::Product lookedUp;
  lookedUp.register_id = std::string(kReg);
  lookedUp.variant_id = "looked-up";
  lookedUp.title = "Looked up";
  // The looked-up row is cached directly in the store, outside any sync.
  ASSERT_TRUE(store_->CacheProduct(lookedUp).ok());
  clock_.advance(31min);
  catalog_.set({changed, catalogProduct("new1"), catalogProduct("v0003")}, {}, {}, kT0 + 62min);
  ASSERT_FALSE(syncer_->Sync({}, kReg, false).Err);
  // An empty since means this background sync downloaded everything. The full replace drops the
  // looked-up row and leaves exactly the three served products in served order.
  EXPECT_EQ(fake_.requests("GET", kCatalogPath).back().param("since"), "");
  EXPECT_THAT(stored(), ElementsAre("v0002", "new1", "v0003"));

  // A day after the last full download the background downloads everything again.
  clock_.advance(24h);
  // The clock is now more than 24 hours past the kT0 full download, so the background sync is full
  // and only these two products remain.
  catalog_.set(numbered(2), {}, {}, kT0 + 2h);
  ASSERT_FALSE(syncer_->Sync({}, kReg, false).Err);
  EXPECT_EQ(fake_.requests("GET", kCatalogPath).back().param("since"), "");
  EXPECT_THAT(stored(), ElementsAre("v0000", "v0001"));
}

TEST_F(SyncerTest, PageAnnouncingMoreWithoutProductsEndsTheDownload) {
  catalog_.set(numbered(3));
  // Each page that has products is rewritten to announce more with next 999.
  catalog_.onPage([](int, testing::FakeResponse& answer) {
    auto j = Json::parse(answer.body);
    j["data"]["has_more"] = true;
    j["data"]["next"] = "999";
    if (j["data"]["products"].empty()) return;
    answer.body = j.dump();
  });
  // The second request asks from index 999, past the three products, so it gets no products and
  // the download stops there.
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);
  // Page 1 (after=999) is empty though it announces more.
  EXPECT_EQ(catalogRequests(), 2u);
  EXPECT_THAT(stored(), ElementsAre("v0000", "v0001", "v0002"));
}

TEST_F(SyncerTest, TooManyPagesFailWithoutTouchingTheCatalogue) {
  catalog_.set(numbered(2, "old"));
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);
  clock_.advance(1h);
  // Every page has one product and announces another.
  fake_.onPattern("GET", testing::kRegisterPath + "/catalog").handle([](const testing::FakeRequest& req) {
    orm::offline::OfflineCatalogPage p;
    const std::string after = req.param("after");
    p.Products.push_back(catalogProduct("p" + after));
    p.HasMore = true;
    // The next value is 1 after an empty `after` and after+1 otherwise, so the pages never end and
    // only the syncer's page limit stops them.
    p.Next = std::to_string(after.empty() ? 1 : std::stoi(after) + 1);
    p.Cursor = kT0;
    testing::FakeResponse out;
    out.body = dumpJson(ledgerfoil::testing::envelope(p.toJson()));
    return out;
  });
  SyncResult r = syncer_->Sync({}, kReg, true);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "catalog is larger than the sync limit");
  // The earlier sync of two products took one request, so the failing sync made 1000 before giving
  // up.
  EXPECT_EQ(catalogRequests(), 1001u);  // one full sync before, then 1000 pages
  EXPECT_THAT(stored(), ElementsAre("old0000", "old0001"));
  EXPECT_EQ(r.Status.state, "failed");
  EXPECT_EQ(r.Status.error, "catalog is larger than the sync limit");
  // The product count comes from the rows still stored, which were never replaced.
  EXPECT_EQ(r.Status.products, 2);
}

TEST_F(SyncerTest, FailureMidDownloadIsRecordedAndChangesNoRow) {
  catalog_.set(numbered(3, "old"), {catalogCategory("c1", "Food")});
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);
  clock_.advance(1h);
  // With limit 500, these 1200 products span pages 0, 1 and 2. The hook breaks page 2, after the
  // first 1000 products were already received.
  catalog_.set(numbered(1200, "new"));
  catalog_.onPage([](int page, testing::FakeResponse& answer) {
    if (page == 2) {
      answer.status = 500;
      answer.body = "oops";
    }
  });
  ScopedLogCapture log;
  SyncResult r = syncer_->Sync({}, kReg, true);
  ASSERT_TRUE(r.Err);
  // The client turns the 500 answer into its generic server message, and the syncer prefixes it
  // with "load catalog: ".
  EXPECT_EQ(r.Err->message(), "load catalog: Something went wrong on the server. Please try again.");
  EXPECT_TRUE(log.contains(
      "catalog: sync register reg-1: load catalog: Something went wrong on the server. Please try again."));
  EXPECT_THAT(stored(), ElementsAre("old0000", "old0001", "old0002"));
  EXPECT_THAT(storedCategories(), ElementsAre("c1"));
  auto st = state();
  ASSERT_TRUE(st);
  // A failure moves only attempted_at; synced_at stays at the last success.
  EXPECT_EQ(st->synced_at, kT0);
  EXPECT_EQ(st->attempted_at, kT0 + 1h);
  EXPECT_EQ(r.Status, (Status{std::string(kReg), "failed", "2024-05-01T09:00:00Z", 3, 1, r.Err->message()}));

  // The next success clears the failure.
  catalog_.onPage(nullptr);
  clock_.advance(1min);
  r = syncer_->Sync({}, kReg, true);
  ASSERT_FALSE(r.Err);
  EXPECT_EQ(r.Status.state, "idle");
  EXPECT_EQ(r.Status.error, "");
  EXPECT_EQ(r.Status.products, 1200);
}

TEST_F(SyncerTest, StoreFailureIsTheSyncError) {
  catalog_.set(numbered(3));
  // The recorder makes statements beginning with this text fail with the message "refused".
  recorder_.refuse("INSERT INTO \"products\"");
  SyncResult r = syncer_->Sync({}, kReg, true);
  ASSERT_TRUE(r.Err);
  // A store error is returned as the sync error as it stands, without the "load catalog: " prefix.
  EXPECT_EQ(r.Err->message(), "refused");
  recorder_.clear();
  EXPECT_EQ(r.Status.state, "failed");
  EXPECT_THAT(stored(), IsEmpty());
}

TEST_F(SyncerTest, MissingOfflineCatalogueFallsBackToTheOlderDownload) {
  // A catalogue with a cursor from an earlier full sync.
  catalog_.set(numbered(2, "old"), {}, {}, kT0 - 1h);
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);
  clock_.advance(1h);
  fake_.clearRequests();

  // A 404 whose body is not an envelope makes the syncer fall back to the category and product
  // search endpoints.
  fake_.onPattern("GET", testing::kRegisterPath + "/catalog").reply(404, "not an envelope");
  fake_.onEnvelope("GET", kCategoriesPath,
                   Json::parse(R"([{"id":"k1","name":"Drinks","image":null,"product_count":3}])"));
  // The search endpoint pages by offset in steps of 200. Offset 0 returns 200 entries with
  // has_more set, offset 200 returns two, and any other offset returns none.
  fake_.on("GET", kProductsPath).handle([](const testing::FakeRequest& req) {
    const int offset = std::stoi(req.param("offset"));
    Json products = Json::array();
    auto add = [&](std::string variant, double price) {
      products.push_back(Json{{"variant_id", variant}, {"product_id", "p"}, {"sku", "S" + variant},
                              {"title", "T" + variant}, {"has_price", true}, {"price", price},
                              {"available_quantity", 2.00005}, {"quantity_step", 0}});
    };
    bool more = false;
    if (offset == 0) {
      for (int i = 0; i < 199; ++i) add(fmt::format("g{:03}", i), 0.1);
      add("g000", 9.99);  // a later duplicate is dropped
      more = true;
    } else if (offset == 200) {
      add("", 1);  // no variant: dropped
      add("g200", 2.5);
    }
    testing::FakeResponse out;
    out.body = dumpJson(ledgerfoil::testing::envelope(Json{{"products", products}, {"has_more", more}}));
    return out;
  });

  SyncResult r = syncer_->Sync({}, kReg, false);
  ASSERT_FALSE(r.Err) << r.Err->message();
  auto searches = fake_.requests("GET", kProductsPath);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].param("limit"), "200");
  EXPECT_EQ(searches[1].param("offset"), "200");
  std::vector<std::string> want = names(199, "g");
  // Removing the second character turns g0000 into g000 and g0198 into g198.
  for (auto& w : want) w = w.substr(0, 1) + w.substr(2);  // g000 .. g198
  want.push_back("g200");
  EXPECT_EQ(stored(), want);
  EXPECT_THAT(storedCategories(), ElementsAre("k1"));
  auto g0 = store_->Product(kReg, "g000");
  ASSERT_TRUE(g0.ok() && g0->has_value());
  EXPECT_EQ((*g0)->price.toString(), "0.1");
  // The quantity 2.00005 is rounded to four decimal places.
  EXPECT_EQ((*g0)->available_quantity->toString(), "2.0001");
  auto st = state();
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->cursor);  // so the next sync is full again
  EXPECT_EQ(st->full_synced_at, kT0 + 1h);
  // The fallback path never requests pricing.
  EXPECT_TRUE(fake_.requests("GET", kPricingPath).empty());
}

TEST_F(SyncerTest, OtherNotFoundAnswersAreFailures) {
  // This 404 carries an envelope with a message, so it is a failure rather than a fallback, and no
  // category request follows.
  fake_.onPattern("GET", testing::kRegisterPath + "/catalog").fail(404, "register not found");
  SyncResult r = syncer_->Sync({}, kReg, true);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "load catalog: register not found");
  EXPECT_TRUE(fake_.requests("GET", kCategoriesPath).empty());
  EXPECT_EQ(r.Status.state, "failed");
}

TEST_F(SyncerTest, PricingFailuresAreLoggedButDoNotFailTheSync) {
  catalog_.set(numbered(1));
  struct Case {
    const char* label;
    int status;
    std::string body;
    std::string logged;  // "" for nothing
  };
  // Only the first case, a 404 with an empty body, logs nothing; the other two log the error that
  // the client derives from each answer.
  const Case cases[] = {
      {"missing endpoint", 404, "", ""},
      {"server error", 500, "", "catalog: load pricing for reg-1: Something went wrong on the server. Please try again."},
      {"refused", 403, R"({"data":null,"message":"no access","status":false})", "catalog: load pricing for reg-1: no access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fake_.on("GET", kPricingPath).reply(c.status, c.body);
    ScopedLogCapture log;
    SyncResult r = syncer_->Sync({}, kReg, true);
    EXPECT_FALSE(r.Err);
    std::vector<std::string> ours;  // the client logs undecodable answers itself
    for (const std::string& line : log.lines())
      if (line.starts_with("catalog: ")) ours.push_back(line);
    if (c.logged.empty()) {
      EXPECT_THAT(ours, IsEmpty());
    } else {
      EXPECT_THAT(ours, ElementsAre(c.logged));
    }
    // value_or("x") distinguishes an absent key, so this expects the key to be present with an
    // empty value after every case.
    EXPECT_EQ(store_->Value("pricing:reg-1").value_or("x"), "");
  }
}

TEST_F(SyncerTest, UnreadablePricingKeepsTheStoredRules) {
  catalog_.set(numbered(1));
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);
  // The first sync stores the fixture's readable pricing, which the later syncs must not
  // overwrite.
  const std::string good = store_->Value("pricing:reg-1").value_or("");
  ASSERT_NE(good, "");

  // Answers the till cannot read, though the back office sent them as success.
  for (const char* data : {R"({"register_id":"reg-1","scale_rules":[{"layout":5}]})",
                           R"({"register_id":"reg-1","promotions":"none"})", R"([1, 2])"}) {
    SCOPED_TRACE(data);
    // Each body arrives as a successful envelope, but its data does not decode as the till's
    // pricing.
    fake_.onEnvelope("GET", kPricingPath, Json::parse(data));
    ScopedLogCapture log;
    EXPECT_FALSE(syncer_->Sync({}, kReg, true).Err);
    EXPECT_EQ(store_->Value("pricing:reg-1").value_or(""), good);
    std::vector<std::string> ours;
    for (const std::string& line : log.lines())
      if (line.starts_with("catalog: load pricing for reg-1: ")) ours.push_back(line);
    // Each unreadable answer is logged exactly once under the pricing prefix.
    EXPECT_EQ(ours.size(), 1u);
  }
}

TEST_F(SyncerTest, EmptyRegisterAndStatusRules) {
  // An empty register id is refused before any request is made.
  SyncResult r = syncer_->Sync({}, "", true);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "open a register to sync its catalog");
  ASSERT_TRUE(syncer_->Status("").ok());
  // Status("") succeeds with a default Status, while a register without a state reads as idle with
  // its id filled in.
  EXPECT_EQ(*syncer_->Status(""), Status{});
  EXPECT_EQ(syncer_->Status(kReg)->register_id, kReg);
  EXPECT_EQ(syncer_->Status(kReg)->state, "idle");

  // A failure before any success is "failed"; a success later than the failure is "idle".
  ASSERT_TRUE(store_->RecordCatalogFailure(kReg, "boom").ok());
  // A failure recorded before any success reports "failed" with its text.
  EXPECT_EQ(syncer_->Status(kReg)->state, "failed");
  EXPECT_EQ(syncer_->Status(kReg)->error, "boom");
  clock_.advance(1min);
  ASSERT_TRUE(store_->ReplaceCatalog(kReg, {}, {}, clock_.now(), std::nullopt).ok());
  // This sets last_error directly without moving the attempt time. ReplaceCatalog recorded the
  // attempt at the success time, so the error text is ignored and the state reads idle.
  ASSERT_TRUE(store_->withConnection([](store::Connection& c) {
                      return c.exec("UPDATE catalog_states SET last_error = 'stale'");
                    }).ok());
  EXPECT_EQ(syncer_->Status(kReg)->state, "idle");  // attempted together with the success
  EXPECT_EQ(syncer_->Status(kReg)->error, "");
}

TEST_F(SyncerTest, ConfigureActivateAndNudgeWakeTheLoop) {
  // consume reports a pending wake and clears it, as the true-then-false sequence for "r1" shows.
  WakeSignal& wake = syncer_->wakeSignal();
  // Activating an empty register neither wakes the loop nor sets an active register.
  syncer_->Activate("");
  EXPECT_FALSE(wake.consume());
  EXPECT_EQ(syncer_->Active(), "");
  syncer_->Activate("r1");
  EXPECT_TRUE(wake.consume());
  syncer_->Activate("r1");
  EXPECT_FALSE(wake.consume());  // already active
  syncer_->Activate("r2");
  EXPECT_TRUE(wake.consume());
  EXPECT_EQ(syncer_->Active(), "r2");
  syncer_->Deactivate();
  EXPECT_EQ(syncer_->Active(), "");
  // Configure and Nudge wake the loop on every call, unlike Activate with the same register.
  syncer_->Configure(10min, true);
  EXPECT_TRUE(wake.consume());
  syncer_->Nudge();
  EXPECT_TRUE(wake.consume());
}

// ---- conversions -------------------------------------------------------------------------------

TEST(ConvertTest, CatalogueProductKeepsEveryFieldAndListsCollections) {
  auto p = catalogProduct("v1");
  p.RegisterId = "other";
  p.Plu = "0042";
  p.AvailableQuantity = store::Quantity(Decimal::parse("3.25").value());
  p.QuantityStep = store::Quantity(Decimal::parse("0.5").value());
  p.Packs.push_back({"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "Six", store::Quantity::fromInt(6),
                     Decimal::parse("8").value(), "PK"});
  p.TaxRate = Decimal::parse("19").value();
  orm::models::UnitPriceMeasure m;
  m.QuantityValue = Decimal::fromInt(500);
  m.QuantityUnit = "G";
  m.ReferenceValue = Decimal::fromInt(1);
  m.ReferenceUnit = "KG";
  p.UnitPriceMeasure = m;
  // FromCatalogProduct keeps the product's own register id ("other") and stores the unit price
  // measure as the JSON text of the measure.
  store::Product r = FromCatalogProduct(p);
  EXPECT_EQ(r.register_id, "other");
  EXPECT_EQ(r.variant_id, "v1");
  EXPECT_EQ(r.plu, "0042");
  EXPECT_EQ(r.available_quantity, p.AvailableQuantity);
  EXPECT_EQ(r.quantity_step, p.QuantityStep);
  ASSERT_EQ(r.packs.size(), 1u);
  EXPECT_EQ(r.packs[0].barcode, "PK");
  EXPECT_EQ(r.tax_rate.toString(), "19");
  EXPECT_EQ(r.unit_price_measure.text(), dumpJson(m.toJson()));
  EXPECT_EQ(r.collection_ids, std::vector<std::string>{});  // [] rather than NULL
}

TEST(ConvertTest, GatewayProductBecomesExactDecimals) {
  gateway::Product g;
  g.VariantId = "v1";
  g.Price = 0.1;
  // Prices become their shortest exact decimal text, so 0.1 stays "0.1" and 1e-7 becomes
  // "0.0000001".
  g.CompareAtPrice = 1e-7;
  g.AvailableQuantity = 1.23456;
  g.QuantityStep = 0.33333;
  g.Packs.push_back({"id", "Six", 6.00004, 8.12345, std::nullopt});
  store::Product r = FromGatewayProduct("reg", g);
  EXPECT_EQ(r.register_id, "reg");
  EXPECT_EQ(r.price.toString(), "0.1");
  EXPECT_EQ(r.compare_at_price.toString(), "0.0000001");
  // Quantities and pack prices round to four places: 1.23456 gives 1.2346, 0.33333 gives 0.3333,
  // 6.00004 gives 6 and 8.12345 gives 8.1235.
  EXPECT_EQ(r.available_quantity->toString(), "1.2346");
  EXPECT_EQ(r.quantity_step->toString(), "0.3333");
  EXPECT_EQ(r.packs[0].quantity.toString(), "6");
  EXPECT_EQ(r.packs[0].price->toString(), "8.1235");
  EXPECT_FALSE(r.collection_ids);
  g.AvailableQuantity.reset();
  EXPECT_FALSE(FromGatewayProduct("reg", g).available_quantity);
}

TEST(ConvertTest, StoredRowAsTheProductView) {
  store::Product p;
  p.variant_id = "v1";
  p.has_price = true;
  p.price = Decimal::parse("1.5").value();
  p.packs = {{"1b4e28ba-2fa1-11d2-883f-0016d3cca427", "Six", store::Quantity::fromInt(6),
              Decimal::parse("10").value(), std::nullopt},
             {"bad", "Bad", store::Quantity::fromInt(2), std::nullopt, std::nullopt}};
  // A bare row gets the defaults EACH, step 1, GOODS and NEW. The second pack, with id "bad" and
  // no price, is left out of the view.
  gateway::Product g = ToGatewayProduct(p);
  EXPECT_EQ(g.SellingUnit, "EACH");
  EXPECT_EQ(g.QuantityStep, 1);
  EXPECT_EQ(g.Kind, "GOODS");
  EXPECT_EQ(g.Condition, "NEW");
  EXPECT_EQ(g.ConditionLabel, "New");
  EXPECT_FALSE(g.AvailableQuantity);
  ASSERT_EQ(g.Packs.size(), 1u);
  // Six singles at 1.5 cost 9, which is less than the pack's stored 10, so the pack price is
  // capped at 9.
  EXPECT_EQ(g.Packs[0].Price, 9.0);  // never dearer than six singles
  EXPECT_THAT(g.Conditions, IsEmpty());
  EXPECT_FALSE(g.ScannedQuantity);

  struct Case {
    const char* code;
    const char* label;
  };
  // Unknown codes such as MINT get the label "New", but Condition keeps the code as given.
  for (const Case& c : {Case{"USED", "Used"}, Case{"OPEN_BOX", "Open box"}, Case{"LOWER_GRADE", "Lower grade"},
                        Case{"REFURBISHED", "Refurbished"}, Case{"NEW", "New"}, Case{"MINT", "New"}}) {
    p.condition = c.code;
    EXPECT_EQ(ToGatewayProduct(p).ConditionLabel, c.label) << c.code;
    EXPECT_EQ(ToGatewayProduct(p).Condition, c.code);
  }
}

}  // namespace
}  // namespace ledgerfoil::catalog
