// The back office's answer to an upload of offline records: counts and one verdict per record.
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/offline/records.h"

namespace ledgerfoil::orm::offline {

inline constexpr std::string_view kOutcomeAccepted = "accepted";
inline constexpr std::string_view kOutcomeQuoted = "quoted";

// The verdict on one record; any status but "accepted" or "quoted" is a refusal.
struct SaleOutcome {
  std::string ClientSaleId;  // the record's id
  std::string ReceiptNumber;
  std::string Status;
  bool Retryable = false;
  std::string Reason;
  std::string QuoteId;
  std::string QuoteReference;
  bool HasVariance = false;
  std::vector<SaleTender> Tenders;
  std::optional<TimePoint> OccurredAt;

  Json toJson() const;
  static Result<SaleOutcome> fromJson(const Json& j);
};

struct IngestResult {
  std::string FileId;
  std::string TillId;
  int64_t Accepted = 0;
  int64_t Quoted = 0;
  int64_t Rejected = 0;
  std::vector<SaleOutcome> Outcomes;

  Json toJson() const;
  static Result<IngestResult> fromJson(const Json& j);
};

}  // namespace ledgerfoil::orm::offline
