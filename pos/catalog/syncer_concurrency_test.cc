#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "pos/catalog/syncer.h"
#include "pos/catalog/syncer_testing.h"

#if defined(__SANITIZE_THREAD__)
// The fake back office runs on libcpp-httplib, which comes uninstrumented: ThreadSanitizer cannot
// see the synchronisation inside it and reports its own reads as races.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }
#endif

namespace ledgerfoil::catalog {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::catalogProduct;
using testing::kReg;
using testing::kT0;

constexpr auto kPatience = std::chrono::seconds(20);  // real time; only reached when a test is broken

// Holds the answers of chosen pages until released.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Called by the server thread: counts the arrival and waits for the gate.
  void pass() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    cv_.wait_for(lock, kPatience, [&] { return open_; });
  }
  bool waitForArrivals(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
  int arrived_ = 0;
};

// Spins (without sleeping) until `pred` holds or the real-time patience runs out.
template <class P>
bool eventually(P pred) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

std::vector<orm::offline::CatalogProduct> products(int n, std::string_view prefix) {
  std::vector<orm::offline::CatalogProduct> out;
  for (int i = 0; i < n; ++i) out.push_back(catalogProduct(fmt::format("{}{}", prefix, i)));
  return out;
}

class SyncerConcurrencyTest : public testing::SyncerFixture {
 protected:
  // Server threads may still be answering (or held at the gate) when a test ends: release them and
  // stop serving while everything they touch still exists.
  ~SyncerConcurrencyTest() override {
    gate_.open();
    backOffice_.reset();
  }

  // Holds the first page of every download at the gate.
  void gateFirstPages() {
    catalog_.onPage([this](int page, testing::FakeResponse&) {
      if (page == 0) gate_.pass();
    });
  }
  Gate gate_;
};

TEST_F(SyncerConcurrencyTest, SecondSyncByHandWaitsForTheFirstThenRunsItsOwn) {
  catalog_.set(products(2, "a"));
  gate_.close();
  gateFirstPages();
  SyncResult first, second;
  std::jthread a([&] { first = syncer_->Sync({}, kReg, true); });
  ASSERT_TRUE(gate_.waitForArrivals(1));
  std::jthread b([&] { second = syncer_->Sync({}, kReg, true); });
  ASSERT_TRUE(eventually([&] { return syncer_->Waiters() == 1; }));
  EXPECT_EQ(catalogRequests(), 1u);  // the second has not started a download of its own
  EXPECT_EQ(syncer_->Status(kReg)->state, "syncing");
  gate_.open();
  a.join();
  b.join();
  EXPECT_FALSE(first.Err);
  EXPECT_FALSE(second.Err);
  EXPECT_EQ(catalogRequests(), 2u);
  EXPECT_EQ(second.Status.state, "idle");
}

TEST_F(SyncerConcurrencyTest, BackgroundSyncFindingOneRunningAnswersItsStatusWithoutDownloading) {
  catalog_.set(products(3, "a"));
  gate_.close();
  gateFirstPages();
  SyncResult byHand, background;
  std::jthread a([&] { byHand = syncer_->Sync({}, kReg, true); });
  ASSERT_TRUE(gate_.waitForArrivals(1));
  std::jthread b([&] { background = syncer_->Sync({}, kReg, false); });
  ASSERT_TRUE(eventually([&] { return syncer_->Waiters() == 1; }));
  gate_.open();
  a.join();
  b.join();
  EXPECT_FALSE(background.Err);
  EXPECT_EQ(catalogRequests(), 1u);
  EXPECT_EQ(background.Status, byHand.Status);
  EXPECT_EQ(background.Status.products, 3);
}

