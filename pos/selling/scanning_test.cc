// Scanning and product lookup on a till: a real database seeded through the store's own writes,
// local carts on the till, back-office carts and lookups through the fake back office.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/log.h"
#include "pos/selling/scanning.h"
#include "pos/selling/scanning_testing.h"
#include "pos/selling/selling_testing.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::selling {
namespace {

using namespace std::chrono_literals;
using ::ledgerfoil::testing::envelope;
using ::ledgerfoil::testing::FakeBackOffice;
using ::testing::ElementsAre;
using namespace testing;  // the scanning fixture and its data

class ScanningTest : public SellingFixture {
 protected:
  // Starts a till through the fixture and gives its gateway a token and an org and workspace
  // scope, so its back-office calls carry credentials; the pointer is the address of the till that
  // startTill hands back by reference.
  SellingTill* startedTill(const std::string& id = "1") {
    SellingTill& till = startTill(id);
    till.gateway().setToken("tok");
    till.gateway().setScope("org", "ws");
    return &till;
  }

  // Copies the till's settings, changes only Mode and applies the whole copy back, so every other
  // setting keeps its value; the tests use "offline" to keep lookups on the till even while the
  // network is up.
  static void setMode(SellingTill& till, const std::string& mode) {
    context::TillSettings s = till.settings();
    s.Mode = mode;
    till.applySettings(s);
  }

  // Writes the register's catalogue and pricing context through the store's own write calls; an
  // ASSERT_ failing in this void helper returns only from the helper, so the calling test goes on
  // unless it checks for fatal failures.
  static void seed(SellingTill& till, std::vector<store::Product> rows = seedRows()) {
    auto db = till.store();
    ASSERT_TRUE(db);
    // Drinks is listed before Fruit, the order the local Categories test expects back; only Fruit
    // has an image.
    std::vector<store::Category> categories = {
        {std::string(kReg), "cat-2", "Drinks", std::nullopt, 2},
        {std::string(kReg), "cat-1", "Fruit", std::string("fruit.png"), 1},
    };
    ASSERT_THAT(db->ReplaceCatalog(kReg, std::move(rows), std::move(categories), db->now(), std::nullopt), IsOk());
    // The pricing context goes in as JSON text under "pricing:reg-1"; its active weight rule is
    // what lets the till read scale labels.
    ASSERT_THAT(db->SaveValue("pricing:reg-1", dumpJson(pricingJson())), IsOk());
  }

  // Makes a stored row unreadable, as a damaged database would.
  static void corrupt(SellingTill& till, const std::string& variant) {
    // Writes text that is not JSON into the packs column with raw SQL, so the next read of that
    // row fails; the variant is bound as a parameter, not pasted into the statement.
    ASSERT_THAT(till.store()->withConnection([&](store::Connection& c) {
      return c.exec("UPDATE products SET packs = 'not json' WHERE variant_id = ?", {variant});
    }),
                IsOk());
  }

  // Only till "1" is switched; a test with a second till switches it by name.
  void online() { tillNamed("1").setNetwork("online"); }

