// Time text: RFC 3339 and the database form each give an error or an instant whose formatted text
// parses back to exactly the same instant.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/time.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ledgerfoil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto t = parseRfc3339(text); t.ok()) {
    const std::string formatted = formatRfc3339Nano(*t);
    auto again = parseRfc3339(formatted);
    LF_FUZZ_CHECK(again.ok(), formatted.c_str());
    LF_FUZZ_CHECK(*again == *t, formatted.c_str());
    // The seconds form drops the fraction, so it reads back as the instant cut to the second;
    // in the first second of the range that cut falls outside it and is an error instead.
    const std::string seconds = formatRfc3339Seconds(*t);
    if (auto cut = parseRfc3339(seconds); cut.ok())
      LF_FUZZ_CHECK(formatRfc3339Seconds(*cut) == seconds, seconds.c_str());
  }

  if (auto t = parseDbTimestamp(text); t.ok()) {
    const std::string formatted = formatDbTimestamp(*t);
    auto again = parseDbTimestamp(formatted);
    LF_FUZZ_CHECK(again.ok(), formatted.c_str());
    LF_FUZZ_CHECK(*again == *t, formatted.c_str());
    LF_FUZZ_CHECK(formatDbTimestamp(*again) == formatted, formatted.c_str());
  }
  return 0;
}
