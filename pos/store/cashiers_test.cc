/*
 * Tests for the cashier members of Store, each on a fresh store whose ManualClock starts at kT0.
 * The schedule function gives lock lengths that depend on the failure count. The stored helper
 * reads one cashier and returns a default Cashier when none is found, so assertions can compare
 * fields directly.
 */
#include "pos/store/cashiers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;
using testing::HasError;
using testing::IsOk;
using testing::TempDir;

const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;

Cashier cashier(std::string id, std::string first, std::string last, std::string pinHash) {
  Cashier c;
  c.Id = std::move(id);
  c.FirstName = std::move(first);
  c.LastName = std::move(last);
  c.Email = c.Id + "@shop.test";
  c.Role = "cashier";
  c.PinHash = std::move(pinHash);
  return c;
}

// Five wrong PINs lock for five minutes, doubling after.
std::chrono::seconds schedule(int64_t n) {
  // n = 5 gives 5 min and n = 6 gives 10 min; the doubling stops at 2⁴ (n = 9 would be 80 min),
  // and the 60 min cap applies from then on.
  if (n < 5) return 0s;
  return std::min<std::chrono::seconds>(5min * (1 << std::min<int64_t>(n - 5, 4)), 60min);
}

class CashierStoreTest : public ::testing::Test {
 protected:
  CashierStoreTest() : clock_(kT0) {
    StoreOptions o;
    o.clock = &clock_;
    auto s = Open(dir_.path(), o);
    EXPECT_THAT(s, IsOk());
    store_ = *s;
  }

  Cashier stored(std::string_view id) {
    auto c = store_->Cashier(id);
    EXPECT_THAT(c, IsOk());
    // A missing cashier comes back as a default Cashier, with zero failures and no lock.
    return c.ok() && c->has_value() ? **c : Cashier();
  }

  TempDir dir_;
  ManualClock clock_;
  std::shared_ptr<Store> store_;
};

TEST_F(CashierStoreTest, ASetReplacesTheStoredOneWholeAndIsListedByName) {
  Cashier ada = cashier("u-ada", "Ada", "Zeller", "hash-ada");
  ada.Role = "manager";
  ada.ExpiresAt = kT0 + 24h + 500ms;
  // The set is given out of name order, with an issue time that has nanoseconds.
  ASSERT_THAT(store_->ReplaceCashiers({cashier("u-bo", "Bo", "Brand", "hash-bo"), ada,
                                       cashier("u-al", "Ada", "Abel", "hash-al")},
                                      kT0 - 1h + 123456789ns),
              IsOk());
  auto all = store_->Cashiers();
  ASSERT_THAT(all, IsOk());
  EXPECT_THAT(*all, ElementsAre(Field(&Cashier::Id, "u-al"), Field(&Cashier::Id, "u-ada"), Field(&Cashier::Id, "u-bo")));
  Cashier expected = ada;
  // IssuedAt is filled in from the set, so the expected record copies it.
  expected.IssuedAt = kT0 - 1h + 123456789ns;
  EXPECT_EQ(stored("u-ada"), expected);
  // The stored value keeps all nine fraction digits and a Z suffix.
  EXPECT_EQ(store_->Value(kCashiersIssuedAtKey).value(), "2024-05-01T08:00:00.123456789Z");
  EXPECT_EQ(store_->CashiersIssuedAt(), kT0 - 1h + 123456789ns);

  // An empty set removes everyone and still records its issue time.
  ASSERT_THAT(store_->ReplaceCashiers({}, kT0), IsOk());
  EXPECT_THAT(store_->Cashiers(), ::testing::Optional(::testing::IsEmpty()));
  EXPECT_EQ(store_->CashiersIssuedAt(), kT0);
  EXPECT_THAT(store_->Cashier("u-ada"), ::testing::Optional(std::optional<Cashier>()));
}

TEST_F(CashierStoreTest, AnOlderOrEquallyOldSetIsRefusedAndChangesNothing) {
  ASSERT_THAT(store_->ReplaceCashiers({cashier("u-1", "A", "B", "h1")}, kT0), IsOk());
  // Both an equal issue time and one a nanosecond older are refused.
  for (TimePoint issued : {kT0, kT0 - 1ns}) {
    EXPECT_THAT(store_->ReplaceCashiers({cashier("u-2", "C", "D", "h2")}, issued),
                HasError("this config file is older than the one already on this till"));
  }
  EXPECT_THAT(store_->Cashiers(), ::testing::Optional(ElementsAre(Field(&Cashier::Id, "u-1"))));

  // An unreadable stored time does not block a new set.
  ASSERT_THAT(store_->SaveValue(kCashiersIssuedAtKey, "yesterday"), IsOk());
  EXPECT_EQ(store_->CashiersIssuedAt(), std::nullopt);
  // A time older than the previous set passes here only because the stored time no longer parses.
  EXPECT_THAT(store_->ReplaceCashiers({cashier("u-2", "C", "D", "h2")}, kT0 - 1h), IsOk());
}

