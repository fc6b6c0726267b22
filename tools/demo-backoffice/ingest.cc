// The back office's side of offline uploads: a sealed file of outbox records from a registered till,
// read, checked record by record and applied in one transaction, with a verdict per record in file
// order. A record id is ingested once; when it comes again (tills resend after a crash, and send
// awaiting sales every pass) it is answered as before and nothing is stored twice.
#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/offline/config.h"
#include "orm/domain/offline/sync_file.h"
#include "tools/demo-backoffice/backoffice.h"
#include "tools/demo-backoffice/replies.h"

namespace ledgerfoil::demo {
namespace {

namespace offline = orm::offline;
using offline::SaleOutcome;

// Every refusal carries this status. The Retryable flag tells the till whether sending the record
// again later can succeed.
constexpr std::string_view kRejected = "rejected";
constexpr std::string_view kTillRevoked =
    "this till was revoked; a register manager can give it a new key and register it again";

SaleOutcome refused(const std::string& id, std::string reason, bool retryable) {
  SaleOutcome o;
  o.ClientSaleId = id;
  o.Status = std::string(kRejected);
  o.Retryable = retryable;
  o.Reason = std::move(reason);
  return o;
}

// The receipt is empty for records other than sales.
SaleOutcome accepted(const std::string& id, std::string receipt = "") {
  SaleOutcome o;
  o.ClientSaleId = id;
  o.ReceiptNumber = std::move(receipt);
  o.Status = std::string(offline::kOutcomeAccepted);
  return o;
}

// Amounts are written as decimal strings, and reference appears only when the tender has one.
Json tendersJson(const std::vector<offline::SaleTender>& tenders) {
  Json list = Json::array();
  for (const offline::SaleTender& t : tenders) {
    Json tj = {{"method", t.Method}, {"amount", t.Amount.toString()}};
    if (t.Reference) tj["reference"] = *t.Reference;
    list.push_back(std::move(tj));
  }
  return list;
}

// Sums the amount of every tender; with no tenders the result is a default Decimal.
Decimal tenderedOf(const std::vector<offline::SaleTender>& tenders) {
  Decimal sum;
  for (const offline::SaleTender& t : tenders) sum += t.Amount;
  return sum;
}

// The record's decoded form, or why it cannot be read. Both the outbox record an upload carries and
// the outbox row an export carries have the id, kind, payload text and creation time read here.
Result<offline::OutboxRecord> outboxRecord(const RawJson& raw) {
  LF_ASSIGN_OR_RETURN(Json j, raw.toJson());
  if (!j.is_object()) return Error("record is not a JSON object");
  // A payload sent as a JSON object is turned back into text, so fromJson sees the same form as a
  // text payload.
  if (j.contains("payload") && j["payload"].is_object()) j["payload"] = dumpJson(j["payload"]);
  return offline::OutboxRecord::fromJson(j);
}

std::string unreadable(std::string_view kind, const Error& why) {
  return Error::wrap(fmt::format("unreadable {} record", kind), why).message();
}

// Used only to label a refusal for a record that cannot be decoded; without a string id the label
// is empty.
std::string recordIdOf(const RawJson& raw) {
  auto j = raw.toJson();
  if (!j.ok() || !j->is_object() || !(*j)["id"].is_string()) return "";
  return (*j)["id"].get<std::string>();
}

}  // namespace

// The lock is held for the whole ingest. tillSigned is true exactly when the call carries a till
// identity.
Reply BackOffice::uploadOffline(const Call& c) {
  std::lock_guard lock(mu_);
  return ingest(c.raw, *c.workspace, c.till, c.till.has_value());
}

Reply BackOffice::ingestByHand(std::string_view bytes, std::string_view workspace) {
  // Only the header is needed to find the sender, so the prefix is decoded before taking the lock.
  auto prefix = offline::decodePrefix(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!prefix.ok()) return failure(prefix.error());
  std::lock_guard lock(mu_);
  // One fingerprint can be registered in several workspaces, so every match is collected.
  auto st = db_.prepare("SELECT workspace_id FROM tills WHERE fingerprint = ?");
  if (!st.ok()) return serverFault(st.error());
  st->bind(1, prefix->header.sender_id);
  std::vector<std::string> spaces;
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return serverFault(row.error());
    if (!*row) break;
    spaces.push_back(st->text(0));
  }
  const Workspace* ws = nullptr;
  for (const Workspace& w : world_.Workspaces) {
    if (std::find(spaces.begin(), spaces.end(), w.Id) == spaces.end()) continue;
    // workspace may name either a workspace's Id or its Identity; when it is empty, any workspace
    // matches.
    if (!workspace.empty() && w.Id != workspace && w.Identity != workspace) continue;
    // A second match after the first makes the choice ambiguous, which is answered with 409.
    if (ws) return fail(409, "this till is registered in several workspaces; name one with ?workspace=");
    ws = &w;
  }
  if (!ws) return fail(422, "this sync file comes from a till that is not registered here");
  // Carried by hand: no till is online to pay a quote itself, so quoted sales are finished here.
  return ingest(bytes, *ws, std::nullopt, true);
}

