// Selling on the till itself: the selling mode, local carts through the edit cycle, their pricing
// and view, and the stock this till may still sell.
#include "pos/selling/local_carts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/log.h"
#include "pos/selling/selling_testing.h"

namespace ledgerfoil::selling {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::dec;
using testing::HasError;
using testing::IsOk;
using testing::kRegister;
using testing::kWalkIn;
using testing::SellingFixture;
using testing::SellingTill;
using testing::pricingFor;
using testing::productId;
using testing::productRow;
using testing::qty;
using testing::variantId;
namespace models = orm::models;

// An approver profile id for overrides; it has to parse as a Uuid because offlineCartLine turns
// OverrideBy into OverrideApprovedBy.
constexpr std::string_view kManager = "6f0c1b1e-3f55-4b8e-9d57-0d1b4c7a2e10";
// A pack id that parses as a Uuid; a pack id that does not parse is refused with "has an invalid
// pack".
constexpr std::string_view kPackId = "d0000000-0000-4000-8000-000000000006";

// Zero-pads n to twelve digits in the last group, so each n gives a distinct id that parses as a
// Uuid.
std::string promotionId(int n) { return fmt::format("c0000000-0000-4000-8000-{:012d}", n); }

// An active 10 % order promotion, open-ended unless `endsAt` is given.
models::PromotionProfile promotion(int n, std::string title, std::string_view method,
                                   std::optional<std::string> code, TimePoint startsAt,
                                   std::optional<TimePoint> endsAt = std::nullopt) {
  models::PromotionProfile p;
  p.Id = Uuid::parse(promotionId(n)).value();
  p.Title = std::move(title);
  // The code is optional; the tests give one to CODE promotions and, in one case, to an AUTOMATIC
  // one to show that such a code cannot be entered.
  p.Code = std::move(code);
  p.Method = std::string(method);
  p.Type = "PERCENTAGE";
  p.Status = "ACTIVE";
  p.AppliesTo = "ORDER";
  p.Value = dec("10");
  p.StartsAt = startsAt;
  p.EndsAt = endsAt;
  return p;
}

// The line id is built from the variant, so ids stay unique per variant within one cart; no pack,
// price or override is set.
store::CartLine cartLine(std::string variant, std::string_view quantity) {
  store::CartLine l;
  l.Id = "line-" + variant;
  l.VariantId = std::move(variant);
  l.Quantity = qty(quantity);
  return l;
}

// Reduces promotions to their titles, so one EXPECT_EQ checks both which ones were offered and
// their order.
std::vector<std::string> titles(const std::vector<models::PromotionProfile>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.Title);
  return out;
}

// Records a failure instead of aborting, and returns an empty Json so later comparisons fail
// visibly instead of reading an error as a view.
Json viewJson(const Result<gateway::Cart>& view) {
  EXPECT_THAT(view, IsOk());
  return view.ok() ? view->toJson() : Json();
}

// ---- pure pieces ---------------------------------------------------------------------------------

TEST(OfflinePromotionsTest, OffersAutomaticOnesInTheirWindowAndCodeOnesOnlyForTheirCode) {
  // The window is half-open: StartsAt == now is offered ("starts now") and EndsAt == now is not
  // ("ends now"). A CODE promotion is offered only while its code matches the entered one without
  // regard to case, and only inside its window, so "OLD" offers nothing. A MANUAL promotion is
  // never offered, even with a matching code. The result keeps the context's order.
  const TimePoint now = testing::testEpoch();
  const std::vector<models::PromotionProfile> all = {
      promotion(1, "always", "AUTOMATIC", std::nullopt, now - 24h),
      promotion(2, "ends now", "AUTOMATIC", std::nullopt, now - 24h, now),
      promotion(3, "ends later", "AUTOMATIC", std::nullopt, now - 24h, now + 1s),
      promotion(4, "starts later", "AUTOMATIC", std::nullopt, now + 1s),
      promotion(5, "starts now", "AUTOMATIC", std::nullopt, now),
      promotion(6, "spring code", "CODE", "Spring10", now - 24h),
      promotion(7, "summer code", "CODE", "SUMMER", now - 24h),
      promotion(8, "expired code", "CODE", "OLD", now - 24h, now - 1s),
      promotion(9, "manual only", "MANUAL", "Spring10", now - 24h),
  };
  struct Case {
    const char* code;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"", {"always", "ends later", "starts now"}},
      {"spring10", {"always", "ends later", "starts now", "spring code"}},
      {"SPRING10", {"always", "ends later", "starts now", "spring code"}},
      {"summer", {"always", "ends later", "starts now", "summer code"}},
      {"OLD", {"always", "ends later", "starts now"}},
      {"nothing", {"always", "ends later", "starts now"}},
  };
  // Streaming the code names the failing case.
  for (const Case& c : cases) EXPECT_EQ(titles(offlinePromotions(all, c.code, now)), c.want) << c.code;
}

// A keyed open price becomes the unit price, the list price and the override, with no reason or
// approver. On a fixed-price product the override changes only the unit price: the list price
// stays the catalogue's 3.20 and the compare-at price is copied.
TEST(OfflineCartLineTest, KeyedOpenPriceIsUnitAndListPriceWhileAManagersOverrideKeepsTheListPrice) {
  store::Product wrap = productRow(1, "WRAP", "Gift wrap", "0");
  wrap.has_price = false;
  wrap.open_price = true;
  store::CartLine keyed = cartLine(variantId(1), "1");
  // On an open-price product the override field holds the keyed price.
  keyed.PriceOverride = dec("4.5");
  auto line = offlineCartLine(keyed, wrap);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(line->UnitPrice, dec("4.5"));
  EXPECT_EQ(line->ListPrice, dec("4.5"));
  EXPECT_EQ(line->PriceOverride, dec("4.5"));
  EXPECT_FALSE(line->OverrideReason.has_value());
  EXPECT_FALSE(line->OverrideApprovedBy.has_value());

  store::Product tea = productRow(2, "TEA", "Tea", "3.20");
  tea.compare_at_price = dec("4");
  store::CartLine overridden = cartLine(variantId(2), "2");
  overridden.PriceOverride = dec("2.5");
  overridden.OverrideReason = "dented tin";
  overridden.OverrideBy = std::string(kManager);
  line = offlineCartLine(overridden, tea);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(line->UnitPrice, dec("2.5"));
  EXPECT_EQ(line->ListPrice, dec("3.2"));
  EXPECT_EQ(line->CompareAtPrice, dec("4"));
  EXPECT_EQ(line->OverrideReason, "dented tin");
  // The approver string is parsed into a Uuid.
  EXPECT_EQ(line->OverrideApprovedBy, Uuid::parse(kManager).value());

  // On a fixed-price product, a price without an approver is an override like any other.
  overridden.OverrideBy.clear();
  // With the approver cleared the line still takes the overridden unit price, and the list price
  // stays the catalogue's.
  line = offlineCartLine(overridden, tea);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(line->ListPrice, dec("3.2"));
  EXPECT_FALSE(line->OverrideApprovedBy.has_value());
}

