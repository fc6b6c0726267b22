/*
 * Checks the generated seed: it walks the first 2000 products counting every special kind the till
 * handles, compares seeds built from the same time for identical JSON, round-trips the world
 * through JSON, and checks the accounts, registers and promotions the demo relies on.
 */
#include "tools/demo-backoffice/seed.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "orm/domain/inventory/scan_code.h"

namespace ledgerfoil::demo {
namespace {

TEST(SeedTest, TheCatalogueHoldsEveryKindOfProductTheTillHandles) {
  const TimePoint now = parseRfc3339("2025-03-01T10:00:00Z").value();
  const World world = seedWorld(now);
  std::set<std::string> variants, barcodes;
  std::map<std::string, int> byBarcode;
  int packs = 0, weighed = 0, services = 0, openPrice = 0, inclusive = 0, exclusive = 0, untaxed = 0, low = 0,
      empty = 0, used = 0;
  // 2000 products run through every modulo rule in seedProduct many times over.
  for (int i = 0; i < 2000; ++i) {
    const CatalogProduct p = seedProduct(world, i, now);
    // Every variant id must be new, while barcodes are only tallied, because indexes 5 and 6 share
    // one.
    EXPECT_TRUE(variants.insert(*p.VariantId).second) << i;
    ++byBarcode[*p.Barcode];
    EXPECT_TRUE(orm::inventory::ValidEan13(*p.Barcode)) << *p.Barcode;
    if (!p.Packs.empty()) {
      ++packs;
      EXPECT_TRUE(orm::inventory::ValidEan13(*p.Packs[0].Barcode));
      // The pack price is 90% of six singles in truncated cents, so it must fall strictly below
      // six times the price.
      EXPECT_LT(p.Packs[0].Price, p.Price * Decimal::fromInt(6));
    }
    if (p.SellingUnit == "KG") {
      ++weighed;
      EXPECT_TRUE(p.Plu.has_value());
    }
    services += p.Kind == "SERVICE";
    openPrice += p.OpenPrice && !p.HasPrice;
    if (!p.IsTaxable) ++untaxed;
    else if (p.TaxInclusive) ++inclusive;
    else ++exclusive;
    if (p.TrackInventory && p.AvailableQuantity && p.AvailableQuantity->sign() == 0) ++empty;
    if (p.TrackInventory && p.AvailableQuantity && p.AvailableQuantity->sign() > 0 &&
        p.AvailableQuantity->Float() < 5) {
      ++low;
    }
    used += p.Condition == "USED";
  }
  // Packs fall where the index mod 20 is 3, i.e. 100 of 2000; weighed items fall where the index
  // mod 50 is 7, i.e. 40.
  EXPECT_EQ(packs, 100);  // 5 %
  EXPECT_EQ(weighed, 40);
  EXPECT_GT(services, 0);
  EXPECT_GT(openPrice, 0);
  EXPECT_GT(inclusive, 0);
  EXPECT_GT(exclusive, 0);
  EXPECT_GT(untaxed, 0);
  EXPECT_GT(low, 0);
  EXPECT_GT(empty, 0);
  // Only index 6 is the used twin.
  EXPECT_EQ(used, 1);
  // Exactly one code is shared, by the new and the used variant of one product.
  int shared = 0;
  for (const auto& [code, n] : byBarcode) shared += n > 1;
  EXPECT_EQ(shared, 1);
  // The shared code belongs to one product: indexes 5 and 6 carry the same product id.
  EXPECT_EQ(seedProduct(world, 5, now).ProductId, seedProduct(world, 6, now).ProductId);
}

TEST(SeedTest, TheSameSeedGivesTheSameIdsAndProducts) {
  const TimePoint now = parseRfc3339("2025-03-01T10:00:00Z").value();
  const World a = seedWorld(now), b = seedWorld(now);
  EXPECT_EQ(dumpJson(a.toJson()), dumpJson(b.toJson()));
  // A large index far from the special cases must also reproduce exactly.
  EXPECT_EQ(dumpJson(seedProduct(a, 1234, now).toJson()), dumpJson(seedProduct(b, 1234, now).toJson()));
  auto back = World::fromJson(a.toJson());
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(dumpJson(back->toJson()), dumpJson(a.toJson()));
}

TEST(SeedTest, TheWorldHasTheAccountsRegistersAndRulesTheDemoShows) {
  const World w = seedWorld(parseRfc3339("2025-03-01T10:00:00Z").value());
  ASSERT_EQ(w.Accounts.size(), 4u);
  // Written in upper case: the test expects email lookup to ignore case.
  EXPECT_EQ(w.accountByEmail("MANAGER@ledgerfoil.demo")->SecondStep, "otp");
  EXPECT_EQ(w.accountByEmail(kManagerEmail)->Workspaces.size(), 2u);
  EXPECT_EQ(w.accountByEmail(kCashierEmail)->SecondStep, "");
  EXPECT_EQ(w.accountByEmail(kAuthenticatorEmail)->SecondStep, "totp");
  EXPECT_FALSE(w.accountByEmail(kUnverifiedEmail)->Verified);
  ASSERT_EQ(w.Registers.size(), 4u);
  // The WEB register is built not ready, leaving three.
  EXPECT_EQ(std::count_if(w.Registers.begin(), w.Registers.end(), [](const auto& r) { return r.Register.QuotesReady; }), 3);
  std::set<std::string> kinds;
  for (const auto& p : w.Promotions) kinds.insert(p.Method + "/" + p.Type);
  EXPECT_EQ(kinds, (std::set<std::string>{"AUTOMATIC/PERCENTAGE", "AUTOMATIC/BUY_X_GET_Y", "CODE/PERCENTAGE"}));
  EXPECT_EQ(w.ScaleRules.size(), 1u);
  EXPECT_EQ(w.ServiceAdjustments.size(), 1u);
  EXPECT_FALSE(w.SharedCatalogue.empty());
}

}  // namespace
}  // namespace ledgerfoil::demo
