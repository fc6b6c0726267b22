// The till's local data as its settings screen shows it: whether local storage is there, the till's
// identity in its public forms, the authority key, what the database holds and what still waits to
// reach the back office.
//
// Thread safety: value type.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.h"

namespace ledgerfoil::app {

inline constexpr std::string_view kSyncFileExtension = "lfsync";
inline constexpr std::string_view kNotRevoked = "this till is not revoked; it keeps its current key";

struct LocalDataSummary {
  std::string TillNumber;
  bool MainTill = false;
  bool CanRemove = false;
  bool Ready = false;
  std::string Issue;
  std::string InstallId;
  std::string TillCode;
  std::string Fingerprint;
  bool AuthorityReady = false;
  std::string AuthorityIssue;
  std::string AuthorityKey;
  std::string SyncIssue;
  int64_t AwaitingRecords = 0;
  std::string DatabasePath;
  int64_t DatabaseBytes = 0;
  int64_t Products = 0;
  int64_t Categories = 0;
  int64_t Cashiers = 0;
  std::string CashiersIssuedAt;
  int64_t PendingRecords = 0;
  int64_t RejectedRecords = 0;
  std::string TillIssue;
  bool TillRevoked = false;
  std::string LastConfigPullAt;
  std::string LastUploadAt;
  std::string LastExportAt;
  std::string LastImportAt;
  std::string FileExtension = std::string(kSyncFileExtension);

  Json toJson() const;
};

}  // namespace ledgerfoil::app
