/*
 * Tests writeSyncFile in a real temporary folder. A write replaces an older file of the same name,
 * leaves only that name behind, returns the SHA-256 of the bytes on disk, and opens with the
 * till's private key and the office's signing key. Failures at creation, sealing and rename leave
 * the folder listing unchanged. A file size limit in a child process stands in for a disk filling
 * mid-write. Keys are random per process.
 */
#include "pos/sync/write_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/random.h"
#include "base/uuid.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::sync {
namespace {

namespace fs = std::filesystem;
namespace offline = orm::offline;
using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

// The folder is made by mkdtemp. The destructor first adds owner permissions so that remove_all
// can also clear the read-only subfolder one test creates.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ledgerfoil-sync-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::set<std::string> names(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

std::vector<uint8_t> contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Random per process. args() derives the recipient's public key from kTillPrivate, so Read with
// kTillPrivate can open the file.
const offline::Key32 kTillPrivate = [] {
  offline::Key32 k{};
  secureRandomBytes(k);
  return k;
}();
const offline::Key32 kOfficeSeed = [] {
  offline::Key32 k{};
  secureRandomBytes(k);
  return k;
}();

offline::WriteArgs args() {
  offline::WriteArgs a;
  a.senderId = "ledgerfoil";
  a.senderSigningSeed = kOfficeSeed;
  a.recipientId = "AAAA-BBBB-CCCC-DDDD";
  a.recipientEncryptionPublic = offline::X25519Public(kTillPrivate);
  a.authorityKeyId = "1111-2222-3333-4444";
  return a;
}

// Enough records that the file takes several kilobytes even compressed.
offline::Payload payload() {
  // 200 records with random ids and names, so the file has several kilobytes of varied content.
  offline::Section s{"catalog.categories", {}};
  for (int i = 0; i < 200; ++i) {
    s.Records.emplace_back(fmt::format(R"({{"register_id":"r1","id":"{}","name":"{}"}})", Uuid::random().toString(),
                                       randomUrlSafeBase64(12)));
  }
  return offline::Payload{{s}};
}

offline::SealInputs seal() { return offline::FreshSealInputs(systemClock().now()); }

TEST(WriteSyncFile, SavesAFileThatReadsBackWithTheChecksumOfItsBytes) {
  TempDir dir;
  const fs::path destination = dir.path() / "export.lfsync";
  // An older file under the same name shows that the rename replaces it.
  std::ofstream(destination) << "an older file under the same name";
  auto written = writeSyncFile(destination, args(), payload(), seal());
  ASSERT_THAT(written, IsOk());
  // Only the destination is listed, so no temporary file was left behind.
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"export.lfsync"});

  const std::vector<uint8_t> bytes = contents(destination);
  std::string hex;
  for (uint8_t b : offline::Sha256(bytes)) hex += fmt::format("{:02x}", b);
  EXPECT_EQ(written->checksum, hex);
  EXPECT_EQ(written->checksum.size(), 64u);

  auto r = offline::Read(bytes, "AAAA-BBBB-CCCC-DDDD", kTillPrivate,
                         {{"ledgerfoil", offline::Ed25519Public(kOfficeSeed)}});
  ASSERT_THAT(r.payload, IsOk());
  EXPECT_EQ(*r.header, written->header);
  EXPECT_EQ(r.payload->RecordCount(), 200);
}

TEST(WriteSyncFile, FailuresLeaveNeitherTheFileNorATemporaryOne) {
  TempDir dir;
  const fs::path readOnly = dir.path() / "read-only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  std::ofstream(dir.path() / "a-file") << "x";
  // The destination is a non-empty folder, so the rename fails with "Is a directory" after a
  // complete write. The check inside the loop confirms its contents stay untouched.
  fs::create_directories(dir.path() / "taken.lfsync" / "inside");
  offline::WriteArgs lowOrderKey = args();
  lowOrderKey.recipientEncryptionPublic = offline::Key32{};

  const struct {
    std::string_view name;
    fs::path destination;
    offline::WriteArgs args;
    std::string_view error;
    bool needsNonRoot;  // root writes into read-only folders
  } cases[] = {
      {"missing folder", dir.path() / "gone" / "x.lfsync", args(), "create sync file: No such file or directory", false},
      {"folder is a file", dir.path() / "a-file" / "x.lfsync", args(), "create sync file: Not a directory", false},
      {"read-only folder", readOnly / "x.lfsync", args(), "create sync file: Permission denied", true},
      {"rename onto a folder", dir.path() / "taken.lfsync", args(), "save sync file: Is a directory", false},
      {"sealing fails", dir.path() / "x.lfsync", lowOrderKey, "write sync file: invalid recipient encryption key",
       false},
  };
  const std::set<std::string> before = names(dir.path());
  for (const auto& c : cases) {
    // Cases that need a failing permission check are skipped when running as root.
    if (c.needsNonRoot && ::geteuid() == 0) continue;
    EXPECT_THAT(writeSyncFile(c.destination, c.args, payload(), seal()), HasError(c.error)) << c.name;
    // The listing after every failure matches the one taken before the loop, so no temporary or
    // partial file remains.
    EXPECT_EQ(names(dir.path()), before) << c.name;
    EXPECT_TRUE(names(dir.path() / "taken.lfsync") == std::set<std::string>{"inside"}) << c.name;
  }
}

// Runs in a child process: the file size limit applies to the whole process.
[[noreturn]] void writeOntoAFullDisk(const fs::path& folder) {
  // With SIGXFSZ ignored, a write past the limit fails with EFBIG ("File too large") instead of
  // killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // A 1000-byte limit is well below the several-kilobyte file, so the write fails part way
  // through.
  const rlimit limit{1000, 1000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  auto r = writeSyncFile(folder / "x.lfsync", args(), payload(), seal());
  const bool failed = !r.ok() && r.error().message() == "write sync file: File too large";
  // The exit code is 0 only when the expected error came back and the folder is empty.
  std::exit(failed && names(folder).empty() ? 0 : 1);
}

TEST(WriteSyncFile, ADiskThatFillsUpMidWayLeavesNothing) {
  TempDir dir;
  // EXPECT_EXIT runs the body in a child process, so the size limit never reaches the test
  // process.
  EXPECT_EXIT(writeOntoAFullDisk(dir.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ledgerfoil::sync
