/*
 * Tests the outbox against a real store in a temporary folder. The fixture uses a manual clock set
 * to a fixed instant, counts outboxWritten calls in nudges_, and installs a statement recorder
 * that can list the statements run or refuse those containing a given text. The tests cover
 * receipt numbering and damaged counters, atomic sale recording, stock counts from queued sales,
 * batched marking, delivery states, same-instant ordering, read-only access from outside, and
 * refusing the outbox.
 */
#include "pos/store/outbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

#include "base/strings.h"
#include "pos/store/store.h"
#include <fmt/format.h>

#include "pos/store/store_testing.h"

namespace ledgerfoil::store {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::HasKind;
using testing::IsOk;
using testing::TempDir;

const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;

// The payload embeds the id, so a test can check that the payload text comes back unchanged.
OutboxEntry entry(std::string id, std::string_view kind, std::string shiftId, TimePoint createdAt) {
  OutboxEntry e;
  e.id = std::move(id);
  e.kind = std::string(kind);
  e.shift_id = std::move(shiftId);
  e.payload = R"({"id":")" + e.id + R"("})";
  e.created_at = createdAt;
  return e;
}

// An error becomes a one-element list holding its message, so ElementsAre mismatches show what
// failed.
std::vector<std::string> ids(const Result<std::vector<OutboxEntry>>& rows) {
  std::vector<std::string> out;
  if (!rows.ok()) return {"error: " + rows.error().message()};
  for (const OutboxEntry& e : *rows) out.push_back(e.id);
  return out;
}

class OutboxTest : public ::testing::Test {
 protected:
  // Each store is opened with the fixture's clock, nudge counter and recorder, so tests can move
  // time, count wake-ups and force statements to fail.
  OutboxTest() : clock_(kT0) {
    StoreOptions o;
    o.clock = &clock_;
    o.outboxWritten = [this] { ++nudges_; };
    o.statementHook = recorder_.hook();
    auto s = Open(dir_.path(), o);
    EXPECT_THAT(s, IsOk());
    store_ = *s;
  }

  Status saveCart(std::string id) {
    Cart cart;
    cart.Id = std::move(id);
    cart.RegisterId = "reg-1";
    return store_->SaveCart(cart);
  }

