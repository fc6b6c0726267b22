// Decimal text: any input is an error or a value whose canonical text reads back as the same
// value and is itself canonical.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using ledgerfoil::Decimal;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto d = Decimal::parse(text);
  if (!d.ok()) return 0;

  const std::string canonical = d->toString();
  auto again = Decimal::parse(canonical);
  LF_FUZZ_CHECK(again.ok(), canonical.c_str());
  LF_FUZZ_CHECK(*again == *d, canonical.c_str());
  LF_FUZZ_CHECK(again->toString() == canonical, canonical.c_str());
  // Value-preserving operations must not move the canonical text either.
  LF_FUZZ_CHECK((-(-*d)).toString() == canonical, canonical.c_str());
  LF_FUZZ_CHECK((*d + Decimal()).toString() == canonical, canonical.c_str());
  LF_FUZZ_CHECK(d->round(d->scale()) == *d, canonical.c_str());
  return 0;
}