// A catalogue row's fields are copied onto the priced line, and tax fields are copied only when
// the row is taxable.
TEST(OfflineCartLineTest, CopiesTheCatalogueRowAndTaxesOnlyTaxableProducts) {
  store::Product p = productRow(3, "LAMP", "Lamp", "20");
  p.variant_title = "Blue";
  // The nil Uuid counts as no inventory, so InventoryId stays empty.
  p.inventory_id = "00000000-0000-0000-0000-000000000000";  // nil: absent
  p.price_book_id = "e0000000-0000-4000-8000-000000000001";
  // An empty selling unit is priced as "EACH".
  p.selling_unit = "";
  p.kind = "SERVICE";
  p.track_inventory = true;
  // A collection id that does not parse is dropped, so one of the two survives.
  p.collection_ids = std::vector<std::string>{"f0000000-0000-4000-8000-000000000001", "not-a-uuid"};
  p.tax_name = "VAT";
  p.tax_rate = dec("20");
  // The inclusive flag is copied even while the row is not taxable.
  p.tax_inclusive = true;
  store::CartLine l = cartLine(variantId(3), "2");
  l.Note = "gift";

  auto line = offlineCartLine(l, p);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(line->VariantId.toString(), variantId(3));
  EXPECT_EQ(line->ProductId.toString(), productId(3));
  EXPECT_FALSE(line->InventoryId.has_value());
  EXPECT_EQ(line->PriceBookId->toString(), "e0000000-0000-4000-8000-000000000001");
  EXPECT_EQ(line->Unit, "EACH");
  EXPECT_EQ(line->Kind, "SERVICE");
  EXPECT_TRUE(line->TrackInventory);
  EXPECT_TRUE(line->IsTaxInclusive);
  EXPECT_EQ(line->Note, "gift");
  EXPECT_EQ(line->CollectionIds.size(), 1u);
  // Not taxable: the row's tax fields are ignored.
  EXPECT_TRUE(line->TaxRate.isZero());
  EXPECT_EQ(line->TaxName, "");

  // Once the row is taxable, its rate, name and tax id all reach the line.
  p.is_taxable = true;
  p.tax_id = "e0000000-0000-4000-8000-000000000002";
  line = offlineCartLine(l, p);
  ASSERT_THAT(line, IsOk());
  EXPECT_EQ(line->TaxRate, dec("20"));
  EXPECT_EQ(line->TaxName, "VAT");
  EXPECT_EQ(line->TaxId->toString(), "e0000000-0000-4000-8000-000000000002");
}

// Each refusal names the product's title, so the cashier sees which line failed.
TEST(OfflineCartLineTest, ErrorsNameTheProduct) {
  store::Product fixed = productRow(1, "TEA", "Tea", "3");
  store::Product unpriced = fixed;
  unpriced.has_price = false;
  store::Product open = unpriced;
  open.open_price = true;
  const store::CartLine plain = cartLine(variantId(1), "1");
  store::CartLine badVariant = plain;
  badVariant.VariantId = "v-1";
  store::CartLine badPack = plain;
  badPack.PackId = "six";
  badPack.UnitFactor = dec("6");
  // A manager's override on an open-price product does not count as a keyed price: it still asks
  // for one.
  store::CartLine approvedOnOpen = plain;
  approvedOnOpen.PriceOverride = dec("2");
  approvedOnOpen.OverrideBy = std::string(kManager);

  struct Case {
    const char* label;
    store::CartLine line;
    store::Product product;
    const char* want;
  };
  const Case cases[] = {
      {"open price not keyed", plain, open, "enter a price for Tea"},
      {"open price with a manager's override only", approvedOnOpen, open, "enter a price for Tea"},
      {"no price", plain, unpriced, "Tea has no price on this register"},
      {"variant id", badVariant, fixed, "Tea has an invalid id"},
      {"pack id", badPack, fixed, "Tea has an invalid pack"},
  };
  for (const Case& c : cases) EXPECT_THAT(offlineCartLine(c.line, c.product), HasError(c.want)) << c.label;
}

// While the catalogue still sells the pack, the line takes the pack's price of 6 as both unit and
// list price, and its name from the catalogue. The compare-at price scales by the factor, 1.5 × 6
// = 9. Once the catalogue's pack size no longer matches the line's stored factor of 6, the line is
// priced as 6 × 1.20 = 7.20 under its own stored pack name.
TEST(PackCartLineTest, PricesThePackItStillSellsElseTheSizeTheLineWasMadeWith) {
  store::Product cola = productRow(2, "COLA", "Cola", "1.20");
  cola.compare_at_price = dec("1.5");
  cola.packs = {{std::string(kPackId), "Six-pack", qty("6"), dec("6"), std::nullopt}};
  store::CartLine line = cartLine(variantId(2), "2");
  line.PackId = std::string(kPackId);
  line.PackName = "6 pack (old name)";
  line.UnitFactor = dec("6");
  auto priced = offlineCartLine(line, cola);
  ASSERT_THAT(priced, IsOk());
  EXPECT_EQ(priced->PackName, "Six-pack");
  EXPECT_EQ(priced->UnitPrice, dec("6"));
  EXPECT_EQ(priced->ListPrice, dec("6"));
  EXPECT_EQ(priced->CompareAtPrice, dec("9"));
  EXPECT_EQ(priced->UnitFactor, dec("6"));

  // The catalogue now packs eight: the line still holds six-packs, at six unit prices.
  cola.packs[0].quantity = qty("8");
  priced = offlineCartLine(line, cola);
  ASSERT_THAT(priced, IsOk());
  EXPECT_EQ(priced->PackName, "6 pack (old name)");
  EXPECT_EQ(priced->UnitPrice, dec("7.2"));
  EXPECT_EQ(priced->UnitFactor, dec("6"));
}

// A code that was entered but neither gave a discount nor was rejected gets an issue. The issue
// keeps the entered spelling. Its shortfall is the rejection's 15 divided by the exchange rate of
// 2, which gives 7.5.
TEST(OfflinePromotionIssueTest, ExplainsAnEnteredCodeThatGivesNothing) {
  models::PromotionProfile minimum =
      promotion(1, "Big basket", "CODE", "BIG", testing::testEpoch() - 24h);
  minimum.Requirement = {"MIN_PURCHASE_AMOUNT", dec("50")};
  orm::pricing::Result result;
  result.Discounts.push_back(
      {Uuid::parse(promotionId(2)).value(), "Spring", "SPRING", "PERCENTAGE", "ORDER", dec("1")});
  result.CodeRejections.push_back(
      {minimum, std::string("BIG"), orm::promotions::errRequirementNotMet(), dec("15")});

  // With no code entered there is nothing to explain.
  EXPECT_FALSE(offlinePromotionIssue(std::nullopt, dec("1"), result).has_value());
  // "spring" matches the applied discount's code "SPRING" without regard to case, so it gave
  // something and there is no issue.
  EXPECT_FALSE(offlinePromotionIssue(std::string("spring"), dec("1"), result).has_value());

  auto issue = offlinePromotionIssue(std::string("big"), dec("2"), result);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->toJson(), parseJson(R"({"code": "big", "promotion_id": ")" + promotionId(1) +
                                       R"(", "reason": "MIN_PURCHASE_NOT_MET", "message": "Minimum purchase amount )"
                                       R"(for this promotion has not been reached", "shortfall": 7.5})")
                                 .value());

  // A code neither applied nor rejected is reported as NOT_APPLICABLE, with a null promotion and
  // shortfall.
  issue = offlinePromotionIssue(std::string("WINTER"), dec("1"), result);
  ASSERT_TRUE(issue.has_value());
  EXPECT_EQ(issue->toJson(), parseJson(R"({"code": "WINTER", "promotion_id": null, "reason": "NOT_APPLICABLE",)"
                                       R"( "message": "Nothing in the cart qualifies for this promotion",)"
                                       R"( "shortfall": null})")
                                 .value());
}

// An empty variant title, or one equal to the title, leaves the title alone.
TEST(ProductNameTest, AddsADifferentVariantTitle) {
  struct Case {
    const char* title;
    const char* variant;
    const char* want;
  };
  const Case cases[] = {
      {"Tea", "", "Tea"},
      {"Tea", "Tea", "Tea"},
      {"Tea", "Green", "Tea · Green"},
  };
  for (const Case& c : cases) {
    store::Product p = productRow(1, "TEA", c.title, "1");
    p.variant_title = c.variant;
    EXPECT_EQ(productName(p), c.want);
  }
}

// For tea, the pending 2 and the 1 accepted after the sync count, giving 3. The 4 accepted exactly
// at the sync time is already in the synced figure. An empty unit counts as each, so it counts for
// tea but not for rice, which is sold by the kg. Lines in another unit, and variants that are not
// tracked, are skipped.
TEST(SoldSinceSyncTest, CountsPendingAndLaterAcceptedSalesInTheSellingUnit) {
  const TimePoint synced = testing::testEpoch();
  store::Product tea = productRow(1, "TEA", "Tea", "1");
  tea.synced_at = synced;
  store::Product rice = productRow(2, "RICE", "Rice", "1");
  rice.selling_unit = "KG";
  rice.synced_at = synced;
  // The tracked rows are keyed by variant id, the key of the result as well.
  const std::map<std::string, store::Product> tracked = {{tea.variant_id, tea}, {rice.variant_id, rice}};
  const std::vector<store::SoldLine> sold = {
      {variantId(1), "", qty("2"), std::nullopt},        // pending
      {variantId(1), "EACH", qty("1"), synced + 1s},     // accepted after the sync
      {variantId(1), "", qty("4"), synced},              // in the synced figure already
      {variantId(1), "KG", qty("7"), std::nullopt},      // another unit: ignored
      {variantId(2), "KG", qty("1.25"), std::nullopt},
      {variantId(2), "", qty("3"), std::nullopt},        // each, but rice is sold by kg
      {variantId(9), "", qty("5"), std::nullopt},        // not tracked
  };
  auto got = soldSinceSync(sold, tracked);
  // Only variants with counted sales appear, so the untracked variant 9 is absent.
  EXPECT_EQ(got.size(), 2u);
  EXPECT_EQ(got[variantId(1)].toString(), "3");
  EXPECT_EQ(got[variantId(2)].toString(), "1.25");
}

