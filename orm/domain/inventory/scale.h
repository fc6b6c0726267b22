// In-store scale labels: EAN-13 codes printed by a weighing scale that carry an item number (PLU)
// and either the weight or the price of the package.
//
// A `ScaleRule` describes one label format of a shop with a 13-letter layout, one letter per digit:
//   P  prefix digit (all Ps lead the layout and hold exactly the rule's prefix)
//   I  item-number digit        V  value digit
//   K  ignored (a check position of the value)    X  ignored
//   C  the EAN-13 check digit (only and always the 13th letter)
// Layouts are read case-insensitively. Example: prefix "2", layout PIIIIIVVVVVVC, WEIGHT, 3
// decimals, KG reads 2 01234 001250 + check digit as PLU 1234 and 1.25 kg.
//
// Thread safety: pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::orm::inventory {

// "WEIGHT" (the value is an amount of the rule's unit) or "PRICE" (the value is the package price).
// Kept as text: rules from the back office may hold other values, which make the rule invalid.
using ScaleValueType = std::string;
inline constexpr std::string_view kScaleWeight = "WEIGHT";
inline constexpr std::string_view kScalePrice = "PRICE";

struct ScaleRule {
  std::string Prefix;
  std::string Layout;
  ScaleValueType ValueType;
  int64_t Decimals = 0;  // value digits after the decimal point, 0 to 4
  measure::UnitOfMeasure Unit;
};

// What a label says.
struct ScaleRead {
  std::string Code;  // the normalised 13-digit code
  std::string Plu;   // canonical: leading zeros removed, never empty
  ScaleValueType ValueType;
  Decimal Value;  // the value digits shifted `Decimals` places right, exactly
  measure::UnitOfMeasure Unit;
};

// Checks a rule. Errors, first failure wins: "scale layout must be 13 characters of P, I, V, K, X
// ending in C", "scale prefix must be digits filling the P positions at the start of the layout",
// "scale decimals must be between 0 and 4", "weight labels need a unit of weight, volume or length",
// "scale value type must be WEIGHT or PRICE".
Status ValidateScaleRule(const ScaleRule& rule);

// Reads a scanned code as a label with the first rule that fits, trying the rules in order and
// skipping invalid ones. Empty when the code is not a valid EAN-13 or no rule fits (a label whose
// item digits are all zeros does not fit). Not being a label is not an error: the code is then an
// ordinary barcode, EAN or PLU.
std::optional<ScaleRead> ParseScaleBarcode(std::string_view code, const std::vector<ScaleRule>& rules);

// The sale quantity, in the product's selling unit, of the product a label names. A price label
// divides its value by the unit price; a weight label converts its value. Errors: "scale labels
// only apply to items sold by measure", "scale label carries no quantity", "price labels need a
// positive unit price", the conversion errors of `measure::Convert`, and "scale value type must be
// WEIGHT or PRICE" for a read that holds neither.
Result<quantity::Quantity> ScaleQuantity(std::string_view sellingUnit, const Decimal& unitPrice,
                                         const ScaleRead& read);

}  // namespace ledgerfoil::orm::inventory
