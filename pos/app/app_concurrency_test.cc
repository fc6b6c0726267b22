// Bridge calls from many windows at once, with windows closing and the App shutting down under them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "pos/app/app.h"
#include "pos/app/app_test_util.h"

namespace ledgerfoil::app {
namespace {

using testing::AppFixture;
using testing::IsOk;

class AppConcurrencyTest : public AppFixture {
 protected:
  ledgerfoil::testing::MemoryShell shell_;
};

TEST_F(AppConcurrencyTest, ManyCallsFromManyWindowsWhileTillsComeAndGo) {
  storeToken("1");
  auto app = makeApp();
  app->startup(shell_);
  signInManager(*app->openTill("1"));
  for (int i = 0; i < 3; ++i) ASSERT_THAT(app->OpenTillWindow(), IsOk());
  std::vector<bridge::WindowId> windows;
  for (const auto& w : shell_.windows()) windows.push_back(w.id);

  std::atomic<bool> go{false};
  std::atomic<int> answered{0}, refused{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        bridge::CallContext ctx{windows[(t + i) % windows.size()]};
        const char* op = (i % 3 == 0) ? "LockTill" : "NetworkStatus";
        auto r = app->call(ctx, op, Json::array());
        if (r.ok()) {
          ++answered;
        } else {
          EXPECT_EQ(r.error().message(), App::kNoTill);
          ++refused;
        }
        if (auto till = app->till(ctx); till.ok()) {
          (*till)->emit("network:status", Json::object());
          (void)(*till)->store();
        }
      }
    });
  }
  std::thread closer([&] {
    while (!go.load()) std::this_thread::yield();
    // Till 3's window closes, a new till opens, and the main till is reset while calls run.
    shell_.fireClosing(windows[2]);
    EXPECT_THAT(app->OpenTillWindow(), IsOk());
    EXPECT_THAT(app->ResetTill(bridge::CallContext{windows[0]}), IsOk());
  });
  go = true;
  closer.join();
  for (auto& c : callers) c.join();
  EXPECT_EQ(answered + refused, 8 * 200);
  EXPECT_GT(answered.load(), 0);
  EXPECT_THAT(app->shutdown(), IsOk());
}

// "New Till Window" while till 2 is being removed: whenever it lands, it never reopens the slot the
// removal is about to delete, so no open till ever loses its folder, and none is signed in with
// the removed till's session.
TEST_F(AppConcurrencyTest, NewTillWindowDuringARemovalNeverReopensTheRemovedSlot) {
  constexpr int kRounds = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    storeToken("2");
    auto app = makeApp();
    app->startup(shell_);
    ASSERT_THAT(app->OpenTillWindow(), IsOk());
    auto removed = app->openTill("2");
    ASSERT_NE(removed, nullptr);
    signInManager(*removed);
    const bridge::CallContext ctx{removed->window()};

    std::atomic<bool> go{false};
    std::jthread remover([&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_THAT(app->RemoveTill(ctx), IsOk());
    });
    std::jthread opener([&] {
      while (!go.load()) std::this_thread::yield();
      // Lands at a different point of the removal each round.
      for (int i = 0; i < round * 50; ++i) std::this_thread::yield();
      EXPECT_THAT(app->OpenTillWindow(), IsOk());
    });
    go = true;
    remover.join();
    opener.join();

    for (const std::string& id : app->openTillIds()) {
      if (id == "1") continue;
      auto till = app->openTill(id);
      ASSERT_NE(till, nullptr);
      EXPECT_NE(till, removed);
      EXPECT_TRUE(std::filesystem::is_directory(till->slot().Dir)) << "till " << id;
      EXPECT_FALSE(till->authenticated()) << "till " << id;
    }
    ASSERT_THAT(app->shutdown(), IsOk());
    app.reset();
    std::filesystem::remove_all(root() / "tills");
  }
}

TEST_F(AppConcurrencyTest, ShutdownWhileCallsRun) {
  auto app = makeApp();
  app->startup(shell_);
  for (int i = 0; i < 2; ++i) ASSERT_THAT(app->OpenTillWindow(), IsOk());
  std::vector<bridge::WindowId> windows;
  for (const auto& w : shell_.windows()) windows.push_back(w.id);

  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      while (!stop.load()) {
        bridge::CallContext ctx{windows[t % windows.size()]};
        auto till = app->till(ctx);
        if (!till.ok()) continue;
        // A call that holds its till past shutdown meets a closed database, not freed memory.
        if (auto db = (*till)->store()) {
          auto v = db->Value("workspace");
          if (!v.ok()) {
            EXPECT_TRUE(v.error().is(ErrorKind::kClosed)) << v.error().message();
          }
          (void)db->SaveValue("counter", "1");
        }
        (*till)->wakeHousekeeping();
        (void)app->call(ctx, "NetworkStatus", Json::array());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_THAT(app->shutdown(), IsOk());
  stop = true;
  for (auto& c : callers) c.join();
  EXPECT_TRUE(app->openTillIds().empty());
}

}  // namespace
}  // namespace ledgerfoil::app