// ---- selling mode --------------------------------------------------------------------------------

class SellingModeTest : public SellingFixture {};

// The till sells offline when its session was opened offline by PIN, when its mode setting is
// "offline", or when the network is "checking" or "offline". "degraded" still counts as online.
TEST_F(SellingModeTest, OfflineByPinSessionModeSettingOrNetworkState) {
  SellingTill& till = startTill();
  struct Case {
    const char* label;
    bool pinSession;
    const char* mode;
    const char* network;
    bool want;
  };
  const Case cases[] = {
      {"online", false, "standard", "online", false},
      {"degraded", false, "standard", "degraded", false},
      {"still checking", false, "standard", "checking", true},
      {"offline network", false, "standard", "offline", true},
      {"pin session", true, "standard", "online", true},
      {"offline mode", false, "offline", "online", true},
  };
  for (const Case& c : cases) {
    context::TillSession s;
    s.ProfileId = "cashier-1";
    s.Offline = c.pinSession;
    till.setSession(s);
    context::TillSettings set = till.settings();
    set.Mode = c.mode;
    till.applySettings(set);
    // The network state is set on the fixture's named till, separately from the session and the
    // settings.
    tillNamed("1").setNetwork(c.network);
    EXPECT_EQ(till.sellingOffline(), c.want) << c.label;
  }
}

// An online till sells a register's carts locally only while that register's latest shift was
// opened offline and has not been synced. Once the network is offline, it sells every register
// locally.
TEST_F(SellingModeTest, AnOnlineTillSellsLocallyWhileTheRegistersShiftIsOnlyOnTheTill) {
  SellingTill& till = startTill();
  tillNamed("1").setNetwork("online");
  EXPECT_FALSE(till.carts.sellsLocally(kRegister)) << "no shift";

  openShift(till, "shift-known", /*openedOffline=*/true, /*openSynced=*/true);
  EXPECT_FALSE(till.carts.sellsLocally(kRegister)) << "the back office knows the shift";

  // The clock moves on, so the unsynced shift opens after the synced one.
  clock_.advance(1min);
  openShift(till, "shift-local", /*openedOffline=*/true, /*openSynced=*/false);
  EXPECT_TRUE(till.carts.sellsLocally(kRegister));
  EXPECT_FALSE(till.carts.sellsLocally("another-register"));

  tillNamed("1").setNetwork("offline");
  // Offline, even a register with no local shift sells locally.
  EXPECT_TRUE(till.carts.sellsLocally("another-register"));
}

// ---- local carts ---------------------------------------------------------------------------------

class LocalCartTest : public SellingFixture {
 protected:
  // A till selling offline with tea (each, 3.20), rice (kg, 2.40) and cola (each, 1.20, in
  // six-packs at 6.00).
  SellingTill& sellingTill() {
    // Variant numbers 1 to 3 are tea, rice and cola; pricing comes from the default context.
    SellingTill& till = startTill();
    store::Product rice = productRow(2, "RICE", "Rice", "2.40");
    rice.selling_unit = "KG";
    store::Product cola = productRow(3, "COLA", "Cola", "1.20");
    cola.packs = {{std::string(kPackId), "Six-pack", qty("6"), dec("6"), std::nullopt}};
    seedCatalog(till, {productRow(1, "TEA", "Tea", "3.20"), rice, cola});
    savePricing(till, pricingFor());
    return till;
  }

  // Each line reads as its variant's last id character, "x", the quantity, and " pack" for pack
  // lines: "3x2 pack" is two cola packs. A cart that is gone gives "<no cart>".
  static std::vector<std::string> lineSummary(SellingTill& till, const std::string& cartId) {
    std::vector<std::string> out;
    auto c = till.carts.localCart(cartId);
    if (!c) return {"<no cart>"};
    for (const auto& l : c->Lines) {
      out.push_back(l.VariantId.substr(l.VariantId.size() - 1) + "x" + l.Quantity.toString() +
                    (l.PackId.empty() ? "" : " pack"));
    }
    return out;
  }
};

// Without saved pricing, opening, pricing and viewing all fail with the same message. Stored
// pricing that will not parse counts as no pricing, and a context with no default customer refuses
// to open a cart.
TEST_F(LocalCartTest, ARegisterWithoutSavedPricesOrWalkInCustomerCannotSellOffline) {
  SellingTill& till = startTill();
  seedCatalog(till, {productRow(1, "TEA", "Tea", "3.20")});
  const char* kNoPrices =
      "this register's prices haven't been saved on this till yet, so it can't sell offline; sync the catalog "
      "while online first";
  EXPECT_THAT(till.carts.openLocalCart(kRegister), HasError(kNoPrices));

  // A cart left from before cannot be priced or shown either.
  store::Cart stale;
  stale.Id = "cart-1";
  stale.RegisterId = std::string(kRegister);
  stale.CustomerId = std::string(kWalkIn);
  stale.Lines.push_back(cartLine(variantId(1), "1"));
  EXPECT_THAT(till.carts.priceCart(stale), HasError(kNoPrices));
  EXPECT_THAT(till.carts.viewCart(stale), HasError(kNoPrices));

  // Unparseable text stored where the register's pricing context is read from.
  ASSERT_THAT(till.store()->SaveValue(std::string("pricing:") + std::string(kRegister), "{not json"), IsOk());
  EXPECT_THAT(till.carts.pricingContext(kRegister), HasError(kNoPrices));

  gateway::OfflinePricing noWalkIn = pricingFor();
  noWalkIn.DefaultCustomerId = "";
  savePricing(till, noWalkIn);
  EXPECT_THAT(till.carts.openLocalCart(kRegister),
              HasError("this register has no walk-in customer, so it can't sell offline; set a default customer on "
                       "the register"));
  // Neither refusal left a cart stored.
  EXPECT_THAT(till.store()->Carts(kRegister), ::testing::Optional(IsEmpty()));
}

// A new cart takes the walk-in customer, the currency and the service adjustments from the
// context, and the first salesperson whose profile is the session's.
TEST_F(LocalCartTest, OpeningTakesTheContextsCustomerCurrencyAdjustmentsAndTheCashiersSalesPerson) {
  SellingTill& till = startTill();
  gateway::OfflinePricing pricing = pricingFor();
  pricing.CurrencyCode = "CHF";
  pricing.ServiceAdjustments = {{"Delivery", Uuid::parse(kManager).value(), dec("5"), "FLAT_RATE", "ADDITION"}};
  pricing.SalesPersonnel = {{"sp-1", "Someone Else", "STAFF", std::string("profile-2")},
                            {"sp-2", "Ada", "STAFF", std::string("profile-7")},
                            {"sp-3", "Ada again", "STAFF", std::string("profile-7")}};
  savePricing(till, pricing);
  context::TillSession s;
  s.ProfileId = "profile-7";
  till.setSession(s);

  auto view = till.carts.openLocalCart(kRegister);
  ASSERT_THAT(view, IsOk());
  auto stored = till.carts.localCart(view->Id);
  ASSERT_TRUE(stored.has_value());
  EXPECT_TRUE(Uuid::parse(stored->Id).ok());
  EXPECT_EQ(stored->CustomerId, kWalkIn);
  EXPECT_EQ(stored->CurrencyCode, "CHF");
  // Two entries match profile-7; the first, sp-2, is taken.
  EXPECT_EQ(stored->SalesPersonnelId, "sp-2");
  EXPECT_EQ(stored->SalesPersonnelName, "Ada");
  ASSERT_EQ(stored->Adjustments.size(), 1u);
  EXPECT_EQ(stored->Adjustments[0].Name, "Delivery");
  // A stored adjustment carries no amount until the cart is priced.
  EXPECT_TRUE(stored->Adjustments[0].Amount.isZero());
  EXPECT_THAT(stored->Lines, IsEmpty());
  // An empty cart adds nothing, not even a flat charge.
  EXPECT_EQ(view->Total, 0);
  EXPECT_EQ(view->Adjustments.size(), 1u);

  // Another cashier, credited to nobody.
  clock_.advance(1s);
  s.ProfileId = "profile-9";
  till.setSession(s);
  auto other = till.carts.openLocalCart(kRegister);
  ASSERT_THAT(other, IsOk());
  EXPECT_FALSE(other->SalesPersonnelId.has_value());
  // An absent salesperson is left out of the JSON, not written as null.
  EXPECT_FALSE(other->toJson().contains("sales_personnel_id"));

  auto all = till.carts.localCarts(kRegister);
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Id, view->Id) << "oldest first";
}

