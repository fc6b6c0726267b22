// One single-use approval raced by two guarded operations on the real till.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "orm/domain/offline/pin.h"
#include "pos/app/app_test_util.h"

namespace ledgerfoil::app {
namespace {

using testing::AppFixture;
using testing::IsOk;

// Mona is the manager whose PIN grants the approval, and Carl is the session's cashier. kRegister
// goes into each guarded call's approval note.
constexpr std::string_view kMona = "a1111111-1111-4111-8111-111111111111";
constexpr std::string_view kCarl = "a3333333-3333-4333-8333-333333333333";
constexpr std::string_view kRegister = "b1111111-1111-4111-8111-111111111111";

class ApprovalsConcurrencyTest : public AppFixture {};

TEST_F(ApprovalsConcurrencyTest, TwoOperationsOnOneGrantLetExactlyOneThrough) {
  Till till(TillSlot{"1", root()}, env());
  till.start();
  store::Cashier mona;
  mona.Id = std::string(kMona);
  mona.FirstName = "Mona";
  mona.Role = "manager";
  // A small memory and pass cost keeps hashing the PIN cheap. The value() aborts the test if
  // hashing fails.
  mona.PinHash = orm::offline::HashPin("135790", {.MemoryKiB = 64, .Passes = 1, .Lanes = 1}).value();
  ASSERT_THAT(till.store()->ReplaceCashiers({mona}, clock_.now()), IsOk());
  till.setSession(TillSession{std::string(kCarl), "Carl Cash", "ws", false, false});

  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Each round grants one fresh approval for remove_item on line L1, and the two threads then
    // race to use it.
    ASSERT_THAT(till.approvals().ApproveAction("remove_item", "L1", kMona, "135790"), IsOk());
    std::atomic<int> done{0};
    std::atomic<int> refused{0};
    // Each thread gets here once it has its answer: in the work, or refused. The work waits for
    // both, so the two attempts always overlap.
    std::atomic<int> reached{0};
    // The latch releases both threads together, so their guarded calls start at the same moment.
    std::latch go(2);
    auto attempt = [&] {
      go.arrive_and_wait();
      Status st = till.approvals().guarded("remove_item", "L1", session::ApprovalNote{std::string(kRegister), "", {}},
                                           [&]() -> Status {
                                             done.fetch_add(1);
                                             reached.fetch_add(1);
                                             // The thread that was let in stays in the work until
                                             // the other has its answer, or for about two seconds
                                             // at most. This keeps the grant in use while the
                                             // second attempt is made.
                                             for (int i = 0; i < 2000 && reached.load() < 2; ++i) {
                                               std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                             }
                                             return okStatus();
                                           });
      // The loser must be refused with the approval-needed message. Counting it in reached ends
      // the winner's wait early.
      if (!st.ok()) {
        EXPECT_EQ(st.error().message(), session::kApprovalNeeded);
        refused.fetch_add(1);
        reached.fetch_add(1);
      }
    };
    std::thread a(attempt), b(attempt);
    a.join();
    b.join();
    ASSERT_EQ(done.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), 1) << "round " << round;
    // The outbox gains exactly one pending record per round. For example, after round 0 it holds 1
    // record and after round 19 it holds 20.
    ASSERT_EQ(till.store()->PendingOutbox().value().size(), static_cast<size_t>(round + 1));
  }
  EXPECT_THAT(till.shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::app
