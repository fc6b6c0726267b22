/*
 * Tests Approvals on a test till with a manual clock at kT0, three offline cashiers (two managers,
 * one cashier) with hashed PINs, and a mutex-guarded grant holder. removeLine runs a guarded
 * removal over an in-memory set of line ids, and queued decodes each pending outbox row the way
 * the back office will, checking its id and shift. The cases cover refusal order, single use,
 * exact matching and expiry, put-back after failed work, managers acting directly, reusable
 * settings grants, record validation and the list of approving managers.
 */
#include "pos/session/approvals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/records.h"
#include "pos/store/store_testing.h"
#include "testing/till_context.h"

namespace ledgerfoil::session {
namespace {

using namespace std::chrono_literals;
using ledgerfoil::testing::TestTill;
using store::testing::HasError;
using store::testing::IsOk;
using store::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Expiries in the tests are checked against this start, e.g. kT0 + 15min for a settings grant.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
constexpr std::string_view kMona = "a1111111-1111-4111-8111-111111111111";  // manager
constexpr std::string_view kMax = "a2222222-2222-4222-8222-222222222222";   // manager
constexpr std::string_view kCarl = "a3333333-3333-4333-8333-333333333333";  // cashier
constexpr std::string_view kRegister = "b1111111-1111-4111-8111-111111111111";
constexpr std::string_view kCart = "c1111111-1111-4111-8111-111111111111";
constexpr std::string_view kShift = "d1111111-1111-4111-8111-111111111111";
// kCarl's PIN is written inline as "111111" in each use.
constexpr std::string_view kMonaPin = "135790";
constexpr std::string_view kMaxPin = "864200";

std::string hashOf(std::string_view pin) {
  // Small memory, one pass and one lane make each hash cheap; value() assumes hashing succeeds.
  return orm::offline::HashPin(pin, orm::offline::PinHashParams{.MemoryKiB = 64, .Passes = 1, .Lanes = 1}).value();
}

store::Cashier person(std::string_view id, std::string first, std::string last, std::string role, std::string_view pin) {
  store::Cashier c;
  c.Id = std::string(id);
  c.FirstName = std::move(first);
  c.LastName = std::move(last);
  c.Email = c.FirstName + "@shop.test";
  c.Role = std::move(role);
  c.PinHash = hashOf(pin);
  return c;
}

// The till's grant and session under one lock, as the till keeps them.
class TestGrants final : public GrantHolder {
 public:
  explicit TestGrants(TestTill& till) : till_(till) {}
  void withGrant(const std::function<void(std::optional<ApprovalGrant>&, const context::TillSession&)>& fn) override {
    std::lock_guard lock(mu_);
    // The session is read under the same lock as the grant, so callbacks see both together as
    // GrantHolder requires.
    fn(grant_, till_.session());
  }

 private:
  TestTill& till_;
  std::mutex mu_;
  std::optional<ApprovalGrant> grant_;
};

class ApprovalsTest : public ::testing::Test {
 protected:
  ApprovalsTest()
      : clock_(kT0), till_("1", dir_.path(), "http://127.0.0.1:9", clock_), grants_(till_), approvals_(till_, grants_) {
    // Cashiers are stored as synced an hour before kT0, before any test signs in.
    EXPECT_THAT(till_.store()->ReplaceCashiers({person(kMona, "Mona", "Manager", "manager", kMonaPin),
                                                person(kMax, "Max", "Moss", "manager", kMaxPin),
                                                person(kCarl, "Carl", "Cash", "cashier", "111111")},
                                               kT0 - 1h),
                IsOk());
  }

  void signIn(std::string_view id, std::string name, bool manager) {
    // Changing the session keeps the held grant; it matches again only when the same profile signs
    // back in.
    till_.setSession(context::TillSession{std::string(id), std::move(name), "ws", manager, false});
  }

  // A guarded removal of a line from a stand-in cart: succeeds when the line is there.
  Status removeLine(std::string_view lineId) {
    return approvals_.guarded("remove_item", lineId, ApprovalNote{std::string(kRegister), std::string(kCart), {}},
                              [&]() -> Status {
                                // erase answers 0 for a missing line, which fails the work and
                                // makes guarded put the grant back.
                                if (lines_.erase(std::string(lineId)) == 0) return Error("that line is no longer in the cart");
                                return okStatus();
                              });
  }