// Adds of the same variant and pack merge, and lines keep the order of their first add. Tea 1 + 2
// = 3, cola packs 1 + 2 = 3, and the loose cola stays on its own line of 4.
TEST_F(LocalCartTest, AddingMergesTheSameVariantAndPackButKeepsPackAndLooseApart) {
  SellingTill& till = sellingTill();
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("2"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(3), kPackId, qty("1"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(3), "", qty("4"), std::nullopt), IsOk());
  auto view = till.carts.addLocalVariant(cart, variantId(3), kPackId, qty("2"), std::nullopt);
  ASSERT_THAT(view, IsOk());
  EXPECT_THAT(lineSummary(till, cart.Id), ElementsAre("1x3", "3x3 pack", "3x4"));
  ASSERT_EQ(view->Items.size(), 3u);
  EXPECT_EQ(view->Items[1].UnitPrice, 6);
  EXPECT_EQ(view->Items[1].PackName, "Six-pack");
  EXPECT_EQ(view->Items[1].UnitFactor, 6);
  EXPECT_EQ(view->Total, 32.4);  // 9.60 + 18.00 + 4.80
}

TEST_F(LocalCartTest, AddingRefusesWhatTheCatalogueDoesNotSellThatWay) {
  SellingTill& till = sellingTill();
  store::Product wrap = productRow(4, "WRAP", "Gift wrap", "0");
  wrap.has_price = false;
  wrap.open_price = true;
  ASSERT_THAT(till.store()->SaveProduct(wrap), IsOk());
  store::Cart cart = openCart(till);
  struct Case {
    const char* label;
    std::string variant;
    std::string_view pack;
    const char* quantity;
    std::optional<Decimal> price;
    const char* want;
  };
  // Each case is refused before anything is saved; the messages name the SKU or title.
  const Case cases[] = {
      {"unknown variant", variantId(8), "", "1", std::nullopt, "this product isn't in the offline catalog"},
      {"fraction of an each item", variantId(1), "", "1.5", std::nullopt,
       "TEA: quantity must be a whole number for items sold each"},
      {"nothing", variantId(2), "", "0", std::nullopt, "RICE: quantity must be greater than zero"},
      {"too fine a weight", variantId(2), "", "0.12345", std::nullopt,
       "RICE: quantity supports at most 4 decimal places"},
      {"fraction of a pack", variantId(3), kPackId, "1.5", std::nullopt,
       "COLA: quantity must be a whole number for items sold each"},
      {"unknown pack", variantId(3), "d0000000-0000-4000-8000-000000000099", "1", std::nullopt,
       "COLA isn't sold in that pack on this till; sync the catalog and try again"},
      {"price on a fixed-price item", variantId(1), "", "1", dec("2"),
       "TEA has a fixed price; use a price override to change it"},
      {"open price without a price", variantId(4), "", "1", std::nullopt, "enter a price for Gift wrap"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(till.carts.addLocalVariant(cart, c.variant, c.pack, qty(c.quantity), c.price), HasError(c.want)) << c.label;
  }
  EXPECT_THAT(lineSummary(till, cart.Id), IsEmpty()) << "failed edits leave the cart as it was";

  // A pack counts whole packs even for a product sold by weight.
  store::Product bulk = productRow(5, "FLOUR", "Flour", "1");
  bulk.selling_unit = "KG";
  bulk.packs = {{std::string(kPackId), "Sack", qty("25"), std::nullopt, std::nullopt}};
  ASSERT_THAT(till.store()->SaveProduct(bulk), IsOk());
  EXPECT_THAT(till.carts.addLocalVariant(cart, variantId(5), kPackId, qty("0.5"), std::nullopt),
              HasError("FLOUR: quantity must be a whole number for items sold each"));
  EXPECT_THAT(till.carts.addLocalVariant(cart, variantId(5), "", qty("0.5"), std::nullopt), IsOk());
}

// A keyed open price shows as an override with a null reason, and a manager's override on tea
// keeps its list price of 3.20.
TEST_F(LocalCartTest, AKeyedOpenPriceShowsAsAnOverrideWithoutReasonAndAManagersKeepsTheListPrice) {
  SellingTill& till = sellingTill();
  store::Product wrap = productRow(4, "WRAP", "Gift wrap", "0");
  wrap.has_price = false;
  wrap.open_price = true;
  ASSERT_THAT(till.store()->SaveProduct(wrap), IsOk());
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(4), "", qty("2"), dec("4.5")), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt), IsOk());
  auto view = till.carts.updateLocalCart(cart, [](store::Cart& c) -> Status {
    c.Lines[1].PriceOverride = dec("2.5");
    c.Lines[1].OverrideReason = "dented tin";
    c.Lines[1].OverrideBy = std::string(kManager);
    return okStatus();
  });
  const Json items = viewJson(view)["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["unit_price"], 4.5);
  EXPECT_EQ(items[0]["list_price"], 4.5);
  EXPECT_EQ(items[0]["price_override"], 4.5);
  EXPECT_TRUE(items[0].contains("override_reason"));
  // The reason key is written even when there is none.
  EXPECT_TRUE(items[0]["override_reason"].is_null());
  EXPECT_EQ(items[0]["open_price"], true);
  EXPECT_EQ(items[1]["unit_price"], 2.5);
  EXPECT_EQ(items[1]["list_price"], 3.2);
  EXPECT_EQ(items[1]["price_override"], 2.5);
  EXPECT_EQ(items[1]["override_reason"], "dented tin");

  // A new price keyed while adding more replaces the old one.
  view = till.carts.addLocalVariant(cart, variantId(4), "", qty("1"), dec("5"));
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->Items[0].Quantity, 3);
  EXPECT_EQ(view->Items[0].UnitPrice, 5);
}

// A sync changes tea to sale by the kg after two were added. A new add is refused, but the
// existing line can be set to a weight and is then shown in kg.
TEST_F(LocalCartTest, AProductNowSoldByWeightCannotBeAddedToButItsLineCanBeSet) {
  SellingTill& till = sellingTill();
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("2"), std::nullopt), IsOk());

  store::Product tea = productRow(1, "TEA", "Tea", "3.20");
  tea.selling_unit = "KG";
  ASSERT_THAT(till.store()->SaveProduct(tea), IsOk());
  EXPECT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt),
              HasError("TEA is now sold by kg; remove it from the cart and add it again"));

  // The line id comes from the stored cart, because the caller's `cart` copy has no lines.
  const std::string line = till.carts.localCart(cart.Id)->Lines[0].Id;
  auto view = till.carts.setLocalQuantity(cart, line, qty("2.5"));
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->Items[0].Unit, "KG");
  EXPECT_EQ(view->Items[0].Quantity, 2.5);
}

