// JSON text: parsing and dumping never throw; a parsed value dumps to text that parses back to an
// equal value and dumps the same again. The raw readers accept whatever the parser reads, and every
// raw member they return is well-formed JSON on its own and survives being written back.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ledgerfoil;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto j = parseJson(text);
  if (j.ok()) {
    const std::string dumped = dumpJson(*j);
    auto again = parseJson(dumped);
    LF_FUZZ_CHECK(again.ok(), dumped.c_str());
    LF_FUZZ_CHECK(*again == *j, dumped.c_str());
    LF_FUZZ_CHECK(dumpJson(*again) == dumped, dumped.c_str());
  }

  // The raw readers check syntax only, so they may accept more than parseJson (a number beyond a
  // double's range is well-formed yet unreadable), never less.
  auto raw = RawJson::fromText(text);
  if (j.ok()) LF_FUZZ_CHECK(raw.ok(), "RawJson::fromText refused what parseJson read");

  auto members = rawMembers(text);
  if (j.ok() && j->is_object()) LF_FUZZ_CHECK(members.ok(), "rawMembers refused an object parseJson read");
  if (!members.ok()) return 0;
  LF_FUZZ_CHECK(raw.ok(), "rawMembers accepted what RawJson::fromText refused");
  if (j.ok()) LF_FUZZ_CHECK(j->is_object(), "rawMembers accepted a value that is not an object");
  for (const auto& [key, value] : *members) {
    LF_FUZZ_CHECK(RawJson::fromText(value.text()).ok(), key.c_str());
    if (j.ok()) LF_FUZZ_CHECK(value.toJson().ok(), key.c_str());
  }
  // Writing the members back gives an object that reads as the same members.
  const std::string rewritten = writeRawObject(*members);
  auto reread = rawMembers(rewritten);
  LF_FUZZ_CHECK(reread.ok(), rewritten.c_str());
  LF_FUZZ_CHECK(*reread == *members, rewritten.c_str());
  return 0;
}
