/*
 * Implements the membership checks for the text enumerations. Each isKnown check and
 * VariantConditionValid compares its argument against a fixed list of named constants through the
 * local oneOf helper. Matching is therefore exact and case-sensitive, and any value outside the
 * list, including empty text, is unknown. VariantConditionLabel maps the known conditions other
 * than new to display text and falls back to "New" for everything else.
 */
#include "orm/enums/enums.h"

#include <initializer_list>

namespace ledgerfoil::orm::enums {

namespace {

// Scans the list in order with exact comparison and returns false when nothing matches. A constant
// added to enums.h is rejected by its check until it is also listed in the matching call here.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> known) {
  for (auto k : known)
    if (v == k) return true;
  return false;
}

}  // namespace

// Each check below lists exactly the constants declared for its enumeration, so a value of one
// enumeration is unknown to every other, even where the texts look alike.
bool isKnownItemType(std::string_view v) { return oneOf(v, {kItemTypeGoods, kItemTypeService}); }

bool isKnownRate(std::string_view v) { return oneOf(v, {kRateFlat, kRatePercentage}); }

bool isKnownOperation(std::string_view v) { return oneOf(v, {kOperationAddition, kOperationSubtraction}); }

bool isKnownDiscountSource(std::string_view v) {
  return oneOf(v, {kDiscountSourcePromotion, kDiscountSourceManual, kDiscountSourceLoyalty});
}

bool isKnownDiscountLevel(std::string_view v) { return oneOf(v, {kDiscountLevelLine, kDiscountLevelOrder}); }

bool isKnownCartTenderMethod(std::string_view v) {
  return oneOf(v, {kTenderCash, kTenderCard, kTenderTransfer, kTenderStoreCredit, kTenderOther});
}

bool isKnownRequestFieldType(std::string_view v) {
  return oneOf(v, {kFieldText, kFieldLongText, kFieldPhoto, kFieldChoice, kFieldNumber, kFieldYesNo,
                   kFieldMeasurements});
}

bool VariantConditionValid(std::string_view v) {
  return oneOf(v, {kConditionNew, kConditionLowerGrade, kConditionOpenBox, kConditionUsed, kConditionRefurbished});
}

// The fallback covers kConditionNew and also any unknown, empty or lower-case value. "used" is
// labelled "New" even though it names the same condition as "USED".
std::string_view VariantConditionLabel(std::string_view v) {
  if (v == kConditionUsed) return "Used";
  if (v == kConditionOpenBox) return "Open box";
  if (v == kConditionRefurbished) return "Refurbished";
  if (v == kConditionLowerGrade) return "Lower grade";
  return "New";
}

bool isKnownPromotionMethod(std::string_view v) { return oneOf(v, {kMethodAutomatic, kMethodCode}); }

bool isKnownPromotionType(std::string_view v) {
  return oneOf(v, {kPromotionPercentage, kPromotionFixedAmount, kPromotionFreeShipping, kPromotionBuyXGetY});
}

bool isKnownPromotionStatus(std::string_view v) {
  return oneOf(v, {kStatusScheduled, kStatusActive, kStatusExpired, kStatusDisabled});
}

bool isKnownPromotionApplyScope(std::string_view v) {
  return oneOf(v, {kScopeOrder, kScopeSpecificProducts, kScopeSpecificCollections, kScopeShipping});
}

bool isKnownPromotionRequirementType(std::string_view v) {
  return oneOf(v, {kRequirementMinQuantity, kRequirementMinPurchaseAmount});
}

bool isKnownCustomerEligibilityType(std::string_view v) {
  return oneOf(v, {kEligibilitySpecificCustomers, kEligibilitySpecificSegments});
}

}  // namespace ledgerfoil::orm::enums