// Setting a quantity refuses an unknown line and fractions of each-items or packs, accepts a
// weight, and removes a line at zero or below.
TEST_F(LocalCartTest, SettingAQuantityReplacesRemovesOrRefuses) {
  SellingTill& till = sellingTill();
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(2), "", qty("1.5"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(3), kPackId, qty("1"), std::nullopt), IsOk());
  const auto lines = till.carts.localCart(cart.Id)->Lines;

  EXPECT_THAT(till.carts.setLocalQuantity(cart, "no-such-line", qty("1")), HasError("that line is no longer in the cart"));
  EXPECT_THAT(till.carts.setLocalQuantity(cart, lines[0].Id, qty("2.5")),
              HasError("TEA: quantity must be a whole number for items sold each"));
  EXPECT_THAT(till.carts.setLocalQuantity(cart, lines[2].Id, qty("1.5")),
              HasError("COLA: quantity must be a whole number for items sold each"));
  ASSERT_THAT(till.carts.setLocalQuantity(cart, lines[1].Id, qty("0.25")), IsOk());
  EXPECT_THAT(lineSummary(till, cart.Id), ElementsAre("1x1", "2x0.25", "3x1 pack"));

  // Zero removes the tea line, and a negative quantity removes the cola pack line instead of being
  // refused.
  ASSERT_THAT(till.carts.setLocalQuantity(cart, lines[0].Id, qty("0")), IsOk());
  ASSERT_THAT(till.carts.setLocalQuantity(cart, lines[2].Id, qty("-1")), IsOk());
  EXPECT_THAT(lineSummary(till, cart.Id), ElementsAre("2x0.25"));
}

// A sync that takes a product out of the catalogue leaves its line in a cart: the cart stays listed
// and shown (the line under the name it was added with, marked unavailable, the rest priced around
// it), the line may shrink or go but not grow, a sale refuses the cart until it is gone, and a sync
// that brings the product back makes the line normal again.
TEST_F(LocalCartTest, ALineWhoseProductLeftTheCatalogueStaysShownAndMayOnlyShrink) {
  using Act = std::function<Result<gateway::Cart>(SellingTill&, const store::Cart&, const std::string& line)>;
  // Each case starts from its own cart of tea 3 and rice 1, then a sync drops tea before the
  // action runs.
  struct Case {
    const char* label;
    Act act;
    const char* error;  // "" when it works
    std::vector<std::string> lines;
    bool teaShown;      // the tea line is in the view, marked unavailable
  };
  const store::Product tea = productRow(1, "TEA", "Tea", "3.20");
  store::Product rice = productRow(2, "RICE", "Rice", "2.40");
  rice.selling_unit = "KG";
  const Case cases[] = {
      {"view", [](SellingTill& t, const store::Cart& c, const std::string&) { return t.carts.viewCart(c); }, "",
       {"1x3", "2x1"}, true},
      {"lower",
       [](SellingTill& t, const store::Cart& c, const std::string& l) {
         return t.carts.setLocalQuantity(c, l, qty("2"));
       },
       "", {"1x2", "2x1"}, true},
      {"remove",
       [](SellingTill& t, const store::Cart& c, const std::string& l) {
         return t.carts.setLocalQuantity(c, l, qty("0"));
       },
       "", {"2x1"}, false},
      {"raise refused",
       [](SellingTill& t, const store::Cart& c, const std::string& l) {
         return t.carts.setLocalQuantity(c, l, qty("4"));
       },
       "this product isn't in the offline catalog", {"1x3", "2x1"}, true},
      {"add refused",
       [](SellingTill& t, const store::Cart& c, const std::string&) {
         return t.carts.addLocalVariant(c, variantId(1), "", qty("1"), std::nullopt);
       },
       "this product isn't in the offline catalog", {"1x3", "2x1"}, true},
      {"checkout refused",
       [](SellingTill& t, const store::Cart& c, const std::string&) -> Result<gateway::Cart> {
         auto priced = t.carts.priceCart(c);
         if (!priced.ok()) return priced.error();
         return t.carts.viewCart(c);
       },
       "a product in this cart is no longer in the offline catalog", {"1x3", "2x1"}, true},
  };
  SellingTill& till = sellingTill();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Tea is seeded again each round, because the previous round's sync removed it.
    seedCatalog(till, {tea, rice});
    store::Cart cart = openCart(till);
    ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("3"), std::nullopt), IsOk());
    ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(2), "", qty("1"), std::nullopt), IsOk());
    const std::string line = till.carts.localCart(cart.Id)->Lines[0].Id;
    // The clock moves on, so the sync without tea is stamped after the one that added the lines.
    clock_.advance(1min);
    seedCatalog(till, {rice});  // a later full sync without tea

    // The action gets the cart as stored now and the tea line's id.
    auto done = c.act(till, *till.carts.localCart(cart.Id), line);
    if (*c.error) {
      EXPECT_THAT(done, HasError(c.error));
    } else {
      EXPECT_THAT(done, IsOk());
    }
    EXPECT_THAT(lineSummary(till, cart.Id), ElementsAreArray(c.lines));

    // The register's list still holds the cart, and its view shows the tea line as it was added.
    auto listed = till.carts.localCarts(kRegister);
    ASSERT_THAT(listed, IsOk());
    auto view = std::find_if(listed->begin(), listed->end(), [&](const gateway::Cart& v) { return v.Id == cart.Id; });
    ASSERT_NE(view, listed->end());
    ASSERT_EQ(view->Items.size(), c.lines.size());
    const gateway::CartItem& riceItem = view->Items.back();
    EXPECT_EQ(riceItem.Id, till.carts.localCart(cart.Id)->Lines.back().Id);
    EXPECT_FALSE(riceItem.Unavailable);
    // Only rice is priced, 1 × 2.40; the unavailable tea line adds nothing to the total.
    EXPECT_EQ(riceItem.Total, 2.4);
    EXPECT_EQ(view->Total, 2.4);
    if (c.teaShown) {
      const gateway::CartItem& teaItem = view->Items.front();
      EXPECT_EQ(teaItem.Id, line);
      EXPECT_TRUE(teaItem.Unavailable);
      EXPECT_EQ(teaItem.Title, "Tea");
      EXPECT_EQ(teaItem.Sku, "TEA");
      EXPECT_EQ(teaItem.Total, 0);
      EXPECT_EQ(teaItem.toJson()["unavailable"], true);
      EXPECT_FALSE(riceItem.toJson().contains("unavailable"));
    }
    // This round's cart is removed before the next round opens its own.
    ASSERT_THAT(till.store()->DeleteCart(cart.Id), IsOk());
  }

  // A sync that brings tea back makes the line an ordinary one again.
  seedCatalog(till, {tea, rice});
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("3"), std::nullopt), IsOk());
  clock_.advance(1min);
  seedCatalog(till, {rice});
  clock_.advance(1min);
  seedCatalog(till, {tea, rice});
  // After tea returns, the same line is priced again: 3 × 3.20 = 9.60, and a full pricing accepts
  // the cart.
  auto back = till.carts.viewCart(*till.carts.localCart(cart.Id));
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->Items.size(), 1u);
  EXPECT_FALSE(back->Items[0].Unavailable);
  EXPECT_EQ(back->Items[0].Total, 9.6);
  EXPECT_THAT(till.carts.priceCart(*till.carts.localCart(cart.Id)), IsOk());
}

// An edit of a deleted cart is refused and does not create it again.
TEST_F(LocalCartTest, AnEditOfACartThatIsGoneChangesNothing) {
  SellingTill& till = sellingTill();
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.store()->DeleteCart(cart.Id), IsOk());
  EXPECT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt),
              HasError("this cart is no longer available"));
  EXPECT_FALSE(till.carts.localCart(cart.Id).has_value());
}

