// Scanning and product lookup on a till: a real database seeded through the store's own writes,
// local carts on the till, back-office carts and lookups through the fake back office.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/log.h"
#include "pos/app/app_test_util.h"
#include "pos/app/operations.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app {
namespace {

using namespace std::chrono_literals;
using ::ledgerfoil::testing::envelope;
using ::ledgerfoil::testing::FakeBackOffice;
using ::testing::ElementsAre;
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;

// Register id shared by every seeded row, the pricing key and the back-office paths below. The
// paths and the "pricing:reg-1" key spell it out literally, so changing it means changing all of
// them.
const std::string kReg = "reg-1";
const std::string kRegPath = "/commerce-service/commerce/pos/registers/reg-1";
// The back-office cart that every back-office scan targets. kItemsPath and kCartPath embed this
// id, and cartJson answers with it.
const std::string kCartId = "bo-cart";
const std::string kItemsPath = "/commerce-service/commerce/carts/bo-cart/items";
const std::string kCartPath = "/commerce-service/commerce/carts/bo-cart";
// Local lookups give this text for a miss. Tests compare it with ScanResult::Message and with the
// lookup's error.
constexpr std::string_view kOfflineNoMatch = "No product matches that code in the offline catalog.";

// Variant ids are UUIDs: local carts price only those.
const std::string kTea = "00000000-0000-4000-8000-000000000001";
const std::string kApples = "00000000-0000-4000-8000-000000000002";
const std::string kWater = "00000000-0000-4000-8000-000000000003";
const std::string kFlowers = "00000000-0000-4000-8000-000000000004";
const std::string kPhoneNew = "00000000-0000-4000-8000-000000000005";
const std::string kPhoneUsed = "00000000-0000-4000-8000-000000000006";
const std::string kRepair = "00000000-0000-4000-8000-000000000007";
// The pack's own id, distinct from kWater's. After a pack barcode is scanned, PackId and
// ScannedPackId carry this id, not the water's.
const std::string kSixPack = "00000000-0000-4000-8000-0000000000a6";

// The twelve digits with their EAN-13 check digit.
std::string ean13(const std::string& twelve) {
  // Weights alternate 1, 3, 1, 3 from the first digit, and the check digit brings the weighted sum
  // up to a multiple of ten. For example, "201234001250" sums to 36, so the digit is (10 - 6) % 10
  // = 4, giving "2012340012504".
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  // The outer % 10 turns a sum already divisible by ten into check digit 0 rather than 10.
  return twelve + std::to_string((10 - sum % 10) % 10);
}

// Prefix 2, PLU in five digits, grams... in kilograms to three places.
const std::string kApplesLabel = ean13("201234001250");  // PLU 1234, 1.250 kg
// A well-formed label whose PLU belongs to tea, which has no selling unit. Scanning or looking it
// up must be refused, not read as a weight.
const std::string kTeaLabel = ean13("205555000500");     // PLU 5555 on an item sold each

// Parses literals written into the tests. Every literal here is well-formed, so no failure path is
// handled.
Decimal dec(std::string_view text) { return Decimal::parse(text).value(); }
store::Quantity qty(std::string_view text) { return store::Quantity::parse(text).value(); }

// Builds a GOODS row in EUR on kReg. An empty price leaves has_price false and price unset, which
// is how the open-price item is made.
store::Product row(const std::string& variant, std::string sku, std::string title, std::string price) {
  store::Product p;
  p.register_id = std::string(kReg);
  p.variant_id = variant;
  // The product id reuses the variant's last twelve characters, so each seeded variant gets its
  // own product id. The two phones therefore belong to different products.
  p.product_id = "10000000-0000-4000-8000-" + variant.substr(24);
  p.sku = std::move(sku);
  p.title = std::move(title);
  p.currency_code = "EUR";
  p.has_price = !price.empty();
  if (p.has_price) p.price = dec(price);
  p.kind = "GOODS";
  return p;
}

// One register's catalogue: an item sold each, one sold by the kilogram with a PLU, one with a
// six-pack barcode, an open-price item, a phone in two conditions (the used one listed first) and
// a service.
std::vector<store::Product> seedRows() {
  std::vector<store::Product> rows;
  auto tea = row(kTea, "TEA", "Tea", "2.5");
  // Tea can be reached by this barcode, by PLU 5555 through a scale label, and by SKU "TEA", which
  // the case-insensitive SKU scan relies on.
  tea.barcode = "4006381333931";
  tea.plu = "5555";
  rows.push_back(tea);
  auto apples = row(kApples, "APL", "Apples", "3");
  apples.barcode = "APPLES";
  apples.plu = "1234";
  // The KG selling unit makes a plain APPLES scan ask how much, and lets the weight label add
  // 1.250 directly.
  apples.selling_unit = "KG";
  rows.push_back(apples);
  auto water = row(kWater, "WAT", "Water", "1");
  water.barcode = "WATER";
  // One pack with id kSixPack, a title, a quantity of 6 (the UnitFactor the pack test expects), a
  // decimal 5 and its own barcode PACK6. The fields are given by position.
  water.packs = {{kSixPack, "Six-pack", qty("6"), dec("5"), std::string("PACK6")}};
  rows.push_back(water);
  // No price, together with open_price below, makes a scan ask for a price until the cart holds a
  // line with a keyed price.
  auto flowers = row(kFlowers, "FLW", "Flowers", "");
  flowers.barcode = "FLOWERS";
  flowers.open_price = true;
  rows.push_back(flowers);
  // The used phone is pushed first, yet tests expect the other phone first in Conditions. The
  // order therefore comes from the till, not from insertion order.
  auto used = row(kPhoneUsed, "PH-U", "Phone", "80");
  used.barcode = "PHONE";
  used.condition = "USED";
  rows.push_back(used);
  // Shares barcode PHONE with the used row and leaves condition unset. The shared barcode is what
  // turns a scan into a Conditions question.
  auto fresh = row(kPhoneNew, "PH-N", "Phone", "120");
  fresh.barcode = "PHONE";
  rows.push_back(fresh);
  auto repair = row(kRepair, "REP", "Repair", "40");
  // The only SERVICE row. Kind filters find exactly one service among the seeded rows, and
  // CatalogKinds lists SERVICE.
  repair.kind = "SERVICE";
  rows.push_back(repair);
  // Seven rows in all, six GOODS and one SERVICE. These are the counts the kind-filter cases rely
  // on.
  return rows;
}

// The register's pricing context: a walk-in customer and one weight-label rule (plus an inactive
// rule that would read the same labels as prices).
Json pricingJson() {
  // The active weight rule. With three decimals, the label value 001250 reads as 1.250 KG, the
  // quantity the label tests expect.
  Json weight = {{"prefix", "2"}, {"layout", "PIIIIIVVVVVVC"}, {"value_type", "WEIGHT"}, {"decimals", 3},
                 {"unit", "KG"},  {"is_active", true}};
  // Same prefix and layout as the weight rule, but inactive and listed first. A reader that
  // ignored is_active would take the label's value as a price instead of a weight.
  Json inactive = {{"prefix", "2"}, {"layout", "PIIIIIVVVVVVC"}, {"value_type", "PRICE"}, {"decimals", 2},
                   {"is_active", false}};
  // The remaining fields complete the pricing context. Of all of them, only the scale rules are
  // exercised by these tests.
  return Json{{"register_id", kReg},
              {"channel_id", "20000000-0000-4000-8000-000000000001"},
              {"currency_code", "EUR"},
              {"exchange_rate", "1"},
              {"default_customer_id", "30000000-0000-4000-8000-000000000001"},
              {"promotions", Json::array()},
              {"generated_at", "2026-12-01T00:00:00Z"},
              {"service_adjustments", Json::array()},
              {"scale_rules", Json::array({inactive, weight})},
              {"sales_personnel", Json::array()}};
}

// A back-office cart with one line per (variant, price override).
Json cartJson(const std::vector<std::pair<std::string, std::optional<double>>>& lines = {}) {
  Json items = Json::array();
  for (const auto& [variant, override] : lines) {
    // Line ids use the variant's last six characters, so variants in one cart need different
    // endings to get distinct line ids.
    Json item = {{"id", "line-" + variant.substr(30)}, {"variant_id", variant}, {"quantity", 1}};
    // A missing override is sent as an explicit null. A number marks the line as carrying a keyed
    // price, which lets a later open-price scan go straight to the back office.
    item["price_override"] = override ? Json(*override) : Json(nullptr);
    items.push_back(item);
  }
  // The total is fixed at 0, since tests read only the id and the items.
  return Json{{"id", kCartId}, {"register_id", kReg}, {"items", items}, {"total", 0}};
}

// A back-office product with a fixed price of 4.5 in EUR. Its title is the SKU and its product id
// is derived from the SKU.
Json productJson(const std::string& variant, const std::string& sku, const std::string& barcode) {
  return Json{{"variant_id", variant}, {"product_id", "p-" + sku}, {"sku", sku}, {"barcode", barcode},
              {"title", sku},          {"has_price", true},        {"price", 4.5}, {"currency_code", "EUR"}};
}

// Tests whose tills talk to a FakeBackOffice. Each till is started against the fake's base URL and
// given a token and scope before use.
class ScanningTest : public AppFixture {
 protected:
  std::unique_ptr<Till> startedTill(const std::string& id = "1") {
    TillEnv e = env();
    e.baseUrl = backOffice_.baseUrl();
    // Till "1" uses the fixture root itself and any other id gets a folder under tills/. Two tills
    // in one test therefore keep separate stores.
    auto dir = id == "1" ? root() : root() / "tills" / id;
    auto till = std::make_unique<Till>(TillSlot{id, dir}, e);
    till->start();
    till->gateway().setToken("tok");
    till->gateway().setScope("org", "ws");
    // Runs straight after start, before any test seeds rows.
    quietSyncer(*till);
    return till;
  }

