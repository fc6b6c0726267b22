// Fixture for tests of the cart operations: selling tills that also hold the approval grant and the
// cart operations, offline cashiers (a manager and a cashier with their PINs), a register with
// goods, an open-price item and a service adjustment, and a back-office cart served by the fake.
//
// Thread safety: set up on the test thread; the tills may then be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/records.h"
#include "pos/selling/cart_operations.h"
#include "pos/selling/selling_testing.h"
#include "pos/session/approvals.h"

namespace ledgerfoil::selling::testing {

inline constexpr std::string_view kManager = "a1111111-1111-4111-8111-111111111111";
inline constexpr std::string_view kCashier = "a3333333-3333-4333-8333-333333333333";
inline constexpr std::string_view kManagerPin = "135790";
inline constexpr std::string_view kRemoteCart = "c2222222-2222-4222-8222-222222222222";
inline const std::string kRemotePath = fmt::format("/commerce-service/commerce/carts/{}", kRemoteCart);
inline constexpr std::string_view kService = "Service charge";

// The till's grant and session under one lock, as a till keeps them.
class TestGrants final : public session::GrantHolder {
 public:
  explicit TestGrants(ledgerfoil::testing::TestTill& till) : till_(till) {}
  void withGrant(
      const std::function<void(std::optional<session::ApprovalGrant>&, const context::TillSession&)>& fn) override {
    std::lock_guard lock(mu_);
    fn(grant_, till_.session());
  }

 private:
  ledgerfoil::testing::TestTill& till_;
  std::mutex mu_;
  std::optional<session::ApprovalGrant> grant_;
};

struct CartTill : SellingTill {
  CartTill(std::string id, const std::filesystem::path& dir, std::string baseUrl, Clock& clock)
      : SellingTill(std::move(id), dir, std::move(baseUrl), clock),
        grants(*this),
        approvals(*this, grants),
        ops(*this, carts, approvals, [this] { return syncer; }) {}

  TestGrants grants;
  session::Approvals approvals;
  CartOperations ops;
};

// Goods: 1 tea at 3.20, 2 milk at 1.05, 3 flowers at an open price (none in the catalogue).
inline std::vector<store::Product> cartRows() {
  store::Product flowers = productRow(3, "FLW", "Flowers", "0");
  flowers.has_price = false;
  flowers.open_price = true;
  return {productRow(1, "TEA", "Tea", "3.20"), productRow(2, "MILK", "Milk", "1.05"), flowers};
}

// The register's context with a 10 % service charge and one sales person.
inline gateway::OfflinePricing cartPricing() {
  gateway::OfflinePricing p = pricingFor();
  orm::models::ServiceAdjustment charge;
  charge.Name = std::string(kService);
  charge.AccountId = Uuid::parse("e0000000-0000-4000-8000-000000000001").value();
  charge.Value = dec("10");
  charge.Type = std::string(orm::enums::kRatePercentage);
  charge.Operation = std::string(orm::enums::kOperationAddition);
  p.ServiceAdjustments.push_back(charge);
  p.SalesPersonnel.push_back(gateway::SalesPerson{"sp-1", "Sam Seller", "STAFF", std::string(kCashier)});
  return p;
}

// The back office's cart: an open-price line L1 and a fixed-price line L2, and the service charge.
inline Json remoteCartJson(bool withLines = true, bool chargeRemoved = false) {
  Json items = Json::array();
  if (withLines) {
    items.push_back(Json{{"id", "L1"}, {"sku", "FLW"}, {"title", "Flowers"}, {"quantity", 2}, {"unit_price", 4.5},
                         {"list_price", 0}, {"total", 9}, {"open_price", true}});
    items.push_back(Json{{"id", "L2"}, {"sku", "TEA"}, {"title", "Tea"}, {"variant_title", "Green"}, {"quantity", 1},
                         {"unit_price", 3.2}, {"list_price", 3.2}, {"total", 3.2}, {"open_price", false}});
  }
  Json charge = {{"name", kService}, {"type", "PERCENTAGE_RATE"}, {"operation", "ADDITION"},
                 {"value", 10},      {"amount", 1.22},            {"removed", chargeRemoved}};
  return Json{{"id", kRemoteCart}, {"register_id", kRegister}, {"customer_id", kWalkIn}, {"items", items},
              {"adjustments", Json::array({charge})}, {"total", 13.42}};
}

class CartFixture : public SellingFixture {
 protected:
  // A started till with the cashiers, the register's catalogue and context, a back-office session,
  // and the cashier signed in.
  CartTill& startCartTill(const std::string& id = "1") {
    const std::filesystem::path dir = id == "1" ? root() : root() / "tills" / id;
    auto made = std::make_unique<CartTill>(id, dir, backOffice_.baseUrl(), clock_);
    CartTill& till = *made;
    tills_[id] = std::move(made);
    EXPECT_TRUE(till.store());
    till.gateway().setToken("tok");
    till.gateway().setScope("org", "ws");
    const auto params = orm::offline::PinHashParams{.MemoryKiB = 64, .Passes = 1, .Lanes = 1};
    auto person = [&](std::string_view pid, std::string first, std::string role, std::string_view pin) {
      store::Cashier c;
      c.Id = std::string(pid);
      c.FirstName = std::move(first);
      c.LastName = "Test";
      c.Email = c.FirstName + "@shop.test";
      c.Role = std::move(role);
      c.PinHash = orm::offline::HashPin(pin, params).value();
      return c;
    };
    EXPECT_TRUE(till.store()
                    ->ReplaceCashiers({person(kManager, "Mona", "manager", kManagerPin),
                                       person(kCashier, "Carl", "cashier", "111111")},
                                      clock_.now())
                    .ok());
    seedCatalog(till, cartRows());
    savePricing(till, cartPricing());
    signInCashier(till);
    return till;
  }

