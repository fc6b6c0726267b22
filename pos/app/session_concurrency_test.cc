// The session under concurrent rejections and a sign-out racing the manager-right refresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "pos/app/app_test_util.h"
#include "testing/identity.h"
#include "testing/memory_shell.h"

namespace ledgerfoil::app {
namespace {

namespace lt = ledgerfoil::testing;
using namespace std::chrono_literals;
using testing::AppFixture;
using testing::IsOk;

class SessionConcurrencyTest : public AppFixture {
 protected:
  std::unique_ptr<Till> startTill() {
    TillEnv e = env();
    e.baseUrl = fake_.baseUrl();
    auto till = std::make_unique<Till>(TillSlot{"1", root()}, std::move(e));
    bridge::WindowOptions options;
    options.name = "till-1";
    window_ = *shell_.createWindow(options);
    till->setWindow(&shell_, window_);
    till->start();
    monitor("1")->record("online");
    return till;
  }

  // Signed in as Mona without the road: token, scope and session as a bootstrap leaves them.
  void signedIn(Till& till) {
    const lt::IdentityAccount mona = lt::managerAccount();
    till.gateway().setToken(mona.accessToken);
    till.gateway().setScope("corner-shop", "ws-high");
    till.setAuthenticated();
    till.setSession(TillSession{mona.profileId, "Mona Manager", "ws-high", true, false});
  }

  int expiredEvents() {
    const auto events = shell_.events(window_);
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [](const auto& e) { return e.name == "auth:session-expired"; }));
  }

  lt::FakeBackOffice fake_;
  lt::MemoryShell shell_;
  bridge::WindowId window_ = 0;
};

TEST_F(SessionConcurrencyTest, EightRejectionsAtOnceEndTheSessionOnce) {
  auto till = startTill();
  signedIn(*till);
  // Held long enough that all eight are in flight before the first is answered.
  fake_.on("GET", "/commerce-service/commerce/carts").delay(150ms).fail(401, "Unauthorized");
  fake_.on("GET", "/identity-service/profile").delay(20ms).fail(401, "Unauthorized");
  // One answer of each kind before the burst: the fake's HTTP library (built without the thread
  // sanitizer) sets up what it needs for them on first use, where the sanitizer cannot see it.
  for (const char* path : {"/commerce-service/commerce/carts", "/identity-service/profile"}) {
    ASSERT_TRUE(gateway::httpGet(fake_.baseUrl() + path, 5s, {}).ok());
  }
  fake_.clearRequests();

  std::atomic<bool> go{false};
  std::atomic<int> ended{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      auto r = till->gateway().GetRegisterCarts("reg-1");
      if (!r.ok() && r.error().message() == gateway::kSessionEndedMessage) ended.fetch_add(1);
    });
  }
  go.store(true);
  for (auto& t : callers) t.join();

  EXPECT_EQ(ended.load(), 8);
  EXPECT_EQ(fake_.requests("GET", "/identity-service/profile").size(), 8u);
  EXPECT_EQ(expiredEvents(), 1);
  EXPECT_FALSE(till->signIn().IsAuthenticated());
  EXPECT_EQ(till->session().ProfileId, "");
  EXPECT_EQ(till->gateway().tokenFingerprint(), "");
}

TEST_F(SessionConcurrencyTest, SignOutRacingTheManagerRefreshNeverLeavesASession) {
  auto till = startTill();
  // The right was withdrawn, so every refresh wants to write.
  fake_.onEnvelope("GET", "/commerce-service/commerce/pos/access", Json{{"managed_register_ids", Json::array()}});
  for (int round = 0; round < 25; ++round) {
    signedIn(*till);
    const TillSession before = till->session();
    std::atomic<bool> go{false};
    std::thread refresher([&] {
      while (!go.load()) std::this_thread::yield();
      (void)till->signIn().refreshManager(before);
    });
    std::thread signOut([&] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_THAT(till->signIn().Logout(), IsOk());
    });
    go.store(true);
    refresher.join();
    signOut.join();
    ASSERT_EQ(till->session().ProfileId, "") << "round " << round;
    ASSERT_FALSE(till->signIn().IsAuthenticated()) << "round " << round;
  }
}

}  // namespace
}  // namespace ledgerfoil::app