  // The background syncer would download over the seeded catalogue; tests sync by hand only.
  static void quietSyncer(Till& till) {
    // Does nothing when the till has no syncer. Otherwise these settings keep the background
    // download from replacing seeded rows during a test.
    if (auto syncer = till.catalog()) syncer->Configure(30min, false);
  }

  static void setMode(Till& till, const std::string& mode) {
    TillSettings s = till.settings();
    s.Mode = mode;
    // Applying settings is followed by quieting the syncer again, just as at start.
    till.applySettings(s);
    quietSyncer(till);
  }

  // Seeds through the store's own writes, so local lookups read rows in the shape the store itself
  // produces.
  static void seed(Till& till, std::vector<store::Product> rows = seedRows()) {
    auto db = till.store();
    ASSERT_TRUE(db);
    // Drinks has no image and Fruit has fruit.png. The categories test expects Drinks at index 0
    // and Fruit at index 1.
    std::vector<store::Category> categories = {
        {std::string(kReg), "cat-2", "Drinks", std::nullopt, 2},
        {std::string(kReg), "cat-1", "Fruit", std::string("fruit.png"), 1},
    };
    // An ASSERT inside this void helper returns only from seed, so a caller keeps running after a
    // failed seed unless it checks for failure itself.
    ASSERT_THAT(db->ReplaceCatalog(kReg, std::move(rows), std::move(categories), db->now(), std::nullopt), IsOk());
    // Stored under "pricing:" plus the register id, as serialized JSON. The scale rules in it are
    // what turn labels into weights.
    ASSERT_THAT(db->SaveValue("pricing:reg-1", dumpJson(pricingJson())), IsOk());
  }

  // Makes a stored row unreadable, as a damaged database would.
  static void corrupt(Till& till, const std::string& variant) {
    // Puts text that is not JSON into the packs column. The row stays in place but can no longer
    // be read back as a product.
    ASSERT_THAT(till.store()->withConnection([&](store::Connection& c) {
      return c.exec("UPDATE products SET packs = 'not json' WHERE variant_id = ?", {variant});
    }),
                IsOk());
  }

