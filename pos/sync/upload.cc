/*
 * Moves the till's offline work to the back office and applies the back office's configuration in
 * return. run pulls this till's configuration first, applying it through the Exchange as an
 * imported file, and then repeats uploadPass up to kPassesPerRun times while each pass returns
 * true. Each pass reads the pending outbox and holds back shift closes whose shift still has sales
 * pending. It seals the remaining rows into one file for the authority key, uploads it, and files
 * each returned outcome. Accepted rows are marked synced; quoted sales are paid here, or left
 * awaiting when the gateway is till-signed; everything else is marked failed. settle refuses to
 * flush while any register's current shift is open in the local store.
 */
#include "pos/sync/upload.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "base/log.h"
#include "orm/domain/offline/config.h"
#include "orm/domain/offline/sync_file.h"
#include "pos/gateway/client.h"
#include "pos/session/registration.h"
#include "pos/store/store.h"

namespace ledgerfoil::sync {
namespace {

namespace offline = orm::offline;

// Logs only a failed status. Store writes use it so that one failed write never stops the rest of
// the pass.
void logFailure(std::string_view what, const Status& st) {
  if (!st.ok()) logf("online: {}: {}", what, st.error().message());
}

}  // namespace

void Uploader::run() {
  pullConfig();
  for (int pass = 0; pass < kPassesPerRun; ++pass) {
    auto more = uploadPass();
    // For example, pass 1 sends a sale and holds its shift close back; pass 2, with the sale now
    // synced, sends the close.
    if (!more.ok() || !*more) return;
  }
}

Result<bool> Uploader::uploadPass() {
  std::shared_ptr<store::Store> store = till_.store();
  std::shared_ptr<const identity::Identity> identity = till_.identity();
  if (!store || !identity) return Error(std::string(context::kNoLocalStorage));
  // With no authority key, the error from authority_ is returned and nothing is read.
  LF_ASSIGN_OR_RETURN(offline::AuthorityKey key, authority_.forFile(""));

  auto pending = store->PendingOutbox();
  if (!pending.ok()) {
    logf("online: read outbox: {}", pending.error().message());
    // A read error ends this run's passes; the next housekeeping pass tries again.
    return false;
  }
  if (pending->empty()) return false;

  // A close never overtakes the sales of its own shift.
  std::set<std::string, std::less<>> shiftsWithSales;
  // Shifts that have a pending sale. Their closes stay out of this file, so they go no earlier
  // than the next pass.
  for (const store::OutboxEntry& e : *pending) {
    if (e.kind == "sale" && !e.shift_id.empty()) shiftsWithSales.insert(e.shift_id);
  }
  bool heldBack = false;
  offline::Section section{std::string(offline::kOutboxSection), {}};
  // Maps each sent id to its row in *pending, which stays unchanged until the pass ends.
  std::map<std::string, const store::OutboxEntry*, std::less<>> sent;
  for (const store::OutboxEntry& e : *pending) {
    if (e.kind == "shift.close" && shiftsWithSales.contains(e.shift_id)) {
      heldBack = true;
      continue;
    }
    offline::OutboxRecord record{e.id, e.kind, e.payload, e.created_at};
    section.Records.emplace_back(dumpJson(record.toJson()));
    sent.emplace(e.id, &e);
  }
  // Every pending row was a held-back close: nothing is sent, and no further pass is asked for.
  if (section.Records.empty()) return false;

  offline::WriteArgs args;
  args.senderId = identity->Fingerprint();
  args.senderSigningSeed = identity->signingSeed();
  // The file is signed with the till's seed and encrypted to the authority's encryption key; the
  // authority key id goes into the header as well.
  args.headerAuthorityKey = key.Id;
  args.recipientId = std::string(offline::kBackOfficeId);
  args.recipientEncryptionPublic = key.Keys.Encryption;
  args.authorityKeyId = key.Id;
  // Sealed outside any transaction: a scan meanwhile never waits behind the upload.
  auto sealed = offline::WriteToMemory(args, offline::Payload{{std::move(section)}},
                                       offline::FreshSealInputs(till_.clock().now()));
  if (!sealed.ok()) {
    logf("online: seal outbox: {}", sealed.error().message());
    return false;
  }
  auto answer = till_.gateway().UploadOfflineSales(std::string(sealed->begin(), sealed->end()));
  Result<offline::IngestResult> ingest =
      answer.ok() ? offline::IngestResult::fromJson(*answer) : Result<offline::IngestResult>(answer.error());
  if (!ingest.ok()) {
    // A revocation is handled by noteRevoked and is not logged again here.
    if (session::noteRevoked(till_, ingest.error(), identity->Fingerprint())) return false;
    logf("online: upload outbox: {}", ingest.error().message());
    return false;
  }

  bool saleWent = false;
  bool closeWaiting = false;
  std::vector<std::string> synced, awaiting, opened;
  std::set<std::string, std::less<>> filed;
  for (const offline::SaleOutcome& outcome : ingest->Outcomes) {
    auto it = sent.find(outcome.ClientSaleId);
    // Only rows of this upload, each once: a held-back close is never marked by a stray verdict.
    if (it == sent.end() || !filed.insert(outcome.ClientSaleId).second) {
      logf("online: upload outbox: ignored a verdict for record {} that was not sent once", outcome.ClientSaleId);
      continue;
    }
    const store::OutboxEntry& row = *it->second;
    if (outcome.Status == offline::kOutcomeAccepted) {
      synced.push_back(row.id);
      if (row.kind == "sale") saleWent = true;
      if (row.kind == "shift.open" && !row.shift_id.empty()) opened.push_back(row.shift_id);
    } else if (outcome.Status == offline::kOutcomeQuoted) {
      // With a till-signed gateway, the sale is left awaiting confirmation instead of being paid
      // here.
      if (till_.gateway().tillSigned()) {
        awaiting.push_back(row.id);
        continue;
      }
      if (Status paid = confirmOfflineSale(outcome); paid.ok()) {
        synced.push_back(row.id);
        saleWent = true;
      } else {
        logf("online: confirm offline sale {}: {}", row.id, paid.error().message());
        // Passed false, as the refusal below passes it for a retryable outcome.
        logFailure("record outbox failure", store->MarkOutboxFailed(row.id, paid.error().message(), false));
      }
    } else {
      // A close refused for now makes the pass ask for another one, as long as a sale went
      // through.
      if (row.kind == "shift.close" && outcome.Retryable) closeWaiting = true;
      logFailure("record outbox failure", store->MarkOutboxFailed(row.id, outcome.Reason, !outcome.Retryable));
    }
  }
  // The marks are written in batches after the loop. A kill before them leaves the rows pending,
  // and a later pass sends them again.
  logFailure("mark outbox synced", store->MarkOutboxSynced(synced));
  logFailure("mark sales awaiting confirmation", store->MarkOutboxAwaiting(awaiting));
  logFailure("mark shifts synced", store->MarkShiftsOpenSynced(opened));
  logFailure("save last upload", store->SaveValue(kLastUploadKey, formatRfc3339Seconds(till_.clock().now())));
  // For example, an accepted sale plus a held-back close gives true.
  return saleWent && (heldBack || closeWaiting);
}

Status Uploader::confirmOfflineSale(const offline::SaleOutcome& outcome) {
  // A quoted outcome can only be paid if it carries a quote id and an occurrence time.
  if (outcome.QuoteId.empty() || !outcome.OccurredAt) {
    return Error(fmt::format("sale {} came back without a quote to pay", outcome.ClientSaleId));
  }
  std::vector<gateway::QuoteTender> tenders;
  tenders.reserve(outcome.Tenders.size());
  for (const offline::SaleTender& t : outcome.Tenders) {
    tenders.push_back({t.Method, t.Amount.toDouble(), t.Reference});
  }
  auto paid = till_.gateway().PayQuoteAt(outcome.QuoteId, tenders, *outcome.OccurredAt);
  if (paid.ok() || gateway::apiStatus(paid.error()) == 409) return okStatus();
  return paid.error();
}

void Uploader::pullConfig() {
  std::shared_ptr<store::Store> store = till_.store();
  std::shared_ptr<const identity::Identity> identity = till_.identity();
  if (!store || !identity) return;
  auto file = till_.gateway().GetOwnTillConfig(identity->Fingerprint());
  if (!file.ok()) {
    if (session::noteRevoked(till_, file.error(), identity->Fingerprint())) return;
    if (gateway::apiStatus(file.error()) == 404) return;  // nothing issued for this till yet
    logf("online: download config: {}", file.error().message());
    return;
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()), file->size());
  // The downloaded file takes the same import path as a file from disk, with the back office as
  // the expected sender.
  auto applied = exchange_.importData(bytes, offline::kBackOfficeId);
  if (!applied.ok()) {
    logf("online: apply config: {}", applied.error().message());
    return;
  }
  logFailure("save last config pull",
             store->SaveValue(kLastConfigPullKey, formatRfc3339Seconds(till_.clock().now())));
}

Status settle(context::TillContext& till, std::string_view label, const std::function<Status()>& flush) {
  auto registers = till.gateway().GetRegisters();
  if (!registers.ok()) return Error::wrap("check open shifts", registers.error());
  std::shared_ptr<store::Store> store = till.store();
  if (!store) return Error(std::string(context::kNoLocalStorage));
  std::string open;
  for (const gateway::Register& reg : *registers) {
    // A register without a string shift id is skipped.
    if (!reg.CurrentShift.is_object() || !reg.CurrentShift.contains("id") || !reg.CurrentShift["id"].is_string()) {
      continue;
    }
    auto shift = store->Shift(reg.CurrentShift["id"].get<std::string>());
    if (!shift.ok()) return Error::wrap("read shift", shift.error());
    // Only a shift the local store knows and holds as open blocks the flush. Two open registers A
    // and B give "A, B".
    if (*shift && (*shift)->status == store::kShiftOpen) open += (open.empty() ? "" : ", ") + reg.Name;
  }
  if (!open.empty()) return Error(fmt::format("close the open shift on {} before {} this till", open, label));
  return flush();
}

}  // namespace ledgerfoil::sync