  // Collects the body of every POST to the cart's items path since the last clearRequests; a body
  // that doesn't parse becomes an empty Json instead of being skipped, so the count still matches
  // the requests.
  std::vector<Json> addedItems() {
    std::vector<Json> out;
    for (const auto& r : backOffice_.requests("POST", kItemsPath)) out.push_back(r.json().value_or(Json()));
    return out;
  }

};

// Keeps the products' order, so ElementsAre checks both which products came back and in what
// sequence.
std::vector<std::string> variantsOf(const std::vector<gateway::Product>& products) {
  std::vector<std::string> out;
  for (const auto& p : products) out.push_back(p.VariantId);
  return out;
}

// ---- back-office carts ---------------------------------------------------------------------------

TEST_F(ScanningTest, BackOfficeScanSendsTheTrimmedCodeWithAPositiveQuantity) {
  // Every item POST answers with a cart holding one tea line with no override, whatever was sent;
  // the loop checks the request bodies, not this answer.
  backOffice_.onEnvelope("POST", kItemsPath, cartJson({{kTea, std::nullopt}}));
  auto till = startedTill();

  struct Case {
    const char* label;
    double quantity;
    double sent;
  };
  // Pairs each quantity given with the quantity the back office must get: a quantity is rounded to
  // four places and replaced by 1 if the result isn't above zero or is NaN. So 1.23456 becomes
  // 1.2346, while 0.00004 rounds to 0.0000 and 1 is sent.
  const Case cases[] = {
      {"two and a half", 2.5, 2.5},
      {"zero", 0, 1},
      {"negative", -3, 1},
      {"rounds to zero at four places", 0.00004, 1},
      {"rounded to four places", 1.23456, 1.2346},
      {"not a number", std::numeric_limits<double>::quiet_NaN(), 1},
  };
  for (const Case& c : cases) {
    // Clearing the record each round lets addedItems see only this case's POST.
    backOffice_.clearRequests();
    // The code has spaces on both sides; the body must carry it trimmed.
    auto r = till->scanning.ScanItem(kCartId, "  4006381333931 ", c.quantity);
    ASSERT_THAT(r, IsOk()) << c.label;
    ASSERT_TRUE(r->Cart) << c.label;
    EXPECT_EQ(r->Cart->Items.at(0).VariantId, kTea) << c.label;
    auto sent = addedItems();
    ASSERT_EQ(sent.size(), 1u) << c.label;
    EXPECT_EQ(sent[0], Json({{"code", "4006381333931"}, {"quantity", c.sent}})) << c.label;
  }

  // A code of only spaces and a tab trims to empty and fails with this message.
  EXPECT_THAT(till->scanning.ScanItem(kCartId, " \t ", 1), HasError("scan or enter a code"));
}

// A 404 from the item POST becomes a NotFound result that carries the back office's message and no
// cart, while a 409 comes back as an error.
TEST_F(ScanningTest, BackOfficeAnswersOtherThanACartPassThrough) {
  auto till = startedTill();
  backOffice_.on("POST", kItemsPath).fail(404, "no product matches 999");
  auto miss = till->scanning.ScanItem(kCartId, "999", 1);
  ASSERT_THAT(miss, IsOk());
  EXPECT_TRUE(miss->NotFound);
  EXPECT_EQ(miss->Message, "no product matches 999");
  EXPECT_FALSE(miss->Cart);

  backOffice_.on("POST", kItemsPath).fail(409, "this cart has been checked out");
  EXPECT_THAT(till->scanning.ScanItem(kCartId, "999", 1), HasError("this cart has been checked out"));

  // No local work stands in for a back-office cart, even with the register's catalogue on the till.
  seed(*till);
  // With the POST dropped the scan fails as unreachable instead of adding the code to a local
  // cart, although the seeded catalogue could answer it.
  backOffice_.on("POST", kItemsPath).drop();
  EXPECT_THAT(till->scanning.ScanItem(kCartId, "4006381333931", 1), ::ledgerfoil::testing::HasKind(ErrorKind::kUnreachable));
}

// For a back-office cart the till answers codes from its local catalogue only after Categories has
// made the register active; until then every code is POSTed.
TEST_F(ScanningTest, BackOfficeScanAsksFirstFromTheActiveRegistersLocalCatalogue) {
  auto till = startedTill();
  seed(*till);
  backOffice_.onEnvelope("POST", kItemsPath, cartJson());
  backOffice_.onEnvelope("GET", kCartPath, cartJson());

  // Before a register is opened in the selling screen nothing is asked.
  ASSERT_THAT(till->scanning.ScanItem(kCartId, "PHONE", 1), IsOk());
  // PHONE, shared by two seeded variants, still went straight to the back office as one POST.
  EXPECT_EQ(addedItems().size(), 1u);
  backOffice_.clearRequests();

  // Calling Categories is what makes the register active here.
  ASSERT_THAT(till->scanning.Categories(kReg), IsOk());  // opening the register's selling screen
  EXPECT_EQ(till->catalog()->Active(), kReg);

  // The shared code is now a local question listing new before used, though the used row was
  // seeded first.
  auto conditions = till->scanning.ScanItem(kCartId, "PHONE", 1);
  ASSERT_THAT(conditions, IsOk());
  ASSERT_TRUE(conditions->Conditions);
  EXPECT_THAT(variantsOf(*conditions->Conditions), ElementsAre(kPhoneNew, kPhoneUsed));

  // The plain barcode of an item sold by the kilogram asks for a measure instead of adding a line.
  auto measure = till->scanning.ScanItem(kCartId, "APPLES", 1);
  ASSERT_THAT(measure, IsOk());
  ASSERT_TRUE(measure->Measure);
  EXPECT_EQ(measure->Measure->VariantId, kApples);
  EXPECT_EQ(measure->Measure->SellingUnit, "KG");

  // An open-price item asks for a price and carries the scanned 2; none of these three questions
  // POSTed anything.
  auto price = till->scanning.ScanItem(kCartId, "FLOWERS", 2);
  ASSERT_THAT(price, IsOk());
  ASSERT_TRUE(price->Price);
  EXPECT_EQ(price->Price->VariantId, kFlowers);
  EXPECT_EQ(price->Price->ScannedQuantity, 2);
  EXPECT_TRUE(addedItems().empty());

  // A cart that cannot be read still gets the question.
  backOffice_.on("GET", kCartPath).fail(404, "cart not found");
  // The cart is read with a GET to find a line with a keyed price; when that read fails the till
  // acts as if there is none and asks again.
  ASSERT_THAT(till->scanning.ScanItem(kCartId, "FLOWERS", 1), IsOk());
  EXPECT_TRUE(addedItems().empty());

  // Once a line of the item carries a keyed price, the back office adds to it; a scale label and an
  // item sold each go straight there too.
  backOffice_.onEnvelope("GET", kCartPath, cartJson({{kFlowers, 4.5}}));
  // Three codes make three POSTs in scan order; the first two bodies carry the code unchanged.
  for (const std::string& code : {std::string("FLOWERS"), kApplesLabel, std::string("4006381333931")}) {
    auto r = till->scanning.ScanItem(kCartId, code, 1);
    ASSERT_THAT(r, IsOk()) << code;
    EXPECT_TRUE(r->Cart) << code;
  }
  auto sent = addedItems();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["code"], "FLOWERS");
  EXPECT_EQ(sent[1]["code"], kApplesLabel);
}