// Checks run in this order: recipient, the signing till, registration, revocation, the authority
// key, then decryption and signature. Records are applied only after every section has been
// checked.
Reply BackOffice::ingest(std::string_view bytes, const Workspace& ws, const std::optional<TillEntry>& signer,
                         bool tillSigned) {
  const std::span<const uint8_t> file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  auto prefix = offline::decodePrefix(file);
  if (!prefix.ok()) return failure(prefix.error());
  const offline::Header& header = prefix->header;
  // A file sealed for any other recipient is refused before the file is decrypted.
  if (header.recipient_id != offline::kBackOfficeId) return fail(422, std::string(offline::kOtherRecipient));
  // On a till-authenticated upload, the file's sender must be the calling till itself.
  if (signer && header.sender_id != signer->Fingerprint) {
    return fail(403, "a till can only upload the records it sealed itself");
  }
  auto sender = tillIn(ws.Id, header.sender_id);
  if (!sender.ok()) return serverFault(sender.error());
  if (!*sender) return fail(422, "this sync file comes from a till that is not registered in this workspace");
  if ((*sender)->revoked()) return fail(403, std::string(kTillRevoked));
  // An empty authority_key in the header skips this comparison.
  if (!header.authority_key.empty() && header.authority_key != authority_.id()) {
    return fail(422, "this sync file was sealed to a Ledgerfoil key that has since been replaced; export it again");
  }
  // Only the sender's signing key is trusted, so a file signed by any other till fails to read.
  const std::map<std::string, offline::Key32, std::less<>> trusted{{header.sender_id, (*sender)->Keys.Signing}};
  offline::ReadOutcome read = offline::Read(file, offline::kBackOfficeId, authority_.EncryptionPrivate, trusted);
  if (!read.payload.ok()) return failure(read.payload.error());
  // One unsupported section refuses the whole file before any record is applied.
  for (const offline::Section& s : read.payload->Sections) {
    if (s.Kind != offline::kOutboxSection) {
      return fail(422, fmt::format("sync file contains unsupported data ({}); update the app and try again", s.Kind));
    }
  }

  offline::IngestResult result;
  result.FileId = header.file_id;
  result.TillId = (*sender)->Id;
  // A server fault returns before commit and the Transaction destructor rolls back, so nothing
  // from the file is kept. Refusals are verdicts, not faults, and are committed with the rest.
  Transaction tx(db_);
  if (Status st = tx.begin(); !st.ok()) return serverFault(st.error());
  for (const offline::Section& s : read.payload->Sections) {
    for (const RawJson& record : s.Records) {
      auto outcome = ingestRecord(record, **sender, ws, header.file_id, tillSigned);
      if (!outcome.ok()) return serverFault(outcome.error());
      // Any status other than accepted or quoted is counted as rejected.
      if (outcome->Status == offline::kOutcomeAccepted) {
        ++result.Accepted;
      } else if (outcome->Status == offline::kOutcomeQuoted) {
        ++result.Quoted;
      } else {
        ++result.Rejected;
      }
      result.Outcomes.push_back(std::move(*outcome));
    }
  }
  if (Status st = tx.commit(); !st.ok()) return serverFault(st.error());
  logf("demo: file {} from till {}: {} accepted, {} quoted, {} refused", result.FileId, header.sender_id,
       result.Accepted, result.Quoted, result.Rejected);
  return ok(result.toJson());
}

