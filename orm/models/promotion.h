// A promotion as the back office defines it, with its nested settings. The till receives these
// inside each register's pricing context; the promotion engine reads nothing else about a
// promotion.
//
// Decoding does not fill in the back office's column defaults: a member the JSON lacks leaves its
// field empty (an absent "combines_with" combines with nothing, an absent "method" is "").
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/enums/enums.h"

namespace ledgerfoil::orm::models {

struct PromotionTier {
  Decimal Threshold;  // requirement measure at which the tier starts
  Decimal Value;      // value granted from there

  Json toJson() const;
  static Result<PromotionTier> fromJson(const Json& j);
};
using PromotionTiers = std::vector<PromotionTier>;

struct PromotionCurrencyValue {
  std::string CurrencyCode;
  Decimal Value;  // the fixed amount in that currency

  Json toJson() const;
  static Result<PromotionCurrencyValue> fromJson(const Json& j);
};
using PromotionCurrencyValues = std::vector<PromotionCurrencyValue>;

struct PromotionRequirement {
  enums::PromotionRequirementType Type;
  Decimal Value;  // minimum quantity, or minimum amount in the reference currency

  Json toJson() const;
  static Result<PromotionRequirement> fromJson(const Json& j);
};

// The classes of other promotion this one may be combined with; all false combines with nothing.
struct CombinationRules {
  bool ProductDiscounts = false;
  bool OrderDiscounts = false;
  bool ShippingDiscounts = false;

  Json toJson() const;
  static Result<CombinationRules> fromJson(const Json& j);
};

struct CustomerEligibility {
  enums::CustomerEligibilityType Type;
  std::vector<Uuid> CustomerIds;
  std::vector<Uuid> SegmentIds;

  Json toJson() const;
  static Result<CustomerEligibility> fromJson(const Json& j);
};

struct BuyXGetYConfig {
  int64_t BuyQuantity = 0;
  int64_t GetQuantity = 0;
  std::optional<int64_t> MaxUsesPerOrder;
  std::vector<Uuid> BuyProductIds;
  std::vector<Uuid> BuyCollectionIds;
  std::vector<Uuid> GetProductIds;
  std::vector<Uuid> GetCollectionIds;
  enums::Rate GetDiscountType;
  Decimal GetDiscountValue;

  Json toJson() const;
  static Result<BuyXGetYConfig> fromJson(const Json& j);
};

struct PromotionProfile {
  Uuid Id;
  std::string ProjectId;
  std::string OrgRef;
  std::string Title;  // shown on receipts and as the adjustment name
  std::optional<std::string> Code;
  std::optional<int64_t> UsageLimit;
  std::optional<int64_t> UsageLimitPerCustomer;
  int64_t UsageCount = 0;
  enums::PromotionMethod Method;
  enums::PromotionType Type;
  enums::PromotionStatus Status;
  enums::PromotionApplyScope AppliesTo;
  Decimal Value;  // percentage, or amount in the reference currency
  bool AppliesOnEachItem = false;
  bool UniqueCodes = false;
  PromotionTiers Tiers;
  PromotionCurrencyValues CurrencyValues;
  PromotionRequirement Requirement;
  CombinationRules CombinesWith;
  models::CustomerEligibility CustomerEligibility;
  std::optional<BuyXGetYConfig> BuyXGetY;
  std::vector<Uuid> ChannelIds;  // empty: every channel
  std::vector<Uuid> EligibleProductIds;
  std::vector<Uuid> EligibleCollectionIds;
  TimePoint StartsAt = kZeroTime;             // included
  std::optional<TimePoint> EndsAt;            // excluded
  TimePoint CreatedAt = kZeroTime;
  TimePoint UpdatedAt = kZeroTime;
  std::optional<TimePoint> DeletedAt;

  Json toJson() const;
  static Result<PromotionProfile> fromJson(const Json& j);
};

}  // namespace ledgerfoil::orm::models
