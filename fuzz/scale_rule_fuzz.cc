// Scale-label rules from the back office and labels read with them. The input is a scanned code,
// a newline, then a JSON list of rule records. Decoding gives an error or rules whose JSON form is
// stable; reading the code with the active rules and turning a read into a quantity never crash,
// and a read is always a valid EAN-13 label with a canonical item number.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/decimal.h"
#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "orm/domain/inventory/pos_scale_rule.h"
#include "orm/domain/inventory/scale.h"
#include "orm/domain/inventory/scan_code.h"
#include "orm/domain/measure/measure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ledgerfoil;
  using namespace ledgerfoil::orm::inventory;
  namespace measure = ledgerfoil::orm::measure;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view code = input.substr(0, newline);

  auto j = parseJson(input.substr(newline + 1));
  if (!j.ok()) return 0;
  auto records = posScaleRulesFromJson(*j);
  if (!records.ok()) return 0;

  for (const auto& record : *records) {
    const std::string first = dumpJson(record.toJson());
    auto back = PosScaleRule::fromJson(record.toJson());
    LF_FUZZ_CHECK(back.ok(), first.c_str());
    LF_FUZZ_CHECK(dumpJson(back->toJson()) == first, first.c_str());
    (void)ValidateScaleRule(record.toScaleRule());
  }

  const auto rules = activeScaleRules(*records);
  const auto read = ParseScaleBarcode(code, rules);
  if (!read) return 0;
  LF_FUZZ_CHECK(ValidEan13(read->Code), read->Code.c_str());
  LF_FUZZ_CHECK(!read->Plu.empty() && read->Plu[0] != '0', read->Plu.c_str());

  // Selling units across every kind of measure, and unit prices that are valid, zero and negative.
  const std::string_view units[] = {measure::kEach, measure::kKg, measure::kG, measure::kLb,
                                    measure::kL,    measure::kM,  measure::kHour, "BOGUS"};
  const Decimal prices[] = {Decimal::fromUnscaled(1299, 2), Decimal(), Decimal::fromInt(-1),
                            Decimal::fromUnscaled(1, 4)};
  for (const auto unit : units)
    for (const auto& price : prices) (void)ScaleQuantity(unit, price, *read);
  return 0;
}