Result<SaleOutcome> BackOffice::ingestRecord(const RawJson& raw, const TillEntry& till, const Workspace& ws,
                                             const std::string& fileId, bool tillSigned) {
  // A record that cannot be decoded is refused for good, labelled with whatever id can still be
  // read.
  auto record = outboxRecord(raw);
  if (!record.ok()) return refused(recordIdOf(raw), record.error().message(), false);
  const std::string& id = record->Id;
  // A whitespace-only id is refused because the id is the key of the ingested table.
  if (trimSpace(id).empty()) return refused(id, "record has no id", false);

  {
    // COALESCE turns NULL columns into empty strings for the text reads below.
    LF_ASSIGN_OR_RETURN(Statement seen, db_.prepare("SELECT status, COALESCE(quote_id, ''), COALESCE(receipt_number, "
                                                    "'') FROM ingested WHERE record_id = ?"));
    seen.bind(1, id);
    LF_ASSIGN_OR_RETURN(bool again, seen.step());
    if (again) {
      const std::string status = seen.text(0), quoteId = seen.text(1), receipt = seen.text(2);
      // A record already accepted is answered with its stored receipt and is not applied again.
      if (status == offline::kOutcomeAccepted) return accepted(id, receipt);
      return resentRecord(id, status, quoteId, tillSigned);
    }
  }

  const std::string& kind = record->Kind;
  std::optional<SaleOutcome> outcome;
  std::string receipt;
  if (kind == offline::kKindSale) {
    auto sale = offline::Sale::fromText(record->Payload);
    if (!sale.ok()) return refused(id, unreadable(kind, sale.error()), false);
    if (Status st = sale->Validate(); !st.ok()) return refused(id, st.error().message(), false);
    LF_ASSIGN_OR_RETURN(SaleOutcome o, ingestSale(*sale, id, till, ws));
    // A refusal from ingestSale returns before the ingested row is written.
    if (o.Status != offline::kOutcomeAccepted && o.Status != offline::kOutcomeQuoted) return o;
    receipt = sale->ReceiptNumber;
    outcome = std::move(o);
  } else if (kind == offline::kKindShiftOpen) {
    auto open = offline::ShiftOpen::fromText(record->Payload);
    if (!open.ok()) return refused(id, unreadable(kind, open.error()), false);
    if (Status st = open->Validate(); !st.ok()) return refused(id, st.error().message(), false);
    const std::string registerId = open->RegisterId.toString();
    if (!registerIn(ws, registerId)) {
      return refused(id, fmt::format("register {} is not in this workspace", registerId), false);
    }
    const std::string shiftId = open->Id.toString();
    // A shift id that is already stored means the opening came before; it is accepted without
    // changes.
    LF_ASSIGN_OR_RETURN(auto known, shiftRow(shiftId));
    if (!known) {
      const std::string cashierId = open->CashierId.toString();
      std::string name;
      // The cashier's name comes from the account, and an offline cashier with the same id
      // overrides it. The name stays empty when neither matches.
      if (const Account* a = world_.account(cashierId)) name = std::string(trimSpace(a->FirstName + " " + a->LastName));
      for (const OfflineCashier& k : world_.OfflineCashiers)
        if (k.Id == cashierId) name = std::string(trimSpace(k.FirstName + " " + k.LastName));
      // The full row is kept as JSON in the data column; notes is null when absent.
      Json row = {{"id", shiftId},
                  {"register_id", registerId},
                  {"cashier_id", cashierId},
                  {"cashier_name", name},
                  {"status", "OPEN"},
                  {"currency_code", open->CurrencyCode},
                  {"opening_float", open->OpeningFloat.toString()},
                  {"opened_at", formatRfc3339Seconds(open->OpenedAt)},
                  {"notes", open->Notes ? Json(*open->Notes) : Json()},
                  {"till_id", till.Id}};
      LF_RETURN_IF_ERROR(db_.run("INSERT INTO shifts (id, register_id, cashier_id, status, opened_at, data) VALUES "
                                 "(?, ?, ?, 'OPEN', ?, ?)",
                                 {shiftId, registerId, cashierId, formatDbTimestamp(open->OpenedAt), dumpJson(row)}));
    }
    outcome = accepted(id);
  } else if (kind == offline::kKindShiftClose) {
    auto close = offline::ShiftClose::fromText(record->Payload);
    if (!close.ok()) return refused(id, unreadable(kind, close.error()), false);
    if (Status st = close->Validate(); !st.ok()) return refused(id, st.error().message(), false);
    const std::string shiftId = close->Id.toString();
    LF_ASSIGN_OR_RETURN(auto row, shiftRow(shiftId));
    // Retryable, because a close can arrive before the opening of the same shift.
    if (!row) return refused(id, fmt::format("shift {} is not known here yet", shiftId), true);
    if (!registerIn(ws, row->value("register_id", ""))) {
      return refused(id, fmt::format("shift {} is not in this workspace", shiftId), false);
    }
    // Only an OPEN shift is closed; closing one already closed is accepted without change.
    if (row->value("status", "") == "OPEN") {
      LF_ASSIGN_OR_RETURN(Json view, shiftView(*row));
      // Expected cash arrives as a double and becomes a default Decimal if the conversion fails.
      // For example, 100.00 expected and 95.50 counted give a variance of −4.50.
      const Decimal expected = Decimal::fromDouble(view.at("expected_cash").get<double>()).value_or(Decimal());
      Json& s = *row;
      const std::string closer = close->ClosedBy.toString();
      s["status"] = "CLOSED";
      s["counted_cash"] = close->CountedCash.toString();
      s["variance"] = (close->CountedCash - expected).round(4).toString();
      s["closed_at"] = formatRfc3339Seconds(close->ClosedAt);
      s["closed_by"] = closer;
      const Account* a = world_.account(closer);
      s["closed_by_name"] = a ? std::string(trimSpace(a->FirstName + " " + a->LastName)) : "";
      if (close->Notes && !trimSpace(*close->Notes).empty()) s["notes"] = std::string(trimSpace(*close->Notes));
      LF_RETURN_IF_ERROR(db_.run("UPDATE shifts SET status = 'CLOSED', data = ? WHERE id = ?", {dumpJson(s), shiftId}));
    }
    outcome = accepted(id);
  } else if (kind == offline::kKindApproval) {
    auto approval = offline::Approval::fromText(record->Payload);
    if (!approval.ok()) return refused(id, unreadable(kind, approval.error()), false);
    if (Status st = approval->Validate(); !st.ok()) return refused(id, st.error().message(), false);
    // ON CONFLICT turns a repeated approval id into a no-op, while the record is still accepted.
    LF_RETURN_IF_ERROR(db_.run("INSERT INTO approvals (id, till_id, data) VALUES (?, ?, ?) ON CONFLICT (id) DO NOTHING",
                               {approval->Id.toString(), till.Id, record->Payload}));
    outcome = accepted(id);
  } else {
    // An unknown kind is refused for good.
    return refused(id, fmt::format("unknown record kind {}", quote(kind)), false);
  }

  // Only accepted or quoted outcomes reach this insert, because every refusal returns earlier. A
  // refused record is therefore judged afresh each time it is sent.
  LF_RETURN_IF_ERROR(db_.run(
      "INSERT INTO ingested (record_id, workspace_id, till_id, kind, status, receipt_number, quote_id, file_id, "
      "ingested_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, ws.Id, till.Id, kind, outcome->Status, receipt.empty() ? SqlValue(nullptr) : SqlValue(receipt),
       outcome->QuoteId.empty() ? SqlValue(nullptr) : SqlValue(outcome->QuoteId), fileId,
       formatDbTimestamp(clock_.now())}));
  return *outcome;
}

