/*
 * Exercises the shift operations of Store on a store opened in a temporary directory, with a
 * manual clock starting at kT0 so every save's updated_at stamp is known in advance. The tests
 * check that a saved shift reads back column for column, that OpenShiftFor picks the newest open
 * shift and refuses other columns, and that absent figures read as zero while unparsable ones
 * surface as corruption. Others check that mirroring keeps what the till did offline, and that an
 * offline opening writes its row and outbox record together or not at all.
 */
#include "pos/store/shifts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "pos/store/store.h"
#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using ::testing::Optional;
using testing::HasError;
using testing::HasKind;
using testing::IsOk;
using testing::TempDir;

// The clock's starting instant; shift times sit whole hours or minutes either side of it so their
// order is easy to read.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;

// Takes value() without checking, so only literals known to parse belong here.
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

// Builds an EUR shift with an opening float of 100 and expected cash of 100, the starting state of
// a shift opened offline; every other figure and flag keeps its default.
Shift shift(std::string id, std::string registerId, std::string cashierId, std::string_view status,
            TimePoint openedAt) {
  Shift s;
  s.id = std::move(id);
  s.register_id = std::move(registerId);
  s.cashier_id = std::move(cashierId);
  s.currency_code = "EUR";
  s.status = std::string(status);
  s.opening_float = dec("100");
  s.base_expected_cash = dec("100");
  s.opened_at = openedAt;
  return s;
}

class ShiftStoreTest : public ::testing::Test {
 protected:
  // The clock goes in through StoreOptions so saves are stamped kT0 until a test advances it;
  // EXPECT rather than ASSERT because fatal assertions cannot be used in a constructor.
  ShiftStoreTest() : clock_(kT0) {
    StoreOptions o;
    o.clock = &clock_;
    auto s = Open(dir_.path(), o);
    EXPECT_THAT(s, IsOk());
    store_ = *s;
  }

  // Gives nullopt both when nothing was found and when the call failed, the failure having been
  // recorded by the EXPECT above.
  std::optional<std::string> idOf(const Result<std::optional<Shift>>& r) {
    EXPECT_THAT(r, IsOk());
    if (!r.ok() || !r->has_value()) return std::nullopt;
    return (*r)->id;
  }

  TempDir dir_;
  ManualClock clock_;
  std::shared_ptr<Store> store_;
};

TEST_F(ShiftStoreTest, EveryColumnRoundTripsAndASaveReplacesTheRow) {
  Shift full = shift("s-1", "reg-1", "cashier-1", kShiftClosed, kT0 - 8h + 250ms);
  full.base_cash_sales = dec("12.5");
  full.base_expected_cash = dec("112.5");
  full.base_sales_count = 3;
  full.base_sales_total = dec("40.75");
  full.counted_cash = dec("110");
  full.variance = dec("-2.5");
  full.notes = "short two fifty";
  full.closed_by = "manager-1";
  full.opened_offline = true;
  full.open_synced = true;
  full.closed_offline = true;
  full.mirrored_at = kT0 - 1h;
  full.closed_at = kT0 - 10min;
  full.updated_at = kT0 - 5h;  // replaced by the save's own stamp

  ASSERT_THAT(store_->SaveShift(full), IsOk());
  Shift expected = full;
  expected.updated_at = kT0;
  // The outer matcher unwraps the successful result, the inner one the found row; the clock has
  // not moved, so the stamp is kT0.
  EXPECT_THAT(store_->Shift("s-1"), ::testing::Optional(Optional(expected)));

  // Optional columns cleared on a later save come back empty.
  clock_.advance(1min);
  // Carries none of the optional columns and zero figures, so matching it shows the save replaced
  // the whole row instead of merging into it.
  Shift reopened = shift("s-1", "reg-1", "cashier-1", kShiftOpen, kT0 - 8h);
  ASSERT_THAT(store_->SaveShift(reopened), IsOk());
  reopened.updated_at = kT0 + 1min;
  EXPECT_THAT(store_->Shift("s-1"), ::testing::Optional(Optional(reopened)));

  // An unknown id is a successful lookup with no row, not an error.
  EXPECT_THAT(store_->Shift("s-unknown"), ::testing::Optional(std::optional<Shift>()));
}

