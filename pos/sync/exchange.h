// Sync files carried by hand: the export of everything waiting in the outbox, sealed for the back
// office, and the import of a file the back office sealed for this till (offline cashiers,
// catalogue products and categories). The configuration the upload loop pulls comes in through the
// same `importData`.
//
// Thread safety: every member may be called from any thread; the database serialises the writes.
// The till's window shows the dialogs; `choosePath` runs on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "pos/context/till_context.h"
#include "pos/session/authority.h"

namespace ledgerfoil::sync {

inline constexpr std::string_view kSyncExtension = "lfsync";
inline constexpr std::string_view kSyncFilterName = "Ledgerfoil sync file";
inline constexpr std::string_view kSyncFilterPattern = "*.lfsync";
inline constexpr std::string_view kImportTitle = "Import Ledgerfoil file";
inline constexpr std::string_view kExportForLedgerfoil =
    "this file is an export for Ledgerfoil; send it to Ledgerfoil instead of importing it";

// What an export or import did, for the front-end.
struct SyncResult {
  std::string FileId;
  std::string Path;
  int64_t Records = 0;
  int64_t Products = 0;
  int64_t Categories = 0;
  int64_t Cashiers = 0;
  bool HasCashiers = false;
  std::string ProcessedAt;  // RFC 3339, UTC, to the second

  Json toJson() const;
};

// "ledgerfoil-20240501-0930.lfsync" for a local time of 1 May 2024, 09:30.
std::string suggestedExportName(TimePoint now);
// The path with ".lfsync" appended unless its extension (after the last dot of the last path
// element, either slash) already is that, in any case.
std::string withSyncExtension(std::string path);

// A dialog's answer: the chosen path, or none when the person cancelled.
using ChoosePath = std::function<Result<std::optional<std::string>>()>;

class Exchange {
 public:
  Exchange(context::TillContext& till, session::Authority& authority) : till_(till), authority_(authority) {}

  // Local storage, the install identity and an authority key, or why not.
  Status require() const;

  // Everything pending in the outbox, into a file at the path `choosePath` gives; none when cancelled.
  Result<std::optional<SyncResult>> exportFile(const ChoosePath& choosePath);
  // The file `choosePath` gives, applied; none when cancelled.
  Result<std::optional<SyncResult>> importFile(const ChoosePath& choosePath);
  // File bytes already in memory, applied all or nothing; `path` is what the record shows.
  Result<SyncResult> importData(std::span<const uint8_t> bytes, std::string_view path);

 private:
  context::TillContext& till_;
  session::Authority& authority_;
};

}  // namespace ledgerfoil::sync