// With the register active but no local rows, conditions come from the back office's product
// lookup, and only while the till is online.
TEST_F(ScanningTest, BackOfficeScanWithoutALocalCatalogueAsksTheBackOfficeForConditions) {
  const std::string lookupPath = kRegPath + "/products/lookup";
  auto till = startedTill();
  backOffice_.onEnvelope("POST", kItemsPath, cartJson());
  Json phone = productJson("v-new", "PH-N", "PHONE");
  // The lookup answer names the new phone at top level and lists both conditions.
  phone["conditions"] = Json::array({productJson("v-new", "PH-N", "PHONE"), productJson("v-used", "PH-U", "PHONE")});
  backOffice_.onEnvelope("GET", lookupPath, phone);
  // Activating directly, without seeding, leaves the register active with nothing to answer from.
  till->catalog()->Activate(kReg);

  // Not online: the code goes straight to the cart.
  ASSERT_THAT(till->scanning.ScanItem(kCartId, "PHONE", 1), IsOk());
  // Offline, no lookup is made and the code is POSTed as it stands.
  EXPECT_TRUE(backOffice_.requests("GET", lookupPath).empty());
  EXPECT_EQ(addedItems().size(), 1u);

  // Online, the lookup comes first; its two conditions make a question and no POST, so the count
  // stays at 1.
  online();
  auto r = till->scanning.ScanItem(kCartId, "PHONE", 1);
  ASSERT_THAT(r, IsOk());
  ASSERT_TRUE(r->Conditions);
  EXPECT_THAT(variantsOf(*r->Conditions), ElementsAre("v-new", "v-used"));
  EXPECT_EQ(addedItems().size(), 1u);

  // A miss or a single condition is not a question.
  backOffice_.onEnvelope("GET", lookupPath, productJson("v-1", "S1", "ONE"));
  ASSERT_THAT(till->scanning.ScanItem(kCartId, "ONE", 1), IsOk());
  backOffice_.on("GET", lookupPath).fail(404, "not found");
  ASSERT_THAT(till->scanning.ScanItem(kCartId, "NONE", 1), IsOk());
  EXPECT_EQ(addedItems().size(), 3u);
}

// ---- local carts -----------------------------------------------------------------------------------

class LocalScanTest : public ScanningTest {
 protected:
  // Each test gets a started, seeded till and a newly opened local cart on the register, whose id
  // scan sends to ScanItem; an assert failing here stops the test before its body runs.
  void SetUp() override {
    till_ = startedTill();
    seed(*till_);
    auto cart = till_->carts.openLocalCart(kReg);
    ASSERT_THAT(cart, IsOk());
    cartId_ = cart->Id;
  }

  // Quantity defaults to 1; ScanItem's handling of zero and negative quantities still applies.
  Result<ScanResult> scan(const std::string& code, double quantity = 1) {
    return till_->scanning.ScanItem(cartId_, code, quantity);
  }

  // Null until SetUp runs.
  SellingTill* till_ = nullptr;
  std::string cartId_;
};

