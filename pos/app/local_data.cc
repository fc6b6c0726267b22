/*
 * Builds the summary the settings screen shows of a till's local data, and its JSON form. kFields
 * maps each member of LocalDataSummary to its JSON key, and toJson writes through that table.
 * Till::LocalData always fills the till number; when the store or the identity is missing, it
 * answers a summary that is not ready and names the issue, rather than failing. Otherwise three
 * reads must succeed or the call fails, and the remaining values fall back to empty or zero when
 * they cannot be read.
 */
#include "pos/app/local_data.h"

#include "base/time.h"
#include "orm/models/json_fields.h"
#include "pos/app/till.h"
#include "pos/session/registration.h"

namespace ledgerfoil::app {
namespace {

using orm::models::describe;
using orm::models::field;
using orm::models::writeFields;
using L = LocalDataSummary;

// These keys are the JSON names the settings screen reads. A member of LocalDataSummary shows up
// in toJson only if it is listed here.
constexpr auto kFields = describe(
    field<&L::TillNumber>("till_number"), field<&L::MainTill>("main_till"), field<&L::CanRemove>("can_remove"),
    field<&L::Ready>("ready"), field<&L::Issue>("issue"), field<&L::InstallId>("install_id"),
    field<&L::TillCode>("till_code"), field<&L::Fingerprint>("fingerprint"),
    field<&L::AuthorityReady>("authority_ready"), field<&L::AuthorityIssue>("authority_issue"),
    field<&L::AuthorityKey>("authority_key"), field<&L::SyncIssue>("sync_issue"),
    field<&L::AwaitingRecords>("awaiting_records"), field<&L::DatabasePath>("database_path"),
    field<&L::DatabaseBytes>("database_bytes"), field<&L::Products>("products"), field<&L::Categories>("categories"),
    field<&L::Cashiers>("cashiers"), field<&L::CashiersIssuedAt>("cashiers_issued_at"),
    field<&L::PendingRecords>("pending_records"), field<&L::RejectedRecords>("rejected_records"),
    field<&L::TillIssue>("till_issue"), field<&L::TillRevoked>("till_revoked"),
    field<&L::LastConfigPullAt>("last_config_pull_at"), field<&L::LastUploadAt>("last_upload_at"),
    field<&L::LastExportAt>("last_export_at"), field<&L::LastImportAt>("last_import_at"),
    field<&L::FileExtension>("file_extension"));

}  // namespace

Json LocalDataSummary::toJson() const { return writeFields(*this, kFields); }

Result<LocalDataSummary> Till::LocalData() {
  LocalDataSummary out;
  out.TillNumber = slot_.Id;
  // The till whose slot id is "1" is the main till. Any other id, such as "2", is not.
  out.MainTill = slot_.Id == "1";
  auto db = store();
  auto id = identity();
  // A till without storage or identity still answers successfully, with Ready false and only the
  // till fields and Issue set. Issue falls back to kNoLocalStorage when localError gives no
  // reason.
  if (!db || !id) {
    const std::optional<Error> why = localError();
    out.Issue = why ? why->message() : std::string(kNoLocalStorage);
    return out;
  }
  // The summary, the cashiers and the rejected count are the only reads that fail the whole call.
  // Each error is wrapped with what was being read.
  auto summary = db->Summary();
  if (!summary.ok()) return Error::wrap("read local database", summary.error());
  auto cashiers = db->Cashiers();
  if (!cashiers.ok()) return Error::wrap("read offline cashiers", cashiers.error());
  const std::optional<TimePoint> issuedAt = db->CashiersIssuedAt();
  auto rejected = db->RejectedOutbox();
  if (!rejected.ok()) return Error::wrap("read rejected records", rejected.error());

  out.Ready = true;
  // Only whether a manager may remove the till is kept; the error from managerOnline is dropped.
  out.CanRemove = workspace_->managerOnline("remove").ok();
  out.InstallId = id->Id();
  out.TillCode = id->TillCode();
  out.Fingerprint = id->Fingerprint();
  // A current authority key wins. Its issue is shown only when there is no key, and both stay
  // empty when there is neither.
  if (auto key = authority_->current()) {
    out.AuthorityReady = true;
    out.AuthorityKey = key->Id;
  } else if (auto issue = authority_->issue()) {
    out.AuthorityIssue = issue->message();
  }
  out.DatabasePath = summary->Path;
  out.DatabaseBytes = summary->SizeBytes;
  out.Products = summary->Products;
  out.Categories = summary->Categories;
  out.PendingRecords = summary->PendingOutbox;
  out.Cashiers = static_cast<int64_t>(cashiers->size());
  out.RejectedRecords = *rejected;
  // The rest are shown when they can be read.
  out.TillIssue = db->Value(session::kTillIssueKey).value_or("");
  out.TillRevoked = session::tillRevoked(*this, out.Fingerprint);
  out.SyncIssue = db->PendingIssue().value_or("");
  out.AwaitingRecords = db->AwaitingOutbox().value_or(0);
  out.LastConfigPullAt = db->Value("last_config_pull").value_or("");
  out.LastUploadAt = db->Value("last_upload").value_or("");
  // Times are written in RFC 3339 to the second. A time that was never recorded stays an empty
  // string.
  if (issuedAt) out.CashiersIssuedAt = formatRfc3339Seconds(*issuedAt);
  if (summary->LastExport) out.LastExportAt = formatRfc3339Seconds(summary->LastExport->processed_at);
  if (summary->LastImport) out.LastImportAt = formatRfc3339Seconds(summary->LastImport->processed_at);
  return out;
}

}  // namespace ledgerfoil::app
