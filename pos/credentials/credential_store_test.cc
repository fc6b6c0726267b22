/*
 * Exercises the file store in a fresh folder under the system temp directory. The folder is named
 * from the process id and the test's name and is removed before and after each test, so tests and
 * runs never see each other's entries. The cases cover a round trip with an overwrite and a
 * removal, the 0700 and 0600 modes and the absence of leftover temporary files, and an entry that
 * exists but cannot be read. They also cover names that try to climb out of the folder and eight
 * threads writing one entry at once.
 */
#include "pos/credentials/credential_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

namespace ledgerfoil::credentials {
namespace {
namespace fs = std::filesystem;

class FileCredentialStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lf-cred-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears any folder of the same name left from an earlier run.
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(FileCredentialStoreTest, RoundTripsAndTellsMissingApart) {
  FileCredentialStore store(root_ / "credentials");
  auto missing = store.get(kService, "access_token");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::kNotFound);

  ASSERT_TRUE(store.put(kService, "access_token", "tok-1").ok());
  // This account name holds a ':', which is percent-encoded in the file name, and the seven-byte
  // value holds a NUL, which checks that get returns raw bytes rather than a C string.
  ASSERT_TRUE(store.put(kService, "access_token:2", std::string("bin\0ary", 7)).ok());
  EXPECT_EQ(store.get(kService, "access_token").value(), "tok-1");
  EXPECT_EQ(store.get(kService, "access_token:2").value(), std::string("bin\0ary", 7));

  // The second put replaces the file by rename, and get sees only the new value.
  ASSERT_TRUE(store.put(kService, "access_token", "tok-2").ok());
  EXPECT_EQ(store.get(kService, "access_token").value(), "tok-2");

  ASSERT_TRUE(store.remove(kService, "access_token").ok());
  EXPECT_EQ(store.get(kService, "access_token").error().kind(), ErrorKind::kNotFound);
  // Removing an entry that is already gone reports kNotFound instead of succeeding.
  EXPECT_EQ(store.remove(kService, "access_token").error().kind(), ErrorKind::kNotFound);
  // The other till's entry is untouched.
  EXPECT_TRUE(store.get(kService, "access_token:2").ok());
}

TEST_F(FileCredentialStoreTest, KeepsEntriesOwnerOnlyAndLeavesNoTempFiles) {
  fs::create_directories(root_ / "credentials");
  ::chmod((root_ / "credentials").c_str(), 0755);
  FileCredentialStore store(root_ / "credentials");
  ASSERT_TRUE(store.put(kService, "install_identity", "secret").ok());

  struct stat st{};
  ASSERT_EQ(::stat((root_ / "credentials").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  int files = 0;
  for (const auto& e : fs::directory_iterator(root_ / "credentials")) {
    ++files;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << "temporary file left behind: " << e.path();
  }
  // Exactly one file: the entry itself, with no temporary file beside it.
  EXPECT_EQ(files, 1);
}

TEST_F(FileCredentialStoreTest, UnreadableEntryIsAFailureNotMissing) {
  FileCredentialStore store(root_ / "credentials");
  ASSERT_TRUE(store.put(kService, "access_token", "x").ok());
  // A directory where the entry's file should be cannot be read as a secret.
  fs::remove_all(root_ / "credentials");
  // Recreates the folder with a directory, holding a child, at the entry's encoded file name. get
  // must then report a failure whose kind is not kNotFound.
  fs::create_directories(root_ / "credentials" / "com.tolven.pos+access_token" / "x");
  auto got = store.get(kService, "access_token");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().kind(), ErrorKind::kNotFound);
}

TEST_F(FileCredentialStoreTest, NamesCannotEscapeTheFolder) {
  FileCredentialStore store(root_ / "credentials");
  // The '/' characters are encoded, so the entry stays one file inside the folder and the same
  // name reads it back.
  ASSERT_TRUE(store.put(kService, "../../escape", "x").ok());
  EXPECT_FALSE(fs::exists(root_ / "escape"));
  EXPECT_EQ(store.get(kService, "../../escape").value(), "x");
}

TEST_F(FileCredentialStoreTest, ConcurrentWritersLeaveOneWholeValue) {
  FileCredentialStore store(root_ / "credentials");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Eight threads each put a 100-byte run of their own letter 20 times. The final value must
      // be 100 copies of one letter, never a mix or a short file.
      for (int j = 0; j < 20; ++j) ASSERT_TRUE(store.put(kService, "k", std::string(100, char('a' + i))).ok());
    });
  for (auto& t : threads) t.join();
  auto v = store.get(kService, "k").value();
  ASSERT_EQ(v.size(), 100u);
  EXPECT_EQ(v, std::string(100, v[0]));
}

}  // namespace
}  // namespace ledgerfoil::credentials
