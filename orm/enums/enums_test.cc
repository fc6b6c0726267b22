/*
 * Tests the enumeration checks with two tables. The first pairs each variant condition with its
 * expected validity and label. The second holds function pointers, so one loop can run every
 * isKnown check against a known constant or a near-miss text.
 */
#include "orm/enums/enums.h"

#include <gtest/gtest.h>

namespace ledgerfoil::orm::enums {
namespace {

TEST(VariantCondition, ValidAndLabel) {
  struct Case {
    std::string value;
    bool valid;
    std::string label;
  };
  // The last three rows are all invalid yet labelled "New". They show that empty text, unknown
  // text and a lower-case spelling all fall through to the default.
  const Case cases[] = {
      {"NEW", true, "New"},
      {"USED", true, "Used"},
      {"OPEN_BOX", true, "Open box"},
      {"REFURBISHED", true, "Refurbished"},
      {"LOWER_GRADE", true, "Lower grade"},
      {"", false, "New"},
      {"BROKEN", false, "New"},
      {"used", false, "New"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VariantConditionValid(c.value), c.valid) << c.value;
    EXPECT_EQ(VariantConditionLabel(c.value), c.label) << c.value;
  }
}

TEST(Enumerations, KnownValuesOnly) {
  struct Case {
    // A plain function pointer works because every check has the same signature taking a
    // string_view and returning bool.
    bool (*known)(std::string_view);
    std::string_view value;
    bool want;
  };
  // Several negatives are valid values of other enumerations, such as "PERCENTAGE" as a promotion
  // type and "LINE" as a discount level. Each check must accept only its own set.
  const Case cases[] = {
      {isKnownItemType, kItemTypeService, true},
      {isKnownItemType, "", false},
      {isKnownRate, kRatePercentage, true},
      {isKnownRate, "PERCENTAGE", false},  // the promotion type, not a rate
      {isKnownOperation, kOperationSubtraction, true},
      {isKnownDiscountSource, kDiscountSourceLoyalty, true},
      {isKnownDiscountLevel, kDiscountLevelOrder, true},
      {isKnownCartTenderMethod, kTenderStoreCredit, true},
      {isKnownCartTenderMethod, "CHEQUE", false},
      {isKnownRequestFieldType, kFieldMeasurements, true},
      {isKnownPromotionMethod, kMethodCode, true},
      {isKnownPromotionType, kPromotionBuyXGetY, true},
      {isKnownPromotionStatus, kStatusDisabled, true},
      {isKnownPromotionApplyScope, kScopeShipping, true},
      {isKnownPromotionApplyScope, "LINE", false},
      {isKnownPromotionRequirementType, kRequirementMinQuantity, true},
      {isKnownPromotionRequirementType, "NONE", false},
      {isKnownCustomerEligibilityType, kEligibilitySpecificSegments, true},
      {isKnownCustomerEligibilityType, "ALL", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.known(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace ledgerfoil::orm::enums