  // Only till "1"'s monitor is marked online. Paths that need the network stay off until a test
  // calls this, and a second till needs its own call.
  void online() { monitor("1")->record("online"); }

  // The bodies of every POST to the cart's items path since the last clearRequests. A body that
  // does not parse becomes a null Json, so the count still matches the requests.
  std::vector<Json> addedItems() {
    std::vector<Json> out;
    for (const auto& r : backOffice_.requests("POST", kItemsPath)) out.push_back(r.json().value_or(Json()));
    return out;
  }

  FakeBackOffice backOffice_;
};

// Variant ids in the order given, for comparing the lists of a Conditions question.
std::vector<std::string> variantsOf(const std::vector<gateway::Product>& products) {
  std::vector<std::string> out;
  for (const auto& p : products) out.push_back(p.VariantId);
  return out;
}

// ---- back-office carts ---------------------------------------------------------------------------

TEST_F(ScanningTest, BackOfficeScanSendsTheTrimmedCodeWithAPositiveQuantity) {
  // One answer serves every case in the loop: a cart whose single line is tea. Each case therefore
  // checks only what was sent.
  backOffice_.onEnvelope("POST", kItemsPath, cartJson({{kTea, std::nullopt}}));
  auto till = startedTill();

  struct Case {
    const char* label;
    double quantity;
    double sent;
  };
  // quantity is what the till is given and sent is what it must forward. Zero, negative, NaN and
  // values that round to zero become 1, and others are rounded to four places, e.g. 1.23456 to
  // 1.2346.
  const Case cases[] = {
      {"two and a half", 2.5, 2.5},
      {"zero", 0, 1},
      {"negative", -3, 1},
      {"rounds to zero at four places", 0.00004, 1},
      {"rounded to four places", 1.23456, 1.2346},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    // Cleared per case, so addedItems() holds only this case's request.
    backOffice_.clearRequests();
    // The spaces around the code must be trimmed before it is sent.
    auto r = till->ScanItem(kCartId, "  4006381333931 ", c.quantity);
    ASSERT_THAT(r, IsOk()) << c.label;
    ASSERT_TRUE(r->Cart) << c.label;
    EXPECT_EQ(r->Cart->Items.at(0).VariantId, kTea) << c.label;
    auto sent = addedItems();
    ASSERT_EQ(sent.size(), 1u) << c.label;
    EXPECT_EQ(sent[0], Json({{"code", "4006381333931"}, {"quantity", c.sent}})) << c.label;
  }

  // A code made only of whitespace is refused before anything is sent.
  EXPECT_THAT(till->ScanItem(kCartId, " \t ", 1), HasError("scan or enter a code"));
}

TEST_F(ScanningTest, BackOfficeAnswersOtherThanACartPassThrough) {
  auto till = startedTill();
  // A 404 becomes a NotFound result carrying the back office's message, not an error.
  backOffice_.on("POST", kItemsPath).fail(404, "no product matches 999");
  auto miss = till->ScanItem(kCartId, "999", 1);
  ASSERT_THAT(miss, IsOk());
  EXPECT_TRUE(miss->NotFound);
  EXPECT_EQ(miss->Message, "no product matches 999");
  EXPECT_FALSE(miss->Cart);

  // Any other failure status comes back as an error with the back office's message.
  backOffice_.on("POST", kItemsPath).fail(409, "this cart has been checked out");
  EXPECT_THAT(till->ScanItem(kCartId, "999", 1), HasError("this cart has been checked out"));

  // No local work stands in for a back-office cart, even with the register's catalogue on the till.
  seed(*till);
  // With the request dropped, the scan fails as unreachable even though the seeded catalogue holds
  // this code.
  backOffice_.on("POST", kItemsPath).drop();
  EXPECT_THAT(till->ScanItem(kCartId, "4006381333931", 1), ::ledgerfoil::testing::HasKind(ErrorKind::kUnreachable));
}

TEST_F(ScanningTest, BackOfficeScanAsksFirstFromTheActiveRegistersLocalCatalogue) {
  auto till = startedTill();
  seed(*till);
  backOffice_.onEnvelope("POST", kItemsPath, cartJson());
  // The cart GET lets the till see whether a line already has a keyed price, and the items POST
  // answers the scans that go through.
  backOffice_.onEnvelope("GET", kCartPath, cartJson());

  // Before a register is opened in the selling screen nothing is asked.
  ASSERT_THAT(till->ScanItem(kCartId, "PHONE", 1), IsOk());
  // Exactly one POST. Before a register is active, PHONE goes to the cart unchanged despite its
  // two local conditions.
  EXPECT_EQ(addedItems().size(), 1u);
  backOffice_.clearRequests();

  ASSERT_THAT(till->Categories(kReg), IsOk());  // opening the register's selling screen
  EXPECT_EQ(till->catalog()->Active(), kReg);

  auto conditions = till->ScanItem(kCartId, "PHONE", 1);
  ASSERT_THAT(conditions, IsOk());
  ASSERT_TRUE(conditions->Conditions);
  // The phone without a condition comes first, although the used row was seeded first.
  EXPECT_THAT(variantsOf(*conditions->Conditions), ElementsAre(kPhoneNew, kPhoneUsed));

  auto measure = till->ScanItem(kCartId, "APPLES", 1);
  ASSERT_THAT(measure, IsOk());
  ASSERT_TRUE(measure->Measure);
  EXPECT_EQ(measure->Measure->VariantId, kApples);
  EXPECT_EQ(measure->Measure->SellingUnit, "KG");

  // Quantity 2 is handed back as ScannedQuantity, so the price answer can add that many.
  auto price = till->ScanItem(kCartId, "FLOWERS", 2);
  ASSERT_THAT(price, IsOk());
  ASSERT_TRUE(price->Price);
  EXPECT_EQ(price->Price->VariantId, kFlowers);
  EXPECT_EQ(price->Price->ScannedQuantity, 2);
  // None of the three questions sent anything to the cart.
  EXPECT_TRUE(addedItems().empty());

  // A cart that cannot be read still gets the question.
  backOffice_.on("GET", kCartPath).fail(404, "cart not found");
  // A cart read failure counts as having no keyed line, so the price question is still asked.
  ASSERT_THAT(till->ScanItem(kCartId, "FLOWERS", 1), IsOk());
  EXPECT_TRUE(addedItems().empty());

  // Once a line of the item carries a keyed price, the back office adds to it; a scale label and an
  // item sold each go straight there too.
  backOffice_.onEnvelope("GET", kCartPath, cartJson({{kFlowers, 4.5}}));
  // Flowers now has a keyed line, the apples label carries its weight, and tea is sold each. None
  // of them needs a question.
  for (const std::string& code : {std::string("FLOWERS"), kApplesLabel, std::string("4006381333931")}) {
    auto r = till->ScanItem(kCartId, code, 1);
    ASSERT_THAT(r, IsOk()) << code;
    EXPECT_TRUE(r->Cart) << code;
  }
  auto sent = addedItems();
  // Three POSTs, one per code, in scan order.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["code"], "FLOWERS");
  EXPECT_EQ(sent[1]["code"], kApplesLabel);
}

TEST_F(ScanningTest, BackOfficeScanWithoutALocalCatalogueAsksTheBackOfficeForConditions) {
  const std::string lookupPath = kRegPath + "/products/lookup";
  auto till = startedTill();
  backOffice_.onEnvelope("POST", kItemsPath, cartJson());
  Json phone = productJson("v-new", "PH-N", "PHONE");
  phone["conditions"] = Json::array({productJson("v-new", "PH-N", "PHONE"), productJson("v-used", "PH-U", "PHONE")});
  backOffice_.onEnvelope("GET", lookupPath, phone);
  // Activates the register without seeding rows, so conditions can only come from the back office
  // lookup.
  till->catalog()->Activate(kReg);

  // Not online: the code goes straight to the cart.
  ASSERT_THAT(till->ScanItem(kCartId, "PHONE", 1), IsOk());
  // While the till is offline, no lookup is made before adding.
  EXPECT_TRUE(backOffice_.requests("GET", lookupPath).empty());
  EXPECT_EQ(addedItems().size(), 1u);

  online();
  // Online, the lookup returns two conditions, so the scan becomes a question and the POST count
  // stays at 1.
  auto r = till->ScanItem(kCartId, "PHONE", 1);
  ASSERT_THAT(r, IsOk());
  ASSERT_TRUE(r->Conditions);
  EXPECT_THAT(variantsOf(*r->Conditions), ElementsAre("v-new", "v-used"));
  EXPECT_EQ(addedItems().size(), 1u);

  // A miss or a single condition is not a question.
  backOffice_.onEnvelope("GET", lookupPath, productJson("v-1", "S1", "ONE"));
  ASSERT_THAT(till->ScanItem(kCartId, "ONE", 1), IsOk());
  backOffice_.on("GET", lookupPath).fail(404, "not found");
  ASSERT_THAT(till->ScanItem(kCartId, "NONE", 1), IsOk());
  // Both codes went to the cart: one earlier POST plus these two makes 3.
  EXPECT_EQ(addedItems().size(), 3u);
}

// ---- local carts -----------------------------------------------------------------------------------

class LocalScanTest : public ScanningTest {
 protected:
  // Each local test gets a started till, the seeded catalogue and a fresh local cart on kReg.
  // scan() uses that cart's id.
  void SetUp() override {
    till_ = startedTill();
    seed(*till_);
    auto cart = till_->openLocalCart(kReg);
    ASSERT_THAT(cart, IsOk());
    cartId_ = cart->Id;
  }