  static void signInCashier(CartTill& till) {
    till.setSession(context::TillSession{std::string(kCashier), "Carl Test", "ws", false, false});
  }
  static void signInManager(CartTill& till) {
    till.setSession(context::TillSession{std::string(kManager), "Mona Test", "ws", true, false});
  }

  // A local cart of the register holding 2 tea and 1 milk; answers the stored row.
  static store::Cart filledCart(CartTill& till) {
    store::Cart cart = openCart(till);
    EXPECT_TRUE(till.carts.addLocalVariant(cart, variantId(1), "", qty("2"), std::nullopt).ok());
    EXPECT_TRUE(till.carts.addLocalVariant(cart, variantId(2), "", qty("1"), std::nullopt).ok());
    return till.carts.localCart(cart.Id).value_or(store::Cart{});
  }

  // Every queued approval record.
  static std::vector<orm::offline::Approval> approvalsQueued(CartTill& till) {
    std::vector<orm::offline::Approval> out;
    const std::vector<store::OutboxEntry> rows = till.store()->PendingOutbox().value();
    for (const store::OutboxEntry& row : rows) {
      auto a = orm::offline::Approval::fromText(row.payload);
      EXPECT_TRUE(a.ok()) << row.payload;
      if (a.ok()) out.push_back(*a);
    }
    return out;
  }

  // The back office's cart at kRemotePath, and every edit of it answering the same cart.
  void serveRemoteCart(const Json& cart = remoteCartJson()) {
    backOffice_.onEnvelope("GET", kRemotePath, cart);
    for (const char* method : {"PATCH", "POST", "DELETE"}) {
      backOffice_.onPattern(method, kRemotePath + "/**").replyEnvelope(cart);
      backOffice_.onPattern(method, kRemotePath).replyEnvelope(cart);
    }
  }

  // The requests that changed something (anything but a read).
  std::vector<ledgerfoil::testing::FakeRequest> edits() const {
    std::vector<ledgerfoil::testing::FakeRequest> out;
    for (auto& r : backOffice_.requests()) {
      if (r.method != "GET") out.push_back(r);
    }
    return out;
  }
};

}  // namespace ledgerfoil::selling::testing