  // Every queued approval, checked as the back office will check it.
  std::vector<orm::offline::Approval> queued() {
    std::vector<orm::offline::Approval> out;
    const auto rows = till_.store()->PendingOutbox().value();
    for (const auto& row : rows) {
      // Every pending row must be an approval that parses and validates; its id must equal the
      // record id and shift_id must be empty exactly when the record has no shift.
      EXPECT_EQ(row.kind, "approval");
      auto a = orm::offline::Approval::fromText(row.payload);
      EXPECT_THAT(a, IsOk());
      if (!a.ok()) continue;
      EXPECT_THAT(a->Validate(), IsOk()) << row.payload;
      EXPECT_EQ(row.id, a->Id.toString());
      EXPECT_EQ(row.shift_id, a->ShiftId ? a->ShiftId->toString() : "");
      out.push_back(*a);
    }
    return out;
  }

  int settingsEvents() {
    int n = 0;
    // Counts only "settings:changed" events; other emitted events are ignored.
    for (const auto& [name, data] : till_.events()) n += name == "settings:changed";
    return n;
  }

  TempDir dir_;
  ManualClock clock_;
  TestTill till_;
  TestGrants grants_;
  Approvals approvals_;
  std::set<std::string> lines_ = {"L1", "L2"};
};

TEST_F(ApprovalsTest, ApprovingRefusesInOrder) {
  struct Case {
    std::string_view signedIn;
    bool manager;
    std::string_view action, managerId, pin;
    std::string error;
  };
  // Each case stops at a different check, in the order ApproveAction makes them; only the last
  // reaches the PIN check, which answers with the attempts left.
  const Case cases[] = {
      {kCarl, false, "refund", kMona, kMonaPin, "unknown action \"refund\""},
      {"", false, "remove_item", kMona, kMonaPin, "no one is signed in on this till"},
      {kMona, true, "remove_item", kMona, kMonaPin, "another register manager needs to approve this"},
      {kMax, false, "remove_item", kCarl, "111111", "only a register manager can approve this"},
      {kCarl, false, "remove_item", "a9999999-9999-4999-8999-999999999999", kMonaPin,
       "only a register manager can approve this"},
      {kCarl, false, "remove_item", kMona, "000000", "incorrect PIN, 4 attempts left"},
  };
  for (const Case& c : cases) {
    signIn(c.signedIn, "Someone", c.manager);
    EXPECT_THAT(approvals_.ApproveAction(c.action, "L1", c.managerId, c.pin), HasError(c.error)) << c.error;
    // No refusal may leave a grant behind.
    EXPECT_FALSE(approvals_.activeGrant(c.action, "L1"));
  }
  // The wrong PIN counted against the manager, not the cashier.
  EXPECT_EQ(till_.store()->Cashier(kMona).value()->FailedAttempts, 1);
  EXPECT_EQ(till_.store()->Cashier(kCarl).value()->FailedAttempts, 0);
}

TEST_F(ApprovalsTest, AGrantRemovesOneLineOnceAndIsRecordedWithTheOpenShift) {
  store::Shift shift;
  shift.id = std::string(kShift);
  shift.register_id = std::string(kRegister);
  shift.cashier_id = std::string(kCarl);
  shift.status = std::string(store::kShiftOpen);
  shift.opened_offline = true;
  shift.opened_at = kT0 - 2h;
  // An open shift of kRegister is saved so the record can pick it up.
  ASSERT_THAT(till_.store()->SaveShift(shift), IsOk());
  signIn(kCarl, "Carl Cash", false);
  EXPECT_TRUE(approvals_.ApprovalRequired());
  // Without a grant a non-manager cannot remove anything.
  EXPECT_THAT(removeLine("L1"), HasError(std::string(kApprovalNeeded)));

  auto approved = approvals_.ApproveAction("remove_item", "L1", kMona, kMonaPin);
  ASSERT_THAT(approved, IsOk());
  EXPECT_EQ(approved->toJson(),
            Json({{"action", "remove_item"}, {"manager", "Mona Manager"}, {"expires_at", "2024-05-01T09:02:00Z"}}));
  EXPECT_FALSE(approvals_.activeGrant("remove_item", "L2")) << "the grant names L1 only";

  // Removing L1 consumes the single-use grant, so L2 is refused and stays in the cart.
  ASSERT_THAT(removeLine("L1"), IsOk());
  EXPECT_THAT(lines_, ElementsAre("L2"));
  EXPECT_THAT(removeLine("L2"), HasError(std::string(kApprovalNeeded)));
  EXPECT_THAT(lines_, ElementsAre("L2"));

  auto records = queued();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(r.Action, "remove_item");
  EXPECT_EQ(r.CashierId.toString(), kCarl);
  EXPECT_EQ(r.ManagerId.toString(), kMona);
  EXPECT_EQ(r.RegisterId->toString(), kRegister);
  EXPECT_EQ(r.CartId->toString(), kCart);
  ASSERT_TRUE(r.ShiftId);
  EXPECT_EQ(r.ShiftId->toString(), kShift);
  // The clock never moved, so the approval time equals kT0.
  EXPECT_EQ(r.ApprovedAt, kT0);
  // At least one wake, since the store's outbox hook may wake housekeeping as well.
  EXPECT_GE(till_.housekeepingWakes(), 1);
}

TEST_F(ApprovalsTest, AGrantMatchesOnlyItsExactTargetPersonAndTime) {
  signIn(kCarl, "Carl Cash", false);
  ASSERT_THAT(approvals_.ApproveAction("price_override", "L1:12.50", kMona, kMonaPin), IsOk());
  // A different price in the target, or a different action with the same target, does not match.
  EXPECT_THAT(approvals_.authorise("price_override", "L1:13.00"), HasError(std::string(kApprovalNeeded)));
  EXPECT_THAT(approvals_.authorise("remove_item", "L1:12.50"), HasError(std::string(kApprovalNeeded)));
  EXPECT_THAT(approvals_.authorise("price_override", "L1:12.50"), IsOk());

  // Somebody else signed in on the same till does not inherit it.
  signIn(kMax, "Max Moss", false);
  // The grant stays held while kMax is signed in and matches again for kCarl.
  EXPECT_FALSE(approvals_.activeGrant("price_override", "L1:12.50"));
  signIn(kCarl, "Carl Cash", false);
  EXPECT_TRUE(approvals_.activeGrant("price_override", "L1:12.50"));

  clock_.advance(2min);
  // Exactly at kT0 + 2min the grant still matches; one second later it has expired.
  EXPECT_TRUE(approvals_.activeGrant("price_override", "L1:12.50")) << "valid up to its expiry";
  clock_.advance(1s);
  EXPECT_FALSE(approvals_.activeGrant("price_override", "L1:12.50"));
}

TEST_F(ApprovalsTest, FailedWorkPutsTheGrantBackUnlessANewerOneTookItsPlace) {
  signIn(kCarl, "Carl Cash", false);
  ASSERT_THAT(approvals_.ApproveAction("remove_item", "L9", kMona, kMonaPin), IsOk());
  // L9 is not in the cart, so the work fails, the grant is put back and nothing is queued.
  EXPECT_THAT(removeLine("L9"), HasError("that line is no longer in the cart"));
  EXPECT_TRUE(approvals_.activeGrant("remove_item", "L9"));
  EXPECT_THAT(queued(), IsEmpty());

  // While the work runs, a manager approves something else: the newer grant stays.
  {
    auto use = approvals_.use("remove_item", "L9");
    ASSERT_THAT(use, IsOk());
    // use has taken the grant off the till for the duration of the block.
    EXPECT_FALSE(approvals_.activeGrant("remove_item", "L9")) << "taken while in use";
    ASSERT_THAT(approvals_.ApproveAction("clear_cart", std::string(kCart), kMax, kMaxPin), IsOk());
  }
  EXPECT_FALSE(approvals_.activeGrant("remove_item", "L9"));
  auto newer = approvals_.activeGrant("clear_cart", kCart);
  ASSERT_TRUE(newer);
  EXPECT_EQ(newer->Manager, "Max Moss");
}

TEST_F(ApprovalsTest, AManagerActsDirectlyAndIsRecordedAsBothCashierAndManager) {
  signIn(kMona, "Mona Manager", true);
  EXPECT_FALSE(approvals_.ApprovalRequired());
  auto grant = approvals_.authorise("delete_cart", kCart);
  ASSERT_THAT(grant, IsOk());
  // An on-the-spot grant is not stored and so is never consumed, which lets both removals below
  // succeed.
  EXPECT_FALSE(grant->Stored);
  EXPECT_EQ(grant->Manager, "Mona Manager");

  ASSERT_THAT(removeLine("L1"), IsOk());
  ASSERT_THAT(removeLine("L2"), IsOk());
  auto records = queued();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.CashierId.toString(), kMona);
    EXPECT_EQ(r.ManagerId.toString(), kMona);
    // This test saves no shift, so neither record has one.
    EXPECT_FALSE(r.ShiftId) << "no open shift on this till";
  }
}