  Result<ScanResult> scan(const std::string& code, double quantity = 1) {
    return till_->ScanItem(cartId_, code, quantity);
  }

  std::unique_ptr<Till> till_;
  std::string cartId_;
};

TEST_F(LocalScanTest, ScaleLabelAddsTheWeightAndThePlainBarcodeAsksHowMuch) {
  // The label adds 1.25 KG of apples as one line without a question.
  auto added = scan(kApplesLabel);
  ASSERT_THAT(added, IsOk());
  ASSERT_TRUE(added->Cart);
  ASSERT_EQ(added->Cart->Items.size(), 1u);
  EXPECT_EQ(added->Cart->Items[0].VariantId, kApples);
  EXPECT_EQ(added->Cart->Items[0].Quantity, 1.25);
  EXPECT_EQ(added->Cart->Items[0].Unit, "KG");

  auto measure = scan("APPLES");
  ASSERT_THAT(measure, IsOk());
  ASSERT_TRUE(measure->Measure);
  EXPECT_EQ(measure->Measure->VariantId, kApples);
  EXPECT_FALSE(measure->Cart);

  // A label for an item sold each names the item in the error.
  EXPECT_THAT(scan(kTeaLabel), HasError("TEA: scale labels only apply to items sold by measure"));
  // Everything was answered locally, and no request reached the back office.
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(LocalScanTest, PackBarcodeAddsOnePackLineAndRaisesItsCount) {
  // Quantity 0 on a pack still adds one pack, which the second scan raises to 2.
  ASSERT_THAT(scan("PACK6", 0), IsOk());
  auto again = scan("PACK6");
  ASSERT_THAT(again, IsOk());
  ASSERT_TRUE(again->Cart);
  ASSERT_EQ(again->Cart->Items.size(), 1u);
  const gateway::CartItem& line = again->Cart->Items[0];
  EXPECT_EQ(line.VariantId, kWater);
  EXPECT_EQ(line.PackId, kSixPack);
  // Quantity counts packs, while UnitFactor 6 carries the units in each pack.
  EXPECT_EQ(line.Quantity, 2);
  EXPECT_EQ(line.UnitFactor, 6);

  // The loose item is a line of its own.
  auto loose = scan("WATER");
  ASSERT_THAT(loose, IsOk());
  // The plain WATER barcode goes to a second line, not the pack line.
  EXPECT_EQ(loose->Cart->Items.size(), 2u);
}

TEST_F(LocalScanTest, OpenPriceAsksOnceThenAddsToTheKeyedLine) {
  auto ask = scan("FLOWERS", 3);
  ASSERT_THAT(ask, IsOk());
  ASSERT_TRUE(ask->Price);
  EXPECT_EQ(ask->Price->VariantId, kFlowers);
  EXPECT_EQ(ask->Price->ScannedQuantity, 3);

  auto cart = till_->localCart(cartId_);
  ASSERT_TRUE(cart);
  // Adds 3 at a keyed 4.5 directly, as the cashier's answer to the question would.
  ASSERT_THAT(till_->addLocalVariant(*cart, kFlowers, "", qty("3"), dec("4.5")), IsOk());

  // Now that the line carries a keyed price, a scan adds to it without asking: 3 + 1 = 4, with the
  // override kept.
  auto added = scan("FLOWERS");
  ASSERT_THAT(added, IsOk());
  ASSERT_TRUE(added->Cart);
  ASSERT_EQ(added->Cart->Items.size(), 1u);
  EXPECT_EQ(added->Cart->Items[0].Quantity, 4);
  EXPECT_EQ(added->Cart->Items[0].PriceOverride, 4.5);
}

TEST_F(LocalScanTest, SharedCodesAskForTheConditionAndUnknownCodesAreNotFound) {
  auto conditions = scan("PHONE");
  ASSERT_THAT(conditions, IsOk());
  ASSERT_TRUE(conditions->Conditions);
  EXPECT_THAT(variantsOf(*conditions->Conditions), ElementsAre(kPhoneNew, kPhoneUsed));
  EXPECT_EQ((*conditions->Conditions)[1].Condition, "USED");

  auto miss = scan("NOTHING");
  ASSERT_THAT(miss, IsOk());
  EXPECT_TRUE(miss->NotFound);
  EXPECT_EQ(miss->Message, kOfflineNoMatch);

  // SKUs match whatever their case.
  auto bySku = scan("tea", -1);
  ASSERT_THAT(bySku, IsOk());
  ASSERT_TRUE(bySku->Cart);
  EXPECT_EQ(bySku->Cart->Items.at(0).Quantity, 1);
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

// ---- lookup ------------------------------------------------------------------------------------

TEST_F(ScanningTest, LocalLookupTellsWhatALabelOrPackStandsFor) {
  auto till = startedTill();
  seed(*till);

  // The label resolves to apples with quantity 1.25 and no pack.
  auto label = till->LookupProduct(kReg, kApplesLabel);
  ASSERT_THAT(label, IsOk());
  EXPECT_EQ(label->VariantId, kApples);
  EXPECT_EQ(label->ScannedQuantity, 1.25);
  EXPECT_FALSE(label->ScannedPackId);

  // The surrounding spaces are trimmed. A pack barcode gives the pack id and the pack's factor 6
  // as the scanned quantity.
  auto pack = till->LookupProduct(kReg, " PACK6 ");
  ASSERT_THAT(pack, IsOk());
  EXPECT_EQ(pack->VariantId, kWater);
  EXPECT_EQ(pack->ScannedPackId, kSixPack);
  EXPECT_EQ(pack->ScannedQuantity, 6);

  // The shared barcode resolves to the phone without a condition, with no scanned quantity and
  // both conditions listed.
  auto plain = till->LookupProduct(kReg, "PHONE");
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(plain->VariantId, kPhoneNew);
  EXPECT_FALSE(plain->ScannedQuantity);
  EXPECT_THAT(variantsOf(plain->Conditions), ElementsAre(kPhoneNew, kPhoneUsed));

  EXPECT_THAT(till->LookupProduct(kReg, kTeaLabel), HasError("TEA: scale labels only apply to items sold by measure"));
  EXPECT_THAT(till->LookupProduct(kReg, "  "), HasError("scan or enter a code"));
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ScanningTest, OnlineLookupOfACodeMissingLocallyIsStoredAndThenAnsweredLocally) {
  const std::string lookupPath = kRegPath + "/products/lookup";
  const std::string fresh = "00000000-0000-4000-8000-0000000000f1";
  const std::string freshUsed = "00000000-0000-4000-8000-0000000000f2";
  auto till = startedTill();
  seed(*till);
  online();
  Json found = productJson(fresh, "NEW-1", "NEWCODE");
  Json usedOne = productJson(freshUsed, "NEW-1U", "NEWCODE");
  usedOne["condition"] = "USED";
  found["conditions"] = Json::array({productJson(fresh, "NEW-1", "NEWCODE"), usedOne});
  backOffice_.onEnvelope("GET", lookupPath, found);

  // The first lookup misses locally and asks the back office once, with the code as the query
  // parameter. Both returned variants are then stored.
  auto first = till->LookupProduct(kReg, "NEWCODE");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->VariantId, fresh);
  ASSERT_EQ(backOffice_.requests("GET", lookupPath).size(), 1u);
  EXPECT_EQ(backOffice_.requests("GET", lookupPath)[0].param("code"), "NEWCODE");
  for (const std::string& variant : {fresh, freshUsed}) {
    auto stored = till->store()->Product(kReg, variant);
    ASSERT_THAT(stored, IsOk());
    EXPECT_TRUE(stored->has_value()) << variant;
  }

  // The second lookup is answered from the stored rows. The request count stays at 1, and the
  // price 4.5 comes from productJson.
  auto second = till->LookupProduct(kReg, "NEWCODE");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->VariantId, fresh);
  EXPECT_EQ(second->Price, 4.5);
  EXPECT_EQ(backOffice_.requests("GET", lookupPath).size(), 1u);

  // A variant the till already holds keeps its synced row.
  backOffice_.onEnvelope("GET", lookupPath, productJson(kTea, "TEA", "OTHER"));
  // The back office answers with kTea under another code. The stored tea row keeps its title "Tea"
  // rather than the SKU-as-title productJson would give.
  ASSERT_THAT(till->LookupProduct(kReg, "OTHER"), IsOk());
  EXPECT_EQ(till->store()->Product(kReg, kTea).value()->title, "Tea");
}

TEST_F(ScanningTest, LookupMissWithoutTheNetworkIsTheOfflineNotFound) {
  auto till = startedTill();
  seed(*till);
  auto miss = till->LookupProduct(kReg, "NOTHING");
  // Not online, a miss is an error carrying the offline message and API status 404.
  ASSERT_THAT(miss, HasError(kOfflineNoMatch));
  EXPECT_EQ(gateway::apiStatus(miss.error()), 404);

  // In offline mode a register without a catalogue is still answered locally.
  setMode(*till, "offline");
  online();
  // reg-2 has no rows, yet offline mode answers locally without any request.
  EXPECT_THAT(till->LookupProduct("reg-2", "4006381333931"), HasError(kOfflineNoMatch));
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ScanningTest, UnreadableLocalRowsFallBackToTheBackOffice) {
  auto till = startedTill();
  seed(*till);
  // Tea's row becomes unreadable, so the local lookup fails instead of missing.
  corrupt(*till, kTea);
  online();
  backOffice_.onEnvelope("GET", kRegPath + "/products/lookup", productJson(kTea, "TEA", "4006381333931"));
  backOffice_.onEnvelope("GET", kRegPath + "/products", Json{{"products", Json::array()}, {"has_more", false}});
  ScopedLogCapture log;

  auto product = till->LookupProduct(kReg, "4006381333931");
  ASSERT_THAT(product, IsOk());
  EXPECT_EQ(product->VariantId, kTea);
  // The local failure is logged and the back office lookup answers instead.
  EXPECT_TRUE(log.contains("catalog: local lookup: look up product: "));

  // Search also logs its local failure and falls back to a single back-office search.
  ASSERT_THAT(till->SearchProducts(kReg, "tea", "", "", 0), IsOk());
  EXPECT_TRUE(log.contains("catalog: search local products: "));
  EXPECT_EQ(backOffice_.requests("GET", kRegPath + "/products").size(), 1u);
}

// ---- search, categories and kinds --------------------------------------------------------------

TEST_F(ScanningTest, LocalSearchPagesByFortyAndFiltersByKind) {
  auto till = startedTill();
  auto rows = seedRows();
  for (int i = 0; i < 41; ++i) {
    char variant[40];
    // 100 + i padded to twelve digits keeps each id UUID-shaped and distinct, and row() takes the
    // product id from those digits.
    std::snprintf(variant, sizeof variant, "00000000-0000-4000-8000-%012d", 100 + i);
    rows.push_back(row(variant, "BULK" + std::to_string(i), "Bulk " + std::to_string(i), "1"));
  }
  seed(*till, rows);

  // 41 bulk rows against a page of 40: the search text is trimmed, 40 come back, and HasMore is
  // set.
  auto first = till->SearchProducts(kReg, " bulk ", "", "", 0);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Products.size(), 40u);
  EXPECT_TRUE(first->HasMore);
  // Offset 40 returns the one remaining row and clears HasMore.
  auto last = till->SearchProducts(kReg, "bulk", "", "", 40);
  ASSERT_THAT(last, IsOk());
  EXPECT_EQ(last->Products.size(), 1u);
  EXPECT_FALSE(last->HasMore);