// Both adds pass the empty snapshot, yet both land, because each edit re-reads the stored cart.
TEST_F(LocalCartTest, EditsWorkOnTheStoredCartNotTheCallersCopy) {
  SellingTill& till = sellingTill();
  const store::Cart stale = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(stale, variantId(1), "", qty("1"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(stale, variantId(2), "", qty("1"), std::nullopt), IsOk());
  EXPECT_THAT(lineSummary(till, stale.Id), ElementsAre("1x1", "2x1"));
}

// The edit cycle shows the pricing it saved instead of pricing the cart again: each edit's view must
// be, byte for byte, the view of the stored cart priced afresh at the same moment.
TEST_F(LocalCartTest, AnEditShowsExactlyWhatPricingTheSavedCartAfreshShows) {
  SellingTill& till = startTill();
  store::Product tea = productRow(1, "TEA", "Tea", "3.20");
  tea.is_taxable = true;
  tea.tax_name = "VAT 15%";
  tea.tax_rate = dec("15");
  tea.tax_inclusive = true;
  tea.track_inventory = true;
  tea.available_quantity = qty("20");
  store::Product rice = productRow(2, "RICE", "Rice", "2.40");
  rice.selling_unit = "KG";
  rice.is_taxable = true;
  rice.tax_name = "VAT 10%";
  rice.tax_rate = dec("10");
  store::Product cola = productRow(3, "COLA", "Cola", "1.20");
  cola.packs = {{std::string(kPackId), "Six-pack", qty("6"), dec("6"), std::nullopt}};
  seedCatalog(till, {tea, rice, cola});

  gateway::OfflinePricing pricing = pricingFor();
  // A product promotion on tea only.
  models::PromotionProfile onTea = promotion(1, "Tea 10%", "AUTOMATIC", std::nullopt, clock_.now() - 24h);
  onTea.AppliesTo = "SPECIFIC_PRODUCTS";
  onTea.EligibleProductIds = {Uuid::parse(productId(1)).value()};
  // Over after the fifth edit below.
  models::PromotionProfile order = promotion(2, "Order 10%", "AUTOMATIC", std::nullopt, clock_.now() - 24h,
                                             clock_.now() + 5min + 30s);
  pricing.Promotions = {onTea, order, promotion(3, "Spring 10%", "CODE", "SPRING", clock_.now() - 24h)};
  // Every combination flag is set, so the product, order and code promotions can apply together.
  for (models::PromotionProfile& p : pricing.Promotions) p.CombinesWith = {true, true, true};
  pricing.ServiceAdjustments = {{"Service", Uuid::parse(kManager).value(), dec("10"), "PERCENTAGE_RATE", "ADDITION"}};
  savePricing(till, pricing);
  openShift(till, "shift-1");
  // Three tea sold here, so the tracked stock left is 20 − 3 = 17.
  queueSale(till, "shift-1", variantId(1), "3");

  const store::Cart cart = openCart(till);
  // Finds the loose line of variant n in the stored cart, or an empty id when there is none.
  auto lineOf = [&](int n) {
    const store::Cart stored = till.carts.localCart(cart.Id).value();
    for (const store::CartLine& l : stored.Lines)
      if (l.VariantId == variantId(n) && l.PackId.empty()) return l.Id;
    return std::string();
  };
  using Edit = std::function<Result<gateway::Cart>()>;
  const std::pair<const char*, Edit> edits[] = {
      {"promoted, taxed, tracked", [&] { return till.carts.addLocalVariant(cart, variantId(1), "", qty("2"), std::nullopt); }},
      {"pack", [&] { return till.carts.addLocalVariant(cart, variantId(3), kPackId, qty("2"), std::nullopt); }},
      {"weighed", [&] { return till.carts.addLocalVariant(cart, variantId(2), "", qty("0.755"), std::nullopt); }},
      {"code", [&] { return till.carts.applyLocalCode(cart, "spring"); }},
      {"manual discounts",
       [&] {
         return till.carts.updateLocalCart(cart, [&](store::Cart& c) -> Status {
           models::CartManualDiscount order;
           order.Type = "PERCENTAGE_RATE";
           order.Value = dec("5");
           order.Reason = "regular";
           models::CartManualDiscount line;
           line.Type = "FLAT_RATE";
           line.Value = dec("1");
           line.Reason = "dented";
           c.ManualDiscount = order;
           c.Lines[0].ManualDiscount = line;
           return okStatus();
         });
       }},
      {"order promotion ended", [&] { return till.carts.setLocalQuantity(cart, lineOf(1), qty("3")); }},
      {"tea left the catalogue",
       [&] {
         // A sync drops tea during the last edit, so that edit prices around an unavailable line.
         seedCatalog(till, {rice, cola});
         return till.carts.setLocalQuantity(cart, lineOf(2), qty("1.5"));
       }},
  };
  for (const auto& [label, edit] : edits) {
    SCOPED_TRACE(label);
    // Each step advances 60.25 s. Edit five runs at 301.25 s, inside the order promotion's 330 s
    // window, and edit six at 361.5 s, after it. The 250 ms also puts a fraction of a second into
    // the clock.
    clock_.advance(1min + 250ms);
    const std::string shown = dumpJson(viewJson(edit()));
    // The edit's view is compared as JSON text with a fresh view of the stored cart at the same
    // moment, so the saved pricing and the shown view cannot drift apart.
    EXPECT_EQ(shown, dumpJson(viewJson(till.carts.viewCart(*till.carts.localCart(cart.Id)))));
  }
  // The cases above reached what they name.
  auto last = till.carts.viewCart(*till.carts.localCart(cart.Id));
  ASSERT_THAT(last, IsOk());
  ASSERT_EQ(last->Items.size(), 3u);
  EXPECT_TRUE(last->Items[0].Unavailable);
  EXPECT_TRUE(last->ManualDiscount.has_value());
  EXPECT_THAT(last->Discounts.size(), 1u) << "the code's, the order promotion over";
}

// ---- stock left ----------------------------------------------------------------------------------

class LocalStockTest : public SellingFixture {
 protected:
  // Five of tea synced, three of them sold on this till and not yet uploaded.
  SellingTill& tillWithSales() {
    SellingTill& till = startTill();
    store::Product tea = productRow(1, "TEA", "Tea", "3");
    tea.variant_title = "Green";
    tea.track_inventory = true;
    tea.available_quantity = qty("5");
    tea.packs = {{std::string(kPackId), "Box of two", qty("2"), std::nullopt, std::nullopt}};
    seedCatalog(till, {tea});
    savePricing(till, pricingFor());
    openShift(till, "shift-1");
    queueSale(till, "shift-1", variantId(1), "2");
    queueSale(till, "shift-1", variantId(1), "1");
    return till;
  }
};

// The stock shown is what is left before this cart: 5 − 3 = 2. A cart may hold up to 2, so 2 + 1
// loose, 3 on the line, or 1 + a box of two are each refused.
TEST_F(LocalStockTest, TheTillsOwnUnsyncedSalesUseUpTheSyncedStock) {
  SellingTill& till = tillWithSales();
  store::Cart cart = openCart(till);
  auto view = till.carts.addLocalVariant(cart, variantId(1), "", qty("2"), std::nullopt);
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->Items[0].AvailableQuantity, 2);
  EXPECT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt),
              HasError("only 2 of Tea · Green left on this till until the next sync"));
  const std::string line = till.carts.localCart(cart.Id)->Lines[0].Id;
  EXPECT_THAT(till.carts.setLocalQuantity(cart, line, qty("3")),
              HasError("only 2 of Tea · Green left on this till until the next sync"));
  // A box of two counts as two.
  ASSERT_THAT(till.carts.setLocalQuantity(cart, line, qty("1")), IsOk());
  EXPECT_THAT(till.carts.addLocalVariant(cart, variantId(1), kPackId, qty("1"), std::nullopt),
              HasError("only 2 of Tea · Green left on this till until the next sync"));
  EXPECT_EQ(till.carts.localCart(cart.Id)->Lines.size(), 1u);

  // Two more sold: nothing is left, and the product views say zero rather than below it.
  queueSale(till, "shift-1", variantId(1), "4");
  store::Cart other = openCart(till);
  EXPECT_THAT(till.carts.addLocalVariant(other, variantId(1), "", qty("1"), std::nullopt),
              HasError("Tea · Green is out of stock on this till until the next sync"));
  const store::Product synced = *till.store()->Product(kRegister, variantId(1)).value();
  EXPECT_EQ(till.carts.withStockLeft(kRegister, {synced})[0].available_quantity, qty("0"));
  EXPECT_EQ(till.carts.stockLeft(kRegister, {synced})[variantId(1)].toString(), "-2") << "the raw figure may go negative";
}

