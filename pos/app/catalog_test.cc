// The till's catalogue wiring: its syncer over the till's client and database, the bridge
// operations, the "catalog:status" events and the wake-up when the network comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pos/app/app_test_util.h"
#include "pos/app/operations.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;

// The fake back office serves register reg-1's catalogue at this path.
const std::string kCatalogPath = "/commerce-service/commerce/pos/registers/reg-1/catalog";

// A single complete page: one priced product, nothing removed, has_more false and full true. One
// request therefore finishes a whole sync, giving a product count of 1.
Json catalogPage() {
  Json product = {{"register_id", "reg-1"}, {"variant_id", "v1"}, {"product_id", "p1"}, {"sku", "S1"},
                  {"title", "Tea"},         {"has_price", true},  {"price", "2.5"}};
  return Json{{"products", Json::array({product})},
              {"categories", Json::array()},
              {"removed_variant_ids", Json::array()},
              {"cursor", "2024-05-01T09:00:00Z"},
              {"next", nullptr},
              {"has_more", false},
              {"full", true}};
}

class TillCatalogTest : public AppFixture {
 protected:
  // Points the till at the fake back office and attaches it to the shell's window, so its events
  // can be read there. The token and scope are set after start, before any sync is asked for.
  std::unique_ptr<Till> startedTill() {
    TillEnv e = env();
    e.baseUrl = backOffice_.baseUrl();
    auto till = std::make_unique<Till>(TillSlot{"1", root()}, e);
    till->setWindow(&shell_, window_);
    till->start();
    till->gateway().setToken("tok");
    till->gateway().setScope("org", "ws");
    return till;
  }

  // Collects the state of each catalog:status event sent to the window, in the order they were
  // sent.
  std::vector<std::string> catalogEvents() {
    std::vector<std::string> out;
    for (const auto& e : shell_.events(window_))
      if (e.name == "catalog:status") out.push_back(e.data["state"].get<std::string>());
    return out;
  }

  ledgerfoil::testing::FakeBackOffice backOffice_;
  ledgerfoil::testing::MemoryShell shell_;
  // The window is created while the fixture is built. This needs shell_ to be declared before
  // window_, so the shell exists first.
  bridge::WindowId window_ = shell_.createWindow({}).value();
};

TEST_F(TillCatalogTest, SyncByHandDownloadsTheActiveRegisterAndTellsTheWindow) {
  backOffice_.onEnvelope("GET", kCatalogPath, catalogPage());
  auto till = startedTill();
  ASSERT_TRUE(till->catalog());

  // Before a register is activated, a sync by hand is refused and nothing is requested.
  EXPECT_THAT(till->SyncCatalog(), HasError("open a register to sync its catalog"));
  till->catalog()->Activate("reg-1");
  auto status = till->SyncCatalog();
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ((*status)["state"], "idle");
  EXPECT_EQ((*status)["products"], 1);
  EXPECT_EQ((*status)["register_id"], "reg-1");
  EXPECT_EQ(till->CatalogStatus().value_or(Json()), *status);
  // One sync sends exactly two events: syncing when it starts and idle when it ends.
  EXPECT_THAT(catalogEvents(), ::testing::ElementsAre("syncing", "idle"));
  auto stored = till->store()->Product("reg-1", "v1");
  ASSERT_THAT(stored, IsOk());
  EXPECT_TRUE(stored->has_value());

  // A failure is the operation's error; the status keeps it.
  clock_.advance(1min);
  backOffice_.on("GET", kCatalogPath).fail(403, "register is closed");
  // The back office's message comes back prefixed with "load catalog: ". The stored status then
  // turns to failed.
  EXPECT_THAT(till->SyncCatalog(), HasError("load catalog: register is closed"));
  EXPECT_EQ(till->CatalogStatus().value_or(Json())["state"], "failed");
  EXPECT_THAT(till->shutdown(), IsOk());
}

