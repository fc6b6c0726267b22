// Instants and their text forms: RFC 3339 for records and the front-end, the database's timestamp
// text, and the log's local stamp; and readings of the steady clock for waits.
//
// An instant is UTC nanoseconds since 1970 (`TimePoint`), which covers 1677-09-21 to 2262-04-11.
// The one exception is the zero time, "0001-01-01T00:00:00Z", which records use for "not set": it
// maps to `kZeroTime` in both directions. Any other instant outside the range is an error.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ledgerfoil {

using TimePoint = std::chrono::sys_time<std::chrono::nanoseconds>;

// A reading of the steady clock, for waits and intervals only: it never jumps when the computer's
// clock is set, and means nothing outside this process, so it is never shown or stored.
using MonoTime = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// "Not set". Formats as 0001-01-01T00:00:00Z, and that text (in any offset) parses back to it.
inline constexpr TimePoint kZeroTime = TimePoint::min();

bool isZeroTime(TimePoint t);

// UTC with "Z" and as many fraction digits as needed (none when whole): 2024-05-01T09:30:15.25Z.
std::string formatRfc3339Nano(TimePoint t);
// UTC to the second (the fraction is dropped, not rounded): 2024-05-01T09:30:15Z.
std::string formatRfc3339Seconds(TimePoint t);

// Reads YYYY-MM-DD('T'|'t')hh:mm:ss[.1-9 digits]('Z'|±hh:mm); offsets are converted to UTC.
// Fails with kInvalidInput: `invalid time %q` for bad text or impossible fields (Feb 30, hour 24),
// `time %q is out of range` for a valid instant the TimePoint cannot hold.
Result<TimePoint> parseRfc3339(std::string_view text);

// The database's text form: 2024-05-01 09:30:15.25+00:00 (fraction without trailing zeros, left
// out with its point when zero). Fixed-width up to the fraction, so text order equals time order.
std::string formatDbTimestamp(TimePoint t);
// Reads the database form and what other SQLite tools write: 'T' or ' ' between date and time,
// "Z", any ±hh:mm offset, or no zone at all (taken as UTC). Errors as parseRfc3339.
Result<TimePoint> parseDbTimestamp(std::string_view text);

// "YYYY/MM/DD HH:MM:SS" in the machine's local time zone, for log lines.
std::string formatLocalLogStamp(TimePoint t);

}  // namespace ledgerfoil
