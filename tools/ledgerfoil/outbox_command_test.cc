/*
 * Checks the outbox command against a database the test fills itself and against an empty data
 * root. Rows must come out oldest first, with their state, attempts and last error but never their
 * payload. A missing till must fail without creating a database. A bare or malformed --till, or an
 * extra word, is bad usage and prints the command's usage line.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pos/store/store.h"
#include "tools/ledgerfoil/command_testing.h"

namespace ledgerfoil::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

using OutboxCommand = testing::DataRootCommandTest;

TEST_F(OutboxCommand, ListsEachRowsStateWithoutItsPayload) {
  const TimePoint t0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1));
  {
    auto db = store::Open(dir_ / "tills" / "2");
    ASSERT_TRUE(db.ok());
    auto queue = [&](std::string id, std::string kind, TimePoint at) {
      store::OutboxEntry e;
      e.id = std::move(id);
      e.kind = std::move(kind);
      e.shift_id = "shift-1";
      e.payload = R"({"secret":"card 4242"})";
      e.created_at = at;
      ASSERT_TRUE((*db)->CreateOutbox(e).ok());
    };
    // Rows are queued out of time order: s-1 is created at 1.5 s, before s-2 at 2 s. The expected
    // output therefore shows ordering by creation time, not by insertion.
    queue("s-2", "sale", t0 + std::chrono::seconds(2));
    queue("s-1", "shift.open", t0 + std::chrono::milliseconds(1500));
    queue("s-3", "sale", t0 + std::chrono::seconds(3));
    // A failure flagged false leaves s-2 waiting with one attempt, and one flagged true marks s-3
    // rejected. s-1, synced without any failure, keeps zero attempts.
    ASSERT_TRUE((*db)->MarkOutboxFailed("s-2", "register closed", false).ok());
    ASSERT_TRUE((*db)->MarkOutboxSynced({"s-1"}).ok());
    ASSERT_TRUE((*db)->MarkOutboxFailed("s-3", "refused", true).ok());
  }
  auto got = invoke({"outbox", "--till", "2"});
  EXPECT_EQ(got.status, kExitOk) << got.err;
  EXPECT_EQ(got.out,
            R"({"id":"s-1","kind":"shift.open","shift_id":"shift-1","created_at":"2024-05-01T00:00:01.5Z",)"
            R"("state":"synced","attempts":0,"last_error":""})"
            "\n"
            R"({"id":"s-2","kind":"sale","shift_id":"shift-1","created_at":"2024-05-01T00:00:02Z",)"
            R"("state":"waiting","attempts":1,"last_error":"register closed"})"
            "\n"
            R"({"id":"s-3","kind":"sale","shift_id":"shift-1","created_at":"2024-05-01T00:00:03Z",)"
            R"("state":"rejected","attempts":1,"last_error":"refused"})"
            "\n");
  // The card number inside every payload must not show up anywhere in the output.
  EXPECT_THAT(got.out, ::testing::Not(HasSubstr("4242")));
}

TEST_F(OutboxCommand, MissingTillAndBadUsage) {
  auto none = invoke({"outbox"});
  EXPECT_EQ(none.status, kExitFailed);
  EXPECT_THAT(none.err, StartsWith("ledgerfoil: outbox: till 1: open local database: "));
  EXPECT_THAT(none.out, IsEmpty());
  // Reading the outbox of a till with no database must not create the database file in the root.
  EXPECT_FALSE(std::filesystem::exists(dir_ / store::kDatabaseFile));

  // A bare --till, till 0, a path-like till and an extra word are each refused as bad usage.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"outbox", "--till"}, {"outbox", "--till", "0"}, {"outbox", "--till", "../1"}, {"outbox", "extra"}}) {
    auto bad = invoke(args);
    EXPECT_EQ(bad.status, kExitUsage) << args.back();
    EXPECT_THAT(bad.err, HasSubstr("usage: ledgerfoil outbox [--till N]")) << args.back();
  }
}

}  // namespace
}  // namespace ledgerfoil::cli