  struct Case {
    const char* kind;
    size_t count;
  };
  // Kind is trimmed and matched without regard to case. An empty kind or the unknown "RENTAL"
  // applies no filter, leaving all 7 seeded rows. The offset of -5 must act as 0 for those rows to
  // appear.
  const Case cases[] = {{" service ", 1}, {"Goods", 6}, {"", 7}, {"RENTAL", 7}};
  for (const Case& c : cases) {
    auto page = till->SearchProducts(kReg, "", "", c.kind, -5);
    ASSERT_THAT(page, IsOk()) << c.kind;
    // The seed's own rows come first in delivered order; the bulk rows follow.
    size_t seeded = 0;
    // Counts the rows on the page whose SKU does not start with BULK.
    for (const auto& p : page->Products) seeded += p.Sku.rfind("BULK", 0) == 0 ? 0 : 1;
    EXPECT_EQ(seeded, c.count) << c.kind;
  }
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ScanningTest, SearchWithoutALocalCatalogueAsksTheBackOffice) {
  const std::string searchPath = kRegPath + "/products";
  auto till = startedTill();
  backOffice_.onEnvelope("GET", searchPath,
                         Json{{"products", Json::array({productJson("v1", "S1", "B1")})}, {"has_more", true}});
  // With no rows seeded, search goes to the back office.
  auto page = till->SearchProducts(kReg, " tea ", "cat-1", " goods ", 80);
  ASSERT_THAT(page, IsOk());
  EXPECT_TRUE(page->HasMore);
  EXPECT_EQ(variantsOf(page->Products), std::vector<std::string>{"v1"});
  ASSERT_THAT(till->SearchProducts(kReg, "", "", "other", 0), IsOk());
  auto sent = backOffice_.requests("GET", searchPath);
  ASSERT_EQ(sent.size(), 2u);
  // Query keys come out in alphabetical order. Search and kind are trimmed and kind is
  // upper-cased, limit is fixed at 40, and the offset is passed through.
  EXPECT_EQ(sent[0].query, "category_id=cat-1&kind=GOODS&limit=40&offset=80&search=tea");
  // Empty filters and the unknown kind "other" are left out of the query.
  EXPECT_EQ(sent[1].query, "limit=40&offset=0");
}

