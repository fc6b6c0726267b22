// Fixture for tests of selling: test tills (a real database each, a manual clock, the network state
// set by the test, the loopback fake back office) with their catalogue syncer, local carts and
// scanning, whose registers' catalogues and pricing contexts are seeded through the store's own
// writes, and helpers that make catalogue rows, shifts and queued sales.
//
// Thread safety: set up on the test thread; the tills themselves may then be used from any thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/decimal.h"
#include "base/json.h"
#include "base/uuid.h"
#include "base/clock.h"
#include "pos/catalog/syncer.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/store/catalog.h"
#include "pos/store/shifts.h"
#include "pos/selling/local_carts.h"
#include "pos/selling/scanning.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::selling::testing {

using store::testing::HasError;
using store::testing::IsOk;
using store::testing::TempDir;

inline TimePoint testEpoch() { return TimePoint(std::chrono::hours(24 * 20000)); }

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

// One till's selling: the test till with its catalogue syncer (which runs no background loop), its
// local carts and scanning.
struct SellingTill : ledgerfoil::testing::TestTill {
  SellingTill(std::string id, const std::filesystem::path& dir, std::string baseUrl, Clock& clock)
      : TestTill(std::move(id), dir, std::move(baseUrl), clock),
        syncer(store() ? std::make_shared<catalog::Syncer>(gateway(), store(), clock) : nullptr),
        carts(*this),
        scanning(*this, carts, [this] { return syncer; }) {}

  std::shared_ptr<catalog::Syncer> catalog() const { return syncer; }

  std::shared_ptr<catalog::Syncer> syncer;
  LocalCarts carts;
  Scanning scanning;
};

class SellingFixture : public ::testing::Test {
 protected:
  SellingFixture() : clock_(testEpoch()) {}

  const std::filesystem::path& root() const { return dir_.path(); }

  // Starts till `id` (in the data root for "1", else in tills/<id>); it sells offline until a test
  // says otherwise, because its network stays "checking".
  SellingTill& startTill(const std::string& id = "1") {
    const std::filesystem::path dir = id == "1" ? root() : root() / "tills" / id;
    auto till = std::make_unique<SellingTill>(id, dir, backOffice_.baseUrl(), clock_);
    EXPECT_TRUE(till->store()) << "till " << id << " has no local storage";
    SellingTill& ref = *till;
    tills_[id] = std::move(till);
    return ref;
  }

  SellingTill& tillNamed(const std::string& id) { return *tills_.at(id); }

  // Replaces the register's catalogue, synced now.
  static void seedCatalog(SellingTill& till, std::vector<store::Product> products,
                          std::string_view registerId = kRegister) {
    for (store::Product& p : products) p.register_id = std::string(registerId);
    auto db = till.store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->ReplaceCatalog(registerId, std::move(products), {}, db->now(), std::nullopt).ok());
  }

  static void savePricing(SellingTill& till, const gateway::OfflinePricing& pricing) {
    auto db = till.store();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->SaveValue("pricing:" + pricing.RegisterId, dumpJson(pricing.toJson())).ok());
  }

  // An open shift of the register on this till.
  static store::Shift openShift(SellingTill& till, std::string id, bool openedOffline = false,
                                bool openSynced = true, std::string_view registerId = kRegister) {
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
  static void queueSale(SellingTill& till, std::string_view shiftId, std::string_view variant,
                        std::string_view quantity, std::optional<TimePoint> syncedAt = std::nullopt,
                        std::string_view unit = "") {
    Json line = {{"variant_id", variant}, {"quantity", qty(quantity).toJson()}};
    if (!unit.empty()) line["unit"] = unit;
    Json sale = {{"lines", Json::array({line})}};
    store::OutboxEntry e;
    e.id = Uuid::random().toString();
    e.kind = "sale";
    e.shift_id = std::string(shiftId);
    e.payload = dumpJson(sale);
    e.synced_at = syncedAt;
    EXPECT_TRUE(till.store()->CreateOutbox(e).ok());
  }

  // Opens a local cart of the register and answers the stored row.
  static store::Cart openCart(SellingTill& till, std::string_view registerId = kRegister) {
    auto view = till.carts.openLocalCart(registerId);
    EXPECT_TRUE(view.ok()) << (view.ok() ? "" : view.error().message());
    if (!view.ok()) return {};
    return till.carts.localCart(view->Id).value_or(store::Cart{});
  }

  TempDir dir_;
  ManualClock clock_;
  ledgerfoil::testing::FakeBackOffice backOffice_;
  std::map<std::string, std::unique_ptr<SellingTill>> tills_;  // destroyed before the fake
};

}  // namespace ledgerfoil::selling::testing
