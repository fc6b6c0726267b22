// Cash shifts as this till keeps them: the `shifts` rows it mirrors from the back office or opens
// itself while selling offline. The operations that read and write them are members of `Store`
// (store.h, "shifts" section).
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/time.h"

namespace ledgerfoil::store {

inline constexpr std::string_view kShiftOpen = "OPEN";
inline constexpr std::string_view kShiftClosed = "CLOSED";

// One row of `shifts`.
struct Shift {
  std::string id;  // UUID text
  std::string register_id;
  std::string cashier_id;
  std::string currency_code;
  std::string status;  // kShiftOpen or kShiftClosed
  Decimal opening_float;
  // The back office's figures when the shift was last mirrored; a shift opened offline starts at
  // zero with the expected cash equal to its opening float.
  Decimal base_cash_sales;
  Decimal base_expected_cash;
  int64_t base_sales_count = 0;
  Decimal base_sales_total;
  std::optional<Decimal> counted_cash;
  std::optional<Decimal> variance;
  std::optional<std::string> notes;
  std::optional<std::string> closed_by;
  bool opened_offline = false;
  bool open_synced = false;  // the back office knows the shift
  bool closed_offline = false;
  std::optional<TimePoint> mirrored_at;
  TimePoint opened_at = kZeroTime;
  std::optional<TimePoint> closed_at;
  TimePoint updated_at = kZeroTime;  // stamped by every save

  bool operator==(const Shift&) const = default;
};

// What an offline close writes on the shift's row.
struct ShiftClosing {
  Decimal counted_cash;
  Decimal variance;
  std::string closed_by;
  TimePoint closed_at = kZeroTime;
  std::optional<std::string> notes;  // kept as stored when absent
};

}  // namespace ledgerfoil::store
