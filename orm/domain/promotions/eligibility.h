// Whether a promotion may apply to a cart at all, why not when it may not, and the lookups the
// discount computation builds on: which lines a promotion is about, the tier a cart reaches and
// a promotion's value in the cart's currency.
//
// Amounts here are in the reference currency; the moment is always an input (`Context::Now`).
//
// Thread safety: value types and pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/enums/enums.h"
#include "orm/models/promotion.h"

namespace ledgerfoil::orm::promotions {

using models::PromotionProfile;
using models::PromotionTier;

// The engine's view of one cart line.
struct CartLine {
  Uuid InventoryId;                 // inventory id when the line has one, else its variant id
  std::vector<Uuid> Ids;            // inventory id (when present), variant id, product id
  std::vector<Uuid> CollectionIds;  // collections of the line's product
  enums::UnitOfMeasure Unit;
  Decimal Quantity;  // stock units (quantity × pack factor)
  Decimal Amount;    // net subtotal in the reference currency
};

// What the rules may know about the cart.
struct Context {
  std::string ProjectId;
  std::optional<Uuid> CustomerId;  // a nil id counts as no customer
  std::vector<Uuid> CustomerSegmentIds;
  std::optional<Uuid> ChannelId;  // a nil id counts as no channel
  std::string CurrencyCode;
  Decimal ExchangeRate;  // cart currency units per reference unit
  Decimal Subtotal;      // net subtotal in the reference currency
  std::vector<CartLine> Lines;
  std::map<Uuid, int64_t> CustomerUsage;  // promotion id → uses by this customer
  TimePoint Now = kZeroTime;
};

// The fixed reasons a promotion is refused. Each call gives an equal error; recognise one with
// `isReason`, which also sees through wrapping.
Error errNotStarted();           // "promotion has not started yet"
Error errExpired();              // "promotion has expired"
Error errDisabled();             // "promotion is disabled"
Error errCodeNotFound();         // "promotion code not found"
Error errCodeAlreadyUsed();      // "promotion code has already been used"
Error errUsageLimitReached();    // "promotion usage limit reached"
Error errCustomerLimitReached(); // "promotion usage limit reached for this customer"
Error errChannelNotEligible();   // "promotion is not available on this channel"
Error errCustomerNotEligible();  // "customer is not eligible for this promotion"
Error errRequirementNotMet();    // "document does not meet the promotion requirement"
Error errNotCombinable();        // "promotion cannot be combined with the better discounts already applied"
Error errShippingNotSupported(); // "shipping discounts cannot be applied to this cart"
Error errNothingQualifies();     // "nothing in the cart qualifies for this promotion"
Error errNotActiveForDate();     // "promotion is not active for this date"

// True when `err` or any error it wraps has the reason's sentence.
bool isReason(const Error& err, const Error& reason);

// A promotion that may not apply, as the till presents it.
struct Rejection {
  PromotionProfile Promotion;
  std::optional<std::string> Code;
  Error Reason;
  Decimal Shortfall;  // still missing to meet a minimum; zero otherwise

  // "NOT_STARTED", "EXPIRED", ..., "MIN_QUANTITY_NOT_MET", "MIN_PURCHASE_NOT_MET", or
  // "NOT_APPLICABLE" for a reason that is none of the fixed ones.
  std::string ReasonCode() const;
  // The sentence for the cashier, capitalised.
  std::string Message() const;
  // The positive shortfall; an amount shortfall is converted to the cart currency (÷ rate, two
  // places) when the rate is positive. None when nothing is missing.
  std::optional<Decimal> ShortfallIn(const Decimal& rate) const;
};

// None when the promotion may apply; otherwise why not, with the shortfall for an unmet minimum.
std::optional<Rejection> Explain(const PromotionProfile& promotion, const Context& ctx);

// The first failing check, in order: availability, overall limit, customer limit, channel,
// customer rule, requirement, qualifying lines.
Status CheckEligibility(const PromotionProfile& promotion, const Context& ctx);

// Status and date checks alone.
Status Availability(TimePoint now, const PromotionProfile& promotion);

// StartsAt ≤ now < EndsAt (no EndsAt: open-ended).
bool IsWithinSchedule(TimePoint now, const PromotionProfile& promotion);

// The customer rule.
bool MatchesEligibility(const PromotionProfile& promotion, const Context& ctx);

// False only for a minimum-quantity or minimum-amount requirement with a positive shortfall.
bool MeetsRequirement(const PromotionProfile& promotion, const Context& ctx);

// max(0, minimum − measure) for a minimum requirement; zero for any other.
Decimal RequirementShortfall(const PromotionProfile& promotion, const Context& ctx);

// The tier with the largest threshold not above the requirement measure (the first of equals).
std::optional<PromotionTier> TierFor(const PromotionProfile& promotion, const Context& ctx);

// The promotion's value for a currency (code compared ignoring case); none for an empty code or
// no entry.
std::optional<Decimal> CurrencyValue(std::string_view currency, const PromotionProfile& promotion);

// Line matching. Positions are indexes into `lines`, ascending.

// The lines a promotion is about: its eligible products or collections for a specific scope
// (an empty list matches every line), every line otherwise.
std::vector<size_t> matchingLineIndexes(const std::vector<CartLine>& lines,
                                        const PromotionProfile& promotion);
// Every line when both lists are empty, else the lines that match either.
std::vector<size_t> linesMatchingAny(const std::vector<CartLine>& lines,
                                     const std::vector<Uuid>& productIds,
                                     const std::vector<Uuid>& collectionIds);
bool lineMatches(const std::vector<Uuid>& productIds, const std::vector<Uuid>& collectionIds,
                 const CartLine& line);
// Items at those positions: each-items count their quantity, a measured line counts one.
Decimal matchedQuantity(const std::vector<CartLine>& lines, const std::vector<size_t>& positions);

}  // namespace ledgerfoil::orm::promotions
