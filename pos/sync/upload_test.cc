// The upload pass and the config pull against a fake back office that plays the real peer: it opens
// each upload with the authority's private key, checks the sender and signature through the
// sync-file code, and answers scripted verdicts per record.
#include "pos/sync/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/random.h"
#include "orm/domain/offline/pin.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/gateway/client.h"
#include "pos/session/registration.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "pos/sync/sync_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"
#include "testing/till_signatures.h"

namespace ledgerfoil::sync {
namespace {

using namespace std::chrono_literals;
using ledgerfoil::testing::FakeBackOffice;
using ledgerfoil::testing::FakeRequest;
using ledgerfoil::testing::FakeResponse;
using store::testing::IsOk;
using store::testing::TempDir;
namespace offline = orm::offline;
using namespace sync::testing;  // the test authority key

// Every test that reroutes uploads must keep this exact path, so that its failures replace the
// scripted ingest handler instead of being added beside it.
constexpr std::string_view kUploadPath = "/commerce-service/commerce/pos/sales/offline";
constexpr std::string_view kConfigPath = "/commerce-service/commerce/pos/tills/current/config";
// The clock starts here, and only queue() and explicit advance() calls move it. After three queue
// calls it reads kT0 plus three seconds, the value the first test expects for the last upload.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;

// A verdict the fake gives one record.
struct Verdict {
  // ingest uses a default-constructed Verdict for any record id missing from verdicts_, so
  // unscripted records come back accepted and not retryable, with no reason and no quote.
  std::string status = "accepted";
  bool retryable = false;
  std::string reason;
  // When this is non-empty, ingest also sends a time of kT0 plus 250ms and one CASH tender of
  // 12.50. The quoted-sale tests look for both in the confirm body.
  std::string quoteId;
};

// Members are built in declaration order: dir_, clock_, fake_, till_, authority_, exchange_,
// uploader_. So till_ can take the folder path and the fake's URL, and the uploader gets a till,
// authority and exchange that are already built.
class UploadTest : public ::testing::Test {
 protected:
  UploadTest()
      : clock_(kT0),
        till_("1", dir_.path(), fake_.baseUrl(), clock_),
        authority_(till_, authorityKey()),
        exchange_(till_, authority_),
        uploader_(till_, authority_, exchange_) {
    // The authority is loaded and the gateway given a token and scope before any test runs a pass.
    // Tests that need the till's own signature clear the token afterwards.
    authority_.load();
    till_.gateway().setToken("tok");
    till_.gateway().setScope("org", "ws");
    // Each upload POST goes to ingest, which keeps its records behind mu_ because uploads() reads
    // them from the test body.
    fake_.on("POST", std::string(kUploadPath)).handle([this](const FakeRequest& r) { return ingest(r); });
  }

  // Opens the upload as the back office would and answers each record's verdict (accepted unless
  // scripted otherwise).
  FakeResponse ingest(const FakeRequest& r) {
    std::lock_guard lock(mu_);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
    // Only this till's fingerprint and signing key are trusted, so an upload signed under any
    // other sender id fails to open and gets the 400 below.
    const std::map<std::string, offline::Key32, std::less<>> trusted{
        {till_.identity()->Fingerprint(), till_.identity()->SigningPublic()}};
    auto read = offline::Read(bytes, offline::kBackOfficeId, kAuthorityEncryption, trusted);
    // A file that fails to open gets a 400 carrying the read error's message. Nothing is added to
    // contentTypes_ or uploads_, so both count only uploads that opened.
    if (!read.payload.ok()) return answer(400, ledgerfoil::testing::envelope(nullptr, read.payload.error().message(), false).dump());
    contentTypes_.push_back(r.header("Content-Type"));
    std::vector<std::string> ids;
    offline::IngestResult result;
    result.FileId = read.header->file_id;
    for (const auto& section : read.payload->Sections) {
      for (const RawJson& raw : section.Records) {
        // Each raw record is parsed back into an outbox record, and its Id is the key for the
        // scripted verdict and the id listed in uploads_.
        auto record = offline::OutboxRecord::fromJson(*raw.toJson());
        ids.push_back(record->Id);
        const Verdict v = verdicts_.contains(record->Id) ? verdicts_.at(record->Id) : Verdict();
        offline::SaleOutcome o;
        o.ClientSaleId = record->Id;
        o.Status = v.status;
        o.Retryable = v.retryable;
        o.Reason = v.reason;
        o.QuoteId = v.quoteId;
        if (!v.quoteId.empty()) {
          o.OccurredAt = kT0 + 250ms;
          o.Tenders = {{"CASH", Decimal::parse("12.50").value(), std::nullopt}};
        }
        result.Outcomes.push_back(o);
      }
    }
    // Extra outcomes are sent after the per-record ones and may name ids that were not uploaded or
    // repeat ids that were. This is how the uploader's filing of stray and duplicate verdicts is
    // exercised.
    for (const auto& extra : extraOutcomes_) result.Outcomes.push_back(extra);
    // uploads_ holds one list per opened upload, with ids in the order they appear across
    // sections.
    uploads_.push_back(ids);
    return answer(200, ledgerfoil::testing::envelope(result.toJson()).dump());
  }