TEST_F(LocalScanTest, ScaleLabelAddsTheWeightAndThePlainBarcodeAsksHowMuch) {
  // The label carries PLU 1234 and 1.250 kg; the active weight rule finds apples by its PLU and
  // adds a line of 1.25 in the item's KG unit.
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
  // All three codes were answered on the till without a back-office request.
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

// The back office names projects in text ("proj-7"), in scale rules as everywhere else; such a rule
// must not make the register's prices unreadable.
TEST_F(LocalScanTest, ScaleRuleWithATextProjectIdStillSellsOffline) {
  // Every scale rule, the inactive one included, gets a text project_id.
  Json pricing = pricingJson();
  for (Json& rule : pricing["scale_rules"]) rule["project_id"] = "proj-7";
  // Overwrites the context seed stored under the same key; the label must still read as 1.25.
  ASSERT_THAT(till_->store()->SaveValue("pricing:reg-1", dumpJson(pricing)), IsOk());

  auto added = scan(kApplesLabel);
  ASSERT_THAT(added, IsOk());
  ASSERT_TRUE(added->Cart);
  ASSERT_EQ(added->Cart->Items.size(), 1u);
  EXPECT_EQ(added->Cart->Items[0].Quantity, 1.25);
}

TEST_F(LocalScanTest, PackBarcodeAddsOnePackLineAndRaisesItsCount) {
  // A quantity of 0 still adds one pack: after the second scan adds 1, the single line counts 2
  // packs of 6 units each.
  ASSERT_THAT(scan("PACK6", 0), IsOk());
  auto again = scan("PACK6");
  ASSERT_THAT(again, IsOk());
  ASSERT_TRUE(again->Cart);
  ASSERT_EQ(again->Cart->Items.size(), 1u);
  const gateway::CartItem& line = again->Cart->Items[0];
  EXPECT_EQ(line.VariantId, kWater);
  EXPECT_EQ(line.PackId, kSixPack);
  EXPECT_EQ(line.Quantity, 2);
  EXPECT_EQ(line.UnitFactor, 6);

  // The loose item is a line of its own.
  auto loose = scan("WATER");
  // The water variant scanned by its own barcode has no pack, so it doesn't merge with the pack
  // line.
  ASSERT_THAT(loose, IsOk());
  EXPECT_EQ(loose->Cart->Items.size(), 2u);
}

TEST_F(LocalScanTest, OpenPriceAsksOnceThenAddsToTheKeyedLine) {
  // With no keyed line yet the open-price item asks for a price and returns the scanned 3 without
  // adding anything, as the later count of 4 shows.
  auto ask = scan("FLOWERS", 3);
  ASSERT_THAT(ask, IsOk());
  ASSERT_TRUE(ask->Price);
  EXPECT_EQ(ask->Price->VariantId, kFlowers);
  EXPECT_EQ(ask->Price->ScannedQuantity, 3);

  auto cart = till_->carts.localCart(cartId_);
  ASSERT_TRUE(cart);
  // Keys the price by adding three flowers at 4.5 straight to the local cart.
  ASSERT_THAT(till_->carts.addLocalVariant(*cart, kFlowers, "", qty("3"), dec("4.5")), IsOk());

  // Scanning again adds 1 to the keyed line, 3 + 1 = 4, and keeps the override 4.5.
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
  // Index 1 is the used phone, so the new one is listed first.
  EXPECT_EQ((*conditions->Conditions)[1].Condition, "USED");

  // Locally an unknown code is not an error but a NotFound result with the offline message.
  auto miss = scan("NOTHING");
  ASSERT_THAT(miss, IsOk());
  EXPECT_TRUE(miss->NotFound);
  EXPECT_EQ(miss->Message, kOfflineNoMatch);

  // SKUs match whatever their case.
  auto bySku = scan("tea", -1);
  // A lowercase SKU finds TEA, and the negative quantity adds 1.
  ASSERT_THAT(bySku, IsOk());
  ASSERT_TRUE(bySku->Cart);
  EXPECT_EQ(bySku->Cart->Items.at(0).Quantity, 1);
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

// ---- lookup ------------------------------------------------------------------------------------

TEST_F(ScanningTest, LocalLookupTellsWhatALabelOrPackStandsFor) {
  // LookupProduct answers from local rows alone here and tells what the scanned code itself stood
  // for.
  auto till = startedTill();
  seed(*till);

  // A label gives its weight as ScannedQuantity and no pack.
  auto label = till->scanning.LookupProduct(kReg, kApplesLabel);
  ASSERT_THAT(label, IsOk());
  EXPECT_EQ(label->VariantId, kApples);
  EXPECT_EQ(label->ScannedQuantity, 1.25);
  EXPECT_FALSE(label->ScannedPackId);

  // A pack barcode, spaces trimmed, gives the pack's content in units, 6, not one pack.
  auto pack = till->scanning.LookupProduct(kReg, " PACK6 ");
  ASSERT_THAT(pack, IsOk());
  EXPECT_EQ(pack->VariantId, kWater);
  EXPECT_EQ(pack->ScannedPackId, kSixPack);
  EXPECT_EQ(pack->ScannedQuantity, 6);

  // A shared code returns the new phone as the product, no scanned quantity, and both variants as
  // Conditions.
  auto plain = till->scanning.LookupProduct(kReg, "PHONE");
  ASSERT_THAT(plain, IsOk());
  EXPECT_EQ(plain->VariantId, kPhoneNew);
  EXPECT_FALSE(plain->ScannedQuantity);
  EXPECT_THAT(variantsOf(plain->Conditions), ElementsAre(kPhoneNew, kPhoneUsed));

  // Labels and blank codes fail with the same messages ScanItem gives.
  EXPECT_THAT(till->scanning.LookupProduct(kReg, kTeaLabel), HasError("TEA: scale labels only apply to items sold by measure"));
  EXPECT_THAT(till->scanning.LookupProduct(kReg, "  "), HasError("scan or enter a code"));
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ScanningTest, OnlineLookupOfACodeMissingLocallyIsStoredAndThenAnsweredLocally) {
  const std::string lookupPath = kRegPath + "/products/lookup";
  // Both ids have the UUID shape the seeded variants use.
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

  // The first lookup misses locally, asks the back office with the code as a parameter, and stores
  // both the product and its used condition as rows.
  auto first = till->scanning.LookupProduct(kReg, "NEWCODE");
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->VariantId, fresh);
  ASSERT_EQ(backOffice_.requests("GET", lookupPath).size(), 1u);
  EXPECT_EQ(backOffice_.requests("GET", lookupPath)[0].param("code"), "NEWCODE");
  for (const std::string& variant : {fresh, freshUsed}) {
    auto stored = till->store()->Product(kReg, variant);
    ASSERT_THAT(stored, IsOk());
    EXPECT_TRUE(stored->has_value()) << variant;
  }

  // The second lookup is answered from those stored rows, price 4.5 included, with no further
  // request.
  auto second = till->scanning.LookupProduct(kReg, "NEWCODE");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->VariantId, fresh);
  EXPECT_EQ(second->Price, 4.5);
  EXPECT_EQ(backOffice_.requests("GET", lookupPath).size(), 1u);

  // A looked-up answer carries no tax: the product is not sold offline until a sync brings it.
  auto cart = till->carts.openLocalCart(kReg);
  ASSERT_THAT(cart, IsOk());
  // Adding the looked-up variant to a local cart fails because its row carries no tax, and the
  // failed add leaves the cart with no lines.
  EXPECT_THAT(till->carts.addLocalVariant(*till->carts.localCart(cart->Id), fresh, "", qty("1"), std::nullopt),
              HasError("NEW-1 was only looked up online, so its tax isn't on this till yet; sync the catalog before "
                       "selling it offline"));
  EXPECT_TRUE(till->carts.localCart(cart->Id)->Lines.empty());

  // A variant the till already holds keeps its synced row.
  backOffice_.onEnvelope("GET", lookupPath, productJson(kTea, "TEA", "OTHER"));
  // The answer puts tea's variant under a new barcode; the stored row keeps its synced title "Tea"
  // rather than the answer's "TEA".
  ASSERT_THAT(till->scanning.LookupProduct(kReg, "OTHER"), IsOk());
  EXPECT_EQ(till->store()->Product(kReg, kTea).value()->title, "Tea");
}

