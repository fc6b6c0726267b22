// The outbox: one `outbox_entries` row per offline record waiting to reach the back office, with the
// state of its delivery, and the till's offline receipt counter. The operations are members of
// `Store` (store.h, "outbox" section).
//
// A row's state follows from its columns: waiting (not synced, not rejected, not awaiting),
// awaiting (the back office finishes a quoted sale itself), synced, or rejected for good. Waiting
// and awaiting rows are "pending". Rows are never deleted.
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"

namespace ledgerfoil::store {

// The `values` key of the last receipt number issued.
inline constexpr std::string_view kReceiptSequenceKey = "receipt_sequence";

// One row of `outbox_entries`.
struct OutboxEntry {
  std::string id;
  std::string kind;      // "sale", "shift.open", "shift.close" or "approval"
  std::string shift_id;  // empty when the record belongs to no shift
  std::string payload;   // the record's JSON text
  TimePoint created_at = kZeroTime;  // the zero time is stamped with now when the row is written
  std::optional<TimePoint> exported_at;
  std::optional<TimePoint> synced_at;
  int64_t attempts = 0;
  std::string last_error;
  bool rejected = false;
  bool awaiting = false;

  bool pending() const { return !synced_at && !rejected; }
  // "waiting", "awaiting", "synced" or "rejected".
  std::string_view state() const;
};

// The outbox of the till database in `dir`, every row oldest first (by created_at, then queue
// order), read without writing anything: the file is opened read-only and its schema left as it is.
// For looking into a till's folder from outside the till. Errors: "open local database: %w",
// "read outbox: %w".
Result<std::vector<OutboxEntry>> ReadOutbox(const std::filesystem::path& dir);
// The rows of that outbox neither synced nor rejected, read the same way.
Result<int64_t> CountPendingOutbox(const std::filesystem::path& dir);

}  // namespace ledgerfoil::store