TEST_F(TillCatalogTest, WithoutLocalStorageTheOperationsSaySo) {
  // When the till's identity cannot be read, the till starts without local storage, so it has no
  // syncer.
  credentials_->failReads("install_identity");
  auto till = startedTill();
  EXPECT_FALSE(till->catalog());
  EXPECT_THAT(till->CatalogStatus(), HasError("local storage is not available on this till"));
  EXPECT_THAT(till->SyncCatalog(), HasError("local storage is not available on this till"));
}

TEST_F(TillCatalogTest, ComingBackOnlineRefreshesTheActiveRegisterInTheBackground) {
  backOffice_.onEnvelope("GET", kCatalogPath, catalogPage());
  auto till = startedTill();
  auto syncer = till->catalog();
  ASSERT_TRUE(syncer);
  ASSERT_TRUE(syncer->WaitForLoopTurns(1, 10s));  // the settings applied at start woke it
  syncer->Activate("reg-1");                       // not reachable yet: nothing is downloaded
  // The second loop turn handles the activation. The monitor has not reported online yet, so no
  // request is made.
  ASSERT_TRUE(syncer->WaitForLoopTurns(2, 10s));
  EXPECT_TRUE(backOffice_.requests("GET", kCatalogPath).empty());

  monitor("1")->record("offline");
  // Only going from offline to online wakes the syncer. It then downloads the active register
  // without being asked by hand.
  monitor("1")->record("online");
  ASSERT_TRUE(backOffice_.waitForRequests(1, 10s));
  // Waiting for the third turn makes sure the sync has finished before its events are checked.
  ASSERT_TRUE(syncer->WaitForLoopTurns(3, 10s));
  EXPECT_EQ(backOffice_.requests("GET", kCatalogPath).size(), 1u);
  EXPECT_THAT(catalogEvents(), ::testing::ElementsAre("syncing", "idle"));
}

TEST_F(TillCatalogTest, OfflineModeTurnsBackgroundRefreshOff) {
  backOffice_.onEnvelope("GET", kCatalogPath, catalogPage());
  auto till = startedTill();
  auto syncer = till->catalog();
  ASSERT_TRUE(syncer);
  TillSettings s = till->settings();
  s.Mode = "offline";
  till->applySettings(s);
  monitor("1")->record("online");
  syncer->Activate("reg-1");
  // The turn count is read before the nudge, so seeing turns + 1 proves that one full turn ran
  // while offline mode made no request.
  const uint64_t turns = syncer->LoopTurns();
  syncer->Nudge();
  ASSERT_TRUE(syncer->WaitForLoopTurns(turns + 1, 10s));
  EXPECT_TRUE(backOffice_.requests("GET", kCatalogPath).empty());

  s.Mode = "standard";
  // Switching back to standard mode is enough to start a download; no nudge is needed.
  till->applySettings(s);
  ASSERT_TRUE(backOffice_.waitForRequests(1, 10s));
}

TEST_F(TillCatalogTest, BridgeOperationsReachTheCallingWindowsTill) {
  backOffice_.onEnvelope("GET", kCatalogPath, catalogPage());
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell_);
  auto w = shell_.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  // The call context carries only the window id. The App finds that window's till from it.
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  (*till)->gateway().setToken("tok");
  (*till)->gateway().setScope("org", "ws");
  (*till)->catalog()->Activate("reg-1");

  // Bridge operations take their arguments as a JSON list, which is empty for operations without
  // parameters.
  auto synced = app.call(ctx, "SyncCatalog", Json::array());
  ASSERT_THAT(synced, IsOk());
  EXPECT_EQ((*synced)["products"], 1);
  auto status = app.call(ctx, "CatalogStatus", Json::array());
  ASSERT_THAT(status, IsOk());
  EXPECT_EQ(*status, *synced);
  // The argument count is checked before anything runs. With n = 0 and one argument given, the
  // message reads "CatalogStatus takes 0 arguments, got 1".
  EXPECT_THAT(app.call(ctx, "CatalogStatus", Json::array({1})), HasError("CatalogStatus takes 0 arguments, got 1"));
  (void)app.shutdown();
}

}  // namespace
}  // namespace ledgerfoil::app
