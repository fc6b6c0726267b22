/*
 * Checks that one shared Store holds up under several threads at once. In the first test, writers
 * commit pairs of carts in transactions while readers count carts and take summaries. In the
 * second, workers hammer the store while it is closed under them. In the third, wrong PINs are
 * recorded at the same moment. Each test opens a fresh database in a temporary folder, lets
 * threads report through atomic counters, and checks those counters only after every thread has
 * joined.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using testing::IsOk;
using testing::TempDir;

// With 6 writers of 40 rounds each, at two carts per round, the first test ends with 6 × 40 × 2 =
// 480 carts.
constexpr int kWriters = 6;
constexpr int kRounds = 40;

// A query that answers no value gives -1. Since -1 % 2 is -1 in C++, the reader below counts it as
// an odd sighting rather than passing silently.
Result<int64_t> cartCount(Store& store) {
  return store.withConnection([](Connection& c) -> Result<int64_t> {
    LF_ASSIGN_OR_RETURN(auto n, c.queryInt64("SELECT count(*) FROM carts"));
    return n.value_or(-1);
  });
}

TEST(StoreConcurrencyTest, TransactionsFromManyThreadsNeverInterleave) {
  TempDir dir;
  auto opened = Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  std::shared_ptr<Store> store = *opened;

  std::atomic<bool> writing{true};
  std::atomic<int> oddSeen{0};
  std::atomic<int> failures{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int k = 0; k < kRounds; ++k) {
        const std::string id = "t" + std::to_string(w) + "-" + std::to_string(k);
        // Carts always arrive in pairs: a reader on the shared connection that slipped in between
        // the two inserts would see an odd count.
        Status pair = store->withTransaction([&](Connection&) -> Status {
          // Called on the thread that runs withTransaction, so this upsert joins that transaction
          // instead of committing on its own.
          LF_RETURN_IF_ERROR(store->upsert("carts", {{"id", "lines"}, {{id + "a", "[]"}}}));
          // Yielding between the two inserts widens the gap that a reader would need in order to
          // see a half-written pair.
          std::this_thread::yield();
          return store->upsert("carts", {{"id", "lines"}, {{id + "b", "[]"}}});
        });
        // Each writer owns its own key, so reading it back must return exactly the round just
        // saved, even with the other writers saving theirs in between.
        Status saved = store->SaveValue("writer:" + std::to_string(w), std::to_string(k));
        auto back = store->Value("writer:" + std::to_string(w));
        if (!pair.ok() || !saved.ok() || !back.ok() || *back != std::to_string(k)) ++failures;
      }
    });
  }
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      // Readers keep going until every writer has joined, so they overlap the whole writing phase.
      while (writing) {
        auto n = cartCount(*store);
        if (!n.ok()) {
          ++failures;
        } else if (*n % 2 != 0) {
          ++oddSeen;
        }
        // The summary runs several counts; it must also succeed while the writers hold the
        // connection.
        auto summary = store->Summary();
        if (!summary.ok()) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Cleared only after all writers have joined; otherwise a reader could stop early and miss late
  // interleavings.
  writing = false;
  for (auto& t : readers) t.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(oddSeen, 0);
  // 480 carts: every pair from every round committed whole.
  EXPECT_THAT(cartCount(*store), ::testing::Optional(int64_t{kWriters * kRounds * 2}));
}

TEST(StoreConcurrencyTest, CloseWhileStatementsRunGivesClosedErrors) {
  TempDir dir;
  auto opened = Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  std::shared_ptr<Store> store = *opened;

  std::atomic<int> done{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // Each worker holds its own reference, as a bridge call still running at shutdown would.
    threads.emplace_back([&done, &unexpected, w, mine = store] {
      // The loop has no bound; the only way out is an operation that fails.
      for (int k = 0;; ++k) {
        Status s;
        // The worker rotates through a write, a read, a summary and a transaction, so Close meets
        // each kind of call in flight.
        switch (k % 4) {
          case 0:
            s = mine->SaveValue("k" + std::to_string(w), std::to_string(k));
            break;
          case 1: {
            auto v = mine->Value("k" + std::to_string(w));
            if (!v.ok()) s = v.error();
            break;
          }
          case 2: {
            auto sum = mine->Summary();
            if (!sum.ok()) s = sum.error();
            break;
          }
          default:
            s = mine->withTransaction([&](Connection&) -> Status {
              return mine->upsert("carts", {{"id", "lines"}, {{"c" + std::to_string(w), "[]"}}});
            });
        }
        if (!s.ok()) {
          // The only failure allowed is kClosed; any other kind means Close broke an operation
          // half-way.
          if (!s.error().is(ErrorKind::kClosed)) ++unexpected;
          return;  // closed: the till is gone
        }
        ++done;
      }
    });
  }
  while (done < 200 && unexpected == 0) std::this_thread::yield();
  (void)store->Close();
  // Dropping the test's reference does not destroy the object, because the workers still hold
  // theirs. Only the connection is gone.
  store.reset();  // the workers' references keep the object alive, not the connection
  // Each worker leaves at its first kClosed answer, so every join returns.
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected, 0);
}

TEST(StoreConcurrencyTest, WrongPinsEnteredAtOnceAllCount) {
  TempDir dir;
  auto opened = Open(dir.path());
  ASSERT_THAT(opened, IsOk());
  std::shared_ptr<Store> store = *opened;
  Cashier c;
  c.Id = "u-1";
  c.PinHash = "h";
  ASSERT_THAT(store->ReplaceCashiers({c}, store->now()), IsOk());
  // A schedule that always answers zero, so no lock is ever set and every call counts as one more
  // failure.
  auto noLock = [](int64_t) { return std::chrono::seconds(0); };

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      // 6 threads × 10 calls = 60 wrong PINs recorded at once.
      for (int i = 0; i < 10; ++i) EXPECT_THAT(store->RecordPinFailure("u-1", noLock), IsOk());
    });
  }
  for (auto& t : threads) t.join();
  auto stored = store->Cashier("u-1");
  ASSERT_THAT(stored, IsOk());
  // Each failure reads the count and writes it plus one inside one transaction. If two calls
  // interleaved, an update would be lost and the total would fall below 60.
  EXPECT_EQ((*stored)->FailedAttempts, kWriters * 10);
}

}  // namespace
}  // namespace ledgerfoil::store