Result<SaleOutcome> BackOffice::ingestSale(const offline::Sale& sale, const std::string& recordId,
                                           const TillEntry& till, const Workspace& ws) {
  // Builds a PENDING quote from the sale, then either leaves it for the till to pay or settles it
  // at once, depending on verdict_.
  const std::string registerId = sale.RegisterId.toString();
  if (!registerIn(ws, registerId)) {
    return refused(recordId, fmt::format("register {} is not in this workspace", registerId), false);
  }
  Json shiftId = nullptr;
  if (sale.ShiftId) {
    shiftId = sale.ShiftId->toString();
    LF_ASSIGN_OR_RETURN(auto shift, shiftRow(shiftId.get<std::string>()));
    // The till sends a shift's opening before its sales; a sale that overtook it is tried again.
    if (!shift) return refused(recordId, fmt::format("shift {} is not known here yet", shiftId.get<std::string>()), true);
  }
  // The name is resolved the same way as for a shift: the account first, then an offline cashier
  // with the same id.
  const std::string cashierId = sale.CashierId.toString();
  std::string cashierName;
  if (const Account* a = world_.account(cashierId)) cashierName = std::string(trimSpace(a->FirstName + " " + a->LastName));
  for (const OfflineCashier& k : world_.OfflineCashiers)
    if (k.Id == cashierId) cashierName = std::string(trimSpace(k.FirstName + " " + k.LastName));
  const std::string customerId = sale.CustomerId ? sale.CustomerId->toString() : "";
  std::string customerName;
  for (const Customer& k : world_.Customers)
    if (k.Id == customerId) customerName = k.DisplayName;

  Json lines = Json::array();
  for (const offline::SaleLine& l : sale.Lines) {
    // The stock quantity is the line quantity times a positive unit factor. For example, 2 packs
    // with a factor of 6 give 12; without a positive factor it is the quantity itself.
    Quantity stock = l.Quantity;
    if (l.UnitFactor && l.UnitFactor->sign() > 0) stock = l.Quantity * Quantity(*l.UnitFactor);
    lines.push_back({{"variant_id", l.VariantId.toString()}, {"stock_quantity", stock.round(4).decimal().toString()}});
  }
  // The quote gets a random id and starts with no tenders. The sale's own tenders, receipt and
  // time are kept in its offline_* fields so a resend can be answered from them.
  Json q = {{"id", Uuid::random().toString()},
            {"register_id", registerId},
            {"shift_id", shiftId},
            {"cashier_id", cashierId},
            {"cashier_name", cashierName},
            {"customer_id", customerId},
            {"customer_name", customerName},
            {"currency_code", sale.CurrencyCode},
            {"status", "PENDING"},
            {"amount", sale.Total.toString()},
            {"subtotal", sale.Subtotal.toString()},
            {"discount_total", sale.DiscountTotal.toString()},
            {"tax_total", sale.TaxTotal.toString()},
            {"lines", lines},
            {"tenders", Json::array()},
            {"created_at", formatRfc3339Seconds(sale.OccurredAt)},
            {"offline", true},
            {"client_sale_id", recordId},
            {"offline_receipt_number", sale.ReceiptNumber},
            {"offline_tenders", tendersJson(sale.Tenders)},
            {"occurred_at", formatRfc3339Nano(sale.OccurredAt)},
            {"till_id", till.Id}};
  // quote_reference is read from q below but is not set here, so insertQuote fills it in.
  LF_RETURN_IF_ERROR(insertQuote(q));
  // With verdict_ "quote", the quote stays PENDING and the tenders go back so the till can pay it.
  if (verdict_ == "quote") {
    SaleOutcome o;
    o.ClientSaleId = recordId;
    o.ReceiptNumber = sale.ReceiptNumber;
    o.Status = std::string(offline::kOutcomeQuoted);
    o.QuoteId = q.at("id").get<std::string>();
    o.QuoteReference = q.at("quote_reference").get<std::string>();
    o.Tenders = sale.Tenders;
    o.OccurredAt = sale.OccurredAt;
    return o;
  }
  // Otherwise the quote is settled now with the sale's own tenders, total tendered and time.
  LF_RETURN_IF_ERROR(settleQuote(q, tendersJson(sale.Tenders), tenderedOf(sale.Tenders), sale.OccurredAt));
  SaleOutcome o = accepted(recordId, sale.ReceiptNumber);
  o.QuoteId = q.at("id").get<std::string>();
  o.QuoteReference = q.at("quote_reference").get<std::string>();
  o.OccurredAt = sale.OccurredAt;
  return o;
}