TEST_F(ApprovalsTest, ASettingsGrantIsNeverUsedUpAndLastsFifteenMinutes) {
  signIn(kCarl, "Carl Cash", false);
  auto approved = approvals_.ApproveAction("settings", "", kMona, kMonaPin);
  ASSERT_THAT(approved, IsOk());
  // Approval at kT0 plus the 15-minute settings lifetime.
  EXPECT_EQ(approved->ExpiresAt, kT0 + 15min);
  EXPECT_EQ(settingsEvents(), 1);
  for (int i = 0; i < 3; ++i) {
    auto use = approvals_.use("settings", "");
    ASSERT_THAT(use, IsOk());
    orm::models::PosApprovalDetail detail;
    detail.Changes = {"Mode: standard \u2192 offline"};
    use->finish("", "", detail);
    // Uses at kT0, +4 and +8 minutes; the grant is not consumed and each use is queued.
    clock_.advance(4min);
  }
  EXPECT_EQ(queued().size(), 3u) << "a settings approval needs no register";
  // The clock is now at 12 minutes; another 3min + 1s passes the 15-minute expiry by one second.
  clock_.advance(3min + 1s);
  EXPECT_THAT(approvals_.authorise("settings", ""), HasError(std::string(kApprovalNeeded)));

  ASSERT_THAT(approvals_.ApproveAction("settings", "", kMona, kMonaPin), IsOk());
  approvals_.ClearApproval();
  EXPECT_FALSE(approvals_.activeGrant("settings", ""));
  // Events: first approval, second approval, then clearing the second.
  EXPECT_EQ(settingsEvents(), 3) << "approved, approved, cleared";
  ASSERT_THAT(approvals_.ApproveAction("discount", "", kMona, kMonaPin), IsOk());
  approvals_.ClearApproval();
  // Clearing a discount grant emits nothing.
  EXPECT_EQ(settingsEvents(), 3) << "only a settings grant's end tells the settings screen";
}

