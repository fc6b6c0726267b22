// Kills a till at random points while it queues records and uploads them to a back office that keeps
// every record id it accepts, and checks after each kill that no record is lost, none is marked
// synced that the back office did not take, and later passes deliver the rest, each record once.
//
// The back office runs in a process of its own, forked before any thread exists, so the till's
// children are forked from a single-threaded test process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "orm/domain/offline/ingest.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "pos/sync/upload.h"
#include "testing/crash_harness.h"
#include "pos/sync/sync_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::sync {
namespace {

using ledgerfoil::testing::CrashHarness;
using ledgerfoil::testing::CrashReporter;
namespace offline = orm::offline;
using namespace sync::testing;  // the test authority key

// Runs a fake back office in a forked process. It appends each newly accepted record id to a
// ledger file and fsyncs it before answering. The test then repeatedly forks a till child that
// queues outbox records and runs an upload pass after every third one, until it is killed at a
// random delay. After each kill the parent compares the till's outbox with the ledger: no id may
// appear twice in the ledger, no synced row may be missing from it, no row may be rejected, and
// every id a child reported queued must still be stored. A final child runs passes until the
// outbox is empty, after which every row must be synced and the ledger must hold exactly the
// stored ids.
constexpr int kDefaultPoints = 30;

// The back office in its own process: opens each upload, keeps every new record id in `ledger`
// (written through before answering) and answers "accepted" for each, again for ids it already has.
class BackOfficeProcess {
 public:
  // The child writes its listening port into the pipe and the parent blocks reading it, so port()
  // stays 0 if the pipe, the fork or the read failed.
  BackOfficeProcess(std::filesystem::path ledger, std::string fingerprint, offline::Key32 tillSigning) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      // serve never returns, so the child never runs the parent's code that follows.
      serve(ledger, fingerprint, tillSigning, fds[1]);
    }
    ::close(fds[1]);
    int port = 0;
    if (::read(fds[0], &port, sizeof port) == sizeof port) port_ = port;
    ::close(fds[0]);
  }
  // The back office is killed and reaped when the test's scope ends.
  ~BackOfficeProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string baseUrl() const { return fmt::format("http://127.0.0.1:{}", port_); }
  int port() const { return port_; }

 private:
  [[noreturn]] static void serve(const std::filesystem::path& ledger, const std::string& fingerprint,
                                 const offline::Key32& tillSigning, int portFd) {
    // seen lives only in this process; the ledger file is the copy the parent reads. mu guards
    // both.
    std::set<std::string> seen;
    std::mutex mu;
    const int out = ::open(ledger.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ledgerfoil::testing::FakeBackOffice fake;
    fake.on("POST", "/commerce-service/commerce/pos/sales/offline").handle([&](const ledgerfoil::testing::FakeRequest& r) {
      std::lock_guard lock(mu);
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
      const std::map<std::string, offline::Key32, std::less<>> trusted{{fingerprint, tillSigning}};
      auto read = offline::Read(bytes, offline::kBackOfficeId, kAuthorityEncryption, trusted);
      if (!read.payload.ok()) {
        return answer(400, ledgerfoil::testing::envelope(nullptr, read.payload.error().message(), false).dump());
      }
      offline::IngestResult result;
      for (const auto& section : read.payload->Sections) {
        for (const RawJson& raw : section.Records) {
          auto record = offline::OutboxRecord::fromJson(*raw.toJson());
          // A new id is appended and fsynced before the answer is built, so any id the till could
          // have marked synced is already in the ledger.
          if (seen.insert(record->Id).second) {
            const std::string line = record->Id + "\n";
            if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(5);
            ::fsync(out);
          }
          // Every id is answered "accepted", including one re-sent after a kill, so rows sent
          // twice still get marked synced.
          offline::SaleOutcome o;
          o.ClientSaleId = record->Id;
          o.Status = "accepted";
          result.Outcomes.push_back(o);
        }
      }
      return answer(200, ledgerfoil::testing::envelope(result.toJson()).dump());
    });
    // The configuration download answers 404.
    fake.on("GET", "/commerce-service/commerce/pos/tills/current/config").fail(404, "no configuration issued");
    const int port = fake.port();
    if (::write(portFd, &port, sizeof port) != sizeof port) ::_exit(5);
    ::close(portFd);
    for (;;) ::pause();
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

struct ChildTill {
  // Every child opens the same till folder and points its gateway at the back office process.
  ChildTill(const std::filesystem::path& dir, const std::string& baseUrl)
      : till("1", dir, baseUrl, systemClock()), authority(till, authorityKey()), exchange(till, authority),
        uploader(till, authority, exchange) {
    if (!till.store()) ::_exit(3);
    authority.load();
    till.gateway().setToken("tok");
    till.gateway().setScope("org", "ws");
  }
  ledgerfoil::testing::TestTill till;
  session::Authority authority;
  Exchange exchange;
  Uploader uploader;
};

std::vector<std::string> ledgerLines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(UploadCrash, NoRecordIsLostOrMarkedWithoutTheBackOffice) {
  store::testing::TempDir dir;
  const auto tillDir = dir.path() / "till";
  const auto ledger = dir.path() / "accepted.txt";
  std::string fingerprint;
  offline::Key32 signing{};
  {
    // The setup till only supplies the fingerprint and signing key that the back office will
    // trust.
    ChildTill setup(tillDir, "http://127.0.0.1:9");
    fingerprint = setup.till.identity()->Fingerprint();
    signing = setup.till.identity()->SigningPublic();
  }
  BackOfficeProcess backOffice(ledger, fingerprint, signing);
  ASSERT_GT(backOffice.port(), 0);

  const int points = static_cast<int>(ledgerfoil::testing::envNumber("LEDGERFOIL_CRASH_POINTS", kDefaultPoints));
  CrashHarness harness;
  std::mt19937 rng(20240504);
  std::uniform_int_distribution<int> delayUs(0, 300'000);
  std::set<std::string> queued;
  // Runs against the folder and ledger after each kill, and again after the final drain.
  auto check = [&](int point) {
    SCOPED_TRACE(fmt::format("after kill {}", point));
    auto rows = store::ReadOutbox(tillDir);
    ASSERT_TRUE(rows.ok()) << rows.error().message();
    const auto lines = ledgerLines(ledger);
    const std::set<std::string> accepted(lines.begin(), lines.end());
    // The back office writes each id once, so a repeated line means it took a record twice.
    EXPECT_EQ(accepted.size(), lines.size()) << "the back office took a record twice";
    std::set<std::string> stored;
    for (const store::OutboxEntry& e : *rows) {
      stored.insert(e.id);
      EXPECT_TRUE(!e.synced_at || accepted.contains(e.id)) << e.id << " is synced but never reached the back office";
      EXPECT_FALSE(e.rejected) << e.id;
    }
    // Each reported id was committed only after CreateOutbox succeeded, so it must survive the
    // kill.
    for (const std::string& id : queued) EXPECT_TRUE(stored.contains(id)) << "reported record " << id << " is lost";
  };

  for (int point = 1; point <= points; ++point) {
    auto run = harness.runAndKill(
        [&](CrashReporter& report) {
          ChildTill child(tillDir, backOffice.baseUrl());
          report.committed("ready");
          std::mt19937 local(std::random_device{}());
          for (int k = 0;; ++k) {
            store::OutboxEntry e;
            // For example, rec-003-0007-512 for the eighth record of the third child.
            e.id = fmt::format("rec-{:03}-{:04}-{}", point, k, local() % 1000);
            e.kind = "approval";
            e.payload = "{}";
            if (!child.till.store()->CreateOutbox(e).ok()) ::_exit(3);
            report.committed("queued " + e.id);
            // Passes run after k = 2, 5, 8, and so on, so a kill can land during a pass or between
            // queuing and uploading.
            if (k % 3 == 2) (void)child.uploader.uploadPass();
          }
        },
        std::chrono::microseconds(delayUs(rng)));
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->killed) << "the child ended on its own with status " << run->exitCode;
    for (const std::string& line : run->lines) {
      // Strips the seven characters of "queued ".
      if (line.rfind("queued ", 0) == 0) queued.insert(line.substr(7));
    }
    check(point);
    if (::testing::Test::HasFailure()) return;
  }

  // The next passes deliver everything still waiting.
  auto last = harness.runAndKill(
      [&](CrashReporter& report) {
        ChildTill child(tillDir, backOffice.baseUrl());
        report.committed("ready");
        // Up to 50 passes; "drained" is printed only once the outbox reads empty, and the child
        // then exits 0.
        for (int pass = 0; pass < 50; ++pass) {
          (void)child.uploader.uploadPass();
          auto pending = child.till.store()->PendingOutbox();
          if (pending.ok() && pending->empty()) {
            report.committed("drained");
            break;
          }
        }
        ::_exit(0);
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(last.ok());
  ASSERT_THAT(last->lines, ::testing::Contains("drained"));
  check(points + 1);
  auto rows = store::ReadOutbox(tillDir);
  ASSERT_TRUE(rows.ok());
  const auto lines = ledgerLines(ledger);
  const std::set<std::string> accepted(lines.begin(), lines.end());
  for (const store::OutboxEntry& e : *rows) {
    EXPECT_TRUE(e.synced_at.has_value()) << e.id;
    EXPECT_TRUE(accepted.contains(e.id)) << e.id;
  }
  // The ledger holds exactly as many ids as the outbox, so the back office took nothing that the
  // till does not hold.
  EXPECT_EQ(accepted.size(), rows->size());
  // More records were queued than there were kills.
  EXPECT_GT(queued.size(), static_cast<size_t>(points));
}

}  // namespace
}  // namespace ledgerfoil::sync
