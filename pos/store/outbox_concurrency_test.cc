/*
 * Drives one Store from several threads at once. Eight threads draw receipt numbers; in the second
 * test, three writers queue sales while the main thread acts as an upload pass, reading pending
 * rows and marking them. Both tests check totals and distinctness after the threads join, not any
 * particular interleaving.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using testing::IsOk;
using testing::TempDir;

// 320 distinct numbers running from 1 to 320 means none was repeated or skipped.
TEST(OutboxConcurrencyTest, ReceiptNumbersFromEightThreadsAreAllDistinct) {
  TempDir dir;
  auto opened = Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  std::shared_ptr<Store> store = *opened;
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::vector<std::vector<int64_t>> taken(kThreads);
  // Errors inside the threads are counted rather than asserted, and checked after join.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto n = store->NextReceiptNumber();
        if (!n.ok()) {
          ++failures;
          continue;
        }
        taken[t].push_back(*n);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  std::set<int64_t> all;
  for (const auto& list : taken) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t{kThreads * kEach});
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

// Checkout-style writes (a sale queued as its cart goes) while an upload-style pass reads the
// pending rows and marks them: every sale ends up synced exactly once, none is lost or left behind.
TEST(OutboxConcurrencyTest, MarkingWhileSalesArriveLosesNothing) {
  TempDir dir;
  auto opened = Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  std::shared_ptr<Store> store = *opened;
  constexpr int kWriters = 3;
  constexpr int kSales = 60;
  std::atomic<int> writersLeft{kWriters};
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kSales; ++i) {
        const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
        Cart cart;
        cart.Id = "cart-" + id;
        cart.RegisterId = "reg-1";
        OutboxEntry e;
        e.id = id;
        e.kind = "sale";
        e.shift_id = "shift-1";
        e.payload = "{}";
        if (!store->SaveCart(cart).ok() || !store->RecordSale(cart.Id, e).ok()) ++failures;
      }
      --writersLeft;
    });
  }
  std::multiset<std::string> marked;
  int round = 0;
  for (;;) {
    const bool last = writersLeft == 0;  // read before the pass, so the final pass sees every sale
    auto pending = store->PendingOutbox();
    ASSERT_THAT(pending, IsOk());
    std::vector<std::string> synced, failed;
    // round keeps counting across passes, so every third row seen is marked failed but not
    // rejected. That row stays pending and is synced by a later pass; the rest are synced now.
    for (const OutboxEntry& e : *pending) (++round % 3 == 0 ? failed : synced).push_back(e.id);
    for (const std::string& id : failed) ASSERT_THAT(store->MarkOutboxFailed(id, "busy", false), IsOk());
    ASSERT_THAT(store->MarkOutboxSynced(synced), IsOk());
    marked.insert(synced.begin(), synced.end());
    // Ends only after a pass that began once all writers were done finds nothing pending.
    if (last && pending->empty()) break;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  // 180 sales marked, all distinct: each was synced exactly once, because PendingOutbox never
  // returns a synced row.
  EXPECT_EQ(marked.size(), size_t{kWriters * kSales});
  EXPECT_EQ(std::set<std::string>(marked.begin(), marked.end()).size(), marked.size());
  EXPECT_THAT(store->PendingOutbox(), ::testing::Optional(::testing::IsEmpty()));
  // Each RecordSale also removed its cart, so none is left for the register.
  EXPECT_THAT(store->Carts("reg-1"), ::testing::Optional(::testing::IsEmpty()));
}

}  // namespace
}  // namespace ledgerfoil::store