TEST_F(ShiftStoreTest, OpenShiftForFindsTheNewestOpenShiftByRegisterOrCashier) {
  for (const Shift& s : {
           shift("s-old", "reg-1", "ann", kShiftOpen, kT0 - 3h),
           shift("s-new", "reg-1", "bob", kShiftOpen, kT0 - 1h),
           shift("s-closed", "reg-1", "ann", kShiftClosed, kT0),  // newest, but closed
           shift("s-other", "reg-2", "ann", kShiftOpen, kT0 - 2h),
       }) {
    ASSERT_THAT(store_->SaveShift(s), IsOk());
  }
  struct Case {
    const char* label;
    std::string_view column;
    std::string_view value;
    std::optional<std::string> want;
  };
  // For reg-1 the open shifts opened at kT0 - 3h and kT0 - 1h, so s-new wins and s-closed is
  // passed over though newest; for ann the open ones are s-old at kT0 - 3h and s-other at kT0 - 2h
  // on reg-2, so s-other wins.
  const Case cases[] = {
      {"register: newest open", "register_id", "reg-1", "s-new"},
      {"cashier: newest open across registers", "cashier_id", "ann", "s-other"},
      {"cashier with one shift", "cashier_id", "bob", "s-new"},
      {"nothing open", "register_id", "reg-9", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idOf(store_->OpenShiftFor(c.column, c.value)), c.want) << c.label;
  }
}

TEST_F(ShiftStoreTest, OpenShiftForTakesOnlyItsTwoColumns) {
  ASSERT_THAT(store_->SaveShift(shift("s-1", "reg-1", "ann", kShiftOpen, kT0)), IsOk());
  // Only register_id and cashier_id are accepted, matched exactly: other real columns, upper case,
  // the empty name and a text that reads as SQL all fail as invalid input.
  for (std::string_view column : {"status", "id", "register_id = register_id OR 1 = 1 --", "REGISTER_ID", ""}) {
    EXPECT_THAT(store_->OpenShiftFor(column, "reg-1"), HasKind(ErrorKind::kInvalidInput)) << column;
  }
  EXPECT_THAT(store_->OpenShiftFor("status", "OPEN"), HasError("shifts cannot be looked up by \"status\""));
}

TEST_F(ShiftStoreTest, MissingFiguresReadAsZeroAndBrokenOnesAreCorrupt) {
  // Rows written without the figures (as other tables' tests and older versions do).
  ASSERT_THAT(store_->insert("shifts", Rows{{"id", "register_id", "status"}, {{"s-bare", "reg-1", "OPEN"}}}), IsOk());
  // Only id, register_id and status were written, yet the row reads back with a zero opening float
  // and no counted cash, and still counts as open for its register.
  auto bare = store_->Shift("s-bare");
  ASSERT_THAT(bare, IsOk());
  ASSERT_TRUE(bare->has_value());
  EXPECT_TRUE((*bare)->opening_float.isZero());
  EXPECT_FALSE((*bare)->counted_cash.has_value());
  EXPECT_EQ(idOf(store_->OpenShiftFor("register_id", "reg-1")), "s-bare");

  ASSERT_THAT(store_->insert("shifts", Rows{{"id", "register_id", "status", "opening_float"},
                                            {{"s-bad", "reg-2", "OPEN", "ten"}}}),
              IsOk());
  // opening_float holds "ten"; the lookup fails as corrupt instead of skipping the row, and the
  // message names both the shift and the column.
  auto bad = store_->OpenShiftFor("register_id", "reg-2");
  EXPECT_THAT(bad, HasKind(ErrorKind::kCorrupt));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), ::testing::StartsWith("shift s-bad: opening_float: "));
}