TEST_F(ScanningTest, LookupMissWithoutTheNetworkIsTheOfflineNotFound) {
  auto till = startedTill();
  seed(*till);
  // With the network off a lookup miss is an error with the offline message and status 404, unlike
  // ScanItem's NotFound result.
  auto miss = till->scanning.LookupProduct(kReg, "NOTHING");
  ASSERT_THAT(miss, HasError(kOfflineNoMatch));
  EXPECT_EQ(gateway::apiStatus(miss.error()), 404);

  // In offline mode a register without a catalogue is still answered locally.
  setMode(*till, "offline");
  // Offline mode keeps lookups local even with the network up, so reg-2, never seeded, gets the
  // offline miss and no request goes out.
  online();
  EXPECT_THAT(till->scanning.LookupProduct("reg-2", "4006381333931"), HasError(kOfflineNoMatch));
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ScanningTest, UnreadableLocalRowsFallBackToTheBackOffice) {
  auto till = startedTill();
  seed(*till);
  // Tea's packs column no longer parses, so reading its row fails.
  corrupt(*till, kTea);
  online();
  backOffice_.onEnvelope("GET", kRegPath + "/products/lookup", productJson(kTea, "TEA", "4006381333931"));
  // Search gets an empty page; the single search request shows the local search failed too and was
  // sent on.
  backOffice_.onEnvelope("GET", kRegPath + "/products", Json{{"products", Json::array()}, {"has_more", false}});
  // Captures log lines from here on, so the failed local reads can be checked.
  ScopedLogCapture log;

  auto product = till->scanning.LookupProduct(kReg, "4006381333931");
  ASSERT_THAT(product, IsOk());
  EXPECT_EQ(product->VariantId, kTea);
  EXPECT_TRUE(log.contains("catalog: local lookup: look up product: "));

  ASSERT_THAT(till->scanning.SearchProducts(kReg, "tea", "", "", 0), IsOk());
  EXPECT_TRUE(log.contains("catalog: search local products: "));
  EXPECT_EQ(backOffice_.requests("GET", kRegPath + "/products").size(), 1u);
}