  // Each call first advances the clock one second, so rows get strictly later times in queue
  // order. The payload is an empty JSON object. A failed ASSERT here only leaves queue(), not the
  // calling test.
  void queue(std::string id, std::string kind, std::string shift = "") {
    store::OutboxEntry e;
    e.id = std::move(id);
    e.kind = std::move(kind);
    e.shift_id = std::move(shift);
    e.payload = "{}";
    clock_.advance(1s);
    ASSERT_THAT(till_.store()->CreateOutbox(e), IsOk());
  }

  // The outbox is read back from the data folder and keyed by id. Indexing a missing id in the
  // returned map yields a default entry, with no synced_at and zero attempts.
  std::map<std::string, store::OutboxEntry> rows() {
    std::map<std::string, store::OutboxEntry> out;
    auto all = store::ReadOutbox(dir_.path());
    EXPECT_THAT(all, IsOk());
    if (all.ok()) for (auto& e : *all) out[e.id] = e;
    return out;
  }

  // The list is returned as a copy taken under the lock, so the test never reads uploads_ while
  // ingest appends.
  std::vector<std::vector<std::string>> uploads() {
    std::lock_guard lock(mu_);
    return uploads_;
  }

  TempDir dir_;
  ManualClock clock_;
  FakeBackOffice fake_;
  ledgerfoil::testing::TestTill till_;
  session::Authority authority_;
  Exchange exchange_;
  Uploader uploader_;
  std::mutex mu_;  // guards the fake's records below
  std::map<std::string, Verdict> verdicts_;
  // These outcomes are sent in every upload response, on top of one outcome per uploaded record.
  std::vector<offline::SaleOutcome> extraOutcomes_;
  std::vector<std::vector<std::string>> uploads_;
  std::vector<std::string> contentTypes_;
};

// The shift is saved as open locally. The close therefore cannot go with the sale of its own shift
// in the same pass.
TEST_F(UploadTest, ACloseWaitsForTheSalesOfItsShiftAndGoesInTheNextPass) {
  queue("open-s", "shift.open", "S");
  queue("sale-a", "sale", "S");
  queue("close-s", "shift.close", "S");
  store::Shift shift;
  shift.id = "S";
  shift.status = std::string(store::kShiftOpen);
  ASSERT_THAT(till_.store()->SaveShift(shift), IsOk());

  auto first = uploader_.uploadPass();
  ASSERT_THAT(first, IsOk());
  // true means the pass left work behind, here the held close. The second pass returns false once
  // nothing waits.
  EXPECT_TRUE(*first);  // a sale went through and a close waits behind it
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_THAT(uploads()[0], ::testing::ElementsAre("open-s", "sale-a"));
  EXPECT_EQ(contentTypes_.at(0), "application/octet-stream");
  // Acceptance of the shift.open record marks the local shift's open as synced.
  EXPECT_TRUE(till_.store()->Shift("S").value()->open_synced);

  auto second = uploader_.uploadPass();
  ASSERT_THAT(second, IsOk());
  EXPECT_FALSE(*second);
  EXPECT_THAT(uploads().at(1), ::testing::ElementsAre("close-s"));
  for (const auto& [id, row] : rows()) EXPECT_TRUE(row.synced_at.has_value()) << id;
  EXPECT_FALSE(*uploader_.uploadPass());  // nothing left
  EXPECT_EQ(uploads().size(), 2u);
  // No pass moves the clock, so the stamp is the time after the three queue calls, kT0 plus three
  // seconds.
  EXPECT_EQ(till_.store()->Value(kLastUploadKey).value(), "2024-05-01T09:00:03Z");
}

TEST_F(UploadTest, VerdictsFileEachRowAndStrayOnesAreIgnored) {
  queue("ok", "sale", "S");
  queue("later", "sale", "S");
  // An approval with no shift. Its non-retryable refusal below rejects it for good.
  queue("never", "approval");
  // A close for shift T, which has no sales in this pass, so it is sent. Its retryable refusal
  // counts one attempt.
  queue("close", "shift.close", "T");
  // A close for shift S, whose sales go in this pass, so it is held back and not uploaded.
  queue("held", "shift.close", "S");
  verdicts_["later"] = {"refused", true, "shift not known yet", ""};
  verdicts_["never"] = {"refused", false, "approval: action is required", ""};
  verdicts_["close"] = {"refused", true, "shift has sales still coming", ""};
  offline::SaleOutcome stray;
  stray.ClientSaleId = "held";  // held back in this pass: a verdict for it is not ours to file
  stray.Status = "accepted";
  offline::SaleOutcome again;
  // A second, refused verdict for "ok" after its accepted one. "ok" still ends synced with zero
  // attempts.
  again.ClientSaleId = "ok";
  again.Status = "refused";
  extraOutcomes_ = {stray, again};

  auto more = uploader_.uploadPass();
  ASSERT_THAT(more, IsOk());
  // true because "held" still waits for a later pass.
  EXPECT_TRUE(*more);
  auto r = rows();
  EXPECT_TRUE(r["ok"].synced_at.has_value());
  EXPECT_EQ(r["ok"].attempts, 0);
  EXPECT_FALSE(r["later"].synced_at.has_value());
  EXPECT_FALSE(r["later"].rejected);
  // A retryable refusal leaves the row unsynced and unrejected, adds one attempt and stores the
  // reason as last_error.
  EXPECT_EQ(r["later"].attempts, 1);
  EXPECT_EQ(r["later"].last_error, "shift not known yet");
  EXPECT_TRUE(r["never"].rejected);
  EXPECT_EQ(r["never"].last_error, "approval: action is required");
  EXPECT_EQ(r["close"].attempts, 1);
  EXPECT_FALSE(r["held"].synced_at.has_value());
  EXPECT_EQ(r["held"].attempts, 0);
}

TEST_F(UploadTest, AFailedUploadMarksNothing) {
  queue("a", "sale", "S");
  queue("b", "approval");
  fake_.clearRoutes();
  // With a 500, no record gets a verdict: the pass returns false, and every row keeps zero
  // attempts and an empty error.
  fake_.on("POST", std::string(kUploadPath)).fail(500, "the back office is down");
  auto more = uploader_.uploadPass();
  ASSERT_THAT(more, IsOk());
  EXPECT_FALSE(*more);
  for (const auto& [id, row] : rows()) {
    EXPECT_FALSE(row.synced_at.has_value()) << id;
    EXPECT_EQ(row.attempts, 0) << id;
    EXPECT_TRUE(row.last_error.empty()) << id;
  }
  // The last-upload stamp is set only after an upload succeeds, so it stays empty here.
  EXPECT_EQ(till_.store()->Value(kLastUploadKey).value(), "");
}

TEST_F(UploadTest, ARevokedTillStopsSilentlyAndIsNoted) {
  queue("a", "sale", "S");
  fake_.clearRoutes();
  fake_.on("POST", std::string(kUploadPath)).fail(403, "this till was revoked");
  EXPECT_FALSE(*uploader_.uploadPass());
  // A 403 records the till as revoked under its fingerprint, and the pass stops without counting
  // an attempt on the row.
  EXPECT_TRUE(session::tillRevoked(till_, till_.identity()->Fingerprint()));
  EXPECT_EQ(rows()["a"].attempts, 0);
}

TEST_F(UploadTest, AQuotedSaleIsPaidByTheTillWithItsTimeAndA409CountsAsPaid) {
  queue("q1", "sale", "S");
  queue("q2", "sale", "S");
  queue("q3", "sale", "S");
  verdicts_["q1"] = {"quoted", false, "", "quote-1"};
  verdicts_["q2"] = {"quoted", false, "", "quote-2"};
  // Quoted with no quote id: the row stays unsynced and unrejected, with the error text checked
  // below.
  verdicts_["q3"] = {"quoted", false, "", ""};  // nothing to pay
  fake_.on("POST", "/finance-service/quotes/quote-1/confirm").replyEnvelope(Json::object());
  // A 409 on confirm is taken as already paid, so q2 ends synced like q1.
  fake_.on("POST", "/finance-service/quotes/quote-2/confirm").fail(409, "already paid");

  EXPECT_FALSE(*uploader_.uploadPass());
  auto r = rows();
  EXPECT_TRUE(r["q1"].synced_at.has_value());
  EXPECT_TRUE(r["q2"].synced_at.has_value());
  EXPECT_FALSE(r["q3"].synced_at.has_value());
  EXPECT_FALSE(r["q3"].rejected);
  EXPECT_EQ(r["q3"].last_error, "sale q3 came back without a quote to pay");
  auto confirms = fake_.requests("POST", "/finance-service/quotes/quote-1/confirm");
  ASSERT_EQ(confirms.size(), 1u);
  const Json body = *confirms[0].json();
  EXPECT_EQ(body["paid"], true);
  // The date comes from the outcome's OccurredAt (kT0 plus 250ms), not from the clock.
  EXPECT_EQ(body["date"], "2024-05-01T09:00:00.250Z");
  EXPECT_EQ(body["tenders"][0]["method"], "CASH");
  // 12.50 is sent as a JSON number. The tender's third field is nullopt, so no reference key is
  // written.
  EXPECT_EQ(body["tenders"][0]["amount"], 12.5);
  EXPECT_FALSE(body["tenders"][0].contains("reference"));
}

TEST_F(UploadTest, AQuotedSaleUnderTheTillsOwnSignatureWaitsAndGoesAgain) {
  // The check verifies till-signed requests against the till's public keys. With the token
  // cleared, the gateway must sign each request itself.
  ledgerfoil::testing::TillSignatureCheck check(fake_, clock_);
  check.trust(till_.identity()->PublicKeys());
  till_.gateway().setToken("");
  const auto id = till_.identity();
  // The signer signs each message with the till's Ed25519 seed and sends the signature as base64.
  till_.gateway().setTill(gateway::TillCredential{id->Fingerprint(), [id](std::string_view m) -> Result<std::string> {
    return base64Encode(offline::Ed25519Sign(id->signingSeed(), std::span(reinterpret_cast<const uint8_t*>(m.data()), m.size())));
  }});
  ASSERT_TRUE(till_.gateway().tillSigned());
  queue("q", "sale", "S");
  verdicts_["q"] = {"quoted", false, "", "quote-9"};
  EXPECT_FALSE(*uploader_.uploadPass());
  // Under the till's own signature a quoted sale is not paid. Its row is marked awaiting and stays
  // unsynced, and no confirm is sent.
  EXPECT_TRUE(rows()["q"].awaiting);
  EXPECT_FALSE(rows()["q"].synced_at.has_value());
  EXPECT_TRUE(fake_.requests("POST", "/finance-service/quotes/quote-9/confirm").empty());

  // Once the fake answers with the default accepted verdict, the waiting row is uploaded again
  // (the second upload) and filed as synced, with awaiting cleared.
  verdicts_["q"] = Verdict();
  EXPECT_FALSE(*uploader_.uploadPass());
  EXPECT_EQ(uploads().size(), 2u);
  EXPECT_TRUE(rows()["q"].synced_at.has_value());
  EXPECT_FALSE(rows()["q"].awaiting);
  EXPECT_EQ(check.refused(), 0);
}

TEST_F(UploadTest, TheConfigPullAppliesTheTillsFileOnceAndA404IsSilent) {
  fake_.on("GET", std::string(kConfigPath)).fail(404, "no configuration issued");
  uploader_.pullConfig();
  // A 404 leaves no pull stamp and no import, and pullConfig reports nothing.
  EXPECT_EQ(till_.store()->Value(kLastConfigPullKey).value(), "");
  EXPECT_FALSE(till_.store()->Summary()->LastImport.has_value());

  // The PIN hash uses small cost settings (8 KiB of memory, one pass, one lane) to keep the test
  // quick. It is static, so it is computed once per process.
  static const std::string hash = *offline::HashPin("482913", {.MemoryKiB = 8, .Passes = 1, .Lanes = 1});
  offline::WriteArgs args;
  // The file is built the way the back office builds it: sent as the back office, signed with the
  // authority seed, and sealed to the till's fingerprint and X25519 public key.
  args.senderId = std::string(offline::kBackOfficeId);
  args.senderSigningSeed = kAuthoritySeed;
  args.recipientId = till_.identity()->Fingerprint();
  args.recipientEncryptionPublic = offline::X25519Public(till_.identity()->encryptionKey());
  args.authorityKeyId = authorityKey().Id;
  offline::Section cashiers{"auth.cashiers", {RawJson(Json{{"id", "u1"}, {"role", "cashier"}, {"pin_hash", hash}}.dump())}};
  auto file = offline::WriteToMemory(args, offline::Payload{{cashiers}}, offline::FreshSealInputs(clock_.now()));
  ASSERT_THAT(file, IsOk());
  fake_.clearRoutes();
  fake_.on("GET", std::string(kConfigPath)).reply(200, std::string(file->begin(), file->end())).contentType("application/octet-stream");
  uploader_.pullConfig();
  auto requests = fake_.requests("GET", std::string(kConfigPath));
  ASSERT_FALSE(requests.empty());
  // The pull names the till by sending its fingerprint as a query parameter.
  EXPECT_EQ(requests.back().param("fingerprint"), till_.identity()->Fingerprint());
  EXPECT_TRUE(till_.store()->Cashier("u1")->has_value());
  EXPECT_EQ(till_.store()->Summary()->LastImport->path, "ledgerfoil");
  // The clock has not moved since kT0, so the stamp of the applied file is kT0 itself.
  EXPECT_EQ(till_.store()->Value(kLastConfigPullKey).value(), "2024-05-01T09:00:00Z");

  // The same file again is already applied: nothing changes, nothing new is recorded.
  clock_.advance(1min);
  // A minute later the same file comes back. The stamp stays at kT0, showing the file was not
  // applied or recorded again.
  uploader_.pullConfig();
  EXPECT_EQ(till_.store()->Value(kLastConfigPullKey).value(), "2024-05-01T09:00:00Z");
}

TEST_F(UploadTest, SettlingNamesTheRegistersWithAShiftOpenHereAndElseFlushes) {
  store::Shift open;
  open.id = "shift-a";
  open.status = std::string(store::kShiftOpen);
  ASSERT_THAT(till_.store()->SaveShift(open), IsOk());
  store::Shift closed = open;
  closed.id = "shift-b";
  closed.status = std::string(store::kShiftClosed);
  ASSERT_THAT(till_.store()->SaveShift(closed), IsOk());
  auto registers = [](std::string shiftA, std::string shiftB) {
    return Json::array({Json{{"id", "r1"}, {"name", "Front"}, {"current_shift", Json{{"id", shiftA}}}},
                        Json{{"id", "r2"}, {"name", "Back"}, {"current_shift", Json{{"id", shiftB}}}},
                        Json{{"id", "r3"}, {"name", "Kiosk"}, {"current_shift", nullptr}}});
  };
  int flushes = 0;
  auto flush = [&]() -> Status {
    ++flushes;
    return Error("2 records are still waiting to sync from this till. Try again once they have synced");
  };
  fake_.on("GET", "/commerce-service/commerce/pos/registers").replyEnvelope(registers("shift-a", "shift-b"));
  // r1's current shift is shift-a, which is open in this till's store. Settling fails naming
  // register Front, and flush is never called.
  EXPECT_THAT(settle(till_, "removing", flush), store::testing::HasError("close the open shift on Front before removing this till"));
  EXPECT_EQ(flushes, 0);

  fake_.clearRoutes();
  // shift-b is closed here and "elsewhere" is unknown here, so no register blocks. flush runs once
  // and its error is returned unchanged.
  fake_.on("GET", "/commerce-service/commerce/pos/registers").replyEnvelope(registers("shift-b", "elsewhere"));
  EXPECT_THAT(settle(till_, "moving", flush),
              store::testing::HasError("2 records are still waiting to sync from this till. Try again once they have synced"));
  EXPECT_EQ(flushes, 1);

  fake_.clearRoutes();
  fake_.on("GET", "/commerce-service/commerce/pos/registers").fail(500, "down");
  auto failed = settle(till_, "removing", flush);
  ASSERT_FALSE(failed.ok());
  // A failed register fetch comes back with the prefix "check open shifts: ".
  EXPECT_THAT(failed.error().message(), ::testing::StartsWith("check open shifts: "));
}

}  // namespace
}  // namespace ledgerfoil::sync