  TempDir dir_;
  ManualClock clock_;
  testing::StatementRecorder recorder_;
  std::atomic<int> nudges_{0};
  std::shared_ptr<Store> store_;
};

// The first two calls show numbering starts at 1 with nothing stored, and that the stored text is
// the last number issued.
TEST_F(OutboxTest, ReceiptNumbersStartAtOneAndADamagedCounterIsLeftAlone) {
  EXPECT_THAT(store_->NextReceiptNumber(), ::testing::Optional(1));
  EXPECT_THAT(store_->NextReceiptNumber(), ::testing::Optional(2));
  EXPECT_THAT(store_->Value(kReceiptSequenceKey), ::testing::Optional(std::string("2")));

  // Each value is refused for a different reason: a word, empty, a sign, a trailing space, a
  // fraction, a value too large for int64, and int64's maximum, which cannot be incremented. After
  // each, the stored value must still read back unchanged.
  for (std::string damaged : {"seven", "", "-3", "12 ", "1.5", "99999999999999999999", "9223372036854775807"}) {
    ASSERT_THAT(store_->SaveValue(kReceiptSequenceKey, damaged), IsOk());
    auto next = store_->NextReceiptNumber();
    ASSERT_FALSE(next.ok()) << damaged;
    EXPECT_THAT(next.error().message(), StartsWith("receipt sequence is damaged: ")) << damaged;
    EXPECT_THAT(next.error().message(), HasSubstr(quote(damaged))) << damaged;
    EXPECT_THAT(store_->Value(kReceiptSequenceKey), ::testing::Optional(damaged));
  }
  // Once the counter is repaired to "41", numbering resumes at 42.
  ASSERT_THAT(store_->SaveValue(kReceiptSequenceKey, "41"), IsOk());
  EXPECT_THAT(store_->NextReceiptNumber(), ::testing::Optional(42));
}

TEST_F(OutboxTest, RecordSaleQueuesTheSaleAndRemovesItsCartTogether) {
  ASSERT_THAT(saveCart("cart-1"), IsOk());
  ASSERT_THAT(saveCart("cart-2"), IsOk());
  ASSERT_THAT(store_->RecordSale("cart-1", entry("sale-1", "sale", "shift-1", kT0)), IsOk());
  EXPECT_FALSE(store_->Cart("cart-1")->has_value());
  EXPECT_TRUE(store_->Cart("cart-2")->has_value());
  // One successful RecordSale, one nudge.
  EXPECT_EQ(nudges_, 1);

  // A cart already gone still has its sale queued.
  ASSERT_THAT(store_->RecordSale("cart-gone", entry("sale-2", "sale", "shift-1", kT0 + 1s)), IsOk());
  EXPECT_THAT(ids(store_->PendingOutbox()), ElementsAre("sale-1", "sale-2"));

  // A duplicate id fails and keeps the cart; nothing is nudged.
  EXPECT_FALSE(store_->RecordSale("cart-2", entry("sale-1", "sale", "shift-1", kT0)).ok());
  EXPECT_TRUE(store_->Cart("cart-2")->has_value());
  // Still 2: the missing cart's sale nudged, the duplicate did not.
  EXPECT_EQ(nudges_, 2);

  // A failed insert leaves the cart where it was.
  recorder_.refuse("DELETE FROM carts");
  EXPECT_FALSE(store_->RecordSale("cart-2", entry("sale-3", "sale", "shift-1", kT0)).ok());
  recorder_.clear();
  EXPECT_TRUE(store_->Cart("cart-2")->has_value());
  // sale-3 is absent even though its insert ran, so the transaction undid it along with the
  // refused DELETE.
  EXPECT_THAT(ids(store_->PendingOutbox()), ElementsAre("sale-1", "sale-2"));
}

// "variant|quantity|synced or pending" of each line SoldOnTill counts, sorted.
std::vector<std::string> soldText(const Result<std::vector<SoldLine>>& sold) {
  if (!sold.ok()) return {"error: " + sold.error().message()};
  std::vector<std::string> out;
  for (const SoldLine& s : *sold) {
    out.push_back(s.VariantId + "|" + s.Quantity.toString() + "|" + (s.SyncedAt ? "synced" : "pending"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Each sale holds two lines: the mug with a quantity given as a string, and one tea with a numeric
// 1. Three sales are queued, so there are three mug lines of 2, 3 and 5 and three tea lines.
TEST_F(OutboxTest, AQueuedSaleCountsAgainstStockUntilRejectedOrSyncedLongAgo) {
  ASSERT_THAT(store_->insert("shifts", Rows{{"id", "register_id"}, {{"shift-1", "reg-1"}}}), IsOk());
  auto sale = [](std::string id, std::string_view variant, std::string_view quantity) {
    OutboxEntry e = entry(std::move(id), "sale", "shift-1", kT0);
    e.payload = fmt::format(R"({{"lines":[{{"variant_id":"{}","quantity":"{}"}},{{"variant_id":"tea","quantity":1}}]}})",
                            variant, quantity);
    return e;
  };
  ASSERT_THAT(saveCart("cart-1"), IsOk());
  ASSERT_THAT(store_->RecordSale("cart-1", sale("kept", "mug", "2")), IsOk());
  ASSERT_THAT(store_->CreateOutbox(sale("refused", "mug", "3")), IsOk());
  ASSERT_THAT(store_->CreateOutbox(sale("accepted", "mug", "5")), IsOk());
  // A sale whose cart could not be deleted was never queued, and sold nothing.
  ASSERT_THAT(saveCart("cart-2"), IsOk());
  recorder_.refuse("DELETE FROM carts");
  EXPECT_FALSE(store_->RecordSale("cart-2", sale("rolled-back", "mug", "7")).ok());
  recorder_.clear();

  const TimePoint since = kT0 - 1h;
  // The rolled-back sale's 7 mugs are absent; only the three queued sales are counted.
  EXPECT_THAT(soldText(store_->SoldOnTill("reg-1", since)),
              ElementsAre("mug|2|pending", "mug|3|pending", "mug|5|pending", "tea|1|pending", "tea|1|pending",
                          "tea|1|pending"));
  ASSERT_THAT(store_->MarkOutboxFailed("refused", "sale refused", true), IsOk());
  clock_.set(kT0 + 1min);
  ASSERT_THAT(store_->MarkOutboxSynced({"accepted"}), IsOk());
  // The rejected sale's mug 3 and tea are gone; the accepted sale now shows as synced at T0 +
  // 1min.
  EXPECT_THAT(soldText(store_->SoldOnTill("reg-1", since)),
              ElementsAre("mug|2|pending", "mug|5|synced", "tea|1|pending", "tea|1|synced"));
  // Accepted before `since`: the synced stock figures already hold it.
  EXPECT_THAT(soldText(store_->SoldOnTill("reg-1", kT0 + 1min)), ElementsAre("mug|2|pending", "tea|1|pending"));
  // Only the variants asked for; another register's till sold none of them.
  const std::vector<std::string> mugs = {"mug", "mug", "cup"};
  // The duplicate "mug" in the list does not duplicate lines, and "cup" matches nothing.
  EXPECT_THAT(soldText(store_->SoldOnTill("reg-1", since, mugs)), ElementsAre("mug|2|pending", "mug|5|synced"));
  // An empty variant list returns nothing, not everything.
  EXPECT_THAT(soldText(store_->SoldOnTill("reg-1", since, {})), IsEmpty());
  EXPECT_THAT(soldText(store_->SoldOnTill("reg-2", since, mugs)), IsEmpty());
}

// A till offline for long can ask about more variants than SQLite binds in one statement.
TEST_F(OutboxTest, SoldOnTillAnswersForMoreVariantsThanOneStatementBinds) {
  ASSERT_THAT(store_->insert("shifts", Rows{{"id", "register_id"}, {{"shift-1", "reg-1"}}}), IsOk());
  Json lines = Json::array();
  std::vector<std::string> variants;
  for (int i = 0; i < 1200; ++i) {
    variants.push_back(fmt::format("v-{:04}", i));
    lines.push_back({{"variant_id", variants.back()}, {"quantity", 1}});
  }
  OutboxEntry e = entry("big", "sale", "shift-1", kT0);
  e.payload = dumpJson(Json{{"lines", lines}});
  ASSERT_THAT(store_->CreateOutbox(e), IsOk());
  auto sold = store_->SoldOnTill("reg-1", kT0, variants);
  ASSERT_THAT(sold, IsOk());
  EXPECT_EQ(sold->size(), variants.size());
}

// The zero created_at becomes the clock's T0 + 5min. The duplicate id is refused and not nudged,
// which leaves nudges_ at 1.
TEST_F(OutboxTest, CreateOutboxStampsMissingTimesAndRefusesDuplicates) {
  clock_.set(kT0 + 5min);
  ASSERT_THAT(store_->CreateOutbox(entry("a-1", "approval", "", kZeroTime)), IsOk());
  EXPECT_FALSE(store_->CreateOutbox(entry("a-1", "approval", "", kT0)).ok());
  EXPECT_EQ(nudges_, 1);
  auto rows = store_->PendingOutbox();
  ASSERT_THAT(rows, IsOk());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].created_at, kT0 + 5min);
  EXPECT_EQ((*rows)[0].state(), "waiting");
  EXPECT_EQ((*rows)[0].payload, R"({"id":"a-1"})");
}

// A till offline for long can owe more records than SQLite binds in one statement.
TEST_F(OutboxTest, MarkingMoreRowsThanOneStatementBindsMarksThemAll) {
  constexpr int kRows = 33'000;
  Rows rows{{"id", "kind", "shift_id", "payload", "created_at", "attempts", "last_error", "rejected", "awaiting"}, {}};
  std::vector<std::string> all;
  for (int i = 0; i < kRows; ++i) {
    all.push_back(fmt::format("r-{:05}", i));
    rows.values.push_back({all.back(), "sale", "shift-1", "{}", kT0, 0, "", false, false});
  }
  ASSERT_THAT(store_->insert("outbox_entries", rows), IsOk());
  const std::vector<std::string> firstHalf(all.begin(), all.begin() + kRows / 2);
  ASSERT_THAT(store_->MarkOutboxAwaiting(all), IsOk());
  EXPECT_THAT(store_->AwaitingOutbox(), ::testing::Optional(kRows));
  ASSERT_THAT(store_->MarkOutboxSynced(firstHalf), IsOk());
  // After half are synced, 33,000 - 16,500 = 16,500 are still awaiting, because syncing clears the
  // awaiting flag.
  EXPECT_THAT(store_->AwaitingOutbox(), ::testing::Optional(kRows - kRows / 2));
  // Marking rows that are already synced again still succeeds.
  ASSERT_THAT(store_->MarkOutboxSynced(all), IsOk());
  auto pending = store_->PendingOutbox();
  ASSERT_THAT(pending, IsOk());
  EXPECT_TRUE(pending->empty());
}

// Walks one set of rows through failed, rejected, awaiting and synced, checking each list and
// count after every step.
TEST_F(OutboxTest, DeliveryStatesMoveAsMarked) {
  for (const OutboxEntry& e : {entry("s-1", "sale", "shift-1", kT0), entry("s-2", "sale", "shift-1", kT0 + 1s),
                               entry("s-3", "shift.open", "shift-1", kT0 + 2s)}) {
    ASSERT_THAT(store_->CreateOutbox(e), IsOk());
  }
  const int nudgesBefore = nudges_;

  // Failed, not for good: still pending with one attempt.
  ASSERT_THAT(store_->MarkOutboxFailed("s-1", "back office busy", false), IsOk());
  auto pending = store_->PendingOutbox();
  ASSERT_THAT(pending, IsOk());
  EXPECT_EQ((*pending)[0].attempts, 1);
  EXPECT_EQ((*pending)[0].last_error, "back office busy");
  EXPECT_THAT(ids(pending), ElementsAre("s-1", "s-2", "s-3"));
  // Failed for good: out of the pending list, counted as rejected.
  ASSERT_THAT(store_->MarkOutboxFailed("s-1", "sale refused", true), IsOk());
  EXPECT_THAT(ids(store_->PendingOutbox()), ElementsAre("s-2", "s-3"));
  EXPECT_THAT(store_->RejectedOutbox(), ::testing::Optional(1));
  // Counts s-2 and s-3; the rejected s-1 no longer counts for the shift.
  EXPECT_THAT(store_->PendingForShift("shift-1"), ::testing::Optional(2));

  // Awaiting stays pending and is counted; synced clears it.
  ASSERT_THAT(store_->MarkOutboxAwaiting({"s-2"}), IsOk());
  EXPECT_THAT(ids(store_->PendingOutbox()), ElementsAre("s-2", "s-3"));
  // awaiting rows stay in the pending list but are also counted on their own.
  EXPECT_THAT(store_->AwaitingOutbox(), ::testing::Optional(1));
  clock_.advance(1min);
  ASSERT_THAT(store_->MarkOutboxSynced({"s-2", "s-3"}), IsOk());
  EXPECT_THAT(ids(store_->PendingOutbox()), IsEmpty());
  EXPECT_THAT(store_->AwaitingOutbox(), ::testing::Optional(0));
  EXPECT_THAT(store_->PendingForShift("shift-1"), ::testing::Optional(0));

  // Sales of the shift: synced or not, never rejected, never other kinds.
  auto sales = store_->ShiftSales("shift-1");
  // s-1 is rejected and s-3 is a shift.open, so only s-2 remains.
  EXPECT_THAT(ids(sales), ElementsAre("s-2"));
  // synced_at is the clock reading at marking, after the advance.
  EXPECT_EQ((*sales)[0].synced_at, kT0 + 1min);
  EXPECT_FALSE((*sales)[0].awaiting);
  EXPECT_EQ((*sales)[0].state(), "synced");

  // Empty lists change nothing and run nothing.
  recorder_.clear();
  EXPECT_THAT(store_->MarkOutboxSynced({}), IsOk());
  EXPECT_THAT(store_->MarkOutboxAwaiting({}), IsOk());
  EXPECT_THAT(recorder_.statements(), IsEmpty());
  // The upload pass's own marks never wake it again.
  EXPECT_EQ(nudges_, nudgesBefore);
}

// All four rows share created_at, and their ids sort in reverse of queue order. Only rowid keeps
// the opening before its sales and the close last, and updating rows through MarkOutboxFailed does
// not move them.
TEST_F(OutboxTest, RowsOfOneInstantKeepTheOrderTheyWereQueuedIn) {
  // A shift opened and sold in within one clock reading; the ids sort the other way round.
  for (const OutboxEntry& e : {entry("f-open", "shift.open", "shift-1", kT0), entry("e-sale", "sale", "shift-1", kT0),
                               entry("d-sale", "sale", "shift-1", kT0),
                               entry("c-close", "shift.close", "shift-1", kT0)}) {
    ASSERT_THAT(store_->CreateOutbox(e), IsOk());
  }
  ASSERT_THAT(store_->MarkOutboxFailed("e-sale", "first", false), IsOk());
  ASSERT_THAT(store_->MarkOutboxFailed("d-sale", "second", false), IsOk());
  EXPECT_THAT(ids(store_->PendingOutbox()), ElementsAre("f-open", "e-sale", "d-sale", "c-close"));
  EXPECT_THAT(ids(ReadOutbox(dir_.path())), ElementsAre("f-open", "e-sale", "d-sale", "c-close"));
  EXPECT_THAT(ids(store_->ShiftSales("shift-1")), ElementsAre("e-sale", "d-sale"));
  // Both failed rows are pending at the same instant; e-sale was queued first, so its reason
  // "first" is returned.
  EXPECT_THAT(store_->PendingIssue(), ::testing::Optional(std::string("first")));
}

TEST_F(OutboxTest, PendingIssueIsTheOldestWaitingReason) {
  // An empty outbox gives an empty reason, not an error.
  EXPECT_THAT(store_->PendingIssue(), ::testing::Optional(std::string()));
  for (const OutboxEntry& e : {entry("new", "sale", "", kT0 + 3s), entry("no-reason", "sale", "", kT0),
                               entry("old", "sale", "", kT0 + 1s), entry("older-rejected", "sale", "", kT0 - 1s),
                               entry("older-synced", "sale", "", kT0 - 2s)}) {
    ASSERT_THAT(store_->CreateOutbox(e), IsOk());
  }
  ASSERT_THAT(store_->MarkOutboxFailed("new", "newest reason", false), IsOk());
  ASSERT_THAT(store_->MarkOutboxFailed("old", "oldest reason", false), IsOk());
  ASSERT_THAT(store_->MarkOutboxFailed("older-rejected", "refused", true), IsOk());
  ASSERT_THAT(store_->MarkOutboxFailed("older-synced", "was busy", false), IsOk());
  ASSERT_THAT(store_->MarkOutboxSynced({"older-synced"}), IsOk());
  // In age order: older-synced is synced, older-rejected is rejected, and no-reason has no reason.
  // That leaves old, whose reason is returned ahead of the newer one.
  EXPECT_THAT(store_->PendingIssue(), ::testing::Optional(std::string("oldest reason")));
}

// ReadOutbox runs while the store is open, sorting by created_at: a was created earlier even
// though it was queued second.
TEST_F(OutboxTest, ReadOutboxOpensTheFileWithoutWritingIt) {
  ASSERT_THAT(store_->CreateOutbox(entry("b", "sale", "shift-1", kT0 + 1s)), IsOk());
  ASSERT_THAT(store_->CreateOutbox(entry("a", "shift.open", "shift-1", kT0)), IsOk());
  ASSERT_THAT(store_->MarkOutboxFailed("b", "busy", false), IsOk());
  auto rows = ReadOutbox(dir_.path());
  EXPECT_THAT(ids(rows), ElementsAre("a", "b"));
  EXPECT_EQ((*rows)[1].attempts, 1);
  // Both rows are still pending until a is synced, which drops the count to 1.
  EXPECT_THAT(CountPendingOutbox(dir_.path()), ::testing::Optional(2));
  ASSERT_THAT(store_->MarkOutboxSynced({"a"}), IsOk());
  EXPECT_THAT(CountPendingOutbox(dir_.path()), ::testing::Optional(1));

  // A folder without a database gets none.
  TempDir empty;
  auto none = ReadOutbox(empty.path());
  ASSERT_FALSE(none.ok());
  EXPECT_THAT(none.error().message(), StartsWith("open local database: "));
  // The failed read-only open leaves no database file behind in the empty folder.
  EXPECT_FALSE(std::filesystem::exists(empty.path() / kDatabaseFile));
}

// A till being removed refuses every way of queueing a row, keeps what each would have changed, and
// takes rows again once the refusal is lifted.
TEST_F(OutboxTest, ARefusedOutboxQueuesNothingUntilAllowedAgain) {
  constexpr std::string_view kReason = "this till is being removed";
  Shift open;
  open.id = "shift-2";
  open.register_id = "reg-1";
  open.status = std::string(kShiftOpen);
  ASSERT_THAT(store_->SaveShift(open), IsOk());
  ASSERT_THAT(saveCart("cart-1"), IsOk());
  Shift offline = open;
  offline.id = "shift-3";
  ShiftClosing closing;
  closing.closed_by = "ann";
  closing.closed_at = kT0;

  ASSERT_THAT(store_->RefuseOutbox(std::string(kReason)), IsOk());
  struct Writer {
    std::string_view name;
    std::function<Status()> write;
  };
  // Four writers, each reaching insertOutbox by a different method; two also change a shift or a
  // cart.
  const std::vector<Writer> writers{
      {"CreateOutbox", [&] { return store_->CreateOutbox(entry("a-1", "approval", "", kT0)); }},
      {"RecordSale", [&] { return store_->RecordSale("cart-1", entry("sale-1", "sale", "shift-2", kT0)); }},
      {"OpenShiftOffline", [&] { return store_->OpenShiftOffline(offline, entry("open-3", "shift.open", "shift-3", kT0)); }},
      {"CloseShiftOffline",
       [&]() -> Status {
         // CloseShiftOffline returns a Result, so only its error is turned into a Status here.
         auto closed = store_->CloseShiftOffline("shift-2", closing, entry("close-2", "shift.close", "shift-2", kT0));
         if (!closed.ok()) return closed.error();
         return {};
       }},
  };
  for (const Writer& w : writers) {
    Status st = w.write();
    ASSERT_FALSE(st.ok()) << w.name;
    // The error message is exactly the refusal reason, with nothing wrapped around it.
    EXPECT_EQ(st.error().message(), kReason) << w.name;
  }
  EXPECT_THAT(ids(store_->PendingOutbox()), IsEmpty());
  EXPECT_TRUE(store_->Cart("cart-1")->has_value());
  EXPECT_FALSE(store_->Shift("shift-3")->has_value());
  EXPECT_EQ((*store_->Shift("shift-2"))->status, kShiftOpen);
  // No refused write nudged the upload pass.
  EXPECT_EQ(nudges_, 0);

  store_->AllowOutbox();
  // After AllowOutbox the same four writes succeed, giving four pending rows.
  for (const Writer& w : writers) EXPECT_THAT(w.write(), IsOk()) << w.name;
  EXPECT_THAT(ids(store_->PendingOutbox()), ::testing::SizeIs(4));
}

}  // namespace
}  // namespace ledgerfoil::store
