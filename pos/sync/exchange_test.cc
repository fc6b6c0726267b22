/*
 * Exercises Exchange end to end against a test till with its own store and identity, and an
 * authority built from fixed back-office keys. Because the test holds the private seed and
 * encryption key, the fixture can seal files exactly as the back office would and can read the
 * till's exports with the same keys. Tests cover export contents and marking, cancelled and failed
 * dialogs, applying an import once, and cashier replacement rules. They also cover each refusal,
 * the size limit and the two path helpers.
 */
#include "pos/sync/exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "orm/domain/offline/config.h"
#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "testing/till_context.h"

namespace ledgerfoil::sync {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using store::testing::HasError;
using store::testing::IsOk;
using store::testing::TempDir;
namespace offline = orm::offline;

const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h + 30min;

// A 32-byte key with every byte set to b, so distinct bytes give distinct fixed keys.
offline::Key32 filled(uint8_t b) {
  offline::Key32 k{};
  k.fill(b);
  return k;
}

// The back office's keys, private halves included, so a test can seal files as it would.
const offline::Key32 kAuthoritySeed = filled(42);
const offline::Key32 kAuthorityEncryption = filled(43);

// The public halves are derived from the private ones and the id is their fingerprint, so these
// inputs give the same id the authority holds.
offline::AuthorityKey authorityKey(const offline::Key32& seed, const offline::Key32& encryption) {
  offline::AuthorityKey key;
  key.Keys = {offline::X25519Public(encryption), offline::Ed25519Public(seed)};
  key.Id = offline::Fingerprint(key.Keys);
  return key;
}

std::vector<uint8_t> readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string cashierRecord(std::string_view id, std::string_view role) {
  // Hashed once for all calls, with minimal cost parameters to keep that quick.
  static const std::string hash = *offline::HashPin("482913", {.MemoryKiB = 8, .Passes = 1, .Lanes = 1});
  return Json{{"id", id},     {"first_name", "Ana"}, {"last_name", "Lind"}, {"email", "ana@example.com"},
              {"role", role}, {"pin_hash", hash},    {"expires_at", nullptr}}
      .dump();
}

const std::string kProduct =
    R"({"register_id":"r1","variant_id":"v1","product_id":"p1","sku":"TEA-1","title":"Tea","has_price":true,)"
    R"("currency_code":"EUR","price":"3.50","position":4})";
const std::string kCategory = R"({"register_id":"r1","id":"k1","name":"Drinks","product_count":1})";

offline::Section section(std::string kind, std::vector<std::string> records) {
  offline::Section s{std::move(kind), {}};
  for (auto& r : records) s.Records.emplace_back(std::move(r));
  return s;
}

class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest()
      : clock_(kT0),
        till_("1", dir_.path() / "till", "http://127.0.0.1:9", clock_),
        authority_(till_, authorityKey(kAuthoritySeed, kAuthorityEncryption)),
        exchange_(till_, authority_) {
    authority_.load();
  }

  // A file the back office seals for this till (or `recipient`), signed with `seed`.
  std::vector<uint8_t> backOfficeFile(std::vector<offline::Section> sections, std::string recipient = "",
                                      std::string keyId = "", const offline::Key32& seed = kAuthoritySeed) {
    offline::WriteArgs args;
    args.senderId = std::string(offline::kBackOfficeId);
    args.senderSigningSeed = seed;
    // An empty keyId leaves the header naming no key, which forFile resolves to the current one.
    args.headerAuthorityKey = keyId;
    // An empty recipient means this till's fingerprint. The file is still encrypted to this till's
    // key, so the other-till case differs only in the recipient id.
    args.recipientId = recipient.empty() ? till_.identity()->Fingerprint() : recipient;
    args.recipientEncryptionPublic = offline::X25519Public(till_.identity()->encryptionKey());
    args.authorityKeyId = authorityKey(kAuthoritySeed, kAuthorityEncryption).Id;
    // Sealing at the manual clock's time ties the header time to clock_.
    auto bytes = offline::WriteToMemory(args, offline::Payload{std::move(sections)}, offline::FreshSealInputs(clock_.now()));
    EXPECT_THAT(bytes, IsOk());
    return bytes.ok() ? *bytes : std::vector<uint8_t>();
  }

