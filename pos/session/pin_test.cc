/*
 * Tests the offline PIN check in verifyPin, the lock schedule in LockFor and the wait text from
 * waitLabel. The VerifyPinTest fixture builds a TestTill on a temporary directory with a manual
 * clock. It issues cashier sets through the store's ReplaceCashiers and reads the stored failure
 * count back, so each case checks both the message verifyPin returns and what the store kept.
 * reopen rebuilds the till on the same directory, which shows that counts and locks survive a
 * restart.
 */
#include "pos/session/pin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

#include "orm/domain/offline/pin.h"
#include "pos/store/store_testing.h"
#include "testing/till_context.h"

namespace ledgerfoil::session {
namespace {

using namespace std::chrono_literals;
using ledgerfoil::testing::TestTill;
using store::testing::HasError;
using store::testing::IsOk;
using store::testing::TempDir;

// Fixed start instant for the manual clock; every other time in these tests is an offset from it.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
constexpr std::string_view kAnn = "a1111111-1111-4111-8111-111111111111";
constexpr std::string_view kRightPin = "246810";

// Small parameters keep the tests quick; the limits are the hash reader's own tests.
std::string hashOf(std::string_view pin) {
  // value() assumes hashing always succeeds with these parameters, so a hashing failure ends the
  // test at once.
  return orm::offline::HashPin(pin, orm::offline::PinHashParams{.MemoryKiB = 64, .Passes = 1, .Lanes = 1}).value();
}

// Builds the test cashier around a given hash; tests copy the result and change ExpiresAt or Id
// where they need another record.
store::Cashier ann(std::string pinHash) {
  store::Cashier c;
  c.Id = std::string(kAnn);
  c.FirstName = "Ann";
  c.LastName = "Lee";
  c.Email = "ann@shop.test";
  c.Role = "cashier";
  c.PinHash = std::move(pinHash);
  return c;
}

class VerifyPinTest : public ::testing::Test {
 protected:
  VerifyPinTest() : clock_(kT0) { reopen(); }

  void reopen() {
    // The old till is destroyed before the new one is built, so the two never hold the same
    // directory at once.
    till_.reset();
    till_ = std::make_unique<TestTill>("1", dir_.path(), "http://127.0.0.1:9", clock_);
  }
  void issue(std::vector<store::Cashier> cashiers) {
    // Each issued set carries an issue time one second later than the previous set.
    issued_ += 1s;
    ASSERT_THAT(till_->store()->ReplaceCashiers(std::move(cashiers), issued_), IsOk());
  }
  Result<store::Cashier> verify(std::string_view pin, std::string_view id = kAnn) {
    return verifyPin(*till_, id, pin);
  }
  // Calls value() and dereferences the pointer, so the cashier must exist in the store when this
  // is called.
  int64_t failures() { return till_->store()->Cashier(kAnn).value()->FailedAttempts; }

