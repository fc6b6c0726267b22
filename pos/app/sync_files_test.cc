// Export and import through the bridge: the dialogs the window shows, their answers, and the events.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "orm/domain/offline/config.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/app/app.h"
#include "pos/app/app_test_util.h"
#include "testing/memory_shell.h"

namespace ledgerfoil::app {
namespace {

using testing::AppFixture;
using testing::HasError;
using testing::IsOk;
namespace offline = orm::offline;

// Each test starts a whole App on the fixture root, opens the till-1 window in the in-memory
// shell, and keeps the call context and the till for direct checks. TearDown destroys the app
// while the other members are still alive.
class SyncFilesTest : public AppFixture {
 protected:
  void SetUp() override {
    AppOptions o;
    o.dataRoot = root();
    o.tillEnv = env();
    app_ = std::make_unique<App>(std::move(o));
    app_->startup(shell_);
    auto w = shell_.openWindowNamed("till-1");
    ASSERT_TRUE(w);
    ctx_ = bridge::CallContext{w->id};
    auto till = app_->till(ctx_);
    ASSERT_THAT(till, IsOk());
    till_ = *till;
  }
  void TearDown() override { app_.reset(); }

  ledgerfoil::testing::MemoryShell shell_;
  std::unique_ptr<App> app_;
  bridge::CallContext ctx_;
  std::shared_ptr<Till> till_;
};

// No answer is queued for the first two calls, so both dialogs count as cancelled and each call
// returns null; the shell still records both requests. The suggested export name is eight digits,
// a dash and four digits, with the sync extension.
TEST_F(SyncFilesTest, ExportAsksWhereToSaveAndImportWhatToOpen) {
  // Cancelled dialogs answer nothing.
  EXPECT_EQ(*app_->call(ctx_, "ExportSyncFile", Json::array()), Json());
  EXPECT_EQ(*app_->call(ctx_, "ImportSyncFile", Json::array()), Json());
  auto dialogs = shell_.dialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(dialogs[0].save);
  EXPECT_THAT(dialogs[0].suggestedName, ::testing::MatchesRegex("ledgerfoil-[0-9]{8}-[0-9]{4}\\.lfsync"));
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].name, "Ledgerfoil sync file");
  EXPECT_EQ(dialogs[0].filters[0].pattern, "*.lfsync");
  EXPECT_FALSE(dialogs[1].save);
  EXPECT_EQ(dialogs[1].title, "Import Ledgerfoil file");
  EXPECT_EQ(dialogs[1].filters[0].pattern, "*.lfsync");

  const std::string saved = (root() / "export").string();
  shell_.answerSaveDialog(std::optional<std::string>(saved));
  auto exported = app_->call(ctx_, "ExportSyncFile", Json::array());
  ASSERT_THAT(exported, IsOk());
  // The save answer has no extension, and the exporter appends it to the path it writes.
  EXPECT_EQ((*exported)["path"], saved + ".lfsync");
  // Nothing has been sold or queued on this till, so the export carries no records.
  EXPECT_EQ((*exported)["records"], 0);
  for (const char* key : {"file_id", "products", "categories", "cashiers", "has_cashiers", "processed_at"}) {
    EXPECT_TRUE(exported->contains(key)) << key;
  }

  // Bringing the till's own file back is refused before any signature work.
  shell_.answerOpenDialog(std::optional<std::string>(saved + ".lfsync"));
  EXPECT_THAT(app_->call(ctx_, "ImportSyncFile", Json::array()),
              HasError("this file is an export for Ledgerfoil; send it to Ledgerfoil instead of importing it"));

  // A dialog that fails is the answer.
  shell_.answerOpenDialog(Error("the dialog could not open"));
  EXPECT_THAT(app_->call(ctx_, "ImportSyncFile", Json::array()), HasError("the dialog could not open"));

  // The export stamped LastExportAt; no import succeeded, so LastImportAt stays empty.
  auto local = till_->LocalData();
  ASSERT_THAT(local, IsOk());
  EXPECT_FALSE(local->LastExportAt.empty());
  EXPECT_TRUE(local->LastImportAt.empty());
}

// A sealed file with an empty auth.cashiers section still counts as cashier data: the import
// reports has_cashiers true with 0 cashiers, and the window receives settings:changed.
TEST_F(SyncFilesTest, ACashierFileTellsTheWindowTheSettingsChanged) {
  offline::Key32 seed{}, encryption{};
  seed.fill(42);  // the test authority's private halves
  encryption.fill(43);
  offline::WriteArgs args;
  args.senderId = "ledgerfoil";
  args.senderSigningSeed = seed;
  // The file is addressed to this till's fingerprint and encrypted to its public key, so only this
  // till can open it.
  args.recipientId = till_->identity()->Fingerprint();
  args.recipientEncryptionPublic = offline::X25519Public(till_->identity()->encryptionKey());
  args.authorityKeyId = testing::testAuthorityKey().Id;
  offline::Payload payload{{offline::Section{"auth.cashiers", {}}}};
  // The seal inputs are made from the fixture clock's current time.
  auto bytes = offline::WriteToMemory(args, payload, offline::FreshSealInputs(clock_.now()));
  ASSERT_THAT(bytes, IsOk());
  const auto path = root() / "config.lfsync";
  {
    // The file is written in binary and closed at the end of the block, before the dialog answer
    // points the import at it.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  shell_.answerOpenDialog(std::optional<std::string>(path.string()));
  auto imported = app_->call(ctx_, "ImportSyncFile", Json::array());
  ASSERT_THAT(imported, IsOk());
  EXPECT_EQ((*imported)["has_cashiers"], true);
  EXPECT_EQ((*imported)["cashiers"], 0);
  EXPECT_TRUE(shell_.waitForEvent(*ctx_.window, "settings:changed"));
}

}  // namespace
}  // namespace ledgerfoil::app