  Result<std::optional<SyncResult>> exportTo(std::filesystem::path p) {
    // A dialog that answers with p at once.
    return exchange_.exportFile([p]() -> Result<std::optional<std::string>> { return std::optional(p.string()); });
  }

  void queue(std::string id) {
    store::OutboxEntry e;
    e.id = std::move(id);
    e.kind = "approval";
    e.payload = R"({"id":"a"})";
    ASSERT_THAT(till_.store()->CreateOutbox(e), IsOk());
  }

  TempDir dir_;
  ManualClock clock_;
  testing::TestTill till_;
  session::Authority authority_;
  Exchange exchange_;
};

TEST_F(ExchangeTest, AnExportCarriesEveryPendingRowToTheBackOfficeAndMarksThem) {
  queue("o1");
  queue("o2");
  // No extension is given, so .lfsync is appended; ProcessedAt is kT0 to the second.
  auto got = exportTo(dir_.path() / "backup");
  ASSERT_THAT(got, IsOk());
  ASSERT_TRUE(got->has_value());
  const SyncResult& r = **got;
  EXPECT_EQ(r.Path, (dir_.path() / "backup.lfsync").string());
  EXPECT_EQ(r.Records, 2);
  EXPECT_EQ(r.ProcessedAt, "2024-05-01T09:30:00Z");

  // The back office opens it with its own key and trusts the till's.
  const auto bytes = readAll(r.Path);
  // The back office trusts the till's signing key and decrypts with the authority's private
  // encryption key.
  const std::map<std::string, offline::Key32, std::less<>> trusted{
      {till_.identity()->Fingerprint(), till_.identity()->SigningPublic()}};
  auto read = offline::Read(bytes, offline::kBackOfficeId, kAuthorityEncryption, trusted);
  ASSERT_THAT(read.payload, IsOk());
  EXPECT_EQ(read.header->file_id, r.FileId);
  EXPECT_EQ(read.header->authority_key, authorityKey(kAuthoritySeed, kAuthorityEncryption).Id);
  ASSERT_EQ(read.payload->Sections.size(), 1u);
  EXPECT_EQ(read.payload->Sections[0].Kind, "outbox");
  ASSERT_EQ(read.payload->Sections[0].Records.size(), 2u);
  auto first = read.payload->Sections[0].Records[0].toJson();
  ASSERT_THAT(first, IsOk());
  std::vector<std::string> keys;
  for (auto& [k, _] : first->items()) keys.push_back(k);
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "kind", "shift_id", "payload", "created_at", "exported_at", "synced_at"));
  // payload travels as a JSON string, not as a nested object.
  EXPECT_EQ((*first)["payload"], R"({"id":"a"})");

  auto pending = till_.store()->PendingOutbox();
  ASSERT_THAT(pending, IsOk());
  ASSERT_EQ(pending->size(), 2u);  // still pending: the next upload sends them too
  // exported_at equals kT0 because the clock never moved during the export.
  EXPECT_EQ((*pending)[0].exported_at, std::optional<TimePoint>(kT0));
  EXPECT_EQ(till_.store()->Summary()->LastExport->checksum.size(), 64u);
}