// Adding 9 against a synced 5 is allowed when stock is not tracked, when backorder is allowed, or
// when the stock is unknown. None of these rows gets a stock-left entry, so the view shows the
// synced figure or null.
TEST_F(LocalStockTest, OnlyTrackedStockWithoutBackorderStopsASale) {
  SellingTill& till = tillWithSales();
  struct Case {
    const char* label;
    bool track;
    bool backorder;
    std::optional<store::Quantity> available;
  };
  const Case cases[] = {
      {"backorder allowed", true, true, qty("5")},
      {"not tracked", false, false, qty("5")},
      {"stock unknown", true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    store::Product tea = *till.store()->Product(kRegister, variantId(1)).value();
    tea.track_inventory = c.track;
    tea.backorder = c.backorder;
    tea.available_quantity = c.available;
    ASSERT_THAT(till.store()->SaveProduct(tea), IsOk());
    store::Cart cart = openCart(till);
    auto view = till.carts.addLocalVariant(cart, variantId(1), "", qty("9"), std::nullopt);
    ASSERT_THAT(view, IsOk()) << c.label;
    EXPECT_EQ(view->Items[0].AvailableQuantity, c.available ? std::optional<double>(5) : std::nullopt) << c.label;
    EXPECT_THAT(till.carts.stockLeft(kRegister, {tea}), IsEmpty()) << c.label;
  }
}

// The catalogue syncs at t0, so only the sale accepted at t0 + 30 min counts: 10 − 2 = 8. The one
// accepted before the sync is in the synced figure, and the one from 15 days back is not read.
TEST_F(LocalStockTest, SalesTheBackOfficeCountedBeforeTheSyncNoLongerCount) {
  SellingTill& till = startTill();
  const TimePoint t0 = clock_.now();
  openShift(till, "shift-1");
  queueSale(till, "shift-1", variantId(1), "1", t0 - 1h);      // accepted, then the catalogue synced
  queueSale(till, "shift-1", variantId(1), "2", t0 + 30min);   // accepted after the sync
  queueSale(till, "shift-1", variantId(1), "4", t0 - 15 * 24h); // too old to be read at all
  store::Product tea = productRow(1, "TEA", "Tea", "3");
  tea.track_inventory = true;
  tea.available_quantity = qty("10");
  seedCatalog(till, {tea});
  clock_.advance(1h);
  tea = *till.store()->Product(kRegister, variantId(1)).value();
  EXPECT_EQ(till.carts.stockLeft(kRegister, {tea})[variantId(1)].toString(), "8");

  // Another register's shifts never count here.
  openShift(till, "shift-2", false, true, "other-register");
  queueSale(till, "shift-2", variantId(1), "5");
  EXPECT_EQ(till.carts.stockLeft(kRegister, {tea})[variantId(1)].toString(), "8");
}

// ---- promotion codes -----------------------------------------------------------------------------

class LocalCodeTest : public LocalCartTest {
 protected:
  // BIG needs a 50 minimum purchase, Spring10 ends an hour from now, OLD ended a day ago, and
  // WEEKEND is automatic although it carries a code.
  SellingTill& tillWithCodes() {
    SellingTill& till = sellingTill();
    const TimePoint now = clock_.now();
    gateway::OfflinePricing pricing = pricingFor();
    models::PromotionProfile big = promotion(1, "Big basket", "CODE", "BIG", now - 24h);
    big.Requirement = {"MIN_PURCHASE_AMOUNT", dec("50")};
    pricing.Promotions = {
        big,
        promotion(2, "Spring", "CODE", "Spring10", now - 24h, now + 1h),
        promotion(3, "Last year", "CODE", "OLD", now - 48h, now - 24h),
        promotion(4, "Weekend", "AUTOMATIC", "WEEKEND", now - 24h),
    };
    savePricing(till, pricing);
    return till;
  }
};

// Codes not offered offline, including an automatic promotion's code, are refused. An expired code
// is named after trimming, so " old " shows as "old". A valid code is stored as trimmed, keeping
// the entered case, while its discount shows the catalogue's spelling. A blank code clears the
// stored one.
TEST_F(LocalCodeTest, ACodeMustBeOfferedOfflineAndAvailableNow) {
  SellingTill& till = tillWithCodes();
  store::Cart cart = openCart(till);
  EXPECT_THAT(till.carts.applyLocalCode(cart, "WINTER"), HasError("that code can't be used while offline"));
  EXPECT_THAT(till.carts.applyLocalCode(cart, "WEEKEND"), HasError("that code can't be used while offline"))
      << "automatic promotions have no code to enter";
  EXPECT_THAT(till.carts.applyLocalCode(cart, " old "),
              HasError("promotion code old cannot be applied: Promotion has expired"));
  // Refused codes leave no code stored.
  EXPECT_FALSE(till.carts.localCart(cart.Id)->PromotionCode.has_value());

  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("10"), std::nullopt), IsOk());
  auto view = till.carts.applyLocalCode(cart, "  spring10 ");
  ASSERT_THAT(view, IsOk());
  EXPECT_EQ(view->PromotionCode, "spring10");
  ASSERT_EQ(view->Discounts.size(), 1u);
  EXPECT_EQ(view->Discounts[0].Code, "Spring10");
  EXPECT_FALSE(view->PromotionIssue.has_value());

  view = till.carts.applyLocalCode(cart, "   ");
  ASSERT_THAT(view, IsOk());
  EXPECT_FALSE(view->PromotionCode.has_value());
  EXPECT_THAT(view->Discounts, ::testing::SizeIs(1)) << "only the automatic promotion";
}

// Ten teas at 3.20 make 32.00, so BIG is 50 − 32 = 18 short.
TEST_F(LocalCodeTest, ACodeThatGivesNothingShowsWhy) {
  SellingTill& till = tillWithCodes();
  store::Cart cart = openCart(till);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("10"), std::nullopt), IsOk());  // 32.00
  auto view = till.carts.applyLocalCode(cart, "big");
  Json issue = viewJson(view)["promotion_issue"];
  // The minimum is measured on the subtotal before discounts: 50 − 32 short.
  EXPECT_EQ(issue, parseJson(R"({"code": "big", "promotion_id": ")" + promotionId(1) +
                             R"(", "reason": "MIN_PURCHASE_NOT_MET", "message": "Minimum purchase amount for this )"
                             R"(promotion has not been reached", "shortfall": 18})")
                       .value());

  // The spring code stops being offered once it ends; with no rejection to show, nothing qualifies.
  ASSERT_THAT(till.carts.applyLocalCode(cart, "spring10"), IsOk());
  // An hour later is exactly Spring10's end, which is no longer inside its window.
  clock_.advance(1h);
  issue = viewJson(till.carts.viewCart(*till.carts.localCart(cart.Id)))["promotion_issue"];
  EXPECT_EQ(issue, parseJson(R"({"code": "spring10", "promotion_id": null, "reason": "NOT_APPLICABLE",)"
                             R"( "message": "Nothing in the cart qualifies for this promotion", "shortfall": null})")
                       .value());
}

// ---- the view ------------------------------------------------------------------------------------

