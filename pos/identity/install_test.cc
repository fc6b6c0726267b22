/*
 * Tests the install identity against a FileCredentialStore in a fresh temporary folder for each
 * test, with a ManualClock that starts at kT0. It covers several paths: the first Load creates and
 * saves an identity, and later Loads and Find return the same one. An entry without a signing seed
 * is upgraded, damaged entries give errors and are left as they were, Rotate and Clear behave as
 * declared, and a store that refuses writes leaves the saved entry unchanged. The fixture helpers
 * read and write the raw JSON entry under "install_identity:2", the account that Load uses for the
 * suffix ":2".
 */
#include "pos/identity/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "base/json.h"
#include "base/random.h"

namespace ledgerfoil::identity {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The 123456789 ns part makes the saved "created_at" show all nine fraction digits, which the
// first test checks.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h + 123456789ns;

class InstallIdentityTest : public ::testing::Test {
 protected:
  InstallIdentityTest() : clock_(kT0) {}
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests from sharing a folder.
    // remove_all first clears anything left behind by an earlier run.
    root_ = fs::temp_directory_path() / ("lf-install-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    store_ = std::make_unique<credentials::FileCredentialStore>(root_ / "credentials");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Parses the stored entry text; the default account is the one Load uses for suffix ":2".
  Json stored(std::string_view account = "install_identity:2") {
    return parseJson(store_->get(credentials::kService, account).value()).value();
  }
  void putRaw(const Json& j, std::string_view account = "install_identity:2") {
    ASSERT_TRUE(store_->put(credentials::kService, account, dumpJson(j)).ok());
  }
  // Every credential file is the owner's alone, in a folder only the owner can open.
  void expectOwnerOnly() {
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared: 0700
    // for the folder and 0600 for each file.
    struct stat st {};
    ASSERT_EQ(::stat((root_ / "credentials").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const auto& entry : fs::directory_iterator(root_ / "credentials")) {
      ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
    }
  }

  fs::path root_;
  ManualClock clock_;
  std::unique_ptr<credentials::FileCredentialStore> store_;
};

TEST_F(InstallIdentityTest, AFirstStartMakesTheIdentityAndLaterStartsLoadTheSameOne) {
  auto first = Load(*store_, ":2", clock_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_EQ(first->account(), "install_identity:2");
  EXPECT_TRUE(Uuid::parse(first->Id()).ok());
  EXPECT_EQ(first->CreatedAt(), kT0);
  // The keys are random, so only the lengths of the till code and fingerprint are checked, not
  // their content.
  EXPECT_EQ(first->TillCode().size(), 114u);
  EXPECT_EQ(first->Fingerprint().size(), 19u);

  const Json j = stored();
  EXPECT_EQ(j["id"], first->Id());
  // The saved creation time keeps its nanoseconds in the text.
  EXPECT_EQ(j["created_at"], "2024-05-01T09:00:00.123456789Z");
  EXPECT_EQ(orm::offline::StrictBase64(j["key"].get<std::string>())->size(), 32u);
  EXPECT_EQ(orm::offline::StrictBase64(j["signing_seed"].get<std::string>())->size(), 32u);
  expectOwnerOnly();

  // Moving the clock an hour shows that a later Load keeps the saved CreatedAt instead of taking
  // the current time.
  clock_.advance(1h);
  auto again = Load(*store_, ":2", clock_);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->Id(), first->Id());
  EXPECT_EQ(again->TillCode(), first->TillCode());
  EXPECT_EQ(again->Fingerprint(), first->Fingerprint());
  EXPECT_EQ(again->CreatedAt(), kT0);
  auto found = Find(*store_, ":2");
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->Fingerprint(), first->Fingerprint());

  // Each till has its own.
  auto other = Load(*store_, "", clock_);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other->Id(), first->Id());
  EXPECT_NE(other->Fingerprint(), first->Fingerprint());
}

TEST_F(InstallIdentityTest, AnIdentityFromBeforeSigningKeysGainsOneAndKeepsItsIdAndKey) {
  // An entry with an id, key and time but no "signing_seed", the shape Load must upgrade.
  Json old = Json::object();
  old["id"] = "6f0c1b8e-2d4a-4c7e-9b1f-3a5d7e9c0b2a";
  old["key"] = base64Encode(std::vector<uint8_t>(32, 7));
  old["created_at"] = "2023-01-02T03:04:05Z";
  putRaw(old);
  // Find only reads, so it fails until a Load has added the seed.
  auto before = Find(*store_, ":2");
  ASSERT_FALSE(before.ok());
  EXPECT_EQ(before.error().message(), kNoSigningKeyYet);

  auto loaded = Load(*store_, ":2", clock_);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  EXPECT_EQ(loaded->Id(), old["id"]);
  const Json j = stored();
  EXPECT_EQ(j["key"], old["key"]);
  EXPECT_EQ(j["id"], old["id"]);
  // The times are compared after parsing because save rewrites "created_at" in nanosecond form, so
  // its text need not match the original.
  EXPECT_EQ(parseRfc3339(j["created_at"].get<std::string>()).value(), parseRfc3339("2023-01-02T03:04:05Z").value());
  ASSERT_TRUE(j.contains("signing_seed"));
  // A second Load gives the same till code, which shows the added seed was saved rather than drawn
  // again.
  auto again = Load(*store_, ":2", clock_);
  EXPECT_EQ(again->TillCode(), loaded->TillCode());
}

TEST_F(InstallIdentityTest, DamagedEntriesSayWhat) {
  Json good = Json::object();
  good["id"] = "6f0c1b8e-2d4a-4c7e-9b1f-3a5d7e9c0b2a";
  good["key"] = base64Encode(std::vector<uint8_t>(32, 7));
  good["signing_seed"] = base64Encode(std::vector<uint8_t>(32, 9));
  good["created_at"] = "2023-01-02T03:04:05Z";
  // A 31-byte key fails the 32-byte check, and an empty id also counts as corrupted.
  Json shortKey = good;
  shortKey["key"] = base64Encode(std::vector<uint8_t>(31, 7));
  Json noId = good;
  noId["id"] = "";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {dumpJson(shortKey), std::string(kIdentityCorrupted)},
      {dumpJson(noId), std::string(kIdentityCorrupted)},
      {"{not json", "decode install identity: "},
  };
  // Only a prefix is compared, because the parse error follows "decode install identity: " with
  // the parser's own message.
  for (const auto& [text, sentence] : cases) {
    ASSERT_TRUE(store_->put(credentials::kService, "install_identity:2", text).ok());
    auto r = Load(*store_, ":2", clock_);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().message().substr(0, sentence.size()), sentence) << text;
    // Nothing is overwritten.
    EXPECT_EQ(store_->get(credentials::kService, "install_identity:2").value(), text);
  }
}

