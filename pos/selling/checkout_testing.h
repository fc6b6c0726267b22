// Fixture for tests of checkout: a cart till (see cart_operations_testing.h) with its checkout and
// payment counter, goods at round prices and a tracked item with one left, an open shift, and the
// back office's checkout and payment routes.
//
// Thread safety: set up on the test thread; the tills may then be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pos/selling/cart_operations_testing.h"
#include "pos/selling/checkout.h"

namespace ledgerfoil::selling::testing {

inline constexpr std::string_view kShift = "5a000000-0000-4000-8000-000000000001";
inline constexpr std::string_view kQuoteId = "9a000000-0000-4000-8000-000000000001";
inline const std::string kQuotePath = fmt::format("/finance-service/quotes/{}", kQuoteId);

// The cart rows, and 10 "TEN" at 10.00, 11 "HALF" at 12.50, 12 "LAST" tracked with 1 left.
inline std::vector<store::Product> checkoutRows() {
  std::vector<store::Product> rows = cartRows();
  rows.push_back(productRow(10, "TEN", "Ten", "10.00"));
  rows.push_back(productRow(11, "HALF", "Half", "12.50"));
  store::Product last = productRow(12, "LAST", "Last one", "2.00");
  last.track_inventory = true;
  last.available_quantity = qty("1");
  rows.push_back(last);
  return rows;
}

inline std::vector<gateway::QuoteTender> cash(double amount) { return {{"CASH", amount, std::nullopt}}; }

// One store line of `quantity` of product n.
inline store::CartLine storeLine(int n, std::string_view quantity) {
  store::CartLine l;
  l.Id = Uuid::random().toString();
  l.VariantId = variantId(n);
  l.Quantity = qty(quantity);
  return l;
}

struct CheckoutTill : CartTill {
  CheckoutTill(std::string id, const std::filesystem::path& dir, std::string baseUrl, Clock& clock)
      : CartTill(std::move(id), dir, std::move(baseUrl), clock), checkout(*this, carts, paying) {}

  std::atomic<int32_t> paying{0};
  Checkout checkout;
};

class CheckoutFixture : public CartFixture {
 protected:
  // A started till as startCartTill makes it, with the checkout goods, the plain pricing context
  // (no service charge) and an open shift of the register.
  CheckoutTill& startCheckoutTill(const std::string& id = "1") {
    const std::filesystem::path dir = id == "1" ? root() : root() / "tills" / id;
    auto made = std::make_unique<CheckoutTill>(id, dir, backOffice_.baseUrl(), clock_);
    CheckoutTill& till = *made;
    tills_[id] = std::move(made);
    EXPECT_TRUE(till.store());
    till.gateway().setToken("tok");
    till.gateway().setScope("org", "ws");
    seedCatalog(till, checkoutRows());
    savePricing(till, pricingFor());
    openShift(till, std::string(kShift));
    signInCashier(till);
    return till;
  }

  // A stored local cart of the register holding the lines as given (saved as they are, so a test
  // may hold what an edit would refuse).
  static store::Cart cartWith(CheckoutTill& till, std::vector<store::CartLine> lines) {
    store::Cart cart = openCart(till);
    cart.Lines = std::move(lines);
    EXPECT_TRUE(till.store()->SaveCart(cart).ok());
    return cart;
  }

  // The stored sale records, oldest first.
  static std::vector<orm::offline::Sale> salesQueued(CheckoutTill& till) {
    std::vector<orm::offline::Sale> out;
    const std::vector<store::OutboxEntry> rows = till.store()->PendingOutbox().value();
    for (const store::OutboxEntry& row : rows) {
      if (row.kind != "sale") continue;
      auto s = orm::offline::Sale::fromText(row.payload);
      EXPECT_TRUE(s.ok()) << row.payload;
      if (s.ok()) out.push_back(*s);
    }
    return out;
  }
};

}  // namespace ledgerfoil::selling::testing
