/*
 * Builds the demo back office's seed deterministically. Every id comes from seedId, which hashes a
 * small integer through splitmix into a version-4 UUID: fixed entities use the enum numbers, and
 * each product derives three ids from its index. seedWorld assembles the organisation, accounts,
 * registers, promotions and other fixed records. seedProduct derives each catalogue product from
 * its index alone, with modulo rules forcing special kinds and hashed bits choosing category,
 * name, price and stock. seedDatabase clears the tables in one transaction, writes products in
 * batches while counting them per category, then stores the categories and the world as JSON in
 * meta.
 */
#include "tools/demo-backoffice/seed.h"

#include <fmt/format.h>

#include <array>
#include <chrono>

#include "base/json.h"
#include "base/uuid.h"

namespace ledgerfoil::demo {
namespace {

namespace models = orm::models;
namespace enums = orm::enums;
using orm::quantity::Quantity;

// Scrambles x into a 64-bit value that depends only on x. Every random-looking choice in the seed
// comes from this: ids, categories, names, prices and stock. Repeated runs therefore produce
// identical data.
uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Shorthand for decimal literals in this file; it takes value() directly, so it is only given
// fixed, well-formed text.
Decimal D(std::string_view s) { return Decimal::parse(s).value(); }
// The same seed id as a Uuid, for model fields typed as Uuid rather than string.
Uuid U(uint64_t n) { return Uuid::parse(seedId(n)).value(); }

// Ids of the fixed entities; products take ids from kProductIds on.
enum : uint64_t {
  // Fixed entities are numbered consecutively from 1 to 36, categories use 100 plus their index,
  // shared items 200 plus theirs, and product ids start at 1000. Inserting a member mid-list would
  // shift every later id, so new fixed entities go at the end.
  kOrganisation = 1,
  kWorkspaceShop,
  kWorkspaceOutlet,
  kManager,
  kCashier,
  kAuthenticator,
  kUnverified,
  kRegisterFront,
  kRegisterBack,
  kRegisterWeb,
  kChannelStore,
  kChannelWeb,
  kLocation,
  kWalkIn,
  kRegular,
  kPromotionBakery,
  kPromotionDrinks,
  kPromotionCode,
  kBagAccount,
  kScaleRule,
  kSalesManager,
  kSalesCashier,
  kSalesFloor,
  kCashAccount,
  kCardAccount,
  kTransferAccount,
  kCollectionBakery,
  kCollectionDrinks,
  kTaxStandard,
  kTaxSales,
  kTaxReduced,
  kPriceBook,
  kRegisterOutlet,
  kLocationOutlet,
  kSupervisor,
  kExpiredCashier,
  kCategories = 100,
  kShared = 200,
  kProductIds = 1000,
};

// One catalogue category: its display name and the six nouns that product titles pick from.
struct CategoryDef {
  const char* name;
  std::array<const char*, 6> nouns;
};

// Order must match the Category enum below, because a Category value indexes this array and also
// forms the category's id as kCategories plus that value.
constexpr std::array<CategoryDef, 8> kCategoryDefs{{
    {"Bakery", {"Sourdough loaf", "Rye bread", "Croissant", "Bagel", "Baguette", "Muffin"}},
    {"Dairy", {"Whole milk", "Greek yoghurt", "Butter", "Cheddar", "Cream", "Kefir"}},
    {"Produce", {"Apples", "Tomatoes", "Potatoes", "Bananas", "Carrots", "Onions"}},
    {"Drinks", {"Sparkling water", "Orange juice", "Cola", "Iced tea", "Lemonade", "Cold brew"}},
    {"Household", {"Dish soap", "Paper towels", "Sponges", "Bin bags", "Candles", "Light bulbs"}},
    {"Electronics", {"USB cable", "Headphones", "Phone charger", "Power bank", "Speaker", "Keyboard"}},
    {"Services", {"Gift wrapping", "Key cutting", "Phone repair", "Delivery", "Engraving", "Assembly"}},
    {"Deli", {"Olives", "Smoked ham", "Salami", "Feta", "Hummus", "Coleslaw"}},
}};
// Title prefixes: a product's title is one adjective and one noun of its category, each picked by
// different bits of its hash.
constexpr std::array<const char*, 8> kAdjectives{"Classic", "Organic", "Farmhouse", "Golden",
                                                 "Rustic",  "Premium", "Everyday",  "Select"};

enum Category { kBakery, kDairy, kProduce, kDrinks, kHousehold, kElectronics, kServices, kDeli };

// Formats an amount in cents as a two-decimal string, e.g. 1234 gives 12.34. Prices are computed
// in integer cents and parsed back from this text.
std::string money(int64_t cents) { return Decimal::fromUnscaled(cents, 2).toString(); }

// Builds a register at the High Street location that defaults sales to the walk-in customer. A
// ready register also accepts TRANSFER and has quotes ready; one that is not gets a QuotesIssue
// naming the missing price book instead.
gateway::Register registerOf(uint64_t id, const char* code, const char* name, uint64_t channel,
                             const char* channelName, bool ready) {
  gateway::Register r;
  r.Id = seedId(id);
  r.ChannelId = seedId(channel);
  r.ChannelName = channelName;
  r.LocationId = seedId(kLocation);
  r.LocationName = "High Street shop";
  r.DefaultCustomerId = seedId(kWalkIn);
  r.Code = code;
  r.Name = name;
  r.IsActive = true;
  r.TenderAccounts = {{"CASH", seedId(kCashAccount)}, {"CARD", seedId(kCardAccount)}};
  if (ready) r.TenderAccounts.push_back({"TRANSFER", seedId(kTransferAccount)});
  r.CurrentShift = nullptr;
  r.QuotesReady = ready;
  if (!ready) r.QuotesIssue = "this register's sales channel has no price book yet";
  r.MaxDiscountPercent = 20;
  r.DiscountReasons = {"Damaged packaging", "Price match", "Loyal customer"};
  return r;
}

// The outlet's one till, so the manager runs registers in both workspaces.
gateway::Register outletRegister() {
  gateway::Register r = registerOf(kRegisterOutlet, "OUT", "Outlet counter", kChannelStore, "In store", true);
  // Only the location differs from a shop register; channel, tenders and default customer stay as
  // registerOf set them.
  r.LocationId = seedId(kLocationOutlet);
  r.LocationName = "Outlet store";
  return r;
}

// Base for an active automatic promotion that started 30 days before now, with created and updated
// times equal to the start. Callers set the type, scope and value, and may switch the method.
models::PromotionProfile promotion(uint64_t id, std::string title, TimePoint now) {
  models::PromotionProfile p;
  p.Id = U(id);
  p.Title = std::move(title);
  p.Status = std::string(enums::kStatusActive);
  p.Method = std::string(enums::kMethodAutomatic);
  p.StartsAt = now - std::chrono::hours(24 * 30);
  p.CreatedAt = p.StartsAt;
  p.UpdatedAt = p.StartsAt;
  p.CombinesWith = {true, true, false};
  return p;
}

}  // namespace

// Hashes 2n+0x5eed and 2n+0x5eee into two 64-bit halves, laid out least significant byte first.
// The first input is always odd and the second always even, so no id reuses another id's inputs.
// Bytes 6 and 8 are then masked to mark a version-4, RFC 4122 variant UUID, overwriting 6 of the
// 128 bits.
std::string seedId(uint64_t n) {
  std::array<uint8_t, 16> bytes{};
  const uint64_t a = splitmix(n * 2 + 0x5eed);
  const uint64_t b = splitmix(n * 2 + 0x5eee);
  for (int i = 0; i < 8; ++i) {
    bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(a >> (8 * i));
    bytes[static_cast<size_t>(i + 8)] = static_cast<uint8_t>(b >> (8 * i));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);
  return Uuid(bytes).toString();
}

std::string standardTaxId() { return seedId(kTaxStandard); }

// Weights the digits 1,3,1,3… from the left and appends the digit that brings the sum to a
// multiple of 10. For 400000000000 the sum is 4, so 6 is appended, giving 4000000000006. Only the
// first twelve characters are weighed, but the whole input is kept.
std::string ean13(std::string_view d) {
  int sum = 0;
  for (size_t i = 0; i < 12 && i < d.size(); ++i) sum += (d[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return std::string(d) + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Times are relative to now and ids come from seedId, so the same now always gives an identical
// world.
World seedWorld(TimePoint now) {
  World w;
  w.OrganisationId = seedId(kOrganisation);
  w.OrganisationReference = "ORG-LFDEMO";
  w.OrganisationName = "Ledgerfoil Demo Traders";
  w.Workspaces = {{seedId(kWorkspaceShop), "high-street", "High Street shop"},
                  {seedId(kWorkspaceOutlet), "outlet", "Outlet store"}};
  const std::string shop = seedId(kWorkspaceShop);
  const std::string outlet = seedId(kWorkspaceOutlet);
  // Per the tests: the manager uses the otp second step and sees both workspaces, the
  // authenticator uses totp, and only the unverified account is unverified.
  w.Accounts = {
      {seedId(kManager), std::string(kManagerEmail), "Alex", "Morgan", true, "otp", {shop, outlet}, true},
      {seedId(kCashier), std::string(kCashierEmail), "Sam", "Lee", true, "", {shop}, false},
      {seedId(kAuthenticator), std::string(kAuthenticatorEmail), "Jo", "Park", true, "totp", {shop}, false},
      {seedId(kUnverified), std::string(kUnverifiedEmail), "Kim", "Reid", false, "", {shop}, false},
  };
  // Cashiers known to tills offline. Dana and Chris have no back-office account, and Chris's entry
  // carries a time 24 hours before now.
  w.OfflineCashiers = {
      {seedId(kManager), "Alex", "Morgan", std::string(kManagerEmail), "manager", "manager", std::nullopt, {shop, outlet}},
      {seedId(kSupervisor), "Dana", "Shaw", "dana@ledgerfoil.demo", "manager", "supervisor", std::nullopt, {shop}},
      {seedId(kCashier), "Sam", "Lee", std::string(kCashierEmail), "cashier", "cashier", std::nullopt, {shop}},
      {seedId(kExpiredCashier), "Chris", "Hale", "chris@ledgerfoil.demo", "cashier", "expired",
       now - std::chrono::hours(24), {shop}},
  };
  // The WEB register sits on the online channel and is the only one built not ready, so three of
  // the four have quotes ready.
  w.Registers = {
      {shop, registerOf(kRegisterFront, "FRONT", "Front counter", kChannelStore, "In store", true)},
      {shop, registerOf(kRegisterBack, "BACK", "Back counter", kChannelStore, "In store", true)},
      {shop, registerOf(kRegisterWeb, "WEB", "Web orders", kChannelWeb, "Online", false)},
      {outlet, outletRegister()},
  };
  w.Customers = {{seedId(kWalkIn), "Walk-in customer", std::nullopt},
                 {seedId(kRegular), "Robin Regular", std::string("robin@example.com")}};
  w.CurrencyCode = "EUR";

  // Percentage promotion on the bakery collection; seedProduct puts every Bakery product into that
  // collection.
  models::PromotionProfile bakery = promotion(kPromotionBakery, "Bakery: 10% off", now);
  bakery.Type = std::string(enums::kPromotionPercentage);
  bakery.AppliesTo = std::string(enums::kScopeSpecificCollections);
  bakery.EligibleCollectionIds = {U(kCollectionBakery)};
  bakery.Value = D("10");

  // Buy 2, get 1 at 100% off, with both the bought and the free items drawn from the drinks
  // collection.
  models::PromotionProfile drinks = promotion(kPromotionDrinks, "Drinks: buy 2, get 1 free", now);
  drinks.Type = std::string(enums::kPromotionBuyXGetY);
  drinks.AppliesTo = std::string(enums::kScopeSpecificCollections);
  drinks.EligibleCollectionIds = {U(kCollectionDrinks)};
  models::BuyXGetYConfig bxgy;
  bxgy.BuyQuantity = 2;
  bxgy.GetQuantity = 1;
  bxgy.BuyCollectionIds = {U(kCollectionDrinks)};
  bxgy.GetCollectionIds = {U(kCollectionDrinks)};
  bxgy.GetDiscountType = std::string(enums::kRatePercentage);
  bxgy.GetDiscountValue = D("100");
  drinks.BuyXGetY = bxgy;

  // Entered by code rather than applied automatically: 5% off the whole order when the purchase
  // reaches at least 50.
  models::PromotionProfile code = promotion(kPromotionCode, "5% off orders over 50", now);
  code.Method = std::string(enums::kMethodCode);
  code.Code = std::string(kCodePromotion);
  code.Type = std::string(enums::kPromotionPercentage);
  code.AppliesTo = std::string(enums::kScopeOrder);
  code.Value = D("5");
  code.Requirement = {std::string(enums::kRequirementMinPurchaseAmount), D("50")};
  w.Promotions = {bakery, drinks, code};

  // A flat 0.10 added to the sale and booked to the bag account.
  models::ServiceAdjustment bag;
  bag.Name = "Carrier bag";
  bag.AccountId = U(kBagAccount);
  bag.Value = D("0.1");
  bag.Type = std::string(enums::kRateFlat);
  bag.Operation = std::string(enums::kOperationAddition);
  w.ServiceAdjustments = {bag};

  // Scale rule for codes starting with 2 in the high-street project, read as weights in KG with
  // three decimals.
  orm::inventory::PosScaleRule rule;
  rule.Id = U(kScaleRule);
  rule.ProjectId = "high-street";
  rule.Name = "Weighed goods";
  rule.Prefix = "2";
  rule.Layout = "PIIIIIVVVVVVC";
  rule.ValueType = std::string(orm::inventory::kScaleWeight);
  rule.Decimals = 3;
  rule.Unit = "KG";
  rule.CreatedAt = now;
  rule.UpdatedAt = now;
  w.ScaleRules = {rule};

  // Two sales people linked to the manager and cashier accounts, and a contractor with no account.
  w.SalesPersonnel = {{seedId(kSalesManager), "Alex Morgan", "STAFF", seedId(kManager)},
                      {seedId(kSalesCashier), "Sam Lee", "STAFF", seedId(kCashier)},
                      {seedId(kSalesFloor), "Pat Floor", "CONTRACTOR", std::nullopt}};

  // The loop keeps only the first twelve digits and recomputes the check digit, so each stored
  // GTIN is valid EAN-13 whatever the last digit written here.
  const std::array<std::pair<const char*, const char*>, 4> shared{{{"7612345678900", "Swiss chocolate bar"},
                                                                   {"7612345678917", "Alpine mineral water"},
                                                                   {"8712345678906", "Dutch stroopwafels"},
                                                                   {"5012345678900", "English breakfast tea"}}};
  for (size_t i = 0; i < shared.size(); ++i) {
    gateway::CatalogueItem item;
    item.Id = seedId(kShared + i);
    item.Gtin = ean13(std::string_view(shared[i].first).substr(0, 12));
    item.Code = item.Gtin;
    item.Title = shared[i].second;
    item.Brand = "Imported";
    w.SharedCatalogue.push_back(std::move(item));
  }

  // Billing record as raw JSON; its id uses seed number 901, which none of the fixed, category or
  // shared entries use.
  w.Billing = {{"id", seedId(kOrganisation + 900)},
               {"account_id", w.OrganisationId},
               {"account_name", w.OrganisationName},
               {"change_plan", false},
               {"billing_method", "CARD"},
               {"created_at", formatRfc3339Seconds(now)},
               {"usage", Json::object()},
               {"health", "GOOD"},
               {"subscription_plan", "DEMO"},
               {"promotional_credits", 0},
               {"cycle", "MONTHLY"}};
  return w;
}

// One entry per kCategoryDefs row, with id kCategories plus its index; product counts stay zero
// until seedDatabase fills them.
std::vector<CatalogCategory> seedCategories() {
  std::vector<CatalogCategory> out;
  for (size_t i = 0; i < kCategoryDefs.size(); ++i) {
    CatalogCategory c;
    c.Id = seedId(kCategories + i);
    c.Name = kCategoryDefs[i].name;
    out.push_back(std::move(c));
  }
  return out;
}

// Everything depends on index alone. r = splitmix(index + 77), and shifted bits of r pick the
// category (from bit 8), adjective (16), noun (24), price (32) and stock (40). Index modulo rules
// then force special kinds.
CatalogProduct seedProduct(const World& world, int index, TimePoint now) {
  const auto i = static_cast<uint64_t>(index);
  const uint64_t r = splitmix(i + 77);
  CatalogProduct p;
  // Two variants of one product share the first code: a new one and a used one.
  const bool usedTwin = index == 6;
  // Each index owns three consecutive seed numbers from 1000: variant 3i, product 3i+1, inventory
  // 3i+2. Index 6 borrows index 5's product id and barcode digits, so the two become variants of
  // one product sharing a code.
  p.VariantId = seedId(kProductIds + 3 * i);
  p.ProductId = seedId(kProductIds + 3 * (usedTwin ? i - 1 : i) + 1);
  p.InventoryId = seedId(kProductIds + 3 * i + 2);
  p.PriceBookId = seedId(kPriceBook);
  p.CurrencyCode = world.CurrencyCode;
  p.Sku = fmt::format("LF-{:06d}", index);
  // Products use 40 followed by the index in ten digits, e.g. index 0 gives 4000000000006. Packs
  // use 50, so the two never collide.
  p.Barcode = ean13(fmt::format("40{:010d}", usedTwin ? index - 1 : index));
  p.HasPrice = true;
  p.UpdatedAt = now;

  // Weighed items fall at indexes 7, 57, 107…: Produce when the index mod 100 is 7, Deli
  // otherwise. Services holds only service items, because a service forces it and any other
  // product hashed there moves to Household. Indexes 5 and 6 are forced into Electronics for the
  // new and used pair.
  size_t category = (r >> 8) % kCategoryDefs.size();
  const bool weighed = index % 50 == 7;
  const bool service = index % 40 == 11;
  const bool openPrice = index % 100 == 13;
  const bool pack = index % 20 == 3;
  if (weighed) category = index % 100 == 7 ? kProduce : kDeli;
  if (service) category = kServices;
  if (!service && category == kServices) category = kHousehold;
  if (index == 5 || usedTwin) category = kElectronics;
  const CategoryDef& def = kCategoryDefs[category];
  p.CategoryId = seedId(kCategories + category);
  p.CategoryName = def.name;
  p.Title = fmt::format("{} {}", kAdjectives[(r >> 16) % kAdjectives.size()], def.nouns[(r >> 24) % def.nouns.size()]);
  p.VariantTitle = fmt::format("No. {}", index + 1);

  // Prices run from 99 to 2098 cents, and Electronics costs eight times that, up to 167.84.
  // Indexes 1, 11, 21… get a compare-at price 20% higher: 1000 cents shows 12.00. All others get
  // an empty Decimal.
  int64_t cents = 99 + static_cast<int64_t>((r >> 32) % 2000);
  if (category == kElectronics) cents *= 8;
  p.Price = Decimal::parse(money(cents)).value();
  p.CompareAtPrice = index % 10 == 1 ? Decimal::parse(money(cents * 6 / 5)).value() : Decimal();

  // Taxes: standard VAT included in the price, a sales tax added to it, a reduced VAT included,
  // and a few zero-rated lines.
  switch (index % 3) {
    case 0:
      p.TaxId = seedId(kTaxStandard), p.TaxName = "VAT 20%", p.TaxRate = D("20"), p.TaxInclusive = true;
      break;
    case 1:
      p.TaxId = seedId(kTaxSales), p.TaxName = "Sales tax 8.25%", p.TaxRate = D("8.25"), p.TaxInclusive = false;
      break;
    default:
      p.TaxId = seedId(kTaxReduced), p.TaxName = "Reduced VAT 5%", p.TaxRate = D("5"), p.TaxInclusive = true;
  }
  // Indexes 29, 59… are untaxed: they keep their tax id and name, but their rate becomes zero.
  p.IsTaxable = index % 30 != 29;
  if (!p.IsTaxable) p.TaxRate = Decimal();

  p.Kind = "GOODS";
  p.TrackInventory = true;
  // Stock runs from 20 to 199. Indexes 4, 29, 54… drop to 2, and indexes 9, 69, 129… drop to 0.
  // The zero rule runs last and wins: index 129 matches both and ends empty.
  int64_t onHand = 20 + static_cast<int64_t>((r >> 40) % 180);
  if (index % 25 == 4) onHand = 2;
  if (index % 60 == 9) onHand = 0;
  p.Backorder = index % 120 == 69;
  // Weighed goods sell by KG with PLU 1001 plus index/50, e.g. index 57 gives 1002. Only one
  // weighed index falls in each block of 50, so PLUs stay distinct. Stock becomes onHand plus
  // 0.250 kg, e.g. 2 gives 2.250.
  if (weighed) {
    p.SellingUnit = "KG";
    p.Plu = std::to_string(1001 + index / 50);
    p.Title = fmt::format("{} {}", kAdjectives[(r >> 16) % kAdjectives.size()], def.nouns[(r >> 24) % def.nouns.size()]);
    p.AvailableQuantity = Quantity(Decimal::fromUnscaled(onHand * 1000 + 250, 3));
  } else {
    p.AvailableQuantity = Quantity(Decimal::fromInt(onHand));
  }
  // Services drop stock tracking and always take the added sales tax, overriding both the index
  // mod 3 choice and the untaxed rule.
  if (service) {
    p.Kind = "SERVICE";
    p.TrackInventory = false;
    p.AvailableQuantity.reset();
    p.DurationMinutes = 30;
    p.TaxId = seedId(kTaxSales), p.TaxName = "Sales tax 8.25%", p.TaxRate = D("8.25"), p.TaxInclusive = false;
    p.IsTaxable = true;
  }
  // Indexes 13, 113… become priceless Special order items.
  if (openPrice && !weighed && !service) {
    p.OpenPrice = true;
    p.HasPrice = false;
    p.Price = Decimal();
    p.Title = "Special order";
  }
  // Case-of-6 packs sit at indexes 3, 23, 43…, priced at 90% of six singles in truncated cents:
  // 1000 cents gives 5400. Pack ids add 500000000 to the variant's seed number to stay clear of
  // product ids.
  if (pack && !openPrice) {
    CatalogPack k;
    k.Id = seedId(kProductIds + 3 * i + 500000000ULL);
    k.Name = "Case of 6";
    k.Quantity = Quantity(Decimal::fromInt(6));
    k.Price = Decimal::parse(money(cents * 6 * 9 / 10)).value();
    k.Barcode = ean13(fmt::format("50{:010d}", index));
    p.Packs.push_back(std::move(k));
  }
  if (index == 5) p.Condition = "NEW";
  // The used twin costs half of its own hashed price in truncated cents, and is told apart from
  // index 5 by its condition and variant title.
  if (usedTwin) {
    p.Condition = "USED";
    p.ConditionNote = "Used: light scratches on the case";
    p.Price = Decimal::parse(money(cents / 2)).value();
    p.VariantTitle = "Used";
  }
  // Collection membership that the bakery and drinks promotions in seedWorld select on.
  if (category == kBakery) p.CollectionIds.push_back(seedId(kCollectionBakery));
  if (category == kDrinks) p.CollectionIds.push_back(seedId(kCollectionDrinks));
  return p;
}

// Deletes from each listed table, then writes products in batches of 500, flushing the last
// partial batch at the final index; zero or fewer products writes none. Any failing step returns
// before commit, so nothing is committed.
Status seedDatabase(Database& db, int products, TimePoint now) {
  Transaction tx(db);
  LF_RETURN_IF_ERROR(tx.begin());
  for (const char* table : {"meta", "products", "pack_barcodes", "categories", "removed_variants", "sessions",
                            "shifts", "carts", "quotes", "tills", "challenges", "offline_cashiers", "till_configs",
                            "ingested", "approvals"}) {
    LF_RETURN_IF_ERROR(db.exec(fmt::format("DELETE FROM {}", table)));
  }
  const World world = seedWorld(now);
  std::vector<CatalogCategory> cats = seedCategories();
  std::vector<CatalogProduct> batch;
  batch.reserve(500);
  for (int i = 0; i < products; ++i) {
    CatalogProduct p = seedProduct(world, i, now);
    // Counts each product under its category by matching ids; a product without a category id
    // counts nowhere.
    for (CatalogCategory& c : cats)
      if (p.CategoryId && c.Id == *p.CategoryId) ++c.ProductCount;
    batch.push_back(std::move(p));
    if (batch.size() == 500 || i + 1 == products) {
      LF_RETURN_IF_ERROR(insertProducts(db, batch, now));
      batch.clear();
    }
  }
  LF_RETURN_IF_ERROR(insertCategories(db, cats));
  // The world is stored whole as JSON under the meta key world, with the seeding time beside it.
  LF_RETURN_IF_ERROR(db.run("INSERT INTO meta (key, value) VALUES ('world', ?)", {dumpJson(world.toJson())}));
  LF_RETURN_IF_ERROR(db.run("INSERT INTO meta (key, value) VALUES ('seeded_at', ?)", {formatRfc3339Nano(now)}));
  return tx.commit();
}

}  // namespace ledgerfoil::demo
