// The till's network wiring against a fake back office on loopback: the real monitor, its events and
// the client's reachability reports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pos/app/app_test_util.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app {
namespace {

using testing::AppFixture;
using testing::IsOk;

// Builds tills against the fake back office and reads what they sent to the test window. The
// fields keep this order because window_ is created from shell_, which must already be
// constructed.
class TillNetworkTest : public AppFixture {
 protected:
  // Unlike the fixture's default environment, this till gets the fake's address and the real
  // monitor. It is attached to the test window so its events land in shell_.
  std::unique_ptr<Till> realTill() {
    TillEnv e = env();
    e.makeMonitor = nullptr;  // the real monitor
    e.baseUrl = backOffice_.baseUrl();
    auto till = std::make_unique<Till>(TillSlot{"1", root()}, e);
    till->setWindow(&shell_, window_);
    return till;
  }

  // Counts only the "network:status" events the window has received so far.
  int statusEvents() {
    int n = 0;
    for (const auto& e : shell_.events(window_)) n += e.name == "network:status";
    return n;
  }

  ledgerfoil::testing::FakeBackOffice backOffice_;
  ledgerfoil::testing::MemoryShell shell_;
  bridge::WindowId window_ = shell_.createWindow({}).value();
};

TEST_F(TillNetworkTest, CheckNetworkProbesTheBackOfficeAndTellsTheWindow) {
  auto till = realTill();
  EXPECT_EQ(till->NetworkStatus()["state"], "checking");
  EXPECT_EQ(till->NetworkStatus()["endpoint"], backOffice_.baseUrl());

  // Before any probe the state is "checking"; one healthy probe makes it online and sends one
  // event.
  backOffice_.on("GET", "/health").reply(200, "{}");
  Json s = till->CheckNetwork();
  EXPECT_EQ(s["state"], "online");
  EXPECT_EQ(till->NetworkStatus(), s);
  EXPECT_TRUE(till->reachable());
  EXPECT_EQ(statusEvents(), 1);

  // One failing probe only degrades the state and a second makes it offline: three checks, three
  // changes, three events.
  backOffice_.on("GET", "/health").reply(503, "{}");
  EXPECT_EQ(till->CheckNetwork()["state"], "degraded");
  EXPECT_EQ(till->CheckNetwork()["state"], "offline");
  EXPECT_FALSE(till->reachable());
  EXPECT_EQ(statusEvents(), 3);
}

TEST_F(TillNetworkTest, ComingBackWakesTheCatalogueSyncer) {
  backOffice_.on("GET", "/health").reply(503, "{}");
  auto till = realTill();
  // This explicit check is the first /health request; the monitor loop's own probe is the second
  // one awaited below.
  till->CheckNetwork();  // checking → offline, before the loops run
  till->start();
  auto syncer = till->catalog();
  ASSERT_TRUE(syncer);
  ASSERT_TRUE(syncer->WaitForLoopTurns(1, std::chrono::seconds(10)));  // the settings applied at start
  ASSERT_TRUE(backOffice_.waitForRequests(2, std::chrono::seconds(10)));  // the monitor loop's first probe
  backOffice_.on("GET", "/health").reply(200, "{}");
  // Only this offline-to-online change can bring about the syncer's second loop turn.
  till->CheckNetwork();  // offline → online
  ASSERT_TRUE(syncer->WaitForLoopTurns(2, std::chrono::seconds(10)));
  EXPECT_THAT(till->shutdown(), IsOk());
}

// makeMonitor is left as the fixture set it, so the recording monitor gets each gateway answer's
// reachability in order: the envelope true, the 502 false.
TEST_F(TillNetworkTest, BackOfficeRequestsReportReachabilityToTheMonitor) {
  TillEnv e = env();
  e.baseUrl = backOffice_.baseUrl();
  Till till(TillSlot{"1", root()}, e);
  backOffice_.onEnvelope("GET", "/ok", Json::object());
  backOffice_.on("GET", "/down").reply(502, "{}");
  (void)till.gateway().get("/ok");
  (void)till.gateway().get("/down");
  EXPECT_THAT(monitor("1")->observed(), ::testing::ElementsAre(true, false));
}

TEST_F(TillNetworkTest, StoredTokenReachesTheClient) {
  storeToken("1");
  TillEnv e = env();
  e.baseUrl = backOffice_.baseUrl();
  Till till(TillSlot{"1", root()}, e);
  backOffice_.onEnvelope("GET", "/me", Json::object());
  ASSERT_THAT(till.gateway().get("/me"), IsOk());
  EXPECT_EQ(backOffice_.requests("GET", "/me").at(0).header("Authorization"), "Bearer tok");
}

TEST_F(TillNetworkTest, ShutdownDoesNotWaitForTheMonitorsWait) {
  auto till = realTill();
  backOffice_.on("GET", "/health").reply(200, "{}");
  till->start();
  // Shutdown is asked for once the monitor loop has made its first probe.
  ASSERT_TRUE(backOffice_.waitForRequests(1, std::chrono::seconds(10)));
  EXPECT_THAT(till->shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::app
