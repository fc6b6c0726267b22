// Checkout under concurrent bridge calls: two checkouts of one local cart, checkouts of different
// carts on eight threads, and a checkout racing a quantity change of the same cart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <set>
#include <thread>

#include "pos/selling/checkout_testing.h"

namespace ledgerfoil::selling {
namespace {

using namespace testing;  // the selling fixture and its data

class CheckoutConcurrencyTest : public CheckoutFixture {};

TEST_F(CheckoutConcurrencyTest, TwoChargesOfOneLocalCartQueueOneSale) {
  constexpr int kRounds = 25;
  CheckoutTill& till = startCheckoutTill();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const store::Cart cart = cartWith(till, {storeLine(10, "1")});
    std::barrier start(2);
    std::atomic<int> sold{0};
    auto charge = [&] {
      start.arrive_and_wait();
      if (till.checkout.Charge(cart.Id, cash(10)).ok()) sold.fetch_add(1);
    };
    std::thread a(charge), b(charge);
    a.join();
    b.join();
    EXPECT_EQ(sold.load(), 1);
    EXPECT_EQ(salesQueued(till).size(), static_cast<size_t>(round + 1));
    EXPECT_FALSE(till.carts.localCart(cart.Id).has_value());
  }
  EXPECT_EQ(till.paying.load(), 0);
}

TEST_F(CheckoutConcurrencyTest, ChargesOfDifferentCartsOnEightThreadsTakeDistinctReceiptNumbers) {
  constexpr int kThreads = 8;
  constexpr int kEach = 6;
  CheckoutTill& till = startCheckoutTill();
  std::vector<std::vector<store::Cart>> carts(kThreads);
  for (auto& mine : carts) {
    for (int i = 0; i < kEach; ++i) mine.push_back(cartWith(till, {storeLine(10, "1")}));
  }
  std::vector<std::vector<std::string>> receipts(kThreads);
  std::vector<Status> failures(kThreads);
  std::barrier start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (const store::Cart& cart : carts[t]) {
          auto sale = till.checkout.Charge(cart.Id, cash(10));
          if (!sale.ok()) {
            failures[t] = sale.error();
            return;
          }
          receipts[t].push_back(sale->Quote.QuoteReference);
        }
      });
    }
  }
  std::set<std::string> distinct;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_THAT(failures[t], IsOk());
    distinct.insert(receipts[t].begin(), receipts[t].end());
  }
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  std::set<std::string> stored;
  for (const orm::offline::Sale& s : salesQueued(till)) stored.insert(s.ReceiptNumber);
  EXPECT_EQ(stored, distinct);
  EXPECT_EQ(till.paying.load(), 0);
}

// Either the edit lands first and the edited cart is sold, or the sale lands first and the edit
// fails; a sold cart never comes back.
TEST_F(CheckoutConcurrencyTest, AChargeRacingAQuantityChangeSellsTheEditedCartOrFailsTheEdit) {
  constexpr int kRounds = 25;
  CheckoutTill& till = startCheckoutTill();
  // Once the cart is gone from the till, an edit goes to the back office, which does not know it.
  backOffice_.onPattern("PATCH", "/commerce-service/commerce/carts/**").fail(404, "cart not found");
  int editedFirst = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const store::Cart cart = cartWith(till, {storeLine(10, "1")});
    const std::string lineId = cart.Lines[0].Id;
    std::barrier start(2);
    Result<Sale> sale = Error("not run");
    Result<gateway::Cart> edit = Error("not run");
    std::thread seller([&] {
      start.arrive_and_wait();
      sale = till.checkout.Charge(cart.Id, cash(100));
    });
    std::thread editor([&] {
      start.arrive_and_wait();
      edit = till.ops.SetItemQuantity(cart.Id, lineId, 3);
    });
    seller.join();
    editor.join();
    ASSERT_THAT(sale, IsOk());
    EXPECT_FALSE(till.carts.localCart(cart.Id).has_value()) << "a sold cart is stored again";
    std::optional<orm::offline::Sale> last;
    for (const orm::offline::Sale& s : salesQueued(till)) {
      if (s.Id.toString() == sale->Quote.Id) last = s;
    }
    ASSERT_TRUE(last.has_value()) << "the sale is not queued";
    if (edit.ok()) {
      ++editedFirst;
      EXPECT_EQ(last->Lines[0].Quantity.toString(), "3");
    } else {
      EXPECT_EQ(last->Lines[0].Quantity.toString(), "1");
    }
  }
  EXPECT_EQ(salesQueued(till).size(), static_cast<size_t>(kRounds));
  RecordProperty("edits_first", editedFirst);
}

}  // namespace
}  // namespace ledgerfoil::selling
