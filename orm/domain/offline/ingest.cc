/*
 * Gives the upload verdict types their JSON form. Each struct has one constant field table that
 * pairs a member with its key. Both toJson and fromJson read that same table, so writing and
 * reading always use the same key names.
 */
#include "orm/domain/offline/ingest.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::describe;
using models::field;
using models::readRecord;
using models::writeFields;

using O = SaleOutcome;
constexpr auto kOutcomeFields = describe(
    field<&O::ClientSaleId>("client_sale_id"), field<&O::ReceiptNumber>("receipt_number"),
    field<&O::Status>("status"), field<&O::Retryable>("retryable"), field<&O::Reason>("reason"),
    field<&O::QuoteId>("quote_id"), field<&O::QuoteReference>("quote_reference"),
    field<&O::HasVariance>("has_variance"), field<&O::Tenders>("tenders"), field<&O::OccurredAt>("occurred_at"));

using I = IngestResult;
// The three counts are stored as given and are not recomputed from Outcomes here.
constexpr auto kIngestFields =
    describe(field<&I::FileId>("file_id"), field<&I::TillId>("till_id"), field<&I::Accepted>("accepted"),
             field<&I::Quoted>("quoted"), field<&I::Rejected>("rejected"), field<&I::Outcomes>("outcomes"));

}  // namespace

Json SaleOutcome::toJson() const { return writeFields(*this, kOutcomeFields); }
Result<SaleOutcome> SaleOutcome::fromJson(const Json& j) { return readRecord<SaleOutcome>(j, kOutcomeFields); }

Json IngestResult::toJson() const { return writeFields(*this, kIngestFields); }
Result<IngestResult> IngestResult::fromJson(const Json& j) { return readRecord<IngestResult>(j, kIngestFields); }

}  // namespace ledgerfoil::orm::offline