TEST_F(SyncerConcurrencyTest, StoppedWaiterLeavesTheRunningSyncAlone) {
  catalog_.set(products(1, "a"));
  gate_.close();
  gateFirstPages();
  SyncResult running, waiting;
  std::stop_source waiterStop;
  std::jthread a([&] { running = syncer_->Sync({}, kReg, true); });
  ASSERT_TRUE(gate_.waitForArrivals(1));
  std::jthread b([&] { waiting = syncer_->Sync(waiterStop.get_token(), kReg, true); });
  ASSERT_TRUE(eventually([&] { return syncer_->Waiters() == 1; }));
  waiterStop.request_stop();
  b.join();
  ASSERT_TRUE(waiting.Err);
  EXPECT_EQ(waiting.Err->message(), "catalog sync was stopped");
  EXPECT_EQ(waiting.Err->kind(), ErrorKind::kCancelled);
  gate_.open();
  a.join();
  EXPECT_FALSE(running.Err);
  EXPECT_EQ(catalogRequests(), 1u);
}

TEST_F(SyncerConcurrencyTest, SyncsOfDifferentRegistersRunSideBySide) {
  fake_.onPattern("GET", "/commerce-service/commerce/pos/registers/*/catalog").handle([&](const testing::FakeRequest& r) {
    gate_.pass();
    return catalog_.answer(r);
  });
  catalog_.set(products(1, "a"));
  gate_.close();
  SyncResult one, two;
  std::jthread a([&] { one = syncer_->Sync({}, "reg-1", true); });
  std::jthread b([&] { two = syncer_->Sync({}, "reg-2", true); });
  ASSERT_TRUE(gate_.waitForArrivals(2));  // both downloads are in flight at once
  gate_.open();
  a.join();
  b.join();
  EXPECT_FALSE(one.Err);
  EXPECT_FALSE(two.Err);
  EXPECT_THAT(stored("reg-2"), ElementsAre("a0"));
}

TEST_F(SyncerConcurrencyTest, ShutdownDuringALongDownloadKeepsThePreviousCatalogue) {
  catalog_.set(products(2, "old"));
  ASSERT_FALSE(syncer_->Sync({}, kReg, true).Err);
  clock_.advance(1h);
  catalog_.set(products(5000, "new"));
  // The third page takes (much) longer than the test may.
  catalog_.onPage([](int page, testing::FakeResponse& answer) {
    if (page == 2) answer.delay = std::chrono::minutes(10);
  });
  std::stop_source shutdown;
  SyncResult r;
  std::jthread sync([&] { r = syncer_->Sync(shutdown.get_token(), kReg, true); });
  ASSERT_TRUE(eventually([&] { return catalogRequests() == 4; }));  // 1 before, pages 0..2 now
  shutdown.request_stop();
  sync.join();
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->message(), "catalog sync was stopped");
  EXPECT_THAT(stored(), ElementsAre("old0", "old1"));
  auto st = state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->last_error, "catalog sync was stopped");
  EXPECT_EQ(st->attempted_at, kT0 + 1h);
  EXPECT_EQ(st->synced_at, kT0);
}

TEST_F(SyncerConcurrencyTest, SyncByHandGivesUpAtItsTimeLimit) {
  catalog_.set(products(1, "a"));
  catalog_.onPage([](int, testing::FakeResponse& answer) { answer.delay = std::chrono::minutes(10); });
  // The limit counts elapsed time: the computer's clock set back an hour meanwhile does not stretch it.
  for (std::chrono::hours wallShift : {0h, -1h}) {
    SCOPED_TRACE(wallShift.count());
    const size_t before = catalogRequests();
    SyncResult r;
    std::jthread sync([&] { r = syncer_->SyncWithin({}, kReg, 5min); });
    ASSERT_TRUE(clock_.waitForWaiters(1, kPatience));  // the time limit is armed
    ASSERT_TRUE(eventually([&] { return catalogRequests() == before + 1; }));
    clock_.set(clock_.now() + wallShift);
    clock_.advance(5min);
    sync.join();
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->kind(), ErrorKind::kCancelled);
    EXPECT_EQ(r.Err->message(),
              "syncing the catalog took more than 5 minutes, so it was stopped; check the connection and sync again");
    EXPECT_EQ(r.Status.state, "failed");
  }
}

// ---- the background loop -----------------------------------------------------------------------