TEST_F(ScanningTest, CategoriesOpenTheRegisterAndComeFromWhereItsCatalogueIs) {
  const std::string categoriesPath = kRegPath + "/categories";
  auto till = startedTill();
  backOffice_.onEnvelope("GET", categoriesPath, Json::array({{{"id", "c9"}, {"name", "Online"}}}));

  // Without local rows, categories come from the back office, and the call makes kReg the active
  // register.
  auto remote = till->Categories(kReg);
  ASSERT_THAT(remote, IsOk());
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ((*remote)[0].Id, "c9");
  EXPECT_EQ(till->catalog()->Active(), kReg);

  seed(*till);
  auto local = till->Categories(kReg);
  ASSERT_THAT(local, IsOk());
  ASSERT_EQ(local->size(), 2u);
  EXPECT_EQ((*local)[0].Name, "Drinks");
  EXPECT_EQ((*local)[1].Name, "Fruit");
  EXPECT_EQ((*local)[1].Image, "fruit.png");
  EXPECT_EQ((*local)[1].ProductCount, 1);
  // After seeding, the second call is answered locally and the back-office count stays at 1.
  EXPECT_EQ(backOffice_.requests("GET", categoriesPath).size(), 1u);
}

TEST_F(ScanningTest, CatalogKindsListServicesBeforeGoods) {
  const std::string searchPath = kRegPath + "/products";
  auto till = startedTill();

  // Online: one search per kind, each for a single product.
  std::atomic<bool> servicesExist = true;
  // Answers each kind search. GOODS always gets one product, and SERVICE gets one only while
  // servicesExist is set.
  backOffice_.on("GET", searchPath).handle([&](const ::ledgerfoil::testing::FakeRequest& r) {
    Json products = Json::array();
    if (r.param("kind") == "GOODS" || servicesExist) products.push_back(productJson("v1", "S1", "B1"));
    ::ledgerfoil::testing::FakeResponse answer;
    answer.body = dumpJson(envelope(Json{{"products", products}}));
    return answer;
  });
  auto online = till->CatalogKinds(kReg);
  ASSERT_THAT(online, IsOk());
  // SERVICE is listed before GOODS, matching the order of the two searches below.
  EXPECT_THAT(*online, ElementsAre("SERVICE", "GOODS"));
  auto sent = backOffice_.requests("GET", searchPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "kind=SERVICE&limit=1&offset=0");
  EXPECT_EQ(sent[1].query, "kind=GOODS&limit=1&offset=0");
  servicesExist = false;
  EXPECT_THAT(till->CatalogKinds(kReg).value_or({}), ElementsAre("GOODS"));

  // A failing search is an error, not an empty list of kinds.
  backOffice_.on("GET", searchPath).fail(403, "this register is closed");
  EXPECT_THAT(till->CatalogKinds(kReg), HasError("this register is closed"));

  // Locally: the kinds the register's rows have.
  seed(*till);
  // Locally, the kinds come from the seeded rows, again SERVICE first.
  EXPECT_THAT(till->CatalogKinds(kReg).value_or({}), ElementsAre("SERVICE", "GOODS"));
}

