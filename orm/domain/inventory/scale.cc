/*
 * Validates scale-label rules and reads EAN-13 labels with them. ParseScaleBarcode normalises the
 * scan and tries the rules in order. It returns the first rule that is valid, whose prefix
 * matches, and whose item digits give a canonical PLU, turning the value digits into a decimal
 * with the rule's places. ScaleQuantity turns such a read into a quantity in the selling unit: a
 * price label is divided by the unit price, and a weight label is converted between units.
 */
#include "orm/domain/inventory/scale.h"

#include <algorithm>
#include <utility>

#include "orm/domain/inventory/scan_code.h"

namespace ledgerfoil::orm::inventory {

namespace {

constexpr size_t kLabelLength = 13;

Error invalid(std::string message) { return Error(std::move(message), ErrorKind::kInvalidInput); }

// Uppercases ASCII letters only, so layout letters are matched regardless of case.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool layoutShapeOk(std::string_view layout) {
  if (layout.size() != kLabelLength || layout.back() != 'C') return false;
  if (std::count(layout.begin(), layout.end(), 'C') != 1) return false;
  if (layout.find_first_not_of("PIVKXC") != std::string_view::npos) return false;
  return layout.find('I') != std::string_view::npos && layout.find('V') != std::string_view::npos;
}

bool prefixOk(std::string_view layout, std::string_view prefix) {
  // run counts the leading P's, and min caps the all-P npos case at the length. No P may appear
  // after that run, and the prefix must be exactly run digits. With "PPIIIIVVVVVVC", run is 2, so
  // "21" passes and "2" fails.
  const size_t run = std::min(layout.find_first_not_of('P'), layout.size());
  if (run == 0 || layout.find('P', run) != std::string_view::npos) return false;
  if (prefix.empty() || prefix.size() != run) return false;
  return std::all_of(prefix.begin(), prefix.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits as a whole number moved `places` places right; a label has at most 11 value digits,
// so the number fits in 64 bits, and a valid rule keeps places within 0..4.
Decimal shiftRight(const std::string& digits, int64_t places) {
  int64_t whole = 0;
  // For example, digits "001234" with 2 places give unscaled 1234 at scale 2, which is 12.34.
  for (char c : digits) whole = whole * 10 + (c - '0');
  return Decimal::fromUnscaled(whole, static_cast<int32_t>(places));
}

}  // namespace

Status ValidateScaleRule(const ScaleRule& rule) {
  const std::string layout = upper(rule.Layout);
  if (!layoutShapeOk(layout)) return invalid("scale layout must be 13 characters of P, I, V, K, X ending in C");
  if (!prefixOk(layout, rule.Prefix))
    return invalid("scale prefix must be digits filling the P positions at the start of the layout");
  if (rule.Decimals < 0 || rule.Decimals > 4) return invalid("scale decimals must be between 0 and 4");
  // Price labels need no unit check. Weight labels need a known unit whose dimension is not count.
  if (rule.ValueType == kScalePrice) return okStatus();
  if (rule.ValueType == kScaleWeight) {
    const measure::Spec* spec = measure::lookupUnit(rule.Unit);
    if (!spec || spec->Dimension == measure::MeasureDimension::kCount)
      return invalid("weight labels need a unit of weight, volume or length");
    return okStatus();
  }
  return invalid("scale value type must be WEIGHT or PRICE");
}

std::optional<ScaleRead> ParseScaleBarcode(std::string_view code, const std::vector<ScaleRule>& rules) {
  const std::string normalised = NormaliseScanCode(code);
  if (!ValidEan13(normalised)) return std::nullopt;
  for (const ScaleRule& rule : rules) {
    // Invalid rules are skipped rather than failing the read, and the first match wins. A rule
    // with prefix "2" listed before one with "21" therefore claims codes starting "21" whenever
    // its PLU is non-empty.
    if (!ValidateScaleRule(rule).ok() || !normalised.starts_with(rule.Prefix)) continue;
    const std::string layout = upper(rule.Layout);
    std::string item, value;
    // P, K, X and C positions contribute no digits to the item or the value.
    for (size_t i = 0; i < kLabelLength; ++i) {
      if (layout[i] == 'I') item += normalised[i];
      if (layout[i] == 'V') value += normalised[i];
    }
    std::string plu = CanonicalPlu(item);
    // An item number with no canonical PLU lets a later rule try the same code.
    if (plu.empty()) continue;
    return ScaleRead{normalised, std::move(plu), rule.ValueType, shiftRight(value, rule.Decimals), rule.Unit};
  }
  return std::nullopt;
}

Result<quantity::Quantity> ScaleQuantity(std::string_view sellingUnit, const Decimal& unitPrice,
                                         const ScaleRead& read) {
  using quantity::Quantity;
  // The unit is compared after canonicalUnit, so any spelling that canonicalises to each is
  // refused.
  if (measure::canonicalUnit(sellingUnit) == measure::kEach)
    return invalid("scale labels only apply to items sold by measure");
  if (read.Value.isZero()) return invalid("scale label carries no quantity");
  Quantity q;
  if (read.ValueType == kScalePrice) {
    if (unitPrice.sign() <= 0) return invalid("price labels need a positive unit price");
    // For example, a label value of 6.50 with a unit price of 13.00 gives 0.5. A failing division
    // is returned as its error.
    LF_ASSIGN_OR_RETURN(auto quotient, read.Value.div(unitPrice));
    q = Quantity(quotient.round(quantity::kPlaces));
  } else if (read.ValueType == kScaleWeight) {
    LF_ASSIGN_OR_RETURN(q, measure::Convert(Quantity(read.Value), read.Unit, sellingUnit));
  } else {
    return invalid("scale value type must be WEIGHT or PRICE");
  }
  // Rounding or unit conversion can leave zero or less, which is refused like an empty label.
  if (q.sign() <= 0) return invalid("scale label carries no quantity");
  return q;
}

}  // namespace ledgerfoil::orm::inventory