// Handles a record already in ingested whose status is not accepted.
Result<SaleOutcome> BackOffice::resentRecord(const std::string& recordId, const std::string& status,
                                             const std::string& quoteId, bool tillSigned) {
  if (status != offline::kOutcomeQuoted) return refused(recordId, "this record was refused before", false);
  LF_ASSIGN_OR_RETURN(auto text, db_.scalar("SELECT data FROM quotes WHERE id = ?", {quoteId}));
  if (!text) return refused(recordId, "the quote for this sale is gone", false);
  LF_ASSIGN_OR_RETURN(Json q, parseJson(*text));
  const std::string quoteStatus = q.value("status", "");
  std::vector<offline::SaleTender> tenders;
  // Tenders, occurrence time and receipt are rebuilt from the quote's offline fields, so the
  // answer matches the first one.
  for (const Json& t : q.value("offline_tenders", Json::array())) {
    LF_ASSIGN_OR_RETURN(offline::SaleTender tender, offline::SaleTender::fromJson(t));
    tenders.push_back(std::move(tender));
  }
  LF_ASSIGN_OR_RETURN(TimePoint occurred, parseRfc3339(q.value("occurred_at", "")));
  const std::string receipt = q.value("offline_receipt_number", "");
  // A voided quote refuses the sale for good.
  if (quoteStatus == "VOIDED") return refused(recordId, "the quote for this sale was voided", false);
  if (quoteStatus == "PENDING") {
    if (!tillSigned) {
      // A signed-in till pays the quote itself, dated with the sale's time.
      SaleOutcome o;
      o.ClientSaleId = recordId;
      o.ReceiptNumber = receipt;
      o.Status = std::string(offline::kOutcomeQuoted);
      o.QuoteId = quoteId;
      o.QuoteReference = q.value("quote_reference", "");
      o.Tenders = tenders;
      o.OccurredAt = occurred;
      return o;
    }
    // The till signed for itself and cannot pay: the sale is finished here, at its own time.
    LF_RETURN_IF_ERROR(settleQuote(q, tendersJson(tenders), tenderedOf(tenders), occurred));
  }
  // Reached after settling, or when the quote is neither PENDING nor VOIDED. Marking the record
  // accepted makes the next resend take the stored-receipt path.
  LF_RETURN_IF_ERROR(db_.run("UPDATE ingested SET status = 'accepted' WHERE record_id = ?", {recordId}));
  SaleOutcome o = accepted(recordId, receipt);
  o.QuoteId = quoteId;
  o.QuoteReference = q.value("quote_reference", "");
  o.OccurredAt = occurred;
  return o;
}

Reply BackOffice::ingestedRecords() {
  std::lock_guard lock(mu_);
  // rowid orders rows with equal ingested_at values by insertion.
  auto st = db_.prepare(
      "SELECT record_id, workspace_id, till_id, kind, status, COALESCE(receipt_number, ''), COALESCE(quote_id, ''), "
      "file_id, ingested_at FROM ingested ORDER BY ingested_at, rowid");
  if (!st.ok()) return serverFault(st.error());
  Json list = Json::array();
  for (;;) {
    auto row = st->step();
    if (!row.ok()) return serverFault(row.error());
    if (!*row) break;
    list.push_back({{"record_id", st->text(0)},
                    {"workspace_id", st->text(1)},
                    {"till_id", st->text(2)},
                    {"kind", st->text(3)},
                    {"status", st->text(4)},
                    {"receipt_number", st->text(5)},
                    {"quote_id", st->text(6)},
                    {"file_id", st->text(7)},
                    {"ingested_at", st->text(8)}});
  }
  return ok(list);
}

}  // namespace ledgerfoil::demo
