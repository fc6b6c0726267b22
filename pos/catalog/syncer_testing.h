// Fixtures for the syncer's tests: a till folder with its store on a manual clock, the fake back
// office serving a scripted register catalogue page by page, and a syncer over both.
//
// Thread safety: FakeCatalog's members are guarded by its lock (its handler runs on server
// threads); the fixture itself belongs to the test thread.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "orm/domain/offline/catalog.h"
#include "pos/catalog/syncer.h"
#include "pos/gateway/client.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::catalog::testing {

using namespace std::chrono_literals;
using ledgerfoil::testing::FakeBackOffice;
using ledgerfoil::testing::FakeRequest;
using ledgerfoil::testing::FakeResponse;

inline const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
inline constexpr std::string_view kReg = "reg-1";
inline const std::string kRegisterPath = "/commerce-service/commerce/pos/registers/reg-1";
inline const std::string kCatalogPath = kRegisterPath + "/catalog";
inline const std::string kPricingPath = kRegisterPath + "/pricing";
inline const std::string kCategoriesPath = kRegisterPath + "/categories";
inline const std::string kProductsPath = kRegisterPath + "/products";

inline orm::offline::CatalogProduct catalogProduct(std::string variant, std::string title = "") {
  orm::offline::CatalogProduct p;
  p.VariantId = variant;
  p.ProductId = "prod-" + variant;
  p.Sku = "SKU-" + variant;
  p.Title = title.empty() ? "Item " + variant : std::move(title);
  p.HasPrice = true;
  p.CurrencyCode = "EUR";
  p.Price = Decimal::parse("1.5").value();
  return p;
}

inline orm::offline::CatalogCategory catalogCategory(std::string id, std::string name) {
  orm::offline::CatalogCategory c;
  c.Id = std::move(id);
  c.Name = std::move(name);
  return c;
}

// A register catalogue served in pages: `after` is the index of the next product, the first page
// carries the categories, the removed ids and the cursor.
class FakeCatalog {
 public:
  void set(std::vector<orm::offline::CatalogProduct> products,
           std::vector<orm::offline::CatalogCategory> categories = {}, std::vector<std::string> removed = {},
           TimePoint cursor = kT0) {
    std::lock_guard lock(mu_);
    products_ = std::move(products);
    categories_ = std::move(categories);
    removed_ = std::move(removed);
    cursor_ = cursor;
  }
  // Runs before each page is answered, with the page's index from 0; may change the answer.
  void onPage(std::function<void(int page, FakeResponse& answer)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

  FakeResponse answer(const FakeRequest& req) {
    std::function<void(int, FakeResponse&)> hook;
    FakeResponse out;
    int page = 0;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
      size_t start = 0;
      if (std::string after = req.param("after"); !after.empty()) start = std::stoul(after);
      const size_t limit = std::stoul(req.param("limit").empty() ? "500" : req.param("limit"));
      page = static_cast<int>(limit ? start / limit : 0);
      orm::offline::OfflineCatalogPage p;
      const size_t end = std::min(products_.size(), start + limit);
      for (size_t i = start; i < end; ++i) p.Products.push_back(products_[i]);
      if (start == 0) {
        p.Categories = categories_;
        p.RemovedVariantIds = removed_;
      }
      p.Cursor = cursor_;
      p.HasMore = end < products_.size();
      if (p.HasMore) p.Next = std::to_string(end);
      p.Full = req.param("since").empty();
      out.body = dumpJson(ledgerfoil::testing::envelope(p.toJson()));
    }
    if (hook) hook(page, out);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<orm::offline::CatalogProduct> products_;
  std::vector<orm::offline::CatalogCategory> categories_;
  std::vector<std::string> removed_;
  TimePoint cursor_ = kT0;
  std::function<void(int, FakeResponse&)> hook_;
};

class SyncerFixture : public ::testing::Test {
 protected:
  SyncerFixture() : clock_(kT0) {
    store::StoreOptions o;
    o.clock = &clock_;
    o.statementHook = recorder_.hook();
    auto s = store::Open(dir_.path(), o);
    EXPECT_TRUE(s.ok());
    store_ = *s;
    gateway::ClientOptions co;
    co.baseUrl = fake_.baseUrl();
    co.clock = &clock_;
    client_ = std::make_unique<gateway::Client>(co);
    client_->setToken("token");
    client_->setScope("org-1", "ws-1");
    syncer_ = std::make_unique<Syncer>(*client_, store_, clock_);
    syncer_->OnChange([this](const Status& s) {
      std::lock_guard lock(publishedMu_);
      published_.push_back(s);
    });
    fake_.onPattern("GET", kRegisterPath + "/catalog").handle([this](const FakeRequest& r) {
      return catalog_.answer(r);
    });
    fake_.onEnvelope("GET", kPricingPath, Json::parse(R"({"register_id":"reg-1","promotions":[],"exchange_rate":"1.10"})"));
  }

  std::vector<Status> published() {
    std::lock_guard lock(publishedMu_);
    return published_;
  }

  // Variant ids of the register's stored products, by position.
  std::vector<std::string> stored(std::string_view reg = kReg) {
    auto page = store_->SearchProducts(reg, "", "", "", 100000, 0);
    EXPECT_TRUE(page.ok());
    std::vector<std::string> out;
    if (page.ok())
      for (const auto& p : page->Products) out.push_back(p.variant_id);
    return out;
  }
  std::vector<std::string> storedCategories() {
    auto cats = store_->Categories(kReg);
    EXPECT_TRUE(cats.ok());
    std::vector<std::string> out;
    if (cats.ok())
      for (const auto& c : *cats) out.push_back(c.id);
    return out;
  }
  std::optional<store::CatalogState> state() {
    auto s = store_->CatalogState(kReg);
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : std::nullopt;
  }
  size_t catalogRequests() { return fake_.requests("GET", kCatalogPath).size(); }

  store::testing::TempDir dir_;
  ManualClock clock_;
  store::testing::StatementRecorder recorder_;
  std::shared_ptr<store::Store> store_;
  // The catalogue outlives the back office that serves it: the fake's threads are joined first.
  FakeCatalog catalog_;
  std::optional<FakeBackOffice> backOffice_{std::in_place};
  FakeBackOffice& fake_ = *backOffice_;
  std::unique_ptr<gateway::Client> client_;
  std::unique_ptr<Syncer> syncer_;
  std::mutex publishedMu_;
  std::vector<Status> published_;
};

}  // namespace ledgerfoil::catalog::testing