TEST_F(CashierStoreTest, FailuresCountAndLockOnTheScheduleAndARightPinClearsThem) {
  ASSERT_THAT(store_->ReplaceCashiers({cashier("u-1", "A", "B", "h1")}, kT0), IsOk());
  // With this schedule, the first four failures are counted without a lock.
  for (int i = 1; i <= 4; ++i) {
    auto c = store_->RecordPinFailure("u-1", schedule);
    ASSERT_THAT(c, IsOk());
    EXPECT_EQ((*c)->FailedAttempts, i);
    EXPECT_EQ((*c)->LockedUntil, std::nullopt);
  }
  auto fifth = store_->RecordPinFailure("u-1", schedule);
  EXPECT_EQ((*fifth)->LockedUntil, kT0 + 5min);
  EXPECT_EQ(stored("u-1").LockedUntil, kT0 + 5min);
  clock_.advance(6min);
  // 6 min later, the sixth failure locks for 10 min counted from the new time, so until kT0 + 16
  // min.
  EXPECT_EQ((*store_->RecordPinFailure("u-1", schedule))->LockedUntil, kT0 + 6min + 10min);

  ASSERT_THAT(store_->ResetPinFailures("u-1"), IsOk());
  EXPECT_EQ(stored("u-1").FailedAttempts, 0);
  EXPECT_EQ(stored("u-1").LockedUntil, std::nullopt);
  // An unknown id is not an error; it gives an empty optional.
  EXPECT_THAT(store_->RecordPinFailure("nobody", schedule), ::testing::Optional(std::optional<Cashier>()));
}

TEST_F(CashierStoreTest, AReissuedSetKeepsTheLockOfAnUnchangedPinOnly) {
  ASSERT_THAT(store_->ReplaceCashiers({cashier("same", "A", "A", "h-same"), cashier("new-pin", "B", "B", "h-old")}, kT0),
              IsOk());
  // Five failures each put both cashiers at count 5, locked until kT0 + 5 min.
  for (int i = 0; i < 5; ++i) {
    ASSERT_THAT(store_->RecordPinFailure("same", schedule), IsOk());
    ASSERT_THAT(store_->RecordPinFailure("new-pin", schedule), IsOk());
  }
  ASSERT_THAT(store_->ReplaceCashiers({cashier("same", "A", "A", "h-same"), cashier("new-pin", "B", "B", "h-new")},
                                      kT0 + 1min),
              IsOk());
  // The same PIN hash keeps the count and lock, and IssuedAt moves to the new set's time; the
  // changed hash starts again at zero.
  EXPECT_EQ(stored("same").FailedAttempts, 5);
  EXPECT_EQ(stored("same").LockedUntil, kT0 + 5min);
  EXPECT_EQ(stored("same").IssuedAt, kT0 + 1min);
  EXPECT_EQ(stored("new-pin").FailedAttempts, 0);
  EXPECT_EQ(stored("new-pin").LockedUntil, std::nullopt);
}

TEST_F(CashierStoreTest, ASetLargerThanOneBatchIsStoredWhole) {
  std::vector<Cashier> many;
  // Zero-padded names make name order match id order, so the last cashier listed is u-1233.
  for (int i = 0; i < 1234; ++i) many.push_back(cashier(fmt::format("u-{:04}", i), "F", fmt::format("{:04}", i), "h"));
  ASSERT_THAT(store_->ReplaceCashiers(many, kT0), IsOk());
  auto all = store_->Cashiers();
  ASSERT_THAT(all, IsOk());
  ASSERT_EQ(all->size(), 1234u);
  EXPECT_EQ(all->back().Id, "u-1233");

  // A set that cannot be stored leaves the old one in place.
  many.push_back(many.front());
  EXPECT_FALSE(store_->ReplaceCashiers(many, kT0 + 1s).ok());
  EXPECT_EQ(store_->Cashiers()->size(), 1234u);
  EXPECT_EQ(store_->CashiersIssuedAt(), kT0);
}

}  // namespace
}  // namespace ledgerfoil::store
