// Cart operations under concurrent bridge calls: adds and removals of one local cart from two
// threads, and a register's back-office carts fetched all at once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pos/selling/cart_operations_testing.h"

namespace ledgerfoil::selling {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the selling fixture and its data
using ::ledgerfoil::testing::FakeRequest;
using ::ledgerfoil::testing::FakeResponse;

class CartOperationsConcurrencyTest : public CartFixture {};

TEST_F(CartOperationsConcurrencyTest, AddsAndRemovalsOfOneLocalCartFromTwoThreadsLoseNoEdit) {
  // Each thread runs this many rounds; the adder's line should end with exactly this quantity.
  constexpr int kRounds = 1000;
  CartTill& till = startCartTill();
  // In a manager's own session every removal is granted, so RemoveItem needs no PIN on any round.
  signInManager(till);
  const store::Cart cart = openCart(till);

  Status adding, removing;
  std::thread adder([&] {
    // Stops at the first failure and keeps it for the assertion after the join.
    for (int i = 0; i < kRounds && adding.ok(); ++i) {
      auto r = till.ops.AddVariant(cart.Id, variantId(1), 1);
      if (!r.ok()) adding = r.error();
    }
  });
  std::thread remover([&] {
    for (int i = 0; i < kRounds && removing.ok(); ++i) {
      // Adds a second variant and then removes that line, so both threads edit the same stored
      // cart at once.
      auto added = till.ops.AddVariant(cart.Id, variantId(2), 1);
      if (!added.ok()) {
        removing = added.error();
        break;
      }
      // The remover takes the new line's id from the answer, since it removes the line it has just
      // added.
      auto milk = std::find_if(added->Items.begin(), added->Items.end(),
                               [](const gateway::CartItem& item) { return item.VariantId == variantId(2); });
      if (milk == added->Items.end()) {
        removing = Error("the added line is not in the answer");
        break;
      }
      auto removed = till.ops.RemoveItem(cart.Id, milk->Id);
      if (!removed.ok()) removing = removed.error();
    }
  });
  adder.join();
  remover.join();
  ASSERT_THAT(adding, IsOk());
  ASSERT_THAT(removing, IsOk());

  const store::Cart stored = *till.carts.localCart(cart.Id);
  // Only the adder's line may remain; a lost edit would leave a milk line behind or a short count.
  ASSERT_EQ(stored.Lines.size(), 1u);
  EXPECT_EQ(stored.Lines[0].VariantId, variantId(1));
  // The 1000 adds of 1 each merge into one line whose quantity is 1000.
  EXPECT_EQ(stored.Lines[0].Quantity.toString(), std::to_string(kRounds));
  // Every removal queues its own approval record.
  EXPECT_EQ(approvalsQueued(till).size(), static_cast<size_t>(kRounds)) << "one record per removal";
}

TEST_F(CartOperationsConcurrencyTest, ADeletedCartIsNeverBroughtBackByAnEditRacingIt) {
  CartTill& till = startCartTill();
  signInManager(till);
  const store::Cart cart = openCart(till);
  ASSERT_THAT(till.ops.AddVariant(cart.Id, variantId(1), 1), IsOk());

  // Once the cart is gone from the till, an edit goes to the back office, which does not know it.
  backOffice_.onPattern("POST", "/commerce-service/commerce/carts/*/items").fail(404, "cart not found");
  // Set by the deleter only after DeleteCart has returned.
  std::atomic<bool> deleted{false};
  Status editing, deleting;
  int editsAfterDelete = 0;
  std::thread editor([&] {
    // Keeps editing until it has been refused a few times after the delete.
    while (editsAfterDelete < 3) {
      // Read before the call, so any edit started after the delete has returned must be refused.
      const bool gone = deleted.load();
      auto r = till.ops.AddVariant(cart.Id, variantId(2), 1);
      // The loop ends after three edits that began after the delete.
      if (gone) ++editsAfterDelete;
      if (r.ok()) {
        if (gone) {
          editing = Error("an edit after the delete was accepted");
          return;
        }
      } else if (r.error().message() != "this cart is no longer available" &&
                 r.error().message() != "cart not found") {
        // The two accepted refusals are the local refusal while the cart is being deleted and the
        // back office's 404; any other error fails the test.
        editing = r.error();
        return;
      }
    }
  });
  std::thread deleter([&] {
    // Gives the editor a chance to start before the delete begins.
    std::this_thread::yield();
    deleting = till.ops.DeleteCart(cart.Id);
    deleted = true;
  });
  deleter.join();
  editor.join();
  ASSERT_THAT(deleting, IsOk());
  ASSERT_THAT(editing, IsOk());
  EXPECT_FALSE(till.carts.localCart(cart.Id).has_value());
  // The cart is gone both from the local carts and from the store's rows.
  EXPECT_THAT(till.store()->Carts(kRegister).value(), ::testing::IsEmpty());
}

TEST_F(CartOperationsConcurrencyTest, TwentyBackOfficeCartsAreFetchedAtOnceAndOneFailureIsTheAnswer) {
  constexpr int kCarts = 20;
  CartTill& till = startCartTill();
  till.setNetwork("online");
  const std::string carts = "/commerce-service/commerce/carts";

  // Every fetch waits until all of them have arrived: one at a time, they would give up instead.
  std::mutex mu;
  std::condition_variable arrivedAll;
  // Guarded by mu, like the waits on arrivedAll.
  int arrived = 0;
  Json summaries = Json::array();
  // Ids c00 to c19, zero-padded to two digits.
  for (int i = 0; i < kCarts; ++i) summaries.push_back(Json{{"id", fmt::format("c{:02}", i)}});
  backOffice_.onEnvelope("GET", carts, summaries);
  backOffice_.onPattern("GET", carts + "/*").handle([&](const FakeRequest& r) {
    std::unique_lock lock(mu);
    ++arrived;
    arrivedAll.notify_all();
    // Each handler waits up to 20s for all 20 requests; fetched one at a time, the first would
    // time out and answer 500.
    const bool together = arrivedAll.wait_for(lock, 20s, [&] { return arrived >= kCarts; });
    const std::string id = r.captures.at(0);
    FakeResponse out;
    if (!together) {
      out.status = 500;
      out.body = dumpJson(ledgerfoil::testing::envelope(nullptr, "fetched one at a time", false));
    } else if (id == "c07") {
      out.status = 409;
      out.body = dumpJson(ledgerfoil::testing::envelope(nullptr, "cart c07 is being paid", false));
    } else {
      out.body = dumpJson(ledgerfoil::testing::envelope(Json{{"id", id}}));
    }
    return out;
  });

  EXPECT_THAT(till.ops.RegisterCarts(kRegister), HasError("cart c07 is being paid"));
  std::vector<std::string> fetched;
  for (const FakeRequest& r : backOffice_.requests()) {
    // Every request other than the listing is a cart fetch.
    if (r.path != carts) fetched.push_back(r.path);
  }
  std::sort(fetched.begin(), fetched.end());
  // All 20 carts were fetched, c00 to c19, even though one of them failed.
  ASSERT_EQ(fetched.size(), static_cast<size_t>(kCarts));
  EXPECT_EQ(fetched.front(), carts + "/c00");
  EXPECT_EQ(fetched.back(), carts + "/c19");
}

}  // namespace
}  // namespace ledgerfoil::selling