TEST_F(LocalCartTest, TheViewOfALocalCartMatchesTheHandWorkedExample) {
  // Every figure in the expected view below is worked by hand in the comment further down.
  SellingTill& till = startTill();
  context::TillSession session;
  session.ProfileId = "profile-7";
  session.Project = "project-1";
  till.setSession(session);

  store::Product wine = productRow(1, "WINE-RED", "Red wine", "11.50");
  wine.variant_title = "75 cl";
  wine.is_taxable = true;
  wine.tax_name = "VAT 15%";
  wine.tax_rate = dec("15");
  wine.tax_inclusive = true;
  wine.track_inventory = true;
  wine.available_quantity = qty("10");
  store::Product cola = productRow(2, "COLA", "Cola", "1.20");
  cola.compare_at_price = dec("1.5");
  cola.packs = {{std::string(kPackId), "6-pack", qty("6"), dec("6"), std::nullopt}};
  store::Product apples = productRow(3, "APPLES", "Apples", "3.40");
  apples.selling_unit = "KG";
  apples.is_taxable = true;
  apples.tax_name = "VAT 10%";
  apples.tax_rate = dec("10");
  apples.track_inventory = true;
  // Backorder is allowed, so the view shows the synced 40 without counting this till's sales.
  apples.backorder = true;
  apples.available_quantity = qty("40");
  seedCatalog(till, {wine, cola, apples});

  gateway::OfflinePricing pricing = pricingFor();
  models::PromotionProfile spring = promotion(1, "Spring 10%", "CODE", "SPRING", clock_.now() - 24h);
  spring.AppliesTo = "SPECIFIC_PRODUCTS";
  spring.EligibleProductIds = {Uuid::parse(productId(1)).value()};
  pricing.Promotions = {spring};
  pricing.ServiceAdjustments = {{"Service", Uuid::parse(kManager).value(), dec("10"), "PERCENTAGE_RATE", "ADDITION"}};
  // The only salesperson, and the session's profile, so the cart is credited to sp-1.
  pricing.SalesPersonnel = {{"sp-1", "Ada Lovelace", "STAFF", std::string("profile-7")}};
  savePricing(till, pricing);
  openShift(till, "shift-1");
  queueSale(till, "shift-1", variantId(1), "3");  // sold here, not uploaded yet

  store::Cart cart = openCart(till);  // 2024-10-04T00:00:00Z
  // The adds happen 90.25 s after opening; updated_at shows whole seconds, so the 250 ms is
  // dropped.
  clock_.advance(90s + 250ms);
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(1), "", qty("2"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(2), kPackId, qty("2"), std::nullopt), IsOk());
  ASSERT_THAT(till.carts.addLocalVariant(cart, variantId(3), "", qty("0.75"), std::nullopt), IsOk());
  auto view = till.carts.applyLocalCode(cart, "spring");
  ASSERT_THAT(view, IsOk());
  const auto lines = till.carts.localCart(cart.Id)->Lines;
  ASSERT_EQ(lines.size(), 3u);

  // Worked by hand:
  //   wine   2 × 11.50 incl. 15 %: net rate 11.50 / 1.15 = 10.0000, subtotal 20.0000, tax 3.0000.
  //          SPRING takes 10 % of the net 20.0000 = 2.0000; tax on the rest 3 × 18 / 20 = 2.7000;
  //          total 20 − 2 + 2.7 = 20.7000. Stock 10 synced − 3 sold here = 7.
  //   cola   2 six-packs at the pack price 6.00 (6 × 1.20 = 7.20 costs more), untaxed: 12.0000.
  //          Stock not tracked: null.
  //   apples 0.75 kg × 3.40 = 2.5500 plus 10 % = 0.2550: 2.8050. Backorder allowed: the synced 40.
  //   subtotal 20 + 12 + 2.55 = 34.5500; discounts 2.0000; tax 2.7 + 0.255 = 2.9550;
  //   service 10 % of the line totals 20.7 + 12 + 2.805 = 35.5050 → 3.5505;
  //   total 34.55 − 2 + 2.955 + 3.5505 = 39.0555.
  const Json expected = parseJson(R"({
    "id": ")" + cart.Id + R"(",
    "customer_id": ")" + std::string(kWalkIn) + R"(",
    "register_id": ")" + std::string(kRegister) + R"(",
    "currency_code": "EUR",
    "label": null,
    "is_held": false,
    "sales_personnel_id": "sp-1",
    "sales_personnel_name": "Ada Lovelace",
    "held_at": null,
    "promotion_code": "spring",
    "subtotal": 34.55,
    "discount_total": 2,
    "tax_total": 2.955,
    "total": 39.0555,
    "loyalty_points": 0,
    "loyalty_amount": 0,
    "items": [
      {"id": ")" + lines[0].Id + R"(", "variant_id": ")" + variantId(1) + R"(", "product_id": ")" + productId(1) + R"(",
       "sku": "WINE-RED", "title": "Red wine", "variant_title": "75 cl", "unit": "EACH", "quantity": 2,
       "unit_price": 11.5, "tax_name": "VAT 15%", "tax_rate": 15, "subtotal": 20, "discount": 2, "tax": 2.7,
       "total": 20.7, "available_quantity": 7, "note": null,
       "allocations": [{"source": "PROMOTION", "level": "LINE", "name": "Spring 10%", "amount": 2, "reason": null}],
       "list_price": 11.5, "price_override": null, "kind": "GOODS", "open_price": false, "pack_id": null,
       "pack_name": null, "unit_factor": null, "manual_discount": null},
      {"id": ")" + lines[1].Id + R"(", "variant_id": ")" + variantId(2) + R"(", "product_id": ")" + productId(2) + R"(",
       "sku": "COLA", "title": "Cola", "variant_title": "", "unit": "EACH", "quantity": 2,
       "unit_price": 6, "tax_name": null, "tax_rate": 0, "subtotal": 12, "discount": 0, "tax": 0,
       "total": 12, "available_quantity": null, "note": null, "allocations": [],
       "list_price": 6, "price_override": null, "kind": "GOODS", "open_price": false,
       "pack_id": ")" + std::string(kPackId) + R"(", "pack_name": "6-pack", "unit_factor": 6, "manual_discount": null},
      {"id": ")" + lines[2].Id + R"(", "variant_id": ")" + variantId(3) + R"(", "product_id": ")" + productId(3) + R"(",
       "sku": "APPLES", "title": "Apples", "variant_title": "", "unit": "KG", "quantity": 0.75,
       "unit_price": 3.4, "tax_name": "VAT 10%", "tax_rate": 10, "subtotal": 2.55, "discount": 0, "tax": 0.255,
       "total": 2.805, "available_quantity": 40, "note": null, "allocations": [],
       "list_price": 3.4, "price_override": null, "kind": "GOODS", "open_price": false, "pack_id": null,
       "pack_name": null, "unit_factor": null, "manual_discount": null}
    ],
    "discounts": [{"promotion_id": ")" + promotionId(1) + R"(", "title": "Spring 10%", "code": "SPRING", "amount": 2}],
    "promotion_issue": null,
    "adjustments": [{"name": "Service", "type": "PERCENTAGE_RATE", "operation": "ADDITION", "value": 10,
                     "amount": 3.5505, "removed": false}],
    "adjustment_total": 3.5505,
    "manual_discount": null,
    "created_at": "2024-10-04T00:00:00Z",
    "updated_at": "2024-10-04T00:01:30Z"
  })").value();
  // On failure, the actual view is printed with indentation.
  EXPECT_EQ(view->toJson(), expected) << view->toJson().dump(2);
  // Reading it again gives the same view; the stored adjustment keeps the last pricing's amount.
  EXPECT_EQ(viewJson(till.carts.viewCart(*till.carts.localCart(cart.Id))), expected);
  // The view saves the adjustment amount it computed onto the stored cart.
  EXPECT_EQ(till.carts.localCart(cart.Id)->Adjustments.at(0).Amount, dec("3.5505"));
}

// Holding the cart 61.999 s after it opened shows 00:01:01: the fraction is dropped, not rounded
// up.
TEST_F(LocalCartTest, AHeldCartShowsWhenItWasHeldToTheSecond) {
  SellingTill& till = sellingTill();
  store::Cart cart = openCart(till);
  clock_.advance(61s + 999ms);
  auto view = till.carts.updateLocalCart(cart, [&](store::Cart& c) -> Status {
    c.HeldAt = clock_.now();
    c.Label = "table 4";
    return okStatus();
  });
  const Json j = viewJson(view);
  EXPECT_EQ(j["is_held"], true);
  EXPECT_EQ(j["held_at"], "2024-10-04T00:01:01Z");
  EXPECT_EQ(j["updated_at"], "2024-10-04T00:01:01Z");
  EXPECT_EQ(j["label"], "table 4");
}

// ---- failures of the store -----------------------------------------------------------------------

TEST_F(LocalCartTest, AnUnreadableStoreIsReportedOrLoggedAsEachOperationSays) {
  SellingTill& till = sellingTill();
  store::Cart cart = openCart(till);
  ScopedLogCapture log;
  (void)till.store()->Close();
  EXPECT_FALSE(till.carts.localCart(cart.Id).has_value());
  EXPECT_TRUE(log.contains("selling: read local cart: local database is closed"))
      << ::testing::PrintToString(log.lines());
  EXPECT_THAT(till.carts.pricingContext(kRegister), HasError("read offline prices: local database is closed"));
  EXPECT_THAT(till.carts.localCarts(kRegister), HasError("read offline carts: local database is closed"));
  EXPECT_THAT(till.carts.soldLines(kRegister, {"v"}), IsEmpty());
  EXPECT_TRUE(log.contains("stock: read offline sales: local database is closed"));
}

}  // namespace
}  // namespace ledgerfoil::selling