// ---- the shared catalogue ----------------------------------------------------------------------

TEST_F(ScanningTest, SharedCatalogueNeedsTheNetwork) {
  auto till = startedTill();
  // Valid input, reused for the network checks below.
  gateway::CatalogueProductInput in{"4006381333931", 3.5, 10};

  // Input is checked first.
  struct Case {
    const char* label;
    gateway::CatalogueProductInput input;
    const char* error;
  };
  // Zero, negative and NaN prices share one message, and a stock of 0 is refused with its own
  // message.
  const Case cases[] = {
      {"no code", {"  ", 3.5, 10}, "scan or enter a code"},
      {"no price", {"1", 0, 10}, "enter the selling price"},
      {"negative price", {"1", -1, 10}, "enter the selling price"},
      {"price not a number", {"1", std::nan(""), 10}, "enter the selling price"},
      {"no stock", {"1", 3.5, 0}, "enter how many you have in stock"},
  };
  for (const Case& c : cases) EXPECT_THAT(till->AddFromCatalogue(kReg, c.input), HasError(c.error)) << c.label;
  EXPECT_THAT(till->LookupCatalogue(kReg, ""), HasError("scan or enter a code"));

  // The network down, or offline mode with it up: an empty look-up and no adding.
  for (bool offlineMode : {false, true}) {
    if (offlineMode) {
      setMode(*till, "offline");
      online();
    }
    // The lookup succeeds with neither item nor existing set, while adding is refused.
    auto lookup = till->LookupCatalogue(kReg, "4006381333931");
    ASSERT_THAT(lookup, IsOk());
    EXPECT_FALSE(lookup->Item);
    EXPECT_FALSE(lookup->Existing);
    EXPECT_THAT(till->AddFromCatalogue(kReg, in),
                HasError("connect to the internet to add a product from the Ledgerfoil catalogue"));
  }
  // Neither case sent any request.
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ScanningTest, SharedCatalogueOnlineLooksUpAndAddsToTheLocalCatalogue) {
  const std::string cataloguePath = kRegPath + "/catalogue";
  const std::string added = "00000000-0000-4000-8000-0000000000c1";
  auto till = startedTill();
  seed(*till);
  online();
  ScopedLogCapture log;

  backOffice_.onEnvelope("GET", cataloguePath,
                         Json{{"item", {{"id", "i1"}, {"gtin", "4000000000001"}, {"title", "Oat milk"}}},
                              {"existing", false}});
  auto lookup = till->LookupCatalogue(kReg, " 4000000000001 ");
  ASSERT_THAT(lookup, IsOk());
  ASSERT_TRUE(lookup->Item);
  EXPECT_EQ(lookup->Item->Title, "Oat milk");
  // The code is trimmed before it is sent as the query parameter.
  EXPECT_EQ(backOffice_.requests("GET", cataloguePath).at(0).param("code"), "4000000000001");

  backOffice_.on("GET", cataloguePath).fail(502, "bad gateway");
  // A 502 is reported with the generic server-error message, and the failure is logged with the
  // register.
  EXPECT_THAT(till->LookupCatalogue(kReg, "4000000000001"), HasError(std::string(gateway::kServerErrorMessage)));
  EXPECT_TRUE(log.contains("catalogue: lookup on register reg-1 failed: "));

  backOffice_.onEnvelope("POST", cataloguePath, productJson(added, "OAT", "4000000000001"));
  auto product = till->AddFromCatalogue(kReg, {" 4000000000001 ", 2.2, 12});
  ASSERT_THAT(product, IsOk());
  EXPECT_EQ(product->VariantId, added);
  auto body = backOffice_.requests("POST", cataloguePath).at(0).json();
  ASSERT_THAT(body, IsOk());
  // The trimmed code, the price and the quantity are posted, and the created variant is returned
  // and logged.
  EXPECT_EQ(*body, Json({{"code", "4000000000001"}, {"price", 2.2}, {"quantity", 12}}));
  EXPECT_TRUE(log.contains("catalogue: added variant " + added + " on register reg-1"));
  // Sold from the till's own catalogue from now on.
  auto local = till->LookupProduct(kReg, "4000000000001");
  ASSERT_THAT(local, IsOk());
  EXPECT_EQ(local->VariantId, added);
  EXPECT_TRUE(backOffice_.requests("GET", kRegPath + "/products/lookup").empty());

  backOffice_.on("POST", cataloguePath).fail(409, "this code is already on a product");
  EXPECT_THAT(till->AddFromCatalogue(kReg, {"4000000000002", 2.2, 12}), HasError("this code is already on a product"));
  // A 409 passes its message through and is logged.
  EXPECT_TRUE(log.contains("catalogue: add on register reg-1 failed: this code is already on a product"));
}

