// What a shift's figures take from a queued sale, its total and its tenders, read straight from the
// record's text. A shift view reads every queued sale of the shift after the till starts; building a
// document and decoding every member of thousands of sales is most of that time.
//
// The quick reader still checks the whole text the way Sale::fromText does (well-formed JSON, each
// member of the right type, UUIDs, decimals, times and quantities that read), but keeps nothing but
// the figures. Whatever it is not sure to read exactly as the decoder would (a key it does not know,
// a key given twice, an escape or a number where it wants text, a BOM) it leaves to the decoder, so
// both ways give the same figures and the same errors.
//
// Thread safety: value types and pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"

namespace ledgerfoil::orm::offline {

struct SaleFigures {
  Decimal Total;
  std::vector<std::pair<std::string, Decimal>> Tenders;  // method and amount, in the sale's order

  // The figures of a sale record's text: quickly when it can, else by decoding the whole sale.
  // Fails as Sale::fromText does.
  static Result<SaleFigures> fromText(std::string_view text);
};

// The quick reader alone: the figures, or nullopt when the text must go to the decoder (which may
// still accept it).
std::optional<SaleFigures> skimSaleFigures(std::string_view text);

}  // namespace ledgerfoil::orm::offline