TEST_F(ExchangeTest, AnEmptyOutboxStillMakesAReadableFileAndACancelMakesNone) {
  // The upper-case extension matches regardless of case, so the name is kept and the file exists
  // under it.
  auto empty = exportTo(dir_.path() / "EMPTY.LFSYNC");
  ASSERT_THAT(empty, IsOk());
  EXPECT_EQ((*empty)->Records, 0);
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "EMPTY.LFSYNC"));

  auto cancelled = exchange_.exportFile([]() -> Result<std::optional<std::string>> { return std::nullopt; });
  ASSERT_THAT(cancelled, IsOk());
  EXPECT_FALSE(cancelled->has_value());
  // A dialog error comes back unchanged rather than wrapped.
  auto failed = exchange_.exportFile([]() -> Result<std::optional<std::string>> { return Error("no dialog"); });
  EXPECT_THAT(failed, HasError("no dialog"));
}

TEST_F(ExchangeTest, AnImportAppliesCashiersProductsAndCategoriesOnce) {
  // Three sections with one record each, hence Records is 3.
  const auto file = backOfficeFile({section("auth.cashiers", {cashierRecord("u1", "manager")}),
                                    section("catalog.products", {kProduct}), section("catalog.categories", {kCategory})});
  auto got = exchange_.importData(file, "/media/stick/config.lfsync");
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(got->Records, 3);
  EXPECT_EQ(got->Products, 1);
  EXPECT_EQ(got->Categories, 1);
  EXPECT_EQ(got->Cashiers, 1);
  EXPECT_TRUE(got->HasCashiers);
  EXPECT_TRUE(till_.store()->Product("r1", "v1")->has_value());
  EXPECT_TRUE(till_.store()->Cashier("u1")->has_value());
  auto events = till_.events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](auto& e) { return e.first == "settings:changed"; }));
  auto last = till_.store()->Summary()->LastImport;
  ASSERT_TRUE(last.has_value());
  // An import's install_id is the sender, here the back office id.
  EXPECT_EQ(last->install_id, "ledgerfoil");
  EXPECT_EQ(last->path, "/media/stick/config.lfsync");

  // The same bytes carry the same file id, so the second apply is refused whatever path is shown.
  EXPECT_THAT(exchange_.importData(file, "again"), HasError(std::string(store::kAlreadyImported)));
}

TEST_F(ExchangeTest, AFileWithoutCashiersLeavesThemAndTellsNoOne) {
  ASSERT_THAT(exchange_.importData(backOfficeFile({section("auth.cashiers", {cashierRecord("u1", "cashier")})}), "a"),
              IsOk());
  // Moving the clock before each file keeps the third file's cashier set from being older than the
  // first's, which ApplyImport would refuse.
  clock_.advance(1min);
  auto got = exchange_.importData(backOfficeFile({section("catalog.products", {kProduct})}), "b");
  ASSERT_THAT(got, IsOk());
  EXPECT_FALSE(got->HasCashiers);
  EXPECT_TRUE(till_.store()->Cashier("u1")->has_value());
  clock_.advance(1min);
  // A cashier section with no records still replaces the set, removing u1, and still sets
  // HasCashiers.
  auto emptied = exchange_.importData(backOfficeFile({section("auth.cashiers", {})}), "c");
  ASSERT_THAT(emptied, IsOk());
  EXPECT_TRUE(emptied->HasCashiers);
  EXPECT_EQ(emptied->Cashiers, 0);
  EXPECT_FALSE(till_.store()->Cashier("u1")->has_value());
}