// ---- tills side by side ------------------------------------------------------------------------

TEST_F(ScanningTest, TwoTillsNeverSeeEachOthersCatalogue) {
  const std::string lookupPath = kRegPath + "/products/lookup";
  auto first = startedTill("1");
  // Till 2 lives under tills/2 with its own store. Only the first till is seeded.
  auto second = startedTill("2");
  seed(*first);
  monitor("1")->record("online");
  monitor("2")->record("online");
  backOffice_.on("GET", lookupPath).fail(404, "no product matches this code");
  backOffice_.onEnvelope("GET", kRegPath + "/categories", Json::array());

  EXPECT_THAT(first->LookupProduct(kReg, "PHONE"), IsOk());
  EXPECT_THAT(second->LookupProduct(kReg, "PHONE"), HasError("no product matches this code"));
  // Only the second till asked the back office, because the first answered from its own rows.
  EXPECT_EQ(backOffice_.requests("GET", lookupPath).size(), 1u);
  EXPECT_FALSE(second->servesLocally(kReg));

  // Opening a register on one till leaves the other's active register alone.
  ASSERT_THAT(second->Categories(kReg), IsOk());
  EXPECT_EQ(second->catalog()->Active(), kReg);
  // Opening kReg on the second till leaves the first with no active register.
  EXPECT_EQ(first->catalog()->Active(), "");
}

// ---- the bridge --------------------------------------------------------------------------------

TEST_F(ScanningTest, BridgeChecksArgumentsAndAnswersTheRecords) {
  backOffice_.onEnvelope("POST", kItemsPath, cartJson({{kTea, std::nullopt}}));
  ledgerfoil::testing::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell);
  // The app resolves its till from the calling window, so every call goes through this window's
  // id.
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  (*till)->gateway().setToken("tok");
  (*till)->gateway().setScope("org", "ws");

  auto scanned = app.call(ctx, "ScanItem", Json::array({kCartId, "4006381333931", 1}));
  ASSERT_THAT(scanned, IsOk());
  EXPECT_EQ((*scanned)["cart"]["id"], kCartId);
  EXPECT_EQ((*scanned)["not_found"], false);
  EXPECT_TRUE((*scanned)["measure"].is_null());
  EXPECT_TRUE((*scanned)["price"].is_null());
  // The bridge answers with ScanResult::toJson: not_found is false and the unset questions are
  // null.
  EXPECT_TRUE((*scanned)["conditions"].is_null());

  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // Argument count and types are checked per position: 1.5 is not a whole number, null is not
  // text, and a string is not an object. The last cases reach the till's own input checks.
  const Case cases[] = {
      {"ScanItem", Json::array({kCartId, "1"}), "ScanItem takes 3 arguments, got 2"},
      {"ScanItem", Json::array({kCartId, "1", "2"}), "argument 3 of ScanItem: expected a number"},
      {"LookupProduct", Json::array({7, "1"}), "argument 1 of LookupProduct: expected text"},
      {"SearchProducts", Json::array({"r", "", "", "", 1.5}), "argument 5 of SearchProducts: expected a whole number"},
      {"SearchProducts", Json::array({"r", "", nullptr, "", 0}), "argument 3 of SearchProducts: expected text"},
      {"AddFromCatalogue", Json::array({"r", "code"}),
       "argument 2 of AddFromCatalogue: expected an object, got a string"},
      {"AddFromCatalogue", Json::array({"r", {{"code", "1"}, {"price", 0}, {"quantity", 1}}}),
       "enter the selling price"},
      {"LookupCatalogue", Json::array({"r", " "}), "scan or enter a code"},
  };
  for (const Case& c : cases) EXPECT_THAT(app.call(ctx, c.op, c.args), HasError(c.error)) << c.op;

  seed(**till);
  auto kinds = app.call(ctx, "CatalogKinds", Json::array({kReg}));
  ASSERT_THAT(kinds, IsOk());
  EXPECT_EQ(*kinds, Json::array({"SERVICE", "GOODS"}));
  auto categories = app.call(ctx, "Categories", Json::array({kReg}));
  ASSERT_THAT(categories, IsOk());
  EXPECT_EQ((*categories)[1], Json({{"id", "cat-1"}, {"name", "Fruit"}, {"image", "fruit.png"}, {"product_count", 1}}));
  // 0.0 is accepted as a whole number, and the phone search finds both phone rows.
  auto page = app.call(ctx, "SearchProducts", Json::array({kReg, "phone", "", "", 0.0}));
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ((*page)["products"].size(), 2u);
  EXPECT_EQ((*page)["has_more"], false);
  auto product = app.call(ctx, "LookupProduct", Json::array({kReg, kApplesLabel}));
  ASSERT_THAT(product, IsOk());
  // The label's weight comes through as scanned_quantity 1.25.
  EXPECT_EQ((*product)["scanned_quantity"], 1.25);
  (void)app.shutdown();
}
}  // namespace
}  // namespace ledgerfoil::app