class SyncerLoopTest : public testing::SyncerFixture {
 protected:
  void startLoop() {
    loop_ = std::jthread([this](std::stop_token stop) { syncer_->Start(stop, [this] { return maySync_.load(); }); });
  }
  // Moves the clock one tick at a time and waits for the loop to handle each.
  void tick(int n = 1) {
    for (int i = 0; i < n; ++i) {
      const uint64_t turns = syncer_->LoopTurns();
      ASSERT_TRUE(clock_.waitForWaiters(1, kPatience));
      clock_.advance(kTick);
      ASSERT_TRUE(syncer_->WaitForLoopTurns(turns + 1, kPatience));
    }
  }
  void waitForTurn(uint64_t n) { ASSERT_TRUE(syncer_->WaitForLoopTurns(n, kPatience)); }

  ~SyncerLoopTest() override {
    loop_.request_stop();
    if (loop_.joinable()) loop_.join();
  }

  std::atomic<bool> maySync_{true};
  std::jthread loop_;
};

TEST_F(SyncerLoopTest, FailedRegisterWaitsFiveMinutesThenRefreshesEveryThirty) {
  catalog_.set(products(1, "a"));
  fake_.onPattern("GET", testing::kRegisterPath + "/catalog").reply(500, "");
  syncer_->Configure(10min, true);  // kept at 30 minutes
  syncer_->Activate(kReg);
  startLoop();
  waitForTurn(1);
  EXPECT_EQ(catalogRequests(), 1u);
  EXPECT_EQ(syncer_->Status(kReg)->state, "failed");

  fake_.onPattern("GET", testing::kRegisterPath + "/catalog").handle([this](const testing::FakeRequest& r) {
    return catalog_.answer(r);
  });
  tick(4);  // two and four minutes after the failure: not yet
  EXPECT_EQ(catalogRequests(), 1u);
  tick();  // five minutes
  EXPECT_EQ(catalogRequests(), 2u);
  EXPECT_EQ(syncer_->Status(kReg)->state, "idle");

  tick(29);
  EXPECT_EQ(catalogRequests(), 2u);
  tick();
  EXPECT_EQ(catalogRequests(), 3u);
  // The background refresh is a delta from the cursor of the full download.
  EXPECT_EQ(fake_.requests("GET", testing::kCatalogPath).back().param("since"), "2024-05-01T08:55:00Z");
}

// Someone sets the computer's clock an hour back after a sync. The loop keeps its minute, and the
// refresh is not held back for the hour: the last sync's stamp now lies in the future, so its age
// is unknown and the register counts as due; that sync stamps the new time and the half-hour
// resumes from it.
TEST_F(SyncerLoopTest, SettingTheClockBackStallsNeitherTheTickNorTheRefresh) {
  catalog_.set(products(1, "a"));
  syncer_->Activate(kReg);
  startLoop();
  waitForTurn(1);
  EXPECT_EQ(catalogRequests(), 1u);

  clock_.set(clock_.now() - 1h);
  tick();
  EXPECT_EQ(catalogRequests(), 2u);
  EXPECT_EQ(state()->synced_at, kT0 - 1h + kTick);
  tick(29);
  EXPECT_EQ(catalogRequests(), 2u);
  tick();
  EXPECT_EQ(catalogRequests(), 3u);
}

TEST_F(SyncerLoopTest, NothingRunsWithoutARegisterTheNetworkOrAutomaticRefresh) {
  catalog_.set(products(1, "a"));
  startLoop();
  tick();  // no active register
  maySync_ = false;
  syncer_->Activate(kReg);
  waitForTurn(2);
  tick();
  maySync_ = true;
  syncer_->Configure(30min, false);
  waitForTurn(4);
  tick();
  EXPECT_EQ(catalogRequests(), 0u);

  syncer_->Configure(30min, true);
  waitForTurn(6);
  EXPECT_EQ(catalogRequests(), 1u);
}

TEST_F(SyncerLoopTest, StopEndsTheLoopDuringADownload) {
  catalog_.set(products(1, "a"));
  catalog_.onPage([](int, testing::FakeResponse& answer) { answer.delay = std::chrono::minutes(10); });
  syncer_->Activate(kReg);
  startLoop();
  ASSERT_TRUE(eventually([&] { return catalogRequests() == 1; }));
  loop_.request_stop();
  loop_.join();
  EXPECT_EQ(state()->last_error, "catalog sync was stopped");
}

}  // namespace
}  // namespace ledgerfoil::catalog