TEST_F(InstallIdentityTest, RotatingMakesNewKeysUnderTheSameIdAndClearingForgetsIt) {
  auto first = Load(*store_, ":2", clock_);
  ASSERT_TRUE(first.ok());
  // The clock moves a day so the rotated CreatedAt can be told apart from kT0.
  clock_.advance(24h);
  auto rotated = first->Rotate(*store_, clock_);
  ASSERT_TRUE(rotated.ok()) << rotated.error().message();
  EXPECT_EQ(rotated->Id(), first->Id());
  EXPECT_EQ(rotated->CreatedAt(), kT0 + 24h);
  EXPECT_NE(rotated->Fingerprint(), first->Fingerprint());
  EXPECT_NE(rotated->signingSeed(), first->signingSeed());
  EXPECT_NE(rotated->encryptionKey(), first->encryptionKey());
  EXPECT_EQ(Load(*store_, ":2", clock_)->Fingerprint(), rotated->Fingerprint());
  expectOwnerOnly();

  ASSERT_TRUE(Clear(*store_, ":2").ok());
  // The second Clear meets the not-found path and still succeeds.
  ASSERT_TRUE(Clear(*store_, ":2").ok());  // already gone
  EXPECT_FALSE(Find(*store_, ":2")->has_value());
  // After a Clear, Load creates a new identity with a new install id.
  auto fresh = Load(*store_, ":2", clock_);
  ASSERT_TRUE(fresh.ok());
  EXPECT_NE(fresh->Id(), first->Id());
}

TEST_F(InstallIdentityTest, ARotationThatCannotBeSavedChangesNothing) {
  auto first = Load(*store_, ":2", clock_);
  ASSERT_TRUE(first.ok());
  const std::string before = store_->get(credentials::kService, "install_identity:2").value();
  // A store whose writes fail.
  struct Refusing final : credentials::CredentialStore {
    Result<std::string> get(std::string_view, std::string_view) override { return Error("unavailable"); }
    Status put(std::string_view, std::string_view, std::string_view) override { return Error("disk full"); }
    Status remove(std::string_view, std::string_view) override { return Error("unavailable"); }
  } refusing;
  // The rotation fails at save. The real store was never written, so its entry still matches the
  // text read before.
  auto rotated = first->Rotate(refusing, clock_);
  ASSERT_FALSE(rotated.ok());
  EXPECT_EQ(rotated.error().message(), "store install identity: disk full");
  EXPECT_EQ(store_->get(credentials::kService, "install_identity:2").value(), before);
  auto unreadable = Load(refusing, ":2", clock_);
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().message(), "read install identity: unavailable");
}

}  // namespace
}  // namespace ledgerfoil::identity