TEST_F(ApprovalsTest, RecordingRefusesIdsThatAreNotUuids) {
  // ProfileId is not a UUID, so recording fails before anything is queued.
  ApprovalGrant g{"remove_item", "L1", "profile-1", std::string(kMona), "Mona", kT0, true};
  EXPECT_THAT(approvals_.recordApproval(kRegister, kCart, g, {}), HasError("cashier id is not valid: invalid UUID \"profile-1\""));
  g.ProfileId = std::string(kCarl);
  g.ManagerId = "";
  EXPECT_THAT(approvals_.recordApproval(kRegister, kCart, g, {}), HasError("manager id is not valid: invalid UUID \"\""));
  g.ManagerId = std::string(kMona);
  // Both ids are valid now; the record is refused by validation because a remove_item approval has
  // no register.
  EXPECT_THAT(approvals_.recordApproval("", kCart, g, {}), HasError("approval has no register"));
  EXPECT_THAT(queued(), IsEmpty());
}

TEST_F(ApprovalsTest, ManagersListedForApprovalLeaveOutThePersonSignedIn) {
  signIn(kMona, "Mona Manager", true);
  auto managers = approvals_.ApprovalManagers();
  ASSERT_THAT(managers, IsOk());
  // kMona is signed in and left out, so only kMax is listed.
  ASSERT_EQ(managers->size(), 1u);
  EXPECT_EQ((*managers)[0].Id, kMax);
  EXPECT_EQ((*managers)[0].Name, "Max Moss");

  // Replacing the cashiers drops kMax, leaving no other manager.
  ASSERT_THAT(till_.store()->ReplaceCashiers({person(kMona, "Mona", "Manager", "manager", kMonaPin),
                                              person(kCarl, "Carl", "Cash", "cashier", "111111")},
                                             kT0),
              IsOk());
  managers = approvals_.ApprovalManagers();
  ASSERT_THAT(managers, IsOk());
  EXPECT_THAT(*managers, IsEmpty());
}

}  // namespace
}  // namespace ledgerfoil::session
