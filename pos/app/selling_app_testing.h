// Fixture for tests of whole tills that sell and deliver: the App's tills point at a fake back office
// that lists no open shifts and opens each upload with the authority's private key as the real one
// does, keeping every record id it accepted; a till is stocked with goods, the register's pricing,
// an open shift and local carts, and charged through the bridge.
//
// Thread safety: the fake's records may be read from any thread; set-up runs on the test thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pos/app/app_test_util.h"
#include "testing/memory_shell.h"
#include "pos/selling/selling_testing.h"
#include "pos/sync/sync_testing.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app::testing {

inline constexpr std::string_view kApi = "/commerce-service/commerce/pos";
inline constexpr std::string_view kSellingShift = "5a000000-0000-4000-8000-00000000000a";

class SellingAppFixture : public AppFixture {
 protected:
  SellingAppFixture() {
    fake_.onEnvelope("GET", std::string(kApi) + "/registers", Json::array());
    fake_.onEnvelope("GET", std::string(kApi) + "/access",
                     Json{{"managed_register_ids", Json::array({selling::testing::kRegister})}});
    fake_.onEnvelope("GET", std::string(kApi) + "/authority", Json{{"key", testAuthorityKey().Record().toJson()}});
    fake_.on("POST", std::string(kApi) + "/sales/offline").handle([this](const ledgerfoil::testing::FakeRequest& r) {
      return ingest(r);
    });
  }

  // The fixture's env, pointed at the fake and settling for real.
  TillEnv sellingEnv() {
    TillEnv e = env();
    e.baseUrl = fake_.baseUrl();
    e.settle = nullptr;
    return e;
  }

  // A started App with till `id` open ("1", the main till, or "2", the first extra one, opened in a
  // new window) and stocked; the till is null when it did not open.
  struct Opened {
    std::unique_ptr<App> app;
    std::shared_ptr<Till> till;
  };
  Opened openStockedTill(const std::string& id, TillEnv e) {
    storeToken(id);
    AppOptions o;
    o.dataRoot = root();
    o.tillEnv = std::move(e);
    Opened out{std::make_unique<App>(std::move(o)), nullptr};
    out.app->startup(shell_);
    if (id != "1") {
      EXPECT_THAT(out.app->OpenTillWindow(), IsOk());
    }
    out.till = out.app->openTill(id);
    EXPECT_NE(out.till, nullptr) << "till " << id << " did not open";
    if (out.till) stock(*out.till);
    return out;
  }
  Opened openStockedTill(const std::string& id = "2") { return openStockedTill(id, sellingEnv()); }

  // A manager signed in online, the till's uploads trusted by the fake, goods 1 to 3 at 10.00 in the
  // register's catalogue with its pricing, and an open shift.
  void stock(Till& till) {
    TillSession s;
    s.ProfileId = "0b7c3f1e-5d2a-4e8b-9c6d-1a2b3c4d5e6f";
    s.Name = "Mona Manager";
    s.Project = "project-1";
    s.Manager = true;
    till.setSession(s);
    till.gateway().setScope("org-1", "project-1");
    {
      std::lock_guard lock(mu_);
      trusted_[till.identity()->Fingerprint()] = till.identity()->SigningPublic();
    }
    auto db = till.store();
    ASSERT_TRUE(db);
    std::vector<store::Product> goods;
    for (int n = 1; n <= 3; ++n) goods.push_back(selling::testing::productRow(n, "G" + std::to_string(n), "Good", "10.00"));
    ASSERT_THAT(db->ReplaceCatalog(selling::testing::kRegister, std::move(goods), {}, db->now(), std::nullopt), IsOk());
    ASSERT_THAT(db->SaveValue(std::string("pricing:") + std::string(selling::testing::kRegister),
                              dumpJson(selling::testing::pricingFor().toJson())),
                IsOk());
    store::Shift shift;
    shift.id = std::string(kSellingShift);
    shift.register_id = std::string(selling::testing::kRegister);
    shift.cashier_id = s.ProfileId;
    shift.currency_code = "EUR";
    shift.status = std::string(store::kShiftOpen);
    shift.open_synced = true;
    shift.opened_at = db->now();
    ASSERT_THAT(db->SaveShift(shift), IsOk());
  }

  // A local cart holding `quantity` of good 1; its id.
  static std::string cart(Till& till, int quantity) {
    store::Cart c;
    c.Id = Uuid::random().toString();
    c.RegisterId = std::string(selling::testing::kRegister);
    c.CurrencyCode = "EUR";
    store::CartLine line;
    line.Id = Uuid::random().toString();
    line.VariantId = selling::testing::variantId(1);
    line.Quantity = selling::testing::qty(std::to_string(quantity));
    c.Lines.push_back(line);
    EXPECT_THAT(till.store()->SaveCart(c), IsOk());
    return c.Id;
  }

  // Charges the cart in cash through the bridge; the sale's id.
  static Result<std::string> charge(App& app, const bridge::CallContext& ctx, const std::string& cartId, int amount) {
    const gateway::QuoteTender cash{"CASH", static_cast<double>(amount), std::nullopt};
    LF_ASSIGN_OR_RETURN(Json sale, app.call(ctx, "Charge", Json::array({cartId, Json::array({cash.toJson()})})));
    return sale.at("quote").at("id").get<std::string>();
  }

  // Every record id the fake accepted, and how many times each came.
  std::map<std::string, int> delivered() {
    std::lock_guard lock(mu_);
    return delivered_;
  }

  // The ids of the rows of the till folder's outbox that are still waiting; none when the folder
  // has no database.
  static std::set<std::string> waitingIn(const std::filesystem::path& dir) {
    std::set<std::string> out;
    if (!std::filesystem::exists(dir / store::kDatabaseFile)) return out;
    auto rows = store::ReadOutbox(dir);
    EXPECT_THAT(rows, IsOk());
    if (rows.ok()) {
      for (const store::OutboxEntry& e : *rows) {
        if (e.pending()) out.insert(e.id);
      }
    }
    return out;
  }

  ledgerfoil::testing::MemoryShell shell_;
  ledgerfoil::testing::FakeBackOffice fake_;
  std::atomic<bool> refuseUploads_{false};  // the back office answers every upload 503

 private:
  ledgerfoil::testing::FakeResponse ingest(const ledgerfoil::testing::FakeRequest& r) {
    if (refuseUploads_.load()) return sync::testing::answer(503, "{}");
    std::lock_guard lock(mu_);
    return sync::testing::acceptAll(r, trusted_, [this](const std::string& id) { ++delivered_[id]; });
  }

  std::mutex mu_;  // guards the two below
  std::map<std::string, orm::offline::Key32, std::less<>> trusted_;
  std::map<std::string, int> delivered_;
};

}  // namespace ledgerfoil::app::testing
