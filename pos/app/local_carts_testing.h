// Fixture for tests of selling on the till itself: started tills (manual clock, scripted monitor,
// the loopback fake back office) whose registers' catalogues and pricing contexts are seeded
// through the store's own writes, and helpers that make catalogue rows, shifts and queued sales.
//
// Thread safety: set up on the test thread; the tills themselves may then be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/json.h"
#include "base/uuid.h"
#include "pos/app/app_test_util.h"
#include "pos/app/till.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/store/catalog.h"
#include "pos/store/shifts.h"
#include "pos/store/store.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app::testing {

inline constexpr std::string_view kRegister = "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e01";
inline constexpr std::string_view kWalkIn = "0c9e7d14-5b2a-4f3c-8e61-7a2b9d4c1f02";
inline constexpr std::string_view kChannel = "5e2b8c31-9d4f-4a6e-b170-3c8d2e5f9a03";

inline Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }
inline store::Quantity qty(std::string_view s) { return store::Quantity(dec(s)); }

// A catalogue row of kRegister: goods sold each at `price`, untaxed, stock not tracked. The
// variant and product ids are UUIDs made from `n` (…-0000000000nn), so tests can name them.
inline std::string variantId(int n) { return fmt::format("a0000000-0000-4000-8000-{:012d}", n); }
inline std::string productId(int n) { return fmt::format("b0000000-0000-4000-8000-{:012d}", n); }

inline store::Product productRow(int n, std::string sku, std::string title, std::string_view price) {
  store::Product p;
  p.register_id = std::string(kRegister);
  p.variant_id = variantId(n);
  p.product_id = productId(n);
  p.sku = std::move(sku);
  p.title = std::move(title);
  p.has_price = true;
  p.currency_code = "EUR";
  p.price = dec(price);
  p.kind = "GOODS";
  return p;
}

// A register's pricing context: EUR at rate 1, the walk-in customer, no promotions or adjustments.
inline gateway::OfflinePricing pricingFor(std::string_view registerId = kRegister) {
  gateway::OfflinePricing p;
  p.RegisterId = std::string(registerId);
  p.ChannelId = std::string(kChannel);
  p.CurrencyCode = "EUR";
  p.ExchangeRate = Decimal::fromInt(1);
  p.DefaultCustomerId = std::string(kWalkIn);
  return p;
}

class LocalCartsFixture : public AppFixture {
 protected:
  ~LocalCartsFixture() override {
    for (auto& t : tills_) (void)t->shutdown();
  }

  // Starts till `id` (in the data root for "1", else in tills/<id>); it sells offline until a test
  // says otherwise, because the scripted monitor stays "checking".
  Till& startTill(const std::string& id = "1") {
    TillEnv e = env();
    e.baseUrl = backOffice_.baseUrl();
    const std::filesystem::path dir = id == "1" ? root() : root() / "tills" / id;
    tills_.push_back(std::make_unique<Till>(TillSlot{id, dir}, e));
    tills_.back()->start();
    EXPECT_TRUE(tills_.back()->store()) << "till " << id << " has no local storage";
    return *tills_.back();
  }

  // Replaces the register's catalogue, synced now.
  static void seedCatalog(Till& till, std::vector<store::Product> products, std::string_view registerId = kRegister) {
    for (store::Product& p : products) p.register_id = std::string(registerId);
    auto db = till.store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->ReplaceCatalog(registerId, std::move(products), {}, db->now(), std::nullopt).ok());
  }

  static void savePricing(Till& till, const gateway::OfflinePricing& pricing) {
    auto db = till.store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->SaveValue("pricing:" + pricing.RegisterId, dumpJson(pricing.toJson())).ok());
  }

  // An open shift of the register on this till.
  static store::Shift openShift(Till& till, std::string id, bool openedOffline = false, bool openSynced = true,
                                std::string_view registerId = kRegister) {
    store::Shift s;
    s.id = std::move(id);
    s.register_id = std::string(registerId);
    s.cashier_id = "cashier-1";
    s.currency_code = "EUR";
    s.status = std::string(store::kShiftOpen);
    s.opened_offline = openedOffline;
    s.open_synced = openSynced;
    s.opened_at = till.store()->now();
    EXPECT_TRUE(till.store()->SaveShift(s).ok());
    return s;
  }

  // Queues an offline sale of `quantity` of the variant on the shift, as checkout does; accepted by
  // the back office at `syncedAt` when given.
  static void queueSale(Till& till, std::string_view shiftId, std::string_view variant, std::string_view quantity,
                        std::optional<TimePoint> syncedAt = std::nullopt, std::string_view unit = "") {
    Json line = {{"variant_id", variant}, {"quantity", qty(quantity).toJson()}};
    if (!unit.empty()) line["unit"] = unit;
    Json sale = {{"lines", Json::array({line})}};
    store::Rows rows{{"id", "kind", "shift_id", "payload", "synced_at", "rejected"},
                     {{Uuid::random().toString(), "sale", std::string(shiftId), dumpJson(sale),
                       syncedAt ? store::SqlValue(*syncedAt) : store::SqlValue(), false}}};
    EXPECT_TRUE(till.store()->insert("outbox_entries", rows).ok());
  }

  // Opens a local cart of the register and answers the stored row.
  static store::Cart openCart(Till& till, std::string_view registerId = kRegister) {
    auto view = till.openLocalCart(registerId);
    EXPECT_TRUE(view.ok()) << (view.ok() ? "" : view.error().message());
    if (!view.ok()) return {};
    return till.localCart(view->Id).value_or(store::Cart{});
  }

  ledgerfoil::testing::FakeBackOffice backOffice_;
  std::vector<std::unique_ptr<Till>> tills_;
};

}  // namespace ledgerfoil::app::testing
