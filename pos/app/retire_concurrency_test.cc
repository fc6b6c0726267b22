// Tills that sell while they deliver or are removed: checkouts racing a removal, and checkouts,
// upload passes and catalogue syncs all at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "pos/app/app.h"
#include "pos/app/selling_app_testing.h"

namespace ledgerfoil::app {
namespace {

using testing::IsOk;
using testing::SellingAppFixture;

class RetireConcurrencyTest : public SellingAppFixture {};

// Whenever the removal lands among the checkouts, every sale whose checkout answered reached the
// back office or is still waiting in the till's kept folder.
TEST_F(RetireConcurrencyTest, ChargesRacingARemovalNeverEraseASaleTheBackOfficeDidNotGet) {
  constexpr int kRounds = 24;
  constexpr int kCarts = 6;
  int removed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    auto [app, till] = openStockedTill();
    ASSERT_NE(till, nullptr);
    const std::filesystem::path dir = till->slot().Dir;
    const bridge::CallContext ctx{till->window()};
    std::vector<std::string> carts;
    for (int i = 1; i <= kCarts; ++i) carts.push_back(cart(*till, i));

    std::atomic<bool> go{false};
    std::vector<std::string> sold;
    std::jthread seller([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kCarts; ++i) {
        auto sale = charge(*app, ctx, carts[i], 10 * (i + 1));
        if (sale.ok()) sold.push_back(*sale);
      }
    });
    Status removal;
    std::jthread remover([&] {
      while (!go.load()) std::this_thread::yield();
      // Lands at a different point among the checkouts each round.
      std::this_thread::sleep_for(std::chrono::milliseconds(round * 15));
      removal = app->RemoveTill(ctx);
    });
    go = true;
    seller.join();
    remover.join();
    if (removal.ok()) ++removed;
    ASSERT_THAT(app->shutdown(), IsOk());

    const std::map<std::string, int> got = delivered();
    const std::set<std::string> kept = waitingIn(dir);
    for (const std::string& id : sold) {
      EXPECT_TRUE(got.contains(id) || kept.contains(id)) << "sale " << id << " was lost";
    }
    app.reset();
    std::filesystem::remove_all(root() / "tills");
  }
  // The rounds did exercise removals, not only refusals.
  EXPECT_GT(removed, 0);
}

// Checkouts wake housekeeping passes that upload while a manager syncs the catalogue by hand: every
// sale reaches the back office once.
TEST_F(RetireConcurrencyTest, PassesCatalogueSyncsAndCheckoutsAtOnce) {
  constexpr int kSellers = 3;
  constexpr int kEach = 8;
  TillEnv e = sellingEnv();
  e.housekeepingWork = nullptr;  // the till's own config pull and upload passes
  auto [app, till] = openStockedTill("1", std::move(e));
  ASSERT_NE(till, nullptr);
  ASSERT_THAT(till->store()->SaveValue("till_registered:project-1", till->identity()->Fingerprint()), IsOk());
  monitor("1")->record("online");
  const bridge::CallContext ctx{till->window()};
  std::vector<std::vector<std::string>> carts(kSellers);
  for (auto& mine : carts) {
    for (int i = 1; i <= kEach; ++i) mine.push_back(cart(*till, i));
  }

  std::atomic<bool> go{false};
  std::atomic<int> sellersDone{0};
  std::vector<std::vector<std::string>> sold(kSellers);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kSellers; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (const std::string& id : carts[t]) {
        auto sale = charge(*app, ctx, id, 100);
        EXPECT_THAT(sale, IsOk());
        if (sale.ok()) sold[t].push_back(*sale);
      }
      sellersDone.fetch_add(1);
    });
  }
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    // The fake has no catalogue: each sync fails, but runs its course beside the passes.
    while (sellersDone.load() < kSellers) (void)app->call(ctx, "SyncCatalog", Json::array());
  });
  threads.emplace_back([&] {
    while (!go.load()) std::this_thread::yield();
    while (sellersDone.load() < kSellers) till->housekeeping();
  });
  go = true;
  threads.clear();

  // Whatever the passes left is sent now (a pass of the loop's own may be finishing first).
  for (int i = 0; i < 100 && !till->store()->PendingOutbox()->empty(); ++i) {
    till->housekeeping();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::set<std::string> all;
  for (const auto& mine : sold) all.insert(mine.begin(), mine.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kSellers * kEach));
  const std::map<std::string, int> got = delivered();
  for (const std::string& id : all) EXPECT_EQ(got.contains(id) ? got.at(id) : 0, 1) << "sale " << id;
  EXPECT_THAT(till->store()->PendingOutbox(), ::testing::Optional(::testing::IsEmpty()));
  EXPECT_THAT(app->shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::app
