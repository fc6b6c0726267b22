// Offline records on arbitrary input: each record's decoder gives an error or a record whose JSON form
// survives a second decode unchanged, and whose validation gives the same answer both times; a bulk
// payload decodes to an error or to sections whose records keep their bytes through a write and a
// second read. A top-level array is also tried item by item. The quick reader of a sale's figures
// answers only for text the sale decoder accepts, with the decoder's figures.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/offline/sale_figures.h"

namespace {

using ledgerfoil::Json;
namespace offline = ledgerfoil::orm::offline;

template <class T>
std::string verdict(const T& record) {
  if constexpr (requires { record.Validate(); }) {
    auto v = record.Validate();
    return v.ok() ? "valid" : v.error().message();
  } else {
    return "";
  }
}

template <class T>
void roundTrip(const Json& j, const char* type) {
  auto record = T::fromJson(j);
  if (!record.ok()) return;
  const std::string firstText = ledgerfoil::dumpJson(record->toJson());
  const std::string firstVerdict = verdict(*record);
  auto again = T::fromJson(record->toJson());
  LF_FUZZ_CHECK(again.ok(), type);
  const std::string secondText = ledgerfoil::dumpJson(again->toJson());
  if (secondText != firstText) {
    std::fprintf(stderr, "%s: %s\n  became %s\n", type, firstText.c_str(), secondText.c_str());
    LF_FUZZ_CHECK(false, type);
  }
  LF_FUZZ_CHECK(verdict(*again) == firstVerdict, type);
}

void tryRecords(const Json& j) {
  roundTrip<offline::Sale>(j, "Sale");
  roundTrip<offline::SaleLine>(j, "SaleLine");
  roundTrip<offline::LineOverride>(j, "LineOverride");
  roundTrip<offline::SaleDiscount>(j, "SaleDiscount");
  roundTrip<offline::SaleTender>(j, "SaleTender");
  roundTrip<offline::ShiftOpen>(j, "ShiftOpen");
  roundTrip<offline::ShiftClose>(j, "ShiftClose");
  roundTrip<offline::Approval>(j, "Approval");
  roundTrip<offline::OutboxRecord>(j, "OutboxRecord");
}

void tryPayload(std::string_view text) {
  auto payload = offline::Payload::fromText(text);
  if (!payload.ok()) return;
  const std::string written = payload->toText();
  auto again = offline::Payload::fromText(written);
  LF_FUZZ_CHECK(again.ok(), "Payload");
  LF_FUZZ_CHECK(again->toText() == written, "Payload");
  LF_FUZZ_CHECK(again->RecordCount() == payload->RecordCount(), "Payload");
  for (size_t s = 0; s < payload->Sections.size(); ++s) {
    LF_FUZZ_CHECK(again->Sections[s].Kind == payload->Sections[s].Kind, "Section kind");
    for (size_t r = 0; r < payload->Sections[s].Records.size(); ++r) {
      const auto& before = payload->Sections[s].Records[r];
      // A record is kept byte for byte (an absent one is written as null).
      LF_FUZZ_CHECK(again->Sections[s].Records[r].text() == (before.empty() ? "null" : before.text()), "Section record");
    }
  }
}

void trySaleFigures(std::string_view text) {
  auto quick = offline::skimSaleFigures(text);
  if (!quick) return;
  auto sale = offline::Sale::fromText(text);
  LF_FUZZ_CHECK(sale.ok(), "SaleFigures read what the decoder refuses");
  // Text, so that the scale counts too (5.00 is not 5).
  LF_FUZZ_CHECK(quick->Total.toString() == sale->Total.toString(), "SaleFigures total");
  LF_FUZZ_CHECK(quick->Tenders.size() == sale->Tenders.size(), "SaleFigures tenders");
  for (size_t i = 0; i < quick->Tenders.size(); ++i) {
    LF_FUZZ_CHECK(quick->Tenders[i].first == sale->Tenders[i].Method, "SaleFigures tender method");
    LF_FUZZ_CHECK(quick->Tenders[i].second.toString() == sale->Tenders[i].Amount.toString(), "SaleFigures tender amount");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tryPayload(text);
  trySaleFigures(text);
  auto j = ledgerfoil::parseJson(text);
  if (!j.ok()) return 0;
  tryRecords(*j);
  if (j->is_array())
    for (const auto& item : *j) tryRecords(item);
  return 0;
}