// ---- search, categories and kinds --------------------------------------------------------------

TEST_F(ScanningTest, LocalSearchPagesByFortyAndFiltersByKind) {
  // Adds 41 bulk rows to the seed's own rows, one more than a page of 40.
  auto till = startedTill();
  auto rows = seedRows();
  for (int i = 0; i < 41; ++i) {
    char variant[40];
    // Zero-pads the count to twelve digits, so the first id ends in 000000000100.
    std::snprintf(variant, sizeof variant, "00000000-0000-4000-8000-%012d", 100 + i);
    rows.push_back(row(variant, "BULK" + std::to_string(i), "Bulk " + std::to_string(i), "1"));
  }
  seed(*till, rows);

  // Padded, lowercase text finds all 41 bulk rows; the first page stops at 40 and reports more.
  auto first = till->scanning.SearchProducts(kReg, " bulk ", "", "", 0);
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(first->Products.size(), 40u);
  EXPECT_TRUE(first->HasMore);
  // Offset 40 returns the last row and no more.
  auto last = till->scanning.SearchProducts(kReg, "bulk", "", "", 40);
  ASSERT_THAT(last, IsOk());
  EXPECT_EQ(last->Products.size(), 1u);
  EXPECT_FALSE(last->HasMore);

  struct Case {
    const char* kind;
    size_t count;
  };
  // Kind is trimmed and matched whatever its case; an empty kind and RENTAL filter nothing. Of the
  // seven seeded rows one is a service and six are goods.
  const Case cases[] = {{" service ", 1}, {"Goods", 6}, {"", 7}, {"RENTAL", 7}};
  for (const Case& c : cases) {
    // Offset -5 is read as 0, so every page starts at the seeded rows.
    auto page = till->scanning.SearchProducts(kReg, "", "", c.kind, -5);
    ASSERT_THAT(page, IsOk()) << c.kind;
    // The seed's own rows come first in delivered order; the bulk rows follow.
    size_t seeded = 0;
    // rfind at position 0 tests whether the SKU starts with BULK.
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
  // With no local rows the search goes to the back office; text and kind are trimmed, the kind
  // upper-cased, and the page size 40 is sent with the offset.
  auto page = till->scanning.SearchProducts(kReg, " tea ", "cat-1", " goods ", 80);
  ASSERT_THAT(page, IsOk());
  EXPECT_TRUE(page->HasMore);
  EXPECT_EQ(variantsOf(page->Products), std::vector<std::string>{"v1"});
  // Kind "other" is not sent at all, unlike " goods ".
  ASSERT_THAT(till->scanning.SearchProducts(kReg, "", "", "other", 0), IsOk());
  auto sent = backOffice_.requests("GET", searchPath);
  ASSERT_EQ(sent.size(), 2u);
  // Parameters come in alphabetical order, and empty ones are left out.
  EXPECT_EQ(sent[0].query, "category_id=cat-1&kind=GOODS&limit=40&offset=80&search=tea");
  EXPECT_EQ(sent[1].query, "limit=40&offset=0");
}

TEST_F(ScanningTest, CategoriesOpenTheRegisterAndComeFromWhereItsCatalogueIs) {
  const std::string categoriesPath = kRegPath + "/categories";
  auto till = startedTill();
  backOffice_.onEnvelope("GET", categoriesPath, Json::array({{{"id", "c9"}, {"name", "Online"}}}));

  // Unseeded, categories come from the back office, and asking for them makes the register active.
  auto remote = till->scanning.Categories(kReg);
  ASSERT_THAT(remote, IsOk());
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ((*remote)[0].Id, "c9");
  EXPECT_EQ(till->catalog()->Active(), kReg);

  seed(*till);
  // Once seeded, categories are read locally, so the back office is asked only once.
  auto local = till->scanning.Categories(kReg);
  ASSERT_THAT(local, IsOk());
  ASSERT_EQ(local->size(), 2u);
  EXPECT_EQ((*local)[0].Name, "Drinks");
  EXPECT_EQ((*local)[1].Name, "Fruit");
  EXPECT_EQ((*local)[1].Image, "fruit.png");
  EXPECT_EQ((*local)[1].ProductCount, 1);
  EXPECT_EQ(backOffice_.requests("GET", categoriesPath).size(), 1u);
}

TEST_F(ScanningTest, CatalogKindsListServicesBeforeGoods) {
  const std::string searchPath = kRegPath + "/products";
  auto till = startedTill();

  // Online: one search per kind, each for a single product.
  std::atomic<bool> servicesExist = true;
  // The handler reads the flag on each request, so clearing it changes later answers.
  backOffice_.on("GET", searchPath).handle([&](const ::ledgerfoil::testing::FakeRequest& r) {
    Json products = Json::array();
    // GOODS always finds a product; SERVICE does so only while the flag is set.
    if (r.param("kind") == "GOODS" || servicesExist) products.push_back(productJson("v1", "S1", "B1"));
    ::ledgerfoil::testing::FakeResponse answer;
    answer.body = dumpJson(envelope(Json{{"products", products}}));
    return answer;
  });
  // One search per kind, services first, each limited to one product; a kind is listed when its
  // search returns any.
  auto online = till->scanning.CatalogKinds(kReg);
  ASSERT_THAT(online, IsOk());
  EXPECT_THAT(*online, ElementsAre("SERVICE", "GOODS"));
  auto sent = backOffice_.requests("GET", searchPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "kind=SERVICE&limit=1&offset=0");
  EXPECT_EQ(sent[1].query, "kind=GOODS&limit=1&offset=0");
  servicesExist = false;
  // With no service found only GOODS is listed.
  EXPECT_THAT(till->scanning.CatalogKinds(kReg).value_or({}), ElementsAre("GOODS"));

  backOffice_.on("GET", searchPath).fail(403, "this register is closed");
  // A failing search fails the call with the back office's message.
  EXPECT_THAT(till->scanning.CatalogKinds(kReg), HasError("this register is closed"));

  // Locally: the kinds the register's rows have.
  seed(*till);
  // Seeded, the kinds come from the local rows: the repair service first, then the goods.
  EXPECT_THAT(till->scanning.CatalogKinds(kReg).value_or({}), ElementsAre("SERVICE", "GOODS"));
}

// ---- the shared catalogue ----------------------------------------------------------------------

TEST_F(ScanningTest, SharedCatalogueNeedsTheNetwork) {
  auto till = startedTill();
  // A valid input of code, price 3.5 and stock 10, used once the checks below pass.
  gateway::CatalogueProductInput in{"4006381333931", 3.5, 10};

  // Input is checked first.
  struct Case {
    const char* label;
    gateway::CatalogueProductInput input;
    const char* error;
  };
  // Input checks run before any network question: a blank code, a price not above zero or NaN, and
  // a stock of zero each have their own message.
  const Case cases[] = {
      {"no code", {"  ", 3.5, 10}, "scan or enter a code"},
      {"no price", {"1", 0, 10}, "enter the selling price"},
      {"negative price", {"1", -1, 10}, "enter the selling price"},
      {"price not a number", {"1", std::nan(""), 10}, "enter the selling price"},
      {"no stock", {"1", 3.5, 0}, "enter how many you have in stock"},
  };
  for (const Case& c : cases) EXPECT_THAT(till->scanning.AddFromCatalogue(kReg, c.input), HasError(c.error)) << c.label;
  EXPECT_THAT(till->scanning.LookupCatalogue(kReg, ""), HasError("scan or enter a code"));

  // The network down, or offline mode with it up: an empty look-up and no adding.
  for (bool offlineMode : {false, true}) {
    if (offlineMode) {
      setMode(*till, "offline");
      online();
    }
    // With the network down, or in offline mode with it up, the look-up is empty rather than an
    // error, while adding fails.
    auto lookup = till->scanning.LookupCatalogue(kReg, "4006381333931");
    ASSERT_THAT(lookup, IsOk());
    EXPECT_FALSE(lookup->Item);
    EXPECT_FALSE(lookup->Existing);
    EXPECT_THAT(till->scanning.AddFromCatalogue(kReg, in),
                HasError("connect to the internet to add a product from the Ledgerfoil catalogue"));
  }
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
  // The code is trimmed before it is sent as the code parameter.
  auto lookup = till->scanning.LookupCatalogue(kReg, " 4000000000001 ");
  ASSERT_THAT(lookup, IsOk());
  ASSERT_TRUE(lookup->Item);
  EXPECT_EQ(lookup->Item->Title, "Oat milk");
  EXPECT_EQ(backOffice_.requests("GET", cataloguePath).at(0).param("code"), "4000000000001");

  // A 502 comes back as the gateway's server-error message, and the failure is logged for the
  // register.
  backOffice_.on("GET", cataloguePath).fail(502, "bad gateway");
  EXPECT_THAT(till->scanning.LookupCatalogue(kReg, "4000000000001"), HasError(std::string(gateway::kServerErrorMessage)));
  EXPECT_TRUE(log.contains("catalogue: lookup on register reg-1 failed: "));

  backOffice_.onEnvelope("POST", cataloguePath, productJson(added, "OAT", "4000000000001"));
  // The POST body carries the trimmed code with price and stock unchanged.
  auto product = till->scanning.AddFromCatalogue(kReg, {" 4000000000001 ", 2.2, 12});
  ASSERT_THAT(product, IsOk());
  EXPECT_EQ(product->VariantId, added);
  auto body = backOffice_.requests("POST", cataloguePath).at(0).json();
  ASSERT_THAT(body, IsOk());
  EXPECT_EQ(*body, Json({{"code", "4000000000001"}, {"price", 2.2}, {"quantity", 12}}));
  EXPECT_TRUE(log.contains("catalogue: added variant " + added + " on register reg-1"));
  // Sold from the till's own catalogue from now on.
  auto local = till->scanning.LookupProduct(kReg, "4000000000001");
  // The added product is now a local row, so no product lookup request is made.
  ASSERT_THAT(local, IsOk());
  EXPECT_EQ(local->VariantId, added);
  EXPECT_TRUE(backOffice_.requests("GET", kRegPath + "/products/lookup").empty());

  // A 409's message passes through as the error and is logged.
  backOffice_.on("POST", cataloguePath).fail(409, "this code is already on a product");
  EXPECT_THAT(till->scanning.AddFromCatalogue(kReg, {"4000000000002", 2.2, 12}), HasError("this code is already on a product"));
  EXPECT_TRUE(log.contains("catalogue: add on register reg-1 failed: this code is already on a product"));
}

// ---- tills side by side ------------------------------------------------------------------------

TEST_F(ScanningTest, TwoTillsNeverSeeEachOthersCatalogue) {
  const std::string lookupPath = kRegPath + "/products/lookup";
  // Both tills share one fake back office; only the first is seeded.
  auto first = startedTill("1");
  auto second = startedTill("2");
  seed(*first);
  tillNamed("1").setNetwork("online");
  tillNamed("2").setNetwork("online");
  backOffice_.on("GET", lookupPath).fail(404, "no product matches this code");
  backOffice_.onEnvelope("GET", kRegPath + "/categories", Json::array());

  // The first till answers locally; the second has no rows, asks, and passes the 404 message
  // through, so one lookup request in total.
  EXPECT_THAT(first->scanning.LookupProduct(kReg, "PHONE"), IsOk());
  EXPECT_THAT(second->scanning.LookupProduct(kReg, "PHONE"), HasError("no product matches this code"));
  EXPECT_EQ(backOffice_.requests("GET", lookupPath).size(), 1u);
  EXPECT_FALSE(second->scanning.servesLocally(kReg));

  // Opening a register on one till leaves the other's active register alone.
  ASSERT_THAT(second->scanning.Categories(kReg), IsOk());
  // Categories made the register active on the second till only; the first's active register stays
  // empty.
  EXPECT_EQ(second->catalog()->Active(), kReg);
  EXPECT_EQ(first->catalog()->Active(), "");
}

}  // namespace
}  // namespace ledgerfoil::selling
