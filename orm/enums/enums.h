// Enumerations of the sale and promotion records, as the upper-case text they travel as.
//
// Each enumeration is plain text, not a C++ enum: records from the back office may carry values
// this build does not know, and those must survive a read and a write unchanged. The named
// constants are the known values; `isKnown...` tells them apart from the rest. The empty text is
// never a known value (records decoded without the key hold it).
//
// Thread safety: constants and pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "orm/domain/inventory/scale.h"
#include "orm/domain/measure/measure.h"

namespace ledgerfoil::orm::enums {

// Shared with the quantity and scale-label code.
using measure::UnitOfMeasure;
using inventory::ScaleValueType;

// Goods are stocked; services are not.
using ItemType = std::string;
inline constexpr std::string_view kItemTypeGoods = "GOODS";
inline constexpr std::string_view kItemTypeService = "SERVICE";
bool isKnownItemType(std::string_view v);

// How a value is applied: an amount, or a percentage of a base.
using Rate = std::string;
inline constexpr std::string_view kRateFlat = "FLAT_RATE";
inline constexpr std::string_view kRatePercentage = "PERCENTAGE_RATE";
bool isKnownRate(std::string_view v);

// Whether a service adjustment adds to the total or takes from it.
using Operation = std::string;
inline constexpr std::string_view kOperationAddition = "ADDITION";
inline constexpr std::string_view kOperationSubtraction = "SUBTRACTION";
bool isKnownOperation(std::string_view v);

using DiscountSource = std::string;
inline constexpr std::string_view kDiscountSourcePromotion = "PROMOTION";
inline constexpr std::string_view kDiscountSourceManual = "MANUAL";
inline constexpr std::string_view kDiscountSourceLoyalty = "LOYALTY";
bool isKnownDiscountSource(std::string_view v);

using DiscountLevel = std::string;
inline constexpr std::string_view kDiscountLevelLine = "LINE";
inline constexpr std::string_view kDiscountLevelOrder = "ORDER";
bool isKnownDiscountLevel(std::string_view v);

using CartTenderMethod = std::string;
inline constexpr std::string_view kTenderCash = "CASH";
inline constexpr std::string_view kTenderCard = "CARD";
inline constexpr std::string_view kTenderTransfer = "TRANSFER";
inline constexpr std::string_view kTenderStoreCredit = "STORE_CREDIT";
inline constexpr std::string_view kTenderOther = "OTHER";
bool isKnownCartTenderMethod(std::string_view v);

using RequestFieldType = std::string;
inline constexpr std::string_view kFieldText = "TEXT";
inline constexpr std::string_view kFieldLongText = "LONG_TEXT";
inline constexpr std::string_view kFieldPhoto = "PHOTO";
inline constexpr std::string_view kFieldChoice = "CHOICE";
inline constexpr std::string_view kFieldNumber = "NUMBER";
inline constexpr std::string_view kFieldYesNo = "YES_NO";
inline constexpr std::string_view kFieldMeasurements = "MEASUREMENTS";
bool isKnownRequestFieldType(std::string_view v);

// Condition of a returned item.
using VariantCondition = std::string;
inline constexpr std::string_view kConditionNew = "NEW";
inline constexpr std::string_view kConditionLowerGrade = "LOWER_GRADE";
inline constexpr std::string_view kConditionOpenBox = "OPEN_BOX";
inline constexpr std::string_view kConditionUsed = "USED";
inline constexpr std::string_view kConditionRefurbished = "REFURBISHED";
// True only for the five known conditions.
bool VariantConditionValid(std::string_view v);
// "Used", "Open box", "Refurbished", "Lower grade"; anything else (the empty text too) is "New".
std::string_view VariantConditionLabel(std::string_view v);

using PromotionMethod = std::string;
inline constexpr std::string_view kMethodAutomatic = "AUTOMATIC";
inline constexpr std::string_view kMethodCode = "CODE";
bool isKnownPromotionMethod(std::string_view v);

using PromotionType = std::string;
inline constexpr std::string_view kPromotionPercentage = "PERCENTAGE";
inline constexpr std::string_view kPromotionFixedAmount = "FIXED_AMOUNT";
inline constexpr std::string_view kPromotionFreeShipping = "FREE_SHIPPING";
inline constexpr std::string_view kPromotionBuyXGetY = "BUY_X_GET_Y";
bool isKnownPromotionType(std::string_view v);

using PromotionStatus = std::string;
inline constexpr std::string_view kStatusScheduled = "SCHEDULED";
inline constexpr std::string_view kStatusActive = "ACTIVE";
inline constexpr std::string_view kStatusExpired = "EXPIRED";
inline constexpr std::string_view kStatusDisabled = "DISABLED";
bool isKnownPromotionStatus(std::string_view v);

using PromotionApplyScope = std::string;
inline constexpr std::string_view kScopeOrder = "ORDER";
inline constexpr std::string_view kScopeSpecificProducts = "SPECIFIC_PRODUCTS";
inline constexpr std::string_view kScopeSpecificCollections = "SPECIFIC_COLLECTIONS";
inline constexpr std::string_view kScopeShipping = "SHIPPING";
bool isKnownPromotionApplyScope(std::string_view v);

// Any other value means the promotion has no requirement.
using PromotionRequirementType = std::string;
inline constexpr std::string_view kRequirementMinQuantity = "MIN_QUANTITY";
inline constexpr std::string_view kRequirementMinPurchaseAmount = "MIN_PURCHASE_AMOUNT";
bool isKnownPromotionRequirementType(std::string_view v);

// Any other value means every customer is eligible.
using CustomerEligibilityType = std::string;
inline constexpr std::string_view kEligibilitySpecificCustomers = "SPECIFIC_CUSTOMERS";
inline constexpr std::string_view kEligibilitySpecificSegments = "SPECIFIC_SEGMENTS";
bool isKnownCustomerEligibilityType(std::string_view v);

}  // namespace ledgerfoil::orm::enums
