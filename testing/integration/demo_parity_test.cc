// A cart prices alike online and offline: random carts built on the demo back office and, line for
// line, as local carts on a till that synced the same register give equal figures.
#include <gtest/gtest.h>

#include <random>
#include <stop_token>

#include <fmt/format.h>

#include "base/clock.h"
#include "pos/catalog/syncer.h"
#include "pos/selling/local_carts.h"
#include "pos/store/store_testing.h"
#include "testing/demo.h"
#include "testing/integration/demo_testing.h"
#include "testing/till_context.h"

namespace ledgerfoil::testing {
namespace {

using orm::quantity::Quantity;

// One line of a random cart, replayed alike on the demo's cart and on the till's local cart; an
// empty packId means the variant is sold by itself.
struct Line {
  std::string variantId;
  std::string packId;
  std::string quantity;  // exact text, read alike by both sides
};

TEST(DemoParityTest, RandomCartsPriceAlikeOnlineAndOnTheTill) {
  DemoBackOffice demo;
  store::testing::TempDir dir;
  TestTill till("1", dir.path(), demo.baseUrl(), systemClock());
  gateway::Client& client = till.gateway();
  // The till's own client signs in and takes the demo's scope, so the same client builds the
  // online carts and feeds the catalogue sync that the local carts price from.
  const DemoSignIn session = signInToDemo(client, demo, demo.email());
  ASSERT_FALSE(session.token.empty());
  till.setSession({session.profileId, "Alex Morgan", session.project, true, false});
  till.setNetwork("online");
  auto registers = client.GetRegisters();
  ASSERT_TRUE(registers.ok());
  const std::string registerId = (*registers)[0].Id;

  catalog::Syncer syncer(client, till.store(), till.clock());
  // The local carts read the till store that this sync fills, so it must finish before the first
  // local cart opens.
  const catalog::SyncResult synced = syncer.Sync(std::stop_token(), registerId, true);
  // The streamed message is evaluated only when the assertion fails, so Err is dereferenced only
  // when it holds an error.
  ASSERT_FALSE(synced.Err.has_value()) << synced.Err->message();

  // Priced products with stock to spare, so no cart is refused on either side.
  std::vector<orm::offline::CatalogProduct> products;
  for (auto& p : demoCatalogue(client, registerId)) {
    // Backordered or untracked products always qualify; tracked ones need 60 on hand, so repeated
    // picks of one product across up to seven lines are not refused for stock on either side.
    const bool stocked = !p.TrackInventory || p.Backorder || (p.AvailableQuantity && p.AvailableQuantity->Float() >= 60);
    // Open-price products are skipped because a cart line would have no fixed price to compare.
    if (p.HasPrice && !p.OpenPrice && stocked) products.push_back(std::move(p));
  }
  ASSERT_GT(products.size(), 500u);

  selling::LocalCarts local(till);
  // A fixed seed builds the same 50 carts on every run, so a failing cart can be reproduced.
  std::mt19937 rng(20250612);
  int discounted = 0;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 50; ++n) {
    SCOPED_TRACE(fmt::format("cart {}", n));
    std::vector<Line> lines;
    // Each cart gets between 1 and 7 lines, since the bounds of pick are inclusive.
    for (int i = pick(1, 7); i > 0; --i) {
      const auto& p = products[static_cast<size_t>(pick(0, static_cast<int>(products.size()) - 1))];
      Line l{*p.VariantId, "", std::to_string(pick(1, 4))};
      if (!p.Packs.empty() && pick(0, 1) == 1) {
        l.packId = p.Packs[0].Id;
        l.quantity = std::to_string(pick(1, 3));
      } else if (p.SellingUnit == "KG") {
        // Weighed products get three decimals: pick(0, 2) = 1 and pick(1, 999) = 42 give "1.042",
        // so quantities run from 0.001 to 2.999.
        l.quantity = fmt::format("{}.{:03d}", pick(0, 2), pick(1, 999));
      }
      lines.push_back(std::move(l));
    }
    // About one cart in three applies the promotion code on both sides.
    const bool withCode = pick(0, 2) == 0;

    auto online = client.OpenRegisterCart(registerId);
    ASSERT_TRUE(online.ok()) << online.error().message();
    auto offline = local.openLocalCart(registerId);
    ASSERT_TRUE(offline.ok()) << offline.error().message();
    for (const Line& l : lines) {
      gateway::CartItemInput in;
      in.VariantId = l.variantId;
      if (!l.packId.empty()) in.PackId = l.packId;
      // The online side takes a double, while the local side parses the same text as a Quantity;
      // comparing item quantities later checks that both read it alike.
      in.Quantity = std::stod(l.quantity);
      online = client.AddCartItem(online->Id, in);
      ASSERT_TRUE(online.ok()) << online.error().message();
      auto cart = local.localCart(offline->Id);
      ASSERT_TRUE(cart.has_value());
      // The local cart is read afresh before each add, and the returned cart replaces offline, so
      // the next line and the final figures see every earlier line.
      offline = local.addLocalVariant(*cart, l.variantId, l.packId, Quantity::parse(l.quantity).value(), std::nullopt);
      ASSERT_TRUE(offline.ok()) << offline.error().message();
    }
    if (withCode) {
      gateway::CartUpdateInput code;
      code.PromotionCode = "SAVE5";
      online = client.UpdateCart(online->Id, code);
      ASSERT_TRUE(online.ok()) << online.error().message();
      offline = local.applyLocalCode(*local.localCart(offline->Id), "SAVE5");
      ASSERT_TRUE(offline.ok()) << offline.error().message();
    }

    if (online->DiscountTotal > 0) ++discounted;
    EXPECT_EQ(online->Subtotal, offline->Subtotal);
    EXPECT_EQ(online->DiscountTotal, offline->DiscountTotal);
    EXPECT_EQ(online->TaxTotal, offline->TaxTotal);
    EXPECT_EQ(online->AdjustmentTotal, offline->AdjustmentTotal);
    EXPECT_EQ(online->Total, offline->Total);
    // Only the presence of a promotion issue is compared, not its wording.
    EXPECT_EQ(online->PromotionIssue.has_value(), offline->PromotionIssue.has_value());
    // Items are compared by position, so both sides must keep the lines in the order they were
    // added.
    ASSERT_EQ(online->Items.size(), offline->Items.size());
    for (size_t i = 0; i < online->Items.size(); ++i) {
      const gateway::CartItem& a = online->Items[i];
      const gateway::CartItem& b = offline->Items[i];
      EXPECT_EQ(a.VariantId, b.VariantId);
      EXPECT_EQ(a.Quantity, b.Quantity);
      EXPECT_EQ(a.UnitPrice, b.UnitPrice);
      EXPECT_EQ(a.Subtotal, b.Subtotal);
      EXPECT_EQ(a.Discount, b.Discount);
      EXPECT_EQ(a.Tax, b.Tax);
      EXPECT_EQ(a.Total, b.Total);
    }
    ASSERT_EQ(online->Discounts.size(), offline->Discounts.size());
    for (size_t i = 0; i < online->Discounts.size(); ++i) {
      EXPECT_EQ(online->Discounts[i].PromotionId, offline->Discounts[i].PromotionId);
      EXPECT_EQ(online->Discounts[i].Amount, offline->Discounts[i].Amount);
    }
  }
  // The carts must exercise the promotions, or equal totals would prove little.
  EXPECT_GE(discounted, 10);
}

}  // namespace
}  // namespace ledgerfoil::testing
