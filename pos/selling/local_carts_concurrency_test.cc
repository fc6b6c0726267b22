// Local carts under concurrent bridge calls: edits of one cart from many threads, and two tills of
// one process selling at the same time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "pos/selling/selling_testing.h"

namespace ledgerfoil::selling {
namespace {

using testing::dec;
using testing::IsOk;
using testing::kRegister;
using testing::SellingFixture;
using testing::SellingTill;
using testing::pricingFor;
using testing::productRow;
using testing::qty;
using testing::variantId;

// Adds nothing to SellingFixture; each test starts its tills, seeds their catalogues and saves
// their pricing through the fixture's helpers.
class LocalCartsConcurrencyTest : public SellingFixture {};

// Eight threads add eight different variants to one cart at once. addLocalVariant re-reads the
// stored cart under the cart lock instead of editing the caller's copy, so each save builds on the
// one before it. Without the lock, two threads could read the same stored cart and each save only
// its own line, leaving fewer than eight lines.
TEST_F(LocalCartsConcurrencyTest, EditsOfOneCartFromManyThreadsAllLand) {
  constexpr int kThreads = 8;
  SellingTill& till = startTill();
  std::vector<store::Product> products;
  // Products 1 to 8 each get their own variant, so no two adds can merge into one line.
  for (int i = 1; i <= kThreads; ++i) products.push_back(productRow(i, "SKU-" + std::to_string(i), "Item", "1"));
  seedCatalog(till, products);
  savePricing(till, pricingFor());
  // Every thread is handed this same snapshot, taken before any add, and it never gains lines.
  const store::Cart cart = openCart(till);

  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read only after join, so the vector
  // needs no lock.
  std::vector<Status> results(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // `i` is captured by value, so each thread keeps its own index while the loop moves on.
    threads.emplace_back([&, i] {
      auto view = till.carts.addLocalVariant(cart, variantId(i + 1), "", qty("1"), std::nullopt);
      results[i] = view.ok() ? okStatus() : Status(view.error());
    });
  }
  for (auto& t : threads) t.join();
  for (const Status& r : results) EXPECT_THAT(r, IsOk());

  auto stored = till.carts.localCart(cart.Id);
  ASSERT_TRUE(stored.has_value());
  std::set<std::string> variants;
  // Eight lines of eight distinct variants means no add was lost, and none was merged or saved
  // twice.
  for (const auto& l : stored->Lines) variants.insert(l.VariantId);
  EXPECT_EQ(variants.size(), static_cast<size_t>(kThreads));
  EXPECT_EQ(stored->Lines.size(), static_cast<size_t>(kThreads));
}

// Two tills in one process each have their own cart lock and their own database. Carts, catalogue
// prices and sold counts of one must not show on the other, even for the same register and
// variant.
TEST_F(LocalCartsConcurrencyTest, TwoTillsSellingAtOnceSeeOnlyTheirOwnCartsCatalogueAndStock) {
  constexpr int kAdds = 5;
  SellingTill& first = startTill("1");
  SellingTill& second = startTill("2");

  // The same register and variant on both tills, at different prices and stock.
  store::Product tea = productRow(1, "TEA", "Tea", "3");
  tea.track_inventory = true;
  tea.available_quantity = qty("20");
  seedCatalog(first, {tea, productRow(2, "ONLY-FIRST", "Only on the first till", "1")});
  // The same tea row is changed after the first till is seeded, so the second till sells tea at 5
  // while the first sells it at 3.
  tea.price = dec("5");
  seedCatalog(second, {tea});
  savePricing(first, pricingFor());
  savePricing(second, pricingFor());
  openShift(first, "shift-first");
  // Six sold on the first till only, so it has 20 − 6 = 14 left and the second till still has 20.
  queueSale(first, "shift-first", variantId(1), "6");  // sold on the first till only

  struct Outcome {
    std::string cartId;
    Status status;
  };
  Outcome outcomes[2];
  // The loop stops at the first error, so `status` keeps the first failure and stays ok when all
  // five adds work.
  auto sell = [&](SellingTill& till, Outcome& out) {
    store::Cart cart = openCart(till);
    out.cartId = cart.Id;
    for (int i = 0; i < kAdds && out.status.ok(); ++i) {
      auto view = till.carts.addLocalVariant(cart, variantId(1), "", qty("1"), std::nullopt);
      if (!view.ok()) out.status = view.error();
    }
  };
  std::thread a([&] { sell(first, outcomes[0]); });
  std::thread b([&] { sell(second, outcomes[1]); });
  a.join();
  b.join();
  ASSERT_THAT(outcomes[0].status, IsOk());
  ASSERT_THAT(outcomes[1].status, IsOk());

  // A cart id from one till is unknown on the other.
  EXPECT_FALSE(first.carts.localCart(outcomes[1].cartId).has_value());
  EXPECT_FALSE(second.carts.localCart(outcomes[0].cartId).has_value());
  auto firstCarts = first.carts.localCarts(kRegister);
  auto secondCarts = second.carts.localCarts(kRegister);
  ASSERT_THAT(firstCarts, IsOk());
  ASSERT_THAT(secondCarts, IsOk());
  ASSERT_EQ(firstCarts->size(), 1u);
  ASSERT_EQ(secondCarts->size(), 1u);

  const gateway::CartItem& one = (*firstCarts)[0].Items.at(0);
  const gateway::CartItem& two = (*secondCarts)[0].Items.at(0);
  // Five adds of one each merge into a single line of 5.
  EXPECT_EQ(one.Quantity, kAdds);
  EXPECT_EQ(two.Quantity, kAdds);
  EXPECT_EQ(one.UnitPrice, 3);
  EXPECT_EQ(two.UnitPrice, 5);
  EXPECT_EQ(one.AvailableQuantity, 14);  // 20 less the 6 sold on this till
  EXPECT_EQ(two.AvailableQuantity, 20);

  const store::Cart secondCart = *second.carts.localCart(outcomes[1].cartId);
  // Variant 2 was seeded only on the first till, so the second till refuses it.
  EXPECT_THAT(second.carts.addLocalVariant(secondCart, variantId(2), "", qty("1"), std::nullopt),
              testing::HasError("this product isn't in the offline catalog"));
}

}  // namespace
}  // namespace ledgerfoil::selling
