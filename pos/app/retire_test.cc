// Removing and resetting a till that has sold: nothing it owes the back office is erased.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "pos/app/app.h"
#include "pos/app/selling_app_testing.h"

namespace ledgerfoil::app {
namespace {

using testing::IsOk;
using testing::SellingAppFixture;

class RetireTest : public SellingAppFixture {};

// Readiness sends what is waiting, and from then on a sale or anything else the till would queue is
// refused with the sentence, its cart kept.
TEST_F(RetireTest, OnceReadyNothingMoreIsQueued) {
  auto [app, till] = openStockedTill();
  ASSERT_NE(till, nullptr);
  const bridge::CallContext ctx{till->window()};
  auto sold = charge(*app, ctx, cart(*till, 1), 10);
  ASSERT_THAT(sold, IsOk());
  const std::string waiting = cart(*till, 2);

  auto ready = till->readyToReset("remove");
  ASSERT_THAT(ready, IsOk());
  EXPECT_EQ(delivered().count(*sold), 1u);
  auto refused = charge(*app, ctx, waiting, 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().message(), ::testing::HasSubstr(Till::kRetiring));
  EXPECT_TRUE(till->store()->Cart(waiting)->has_value());
  EXPECT_THAT(till->store()->PendingOutbox(), ::testing::Optional(::testing::IsEmpty()));
  ready->unlock();
  EXPECT_THAT(app->shutdown(), IsOk());
}

// Over the whole till: removal is refused while the back office lists the register's shift as
// one still open here, and while it takes no uploads; the till sells on meanwhile and is removed
// once it has delivered everything.
TEST_F(RetireTest, RemovalWaitsForTheOpenShiftAndForEverySaleToBeDelivered) {
  auto [app, till] = openStockedTill();
  ASSERT_NE(till, nullptr);
  const std::filesystem::path dir = till->slot().Dir;
  const bridge::CallContext ctx{till->window()};
  std::vector<std::string> sold;
  auto sell = [&] {
    auto sale = charge(*app, ctx, cart(*till, 1), 10);
    ASSERT_THAT(sale, IsOk());
    sold.push_back(*sale);
  };
  sell();
  sell();

  auto registers = fake_.onEnvelope(
      "GET", std::string(testing::kApi) + "/registers",
      Json::array({{{"id", selling::testing::kRegister}, {"name", "Front"}, {"current_shift", {{"id", testing::kSellingShift}}}}}));
  EXPECT_THAT(app->RemoveTill(ctx), testing::HasError("close the open shift on Front before removing this till"));
  registers.replyJson(200, ledgerfoil::testing::envelope(Json::array()));
  refuseUploads_ = true;
  EXPECT_THAT(app->RemoveTill(ctx),
              testing::HasError("2 records are still waiting to sync from this till. Try again once they have synced"));
  sell();
  EXPECT_THAT(waitingIn(dir), ::testing::SizeIs(3));

  refuseUploads_ = false;
  ASSERT_THAT(app->RemoveTill(ctx), IsOk());
  EXPECT_FALSE(std::filesystem::exists(dir));
  for (const std::string& id : sold) EXPECT_EQ(delivered().count(id), 1u) << id;
  EXPECT_THAT(app->shutdown(), IsOk());
}

// A record that reached the database after the till settled (here written between shutdown and
// erasing) keeps the till's data: the removed till's folder stays, and a reset says it could not
// clear it.
TEST_F(RetireTest, ARecordFoundAfterShutdownKeepsTheData) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "remove");
    const std::string id = reset ? "1" : "2";
    auto [app, till] = openStockedTill(id);
    ASSERT_NE(till, nullptr);
    const std::filesystem::path dir = till->slot().Dir;
    credentials_->onRemove([&](std::string_view account) {
      if (!account.starts_with("access_token")) return;
      auto late = store::Open(dir);
      ASSERT_THAT(late, IsOk());
      store::OutboxEntry e;
      e.id = "late-" + id;
      e.kind = "approval";
      e.payload = "{}";
      ASSERT_THAT((*late)->CreateOutbox(e), IsOk());
      ASSERT_THAT((*late)->Close(), IsOk());
    });
    const bridge::CallContext ctx{till->window()};
    Status st = reset ? app->ResetTill(ctx) : app->RemoveTill(ctx);
    credentials_->onRemove(nullptr);
    if (reset) {
      EXPECT_THAT(st, testing::HasError("some of this till's saved data couldn't be cleared. Sign in and remove the till again"));
    } else {
      EXPECT_THAT(st, IsOk());
    }
    EXPECT_THAT(waitingIn(dir), ::testing::ElementsAre("late-" + id));
    EXPECT_THAT(app->shutdown(), IsOk());
  }
}

}  // namespace
}  // namespace ledgerfoil::app