  TempDir dir_;
  ManualClock clock_;
  std::unique_ptr<TestTill> till_;
  TimePoint issued_ = kT0 - 1h;
};

// Worked numbers: five failures lock for 5 minutes and each further failure doubles it (6 gives
// 10, 8 gives 40). At 9 the doubled value of 80 minutes is capped at 60, and 1000 shows the cap
// holds for large counts.
TEST(PinLockTest, LocksDoubleFromTheFifthWrongPinUpToAnHour) {
  const std::vector<std::pair<int64_t, std::chrono::seconds>> cases = {
      {0, 0s}, {1, 0s}, {4, 0s}, {5, 5min}, {6, 10min}, {7, 20min}, {8, 40min}, {9, 60min}, {10, 60min}, {1000, 60min}};
  for (auto [n, lock] : cases) EXPECT_EQ(LockFor(n), lock) << n;
}

// A wait rounds up to whole minutes with a floor of one: 61s gives 2 minutes, 4m10s gives 5, and
// zero or negative waits still say 1 minute.
TEST(PinLockTest, WaitLabelsRoundUpToWholeMinutes) {
  const std::vector<std::pair<std::chrono::nanoseconds, std::string>> cases = {
      {0s, "1 minute"},   {30s, "1 minute"},        {60s, "1 minute"},   {61s, "2 minutes"},
      {4min + 10s, "5 minutes"}, {5min, "5 minutes"}, {60min, "60 minutes"}, {-5s, "1 minute"}};
  for (const auto& [d, label] : cases) EXPECT_EQ(waitLabel(d), label) << d.count();
}

TEST_F(VerifyPinTest, WrongPinsCountDownThenLockAndTheLockDoublesAfterItEnds) {
  issue({ann(hashOf(kRightPin))});
  // Five digits, a letter among six, seven digits and a plain wrong PIN all count as wrong.
  EXPECT_THAT(verify("24681"), HasError("incorrect PIN, 4 attempts left"));
  EXPECT_THAT(verify("24681a"), HasError("incorrect PIN, 3 attempts left"));
  EXPECT_THAT(verify("2468100"), HasError("incorrect PIN, 2 attempts left"));
  EXPECT_THAT(verify("111111"), HasError("incorrect PIN, 1 attempt left before it locks"));
  // The fifth wrong attempt, at the starting instant, sets a lock of LockFor(5), which is 5
  // minutes.
  EXPECT_THAT(verify("222222"), HasError("too many attempts; PIN locked for 5 minutes"));
  EXPECT_EQ(failures(), 5);

  // During the lock even the right PIN is refused, and nothing more is counted.
  clock_.advance(50s);
  // 50s into a 5-minute lock, 4m10s remain, which rounds up to 5 minutes.
  EXPECT_THAT(verify(kRightPin), HasError("too many attempts; try again in 5 minutes"));
  clock_.advance(4min - 20s);
  // 50s plus 3m40s is 4m30s elapsed, so 30s remain and the label is 1 minute.
  EXPECT_THAT(verify(kRightPin), HasError("too many attempts; try again in 1 minute"));
  EXPECT_EQ(failures(), 5);

  // A restarted till is still locked, with the same count.
  reopen();
  EXPECT_THAT(verify(kRightPin), HasError("too many attempts; try again in 1 minute"));
  EXPECT_EQ(failures(), 5);

  clock_.advance(30s);  // the lock has ended
  // At exactly 5 minutes the lock is over and this wrong PIN is counted. The count goes from 5 to
  // 6, which locks at once for LockFor(6), 10 minutes.
  EXPECT_THAT(verify("333333"), HasError("too many attempts; PIN locked for 10 minutes"));
  clock_.advance(10min);
  auto ok = verify(kRightPin);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->Id, kAnn);
  // A correct PIN resets the count on both the returned record and the stored one.
  EXPECT_EQ(ok->FailedAttempts, 0);
  EXPECT_EQ(failures(), 0);
  EXPECT_EQ(till_->store()->Cashier(kAnn).value()->LockedUntil, std::nullopt);
  // With the count back at zero, a single wrong PIN leaves four attempts again.
  EXPECT_THAT(verify("444444"), HasError("incorrect PIN, 4 attempts left"));
}

TEST_F(VerifyPinTest, PinsThatCannotBeCheckedSayWhyAndCountNothing) {
  store::Cashier expired = ann(hashOf(kRightPin));
  expired.ExpiresAt = kT0 - 1s;
  // A hash string in the expected shape that the verifier still reports as damaged instead of
  // counting a wrong PIN.
  store::Cashier damaged = ann("$argon2id$v=16$m=64,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$" + std::string(43, 'A'));
  damaged.Id = "d4444444-4444-4444-8444-444444444444";
  issue({expired, damaged});

  EXPECT_THAT(verify(kRightPin), HasError(std::string(kPinExpired)));
  EXPECT_THAT(verify(kRightPin, damaged.Id), HasError(std::string(kPinDamaged)));
  // An id that is in neither issued record.
  EXPECT_THAT(verify(kRightPin, "e5555555-5555-4555-8555-555555555555"), HasError(std::string(kNoPinForCashier)));
  EXPECT_EQ(failures(), 0);
  // The damaged record's own count is checked as well, since failures() only reads the first
  // cashier.
  EXPECT_EQ(till_->store()->Cashier(damaged.Id).value()->FailedAttempts, 0);

  // The very moment of expiry still works.
  clock_.set(kT0 - 1s);
  EXPECT_THAT(verify(kRightPin), IsOk());
}

TEST_F(VerifyPinTest, AReissuedSetKeepsALockOnAnUnchangedPinAndANewPinStartsClean) {
  const std::string hash = hashOf(kRightPin);
  issue({ann(hash)});
  // Five wrong PINs lock the cashier; the clock never moves, so the lock is still running below.
  for (int i = 0; i < 5; ++i) (void)verify("000000");
  // Reissuing the same hash keeps the failure count and the lock.
  issue({ann(hash)});
  EXPECT_THAT(verify(kRightPin), HasError("too many attempts; try again in 5 minutes"));
  // A different hash gives the cashier a fresh record with no count and no lock.
  issue({ann(hashOf("135790"))});
  EXPECT_THAT(verify("135790"), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::session
