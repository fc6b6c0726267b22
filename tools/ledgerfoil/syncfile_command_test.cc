/*
 * Tests the ledgerfoil `syncfile` command by running it through `invoke` on the fixture's
 * temporary data directory `dir_` and checking exit status, JSON output and error text. The
 * inspect test builds a sync file in memory from fixed-byte keys and checks the metadata reported
 * back. The export test seeds the store with an authority key and one outbox entry, exports a
 * file, then opens it with `offline::Read` to prove it carries that record. Usage mistakes must
 * return `kExitUsage`, while work that fails must return `kExitFailed`.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "base/clock.h"
#include "base/json.h"
#include "orm/domain/offline/keys.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/credentials/credential_store.h"
#include "pos/identity/install.h"
#include "pos/session/authority.h"
#include "pos/store/store.h"
#include "tools/ledgerfoil/command_testing.h"

namespace ledgerfoil::cli {
namespace {

using ::testing::HasSubstr;
using SyncFileCommand = testing::DataRootCommandTest;
namespace offline = orm::offline;

// Builds a key with every byte set to `b`, giving distinct, repeatable keys without randomness.
offline::Key32 filled(uint8_t b) {
  offline::Key32 k{};
  k.fill(b);
  return k;
}

// Reads the whole file as raw bytes, with no newline translation.
std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(SyncFileCommand, InspectShowsThePrefixOnlyAndRefusesOtherFiles) {
  offline::WriteArgs args;
  args.senderId = "ledgerfoil";
  args.senderSigningSeed = filled(1);
  args.recipientId = "0A1B-2C3D-4E5F-6071";
  args.recipientEncryptionPublic = offline::X25519Public(filled(2));
  args.authorityKeyId = "KEY-1";
  // An empty payload and a default time point are enough here, because inspect reads only the
  // unsealed prefix.
  auto bytes = offline::WriteToMemory(args, offline::Payload{}, offline::FreshSealInputs(TimePoint{}));
  ASSERT_TRUE(bytes.ok());
  const std::string path = write("config.lfsync", std::string(bytes->begin(), bytes->end()));

  auto got = invoke({"syncfile", "inspect", path});
  ASSERT_EQ(got.status, kExitOk) << got.err;
  const Json line = Json::parse(got.out);
  EXPECT_EQ(line["sender_id"], "ledgerfoil");
  EXPECT_EQ(line["recipient_id"], "0A1B-2C3D-4E5F-6071");
  EXPECT_EQ(line["authority_key"], "KEY-1");
  EXPECT_EQ(line["file_bytes"], static_cast<int64_t>(bytes->size()));
  // The file must split exactly into the prefix and the sealed part, with no bytes left over.
  EXPECT_EQ(line["prefix_bytes"].get<int64_t>() + line["sealed_bytes"].get<int64_t>(), line["file_bytes"].get<int64_t>());
  EXPECT_EQ(line["header_bytes"].get<int64_t>() + 11, line["prefix_bytes"].get<int64_t>());

  // Any file without the sync-file format fails the command, while a missing argument, a path that
  // does not exist or an unknown subcommand is a usage error.
  auto other = invoke({"syncfile", "inspect", write("notes.txt", "hello, world")});
  EXPECT_EQ(other.status, kExitFailed);
  EXPECT_THAT(other.err, HasSubstr("this is not a Ledgerfoil sync file"));
  EXPECT_EQ(invoke({"syncfile", "inspect"}).status, kExitUsage);
  EXPECT_EQ(invoke({"syncfile", "inspect", (dir_ / "missing").string()}).status, kExitUsage);
  EXPECT_EQ(invoke({"syncfile", "unpack", path}).status, kExitUsage);
}

TEST_F(SyncFileCommand, ExportWritesTheTillsWaitingRecordsWithoutAWindow) {
  // A fixed clock makes the identity loaded below independent of the real time.
  ManualClock clock(TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)));
  credentials::FileCredentialStore credentials(dir_ / "credentials");
  auto id = identity::Load(credentials, "", clock);
  ASSERT_TRUE(id.ok());
  offline::AuthorityKey key;
  key.Keys = {offline::X25519Public(filled(43)), offline::Ed25519Public(filled(42))};
  key.Id = offline::Fingerprint(key.Keys);
  {
    auto db = store::Open(dir_);
    ASSERT_TRUE(db.ok());
    Json saved = Json::object();
    saved["key"] = key.Record().toJson();
    saved["baked_id"] = "";
    ASSERT_TRUE((*db)->SaveValue(session::kAuthorityValueKey, dumpJson(saved)).ok());
    store::OutboxEntry e;
    e.id = "o1";
    e.kind = "approval";
    e.payload = "{}";
    ASSERT_TRUE((*db)->CreateOutbox(e).ok());
    ASSERT_TRUE((*db)->Close().ok());
  }

  auto got = invoke({"syncfile", "export", "--out", (dir_ / "stick" / "till1").string()});
  ASSERT_EQ(got.status, kExitFailed);  // no such folder: nothing half written
  EXPECT_THAT(got.err, HasSubstr("create sync file"));

  std::filesystem::create_directory(dir_ / "stick");
  // The `.lfsync` extension is appended to the `--out` path, as the checks below expect.
  got = invoke({"syncfile", "export", "--till", "1", "--out", (dir_ / "stick" / "till1").string()});
  ASSERT_EQ(got.status, kExitOk) << got.err;
  const Json line = Json::parse(got.out);
  EXPECT_EQ(line["records"], 1);
  EXPECT_EQ(line["path"], (dir_ / "stick" / "till1.lfsync").string());
  const std::string bytes = contents(dir_ / "stick" / "till1.lfsync");
  const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Only this install's fingerprint is trusted with its signing key, so a successful read shows
  // the export was signed by the local identity.
  const std::map<std::string, offline::Key32, std::less<>> trusted{{id->Fingerprint(), id->SigningPublic()}};
  auto read = offline::Read(span, "ledgerfoil", filled(43), trusted);
  ASSERT_TRUE(read.payload.ok()) << read.payload.error().message();
  EXPECT_EQ(read.payload->RecordCount(), 1);

  auto none = invoke({"syncfile", "export", "--till", "3", "--out", (dir_ / "x").string()});
  EXPECT_EQ(none.status, kExitFailed);
  EXPECT_THAT(none.err, HasSubstr("till 3 has no local data here"));
  // Leaving out `--out` is a usage error, even for a till that has data.
  EXPECT_EQ(invoke({"syncfile", "export", "--till", "1"}).status, kExitUsage);
}

}  // namespace
}  // namespace ledgerfoil::cli