TEST_F(ShiftStoreTest, MirroringKeepsAnOfflineCloseAndTheOfflineOpening) {
  Shift offline = shift("s-1", "reg-1", "ann", kShiftOpen, kT0 - 1h);
  offline.opened_offline = true;
  ASSERT_THAT(store_->SaveShift(offline), IsOk());

  clock_.advance(1min);
  Shift mirrored = shift("s-1", "reg-1", "ann", kShiftOpen, kT0 - 1h);
  mirrored.base_expected_cash = dec("150");
  EXPECT_THAT(store_->MirrorShift(mirrored), ::testing::Optional(true));
  auto row = store_->Shift("s-1");
  ASSERT_TRUE(row.ok() && row->has_value());
  // opened_offline survives although the mirrored copy has it false, while open_synced and
  // mirrored_at (the clock, kT0 + 1min) are set and the back office's expected cash of 150
  // replaces the till's.
  EXPECT_TRUE((*row)->opened_offline);
  EXPECT_TRUE((*row)->open_synced);
  EXPECT_EQ((*row)->mirrored_at, kT0 + 1min);
  EXPECT_EQ((*row)->base_expected_cash, dec("150"));

  // notes is absent, so the close keeps the stored value, which here is none.
  ShiftClosing closing{dec("140"), dec("-10"), "ann", kT0 + 2min, std::nullopt};
  OutboxEntry close;
  close.id = "o-1";
  close.kind = "shift.close";
  close.shift_id = "s-1";
  close.payload = "{}";
  EXPECT_THAT(store_->CloseShiftOffline("s-1", closing, close), ::testing::Optional(true));
  // Once closed offline, a mirror returns false and leaves the row alone: expected cash stays 150
  // rather than 999.
  mirrored.base_expected_cash = dec("999");
  EXPECT_THAT(store_->MirrorShift(mirrored), ::testing::Optional(false));
  row = store_->Shift("s-1");
  EXPECT_EQ((*row)->status, kShiftClosed);
  EXPECT_EQ((*row)->base_expected_cash, dec("150"));
  EXPECT_EQ((*row)->counted_cash, dec("140"));
  EXPECT_EQ((*row)->notes, std::nullopt);

  // A second close of the same shift changes nothing and queues nothing.
  close.id = "o-2";
  EXPECT_THAT(store_->CloseShiftOffline("s-1", closing, close), ::testing::Optional(false));
  // Only o-1 is queued; o-2 was never written.
  EXPECT_THAT(store_->PendingForShift("s-1"), ::testing::Optional(1));

  // Mirroring a shift the till never saw writes it whole.
  EXPECT_THAT(store_->MirrorShift(shift("s-2", "reg-2", "bob", kShiftOpen, kT0)), ::testing::Optional(true));
  row = store_->Shift("s-2");
  // A shift first seen through a mirror counts as known to the back office and not as opened
  // offline.
  EXPECT_FALSE((*row)->opened_offline);
  EXPECT_TRUE((*row)->open_synced);
}

TEST_F(ShiftStoreTest, AnOfflineOpeningIsTheRowAndItsRecordOrNeither) {
  Shift s = shift("s-1", "reg-1", "ann", kShiftOpen, kT0);
  s.opened_offline = true;
  OutboxEntry open;
  open.id = "o-1";
  open.kind = "shift.open";
  open.shift_id = "s-1";
  open.payload = "{}";
  ASSERT_THAT(store_->OpenShiftOffline(s, open), IsOk());
  // The same record id again: the new shift row is rolled back with it.
  EXPECT_FALSE(store_->OpenShiftOffline(shift("s-2", "reg-2", "bob", kShiftOpen, kT0), open).ok());
  EXPECT_THAT(store_->Shift("s-2"), ::testing::Optional(std::optional<Shift>()));
  EXPECT_THAT(store_->PendingForShift("s-1"), ::testing::Optional(1));

  // The clock still reads kT0, which becomes closed_at; closed_offline stays false because this is
  // not an offline close.
  EXPECT_THAT(store_->MarkShiftClosed("s-1"), IsOk());
  auto row = store_->Shift("s-1");
  EXPECT_EQ((*row)->status, kShiftClosed);
  EXPECT_EQ((*row)->closed_at, kT0);
  EXPECT_FALSE((*row)->closed_offline);
}

}  // namespace
}  // namespace ledgerfoil::store