TEST_F(ExchangeTest, RefusedFilesChangeNothing) {
  queue("o1");
  // This till's own export serves as the first refused input.
  auto exported = exportTo(dir_.path() / "mine");
  ASSERT_THAT(exported, IsOk());
  const auto own = readAll((*exported)->Path);
  const offline::Key32 stranger = filled(7);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string sentence;
  };
  // Each case differs from a good file in one respect and names the sentence its refusal must
  // give. The differences are the recipient, the header key id, the signing seed, an extra section
  // kind, a cashier role, and bytes that are not a sync file at all.
  std::vector<Case> cases = {
      {"own export", own, std::string(kExportForLedgerfoil)},
      {"other till", backOfficeFile({section("catalog.products", {kProduct})}, "0A1B-2C3D-4E5F-6071"),
       "this sync file was made for a different till"},
      {"newer authority key", backOfficeFile({section("catalog.products", {kProduct})}, "", "AAAA-BBBB-CCCC-DDDD"),
       std::string(session::kUnknownAuthorityKey)},
      {"signed by a stranger", backOfficeFile({section("catalog.products", {kProduct})}, "", "", stranger),
       "this sync file is damaged or has been modified"},
      {"unsupported", backOfficeFile({section("catalog.products", {kProduct}), section("catalog.prices", {})}),
       "sync file contains unsupported data (catalog.prices); update the app and try again"},
      {"owner", backOfficeFile({section("auth.cashiers", {cashierRecord("u1", "cashier"), cashierRecord("u2", "owner")})}),
       "cashier u2 has an unknown role \"owner\""},
      {"not a file", {'h', 'e', 'l', 'l', 'o'}, "this is not a Ledgerfoil sync file"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(exchange_.importData(c.bytes, "x"), HasError(c.sentence)) << c.name;
  }
  // None of the refused files may leave a product or an import record behind.
  EXPECT_FALSE(till_.store()->Product("r1", "v1")->has_value());
  EXPECT_FALSE(till_.store()->Summary()->LastImport.has_value());
}

TEST_F(ExchangeTest, AFileOverTheLimitIsTooLargeNotDamaged) {
  const auto path = dir_.path() / "huge.lfsync";
  {
    std::ofstream out(path, std::ios::binary);
  }
  // The file is one byte over the limit without any contents written, so importFile's size check
  // refuses it before reading.
  std::filesystem::resize_file(path, offline::kMaxSyncFileBytes + 1);  // sparse
  auto got = exchange_.importFile([&]() -> Result<std::optional<std::string>> { return std::optional(path.string()); });
  EXPECT_THAT(got, HasError("sync file is too large"));
  // For a missing file, file_size fails without effect, then opening fails and the error carries
  // the open prefix.
  auto missing = exchange_.importFile(
      [&]() -> Result<std::optional<std::string>> { return std::optional((dir_.path() / "nope").string()); });
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().message(), ::testing::StartsWith("open sync file: "));
}

TEST_F(ExchangeTest, NothingMovesWithoutAnAuthorityKey) {
  // An authority built from an error has no key, so both directions stop in require() before the
  // dialog's path is used.
  session::Authority none(till_, Error(std::string(session::kNoAuthorityKey)));
  none.load();
  Exchange ex(till_, none);
  EXPECT_THAT(ex.exportFile([]() -> Result<std::optional<std::string>> { return std::optional<std::string>("x"); }),
              HasError(std::string(session::kNoAuthorityKey)));
  EXPECT_THAT(ex.importFile([]() -> Result<std::optional<std::string>> { return std::optional<std::string>("x"); }),
              HasError(std::string(session::kNoAuthorityKey)));
}

TEST(SyncNamesTest, TheExtensionIsAddedOnlyWhenMissing) {
  // Between them the cases check that a dot in a directory is ignored, that case is ignored and
  // only the last extension counts. A name that is only .lfsync is kept, because its dot sits at
  // the start of the last element.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"backup", "backup.lfsync"},
      {"BACKUP.LFSYNC", "BACKUP.LFSYNC"},
      {"/media/a.b/backup", "/media/a.b/backup.lfsync"},
      {"C:\\stick\\x.LfSync", "C:\\stick\\x.LfSync"},
      {"x.lfsync.bak", "x.lfsync.bak.lfsync"},
      {"/media/stick/.lfsync", "/media/stick/.lfsync"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(withSyncExtension(in), want) << in;
}

TEST(SyncNamesTest, TheSuggestedNameIsTheLocalDateAndTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(suggestedExportName(kT0 + 59s), "ledgerfoil-20240501-0930.lfsync");
  // Restores the caller's TZ, or removes it if it was unset.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace ledgerfoil::sync
