/*
 * Tests the store's sync file bookkeeping against a store opened in a temporary directory with a
 * manual clock. Exports must mark exactly the given outbox rows, an import must apply once, and a
 * refused import must leave every table as it was. Helpers build a sync file row, an import of one
 * product and one category, and a cashier.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using testing::HasError;
using testing::IsOk;
using testing::TempDir;

const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;

class SyncFileStoreTest : public ::testing::Test {
 protected:
  // Giving the store the manual clock keeps every time it stamps at kT0 until a test advances the
  // clock.
  SyncFileStoreTest() : clock_(kT0) {
    StoreOptions o;
    o.clock = &clock_;
    auto s = Open(dir_.path(), o);
    EXPECT_THAT(s, IsOk());
    store_ = *s;
  }

  static SyncFile file(std::string id, std::string direction, TimePoint at) {
    // created_at and processed_at are both set to `at`, and the checksum is 64 characters long.
    return SyncFile{std::move(id), std::move(direction), "inst-1", 3, std::string(64, 'a'), "/media/x.lfsync", at, at};
  }

  static Import import(std::string variant, std::vector<Cashier> cashiers, bool replace, TimePoint issued) {
    Import im;
    Product p;
    p.register_id = "r1";
    p.variant_id = std::move(variant);
    p.product_id = "p1";
    p.title = "Tea";
    p.position = 7;
    im.Products.push_back(p);
    im.Categories.push_back(Category{"r1", "k1", "Drinks", std::nullopt, 3, 2, kZeroTime, kZeroTime});
    im.Cashiers = std::move(cashiers);
    im.ReplaceCashiers = replace;
    im.IssuedAt = issued;
    return im;
  }

  static Cashier cashier(std::string id) {
    Cashier c;
    c.Id = std::move(id);
    c.Role = "cashier";
    c.PinHash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A');
    return c;
  }

  TempDir dir_;
  ManualClock clock_;
  std::shared_ptr<Store> store_;
};

TEST_F(SyncFileStoreTest, AnExportMarksExactlyItsRowsWithTheFileTime) {
  std::vector<std::string> ids;
  // 1203 rows are queued and all but o0600 are exported, so the row left out must keep an empty
  // exported_at.
  for (int i = 0; i < 1203; ++i) {
    OutboxEntry e;
    e.id = fmt::format("o{:04}", i);
    e.kind = "approval";
    e.payload = "{}";
    ASSERT_THAT(store_->CreateOutbox(e), IsOk());
    if (i != 600) ids.push_back(e.id);
  }
  const TimePoint at = kT0 + 5min;
  ASSERT_THAT(store_->RecordExport(ids, file("f1", "export", at)), IsOk());

  auto pending = store_->PendingOutbox();
  ASSERT_THAT(pending, IsOk());
  ASSERT_EQ(pending->size(), 1203u);  // exporting changes no delivery state
  for (const OutboxEntry& e : *pending) {
    if (e.id == "o0600") {
      EXPECT_FALSE(e.exported_at.has_value());
    } else {
      EXPECT_EQ(e.exported_at, std::optional<TimePoint>(at)) << e.id;
    }
  }
  // Summary reports the file row RecordExport wrote, with the processed time it was given.
  auto summary = store_->Summary();
  ASSERT_THAT(summary, IsOk());
  ASSERT_TRUE(summary->LastExport.has_value());
  EXPECT_EQ(summary->LastExport->id, "f1");
  EXPECT_EQ(summary->LastExport->processed_at, at);
}

TEST_F(SyncFileStoreTest, AnImportAppliesEverythingOnceAndARepeatChangesNothing) {
  // One cashier with the replace flag set, so the cashier table is replaced along with the
  // catalogue rows.
  ASSERT_THAT(store_->ApplyImport(file("f1", "import", kT0), import("v1", {cashier("u1")}, true, kT0)), IsOk());
  auto p = store_->Product("r1", "v1");
  ASSERT_THAT(p, IsOk());
  ASSERT_TRUE(p->has_value());
  EXPECT_EQ((*p)->position, 7);
  EXPECT_EQ((*p)->synced_at, kT0);
  EXPECT_THAT(store_->Categories("r1"), IsOk());
  EXPECT_EQ(store_->Categories("r1")->size(), 1u);
  EXPECT_TRUE(store_->Cashier("u1")->has_value());

  clock_.advance(1h);
  // The same file id f1 arrives again with another variant and an empty replacing cashier set. The
  // id check refuses it first, so v2 is never written and u1 stays.
  EXPECT_THAT(store_->ApplyImport(file("f1", "import", kT0), import("v2", {}, true, kT0 + 1h)),
              HasError(std::string(kAlreadyImported)));
  EXPECT_FALSE(store_->Product("r1", "v2")->has_value());
  EXPECT_TRUE(store_->Cashier("u1")->has_value());
}

TEST_F(SyncFileStoreTest, AnOlderCashierSetRollsBackTheWholeImport) {
  ASSERT_THAT(store_->ApplyImport(file("f1", "import", kT0), import("v1", {cashier("u1")}, true, kT0 + 1h)),
              IsOk());
  // The first set was issued an hour after kT0. The second file has a new id but is issued at kT0,
  // so its cashier set is older.
  EXPECT_THAT(store_->ApplyImport(file("f2", "import", kT0), import("v2", {cashier("u2")}, true, kT0)),
              HasError(std::string(kOlderCashiers)));
  // Its product row was written before the cashier check failed, and the transaction takes it
  // back; LastImport still names f1.
  EXPECT_FALSE(store_->Product("r1", "v2")->has_value());
  EXPECT_TRUE(store_->Cashier("u1")->has_value());
  EXPECT_EQ(store_->Summary()->LastImport->id, "f1");
}

TEST_F(SyncFileStoreTest, AnEmptyCashierSetRemovesEveryCashierAndNoSetKeepsThem) {
  ASSERT_THAT(store_->ApplyImport(file("f1", "import", kT0), import("v1", {cashier("u1")}, true, kT0)), IsOk());
  // With ReplaceCashiers false the empty list is ignored and u1 stays.
  ASSERT_THAT(store_->ApplyImport(file("f2", "import", kT0), import("v2", {}, false, kT0 + 1h)), IsOk());
  EXPECT_TRUE(store_->Cashier("u1")->has_value());
  // With ReplaceCashiers true the same empty list removes u1.
  ASSERT_THAT(store_->ApplyImport(file("f3", "import", kT0), import("v3", {}, true, kT0 + 2h)), IsOk());
  EXPECT_FALSE(store_->Cashier("u1")->has_value());
}

}  // namespace
}  // namespace ledgerfoil::store
