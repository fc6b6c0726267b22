// Kills a till at random points while it exports its outbox to sync files and while it imports files
// the back office made for it, and checks after each kill that no half file sits under a final name
// and that every import is there whole or not at all.
//
// LEDGERFOIL_CRASH_POINTS sets the number of kills of each run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "pos/sync/exchange.h"
#include "pos/sync/sync_testing.h"
#include "testing/crash_harness.h"
#include "testing/till_context.h"

namespace ledgerfoil::sync {
namespace {

using ledgerfoil::testing::CrashHarness;
using ledgerfoil::testing::CrashReporter;
namespace offline = orm::offline;
using namespace sync::testing;  // the test authority key

// Forks till processes through CrashHarness and kills each one after a random delay. The first
// test kills them while Exchange::exportFile writes numbered export files into the stick folder.
// The second kills them while Exchange::importFile applies a fixed set of configuration files
// sealed as the back office. Each child reports progress lines through CrashReporter, and after
// each kill the parent parses those lines and then inspects the disk: an export file that exists
// must read back whole, and an import must have left all of its rows or none of them. Each test
// stops at the first kill that produces a failure.
constexpr int kDefaultPoints = 40;
// Every export file that exists after a kill must read back with exactly this many records.
constexpr int kExportRecords = 400;
// Configuration files written before any child starts; each import child applies them in order,
// from 0 up to 23.
constexpr int kFiles = 24;
constexpr int kProductsPerFile = 300;

// A missing or unreadable file yields an empty vector, because the stream fails on the first read.
std::vector<uint8_t> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Exits with status 3 without running destructors; the parent then sees killed false and fails the
// run's assertion instead of treating it as a crash.
[[noreturn]] void childFails(std::string_view what, const Error& e) {
  fmt::print(stderr, "crash child: {}: {}\n", what, e.message());
  ::_exit(3);
}

// Keeps an import child alive after its last file, so that it is always ended by the kill; a child
// that exits on its own fails the parent's killed check.
[[noreturn]] void idle() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// The till's side of each child: its folder, its key and the exchange.
struct ChildTill {
  // A child without a store exits with 3. authority.load() runs before the exchange is used.
  explicit ChildTill(const std::filesystem::path& dir)
      : till("1", dir, "http://127.0.0.1:9", systemClock()), authority(till, authorityKey()), exchange(till, authority) {
    if (!till.store()) ::_exit(3);
    authority.load();
  }
  ledgerfoil::testing::TestTill till;
  session::Authority authority;
  Exchange exchange;
};

std::filesystem::path exportPath(const std::filesystem::path& dir, int n) {
  return dir / "stick" / fmt::format("export-{:04}.lfsync", n);
}

TEST(SyncCrash, AKilledExportLeavesNoHalfFile) {
  store::testing::TempDir dir;
  const auto tillDir = dir.path() / "till";
  std::filesystem::create_directories(dir.path() / "stick");
  std::string fingerprint;
  offline::Key32 tillSigning{};
  {
    // The setup till lives only in this scope and goes out of scope before any fork, while the
    // children work on the same folder.
    ChildTill setup(tillDir);
    fingerprint = setup.till.identity()->Fingerprint();
    tillSigning = setup.till.identity()->SigningPublic();
    // Enough waiting records that writing a file takes a while, and a kill can land inside it.
    for (int i = 0; i < kExportRecords; ++i) {
      store::OutboxEntry e;
      e.id = fmt::format("rec-{:05}", i);
      e.kind = "approval";
      // Each payload is 7 + 9 + 12 + 200 + 2 = 230 bytes, so a file carries about 92 KB of
      // records.
      e.payload = fmt::format(R"({{"id":"{}","detail":"{}"}})", e.id, std::string(200, 'x'));
      ASSERT_TRUE(setup.till.store()->CreateOutbox(e).ok());
    }
  }
  // Only the till's own fingerprint and signing key are trusted, so Read refuses a file signed by
  // any other sender.
  const std::map<std::string, offline::Key32, std::less<>> trusted{{fingerprint, tillSigning}};

  const int points = static_cast<int>(ledgerfoil::testing::envNumber("LEDGERFOIL_CRASH_POINTS", kDefaultPoints));
  CrashHarness harness;
  // A fixed seed gives the same sequence of kill delays on every run.
  std::mt19937 rng(20240502);
  std::uniform_int_distribution<int> delayUs(0, 400'000);
  // The first export number for the next child. It moves past every number a child started, so no
  // two children ever write under the same name.
  int next = 0;
  std::set<int> finished;
  for (int point = 1; point <= points; ++point) {
    const int first = next;
    auto run = harness.runAndKill(
        [&](CrashReporter& report) {
          ChildTill child(tillDir);
          report.committed("ready");
          for (int n = first;; ++n) {
            // Committed before the write begins, so the parent knows every number this child may
            // have touched.
            report.committed(fmt::format("start {}", n));
            const auto path = exportPath(dir.path(), n);
            auto done = child.exchange.exportFile(
                [&]() -> Result<std::optional<std::string>> { return std::optional(path.string()); });
            if (!done.ok()) childFails("export", done.error());
            report.committed(fmt::format("done {}", n));
          }
        },
        std::chrono::microseconds(delayUs(rng)));
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->killed) << "the child ended on its own with status " << run->exitCode;
    for (const std::string& line : run->lines) {
      int n = 0;
      // For example, the lines "start 5", "done 5", "start 6" give next = 7 and add 5 to finished;
      // file 6 was cut short by the kill.
      if (std::sscanf(line.c_str(), "start %d", &n) == 1) next = std::max(next, n + 1);
      if (std::sscanf(line.c_str(), "done %d", &n) == 1) finished.insert(n);
    }
    SCOPED_TRACE(fmt::format("after kill {}", point));
    // Files of earlier runs were checked after their own kill, and nothing touches them since.
    for (int n = first; n < next; ++n) {
      const auto path = exportPath(dir.path(), n);
      if (!std::filesystem::exists(path)) {
        EXPECT_FALSE(finished.contains(n)) << "reported export " << n << " is missing";
        continue;
      }
      // A file under its final name must open with the authority's encryption key and the till's
      // signature and hold all 400 records; a half-written file would fail here.
      auto read = offline::Read(readAll(path), offline::kBackOfficeId, kAuthorityEncryption, trusted);
      ASSERT_TRUE(read.payload.ok()) << path << ": " << read.payload.error().message();
      EXPECT_EQ(read.payload->RecordCount(), kExportRecords);
    }
    if (::testing::Test::HasFailure()) return;
  }
  // At least one export must complete across all kills, or the run never tested a finished file.
  EXPECT_GT(finished.size(), 0u);
}

TEST(SyncCrash, AKilledImportIsAppliedWholeOrNotAtAll) {
  store::testing::TempDir dir;
  const auto tillDir = dir.path() / "till";
  std::vector<std::filesystem::path> files;
  const TimePoint t0 = systemClock().now();
  {
    ChildTill setup(tillDir);
    // Cheap hashing parameters keep the 24 file writes quick; the hash is only carried as cashier
    // data.
    const std::string hash = *offline::HashPin("482913", {.MemoryKiB = 8, .Passes = 1, .Lanes = 1});
    for (int n = 0; n < kFiles; ++n) {
      offline::Section products{"catalog.products", {}};
      for (int i = 0; i < kProductsPerFile; ++i) {
        products.Records.emplace_back(fmt::format(
            R"({{"register_id":"r1","variant_id":"v{}-{}","product_id":"p","title":"Item {}","price":"1.00","position":{}}})",
            n, i, i, i));
      }
      offline::Section categories{"catalog.categories", {RawJson(fmt::format(R"({{"register_id":"r1","id":"k{}","name":"K"}})", n))}};
      // One cashier, u<n>, per file. The check after each kill expects only the cashier of the
      // last applied file to remain.
      offline::Section cashiers{
          "auth.cashiers",
          {RawJson(Json{{"id", fmt::format("u{}", n)}, {"role", "cashier"}, {"pin_hash", hash}}.dump())}};
      offline::WriteArgs args;
      // Sealed as the back office would seal it: signed with the test authority seed and encrypted
      // to this till's public key.
      args.senderId = std::string(offline::kBackOfficeId);
      args.senderSigningSeed = kAuthoritySeed;
      args.recipientId = setup.till.identity()->Fingerprint();
      args.recipientEncryptionPublic = offline::X25519Public(setup.till.identity()->encryptionKey());
      args.authorityKeyId = authorityKey().Id;
      // Each file's cashier set is newer than the one before.
      auto bytes = offline::WriteToMemory(args, offline::Payload{{products, categories, cashiers}},
                                          offline::FreshSealInputs(t0 + std::chrono::seconds(n)));
      ASSERT_TRUE(bytes.ok());
      // The files are written once, in the parent, and every child imports the same bytes.
      files.push_back(dir.path() / fmt::format("config-{:02}.lfsync", n));
      std::ofstream out(files.back(), std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    }
  }

  const int points = static_cast<int>(ledgerfoil::testing::envNumber("LEDGERFOIL_CRASH_POINTS", kDefaultPoints));
  CrashHarness harness;
  std::mt19937 rng(20240503);
  std::uniform_int_distribution<int> delayUs(0, 60'000);
  std::set<int> reported;
  for (int point = 1; point <= points; ++point) {
    auto run = harness.runAndKill(
        [&](CrashReporter& report) {
          ChildTill child(tillDir);
          report.committed("ready");
          // Each child starts again from file 0. Files already applied come back with
          // kAlreadyImported, which is tolerated and not reported.
          for (int n = 0; n < kFiles; ++n) {
            auto done = child.exchange.importFile(
                [&]() -> Result<std::optional<std::string>> { return std::optional(files[n].string()); });
            if (!done.ok() && done.error().message() != store::kAlreadyImported) childFails("import", done.error());
            // Reported only after importFile returns ok, so a reported file must be recorded.
            if (done.ok()) report.committed(fmt::format("imported {}", n));
          }
          idle();
        },
        std::chrono::microseconds(delayUs(rng)));
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->killed) << "the child ended on its own with status " << run->exitCode;
    for (const std::string& line : run->lines) {
      int n = 0;
      if (std::sscanf(line.c_str(), "imported %d", &n) == 1) reported.insert(n);
    }

    SCOPED_TRACE(fmt::format("after kill {}", point));
    // Opened in the parent on the folder the killed child left behind.
    auto opened = store::Open(tillDir);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    std::shared_ptr<store::Store> db = *opened;
    // Runs a single COUNT with one bound argument. A NULL result becomes 0; a failed query records
    // a failure and returns -1, which matches no expected count.
    auto count = [&](std::string_view sql, std::string_view arg) {
      auto n = db->withConnection([&](store::Connection& c) { return c.queryInt64(sql, {arg}); });
      EXPECT_TRUE(n.ok());
      return n.ok() ? n->value_or(0) : -1;
    };
    int lastApplied = -1;
    for (int n = 0; n < kFiles; ++n) {
      // Only the header is decoded, to learn the file id that sync_files records.
      auto header = offline::decodePrefix(readAll(files[n]));
      ASSERT_TRUE(header.ok());
      const bool applied = count("SELECT COUNT(*) FROM sync_files WHERE id = ?", header->header.file_id) == 1;
      // A kill can land after the import commits but before the child prints, so a file may be
      // applied without being reported; a reported file that is not applied is a failure.
      EXPECT_TRUE(applied || !reported.contains(n)) << "reported import " << n << " is not recorded";
      // All 300 products or none. The dash keeps "v1-%" from matching file 10's "v10-" rows.
      EXPECT_EQ(count("SELECT COUNT(*) FROM products WHERE variant_id LIKE ?", fmt::format("v{}-%", n)),
                applied ? kProductsPerFile : 0)
          << "file " << n;
      EXPECT_EQ(count("SELECT COUNT(*) FROM categories WHERE id = ?", fmt::format("k{}", n)), applied ? 1 : 0)
          << "file " << n;
      if (applied) lastApplied = n;
    }
    auto cashiers = db->Cashiers();
    ASSERT_TRUE(cashiers.ok());
    // With no file applied, no cashiers may exist.
    if (lastApplied < 0) {
      EXPECT_TRUE(cashiers->empty());
    } else {
      ASSERT_EQ(cashiers->size(), 1u);
      EXPECT_EQ(cashiers->front().Id, fmt::format("u{}", lastApplied));
    }
    // The store is closed before the next child is forked onto the same folder.
    EXPECT_TRUE(db->Close().ok());
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace ledgerfoil::sync
