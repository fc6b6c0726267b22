/*
 * Decides whether a promotion can apply to a cart context and explains a refusal. CheckEligibility
 * runs its checks in a fixed order and returns the first failure. Explain turns that failure into
 * a Rejection, and Rejection maps the error to a code by comparing messages along its cause chain
 * with kReasons. The line matching, tier choice and per-currency lookup used by the discount
 * arithmetic live here too, and they share requirementMeasure with the requirement checks.
 */
#include "orm/domain/promotions/eligibility.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/promotions/id_set.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::orm::promotions {
namespace {

bool contains(const std::vector<Uuid>& ids, const Uuid& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A nil id counts as absent, so the per-customer and channel checks are skipped for it.
bool present(const std::optional<Uuid>& id) { return id.has_value() && !id->isNil(); }

bool isSpecificScope(std::string_view scope) {
  return scope == enums::kScopeSpecificProducts || scope == enums::kScopeSpecificCollections;
}

bool isMinimum(std::string_view type) {
  return type == enums::kRequirementMinQuantity || type == enums::kRequirementMinPurchaseAmount;
}

// A minimum quantity counts the countable units of the matched lines. A minimum purchase uses the
// whole subtotal unless the scope is specific, in which case it sums the matching lines' amounts.
// Any other type measures zero, so TierFor then reaches only tiers whose threshold is zero or
// less.
Decimal requirementMeasure(const PromotionProfile& p, const Context& ctx) {
  const auto& type = p.Requirement.Type;
  if (type == enums::kRequirementMinQuantity) {
    return matchedQuantity(ctx.Lines, matchingLineIndexes(ctx.Lines, p));
  }
  if (type == enums::kRequirementMinPurchaseAmount) {
    if (!isSpecificScope(p.AppliesTo)) return ctx.Subtotal;
    Decimal sum;
    for (size_t i : matchingLineIndexes(ctx.Lines, p)) sum += ctx.Lines[i].Amount;
    return sum;
  }
  return Decimal();
}

// Each fixed reason in the order its code is looked up.
struct ReasonEntry {
  std::string_view code;
  Error (*error)();
};
// Order matters: ReasonCode returns the first entry whose message appears in the error's chain.
// errNothingQualifies and errNotActiveForDate are absent, so they map to NOT_APPLICABLE.
constexpr ReasonEntry kReasons[] = {
    {"NOT_STARTED", errNotStarted},
    {"EXPIRED", errExpired},
    {"DISABLED", errDisabled},
    {"CODE_NOT_FOUND", errCodeNotFound},
    {"CODE_ALREADY_USED", errCodeAlreadyUsed},
    {"USAGE_LIMIT_REACHED", errUsageLimitReached},
    {"CUSTOMER_LIMIT_REACHED", errCustomerLimitReached},
    {"CHANNEL_NOT_ELIGIBLE", errChannelNotEligible},
    {"CUSTOMER_NOT_ELIGIBLE", errCustomerNotEligible},
    {"", errRequirementNotMet},  // the code depends on the requirement type
    {"NOT_COMBINABLE", errNotCombinable},
    {"SHIPPING_NOT_SUPPORTED", errShippingNotSupported},
};

}  // namespace

// Only the two code errors carry a kind; the rest use Error's default kind.
Error errNotStarted() { return Error("promotion has not started yet"); }
Error errExpired() { return Error("promotion has expired"); }
Error errDisabled() { return Error("promotion is disabled"); }
Error errCodeNotFound() { return Error("promotion code not found", ErrorKind::kNotFound); }
Error errCodeAlreadyUsed() { return Error("promotion code has already been used", ErrorKind::kConflict); }
Error errUsageLimitReached() { return Error("promotion usage limit reached"); }
Error errCustomerLimitReached() { return Error("promotion usage limit reached for this customer"); }
Error errChannelNotEligible() { return Error("promotion is not available on this channel"); }
Error errCustomerNotEligible() { return Error("customer is not eligible for this promotion"); }
Error errRequirementNotMet() { return Error("document does not meet the promotion requirement"); }
Error errNotCombinable() {
  return Error("promotion cannot be combined with the better discounts already applied");
}
Error errShippingNotSupported() { return Error("shipping discounts cannot be applied to this cart"); }
Error errNothingQualifies() { return Error("nothing in the cart qualifies for this promotion"); }
Error errNotActiveForDate() { return Error("promotion is not active for this date"); }

// Matching is by message text, not identity, and it walks the cause chain, so a wrapped reason is
// still found.
bool isReason(const Error& err, const Error& reason) {
  for (std::optional<Error> e = err; e; e = e->cause()) {
    if (e->message() == reason.message()) return true;
  }
  return false;
}

std::string Rejection::ReasonCode() const {
  for (const auto& r : kReasons) {
    if (!isReason(Reason, r.error())) continue;
    if (!r.code.empty()) return std::string(r.code);
    // With a requirement failure, a type other than minimum quantity is reported as a purchase
    // shortfall.
    return Promotion.Requirement.Type == enums::kRequirementMinQuantity ? "MIN_QUANTITY_NOT_MET"
                                                                        : "MIN_PURCHASE_NOT_MET";
  }
  return "NOT_APPLICABLE";
}

std::string Rejection::Message() const {
  const std::string code = ReasonCode();
  // Requirement codes get fixed sentences. Other messages are shown with their first letter
  // capitalised, for example "Promotion has expired".
  if (code == "MIN_PURCHASE_NOT_MET") return "Minimum purchase amount for this promotion has not been reached";
  if (code == "MIN_QUANTITY_NOT_MET") return "Minimum quantity for this promotion has not been reached";
  std::string text = Reason.message();
  if (!text.empty()) text[0] = upperAscii(text[0]);
  return text;
}

// Only a purchase shortfall is converted: 10 at rate 2 becomes 5.00, rounded to 2 places. A
// quantity shortfall, a non-positive rate or a failed division returns the shortfall as it is.
std::optional<Decimal> Rejection::ShortfallIn(const Decimal& rate) const {
  if (Shortfall.sign() <= 0) return std::nullopt;
  if (rate.sign() > 0 && ReasonCode() == "MIN_PURCHASE_NOT_MET") {
    Result<Decimal> converted = Shortfall.div(rate);
    if (converted.ok()) return converted->round(2);
  }
  return Shortfall;
}

std::optional<Rejection> Explain(const PromotionProfile& promotion, const Context& ctx) {
  Status s = CheckEligibility(promotion, ctx);
  if (s.ok()) return std::nullopt;
  // The shortfall stays zero unless the failure is an unmet requirement.
  Rejection r{promotion, promotion.Code, s.error(), Decimal()};
  if (isReason(r.Reason, errRequirementNotMet())) r.Shortfall = RequirementShortfall(promotion, ctx);
  return r;
}

// Context entries that are missing never block: with no customer the per-customer limit is
// skipped, with no channel the channel list is ignored, and a customer with no recorded usage
// counts as 0 uses.
Status CheckEligibility(const PromotionProfile& promotion, const Context& ctx) {
  LF_RETURN_IF_ERROR(Availability(ctx.Now, promotion));
  if (promotion.UsageLimit && promotion.UsageCount >= *promotion.UsageLimit) return errUsageLimitReached();
  if (promotion.UsageLimitPerCustomer && present(ctx.CustomerId)) {
    auto it = ctx.CustomerUsage.find(promotion.Id);
    int64_t used = it == ctx.CustomerUsage.end() ? 0 : it->second;
    if (used >= *promotion.UsageLimitPerCustomer) return errCustomerLimitReached();
  }
  if (!promotion.ChannelIds.empty() && present(ctx.ChannelId) && !contains(promotion.ChannelIds, *ctx.ChannelId)) {
    return errChannelNotEligible();
  }
  if (!MatchesEligibility(promotion, ctx)) return errCustomerNotEligible();
  if (!MeetsRequirement(promotion, ctx)) return errRequirementNotMet();
  // Runs after the requirement so that an unmet minimum is reported first, even when no line
  // matches.
  if (isSpecificScope(promotion.AppliesTo) && matchingLineIndexes(ctx.Lines, promotion).empty()) {
    return errNothingQualifies();
  }
  return okStatus();
}

// Disabled wins over dates. An end equal to now already counts as expired. A status other than
// scheduled or active fails with errNotActiveForDate even inside its dates.
Status Availability(TimePoint now, const PromotionProfile& promotion) {
  const auto& status = promotion.Status;
  if (status == enums::kStatusDisabled) return errDisabled();
  if (promotion.StartsAt > now) return errNotStarted();
  if (status == enums::kStatusExpired || (promotion.EndsAt && *promotion.EndsAt <= now)) return errExpired();
  if ((status == enums::kStatusScheduled || status == enums::kStatusActive) && IsWithinSchedule(now, promotion)) {
    return okStatus();
  }
  return errNotActiveForDate();
}

bool IsWithinSchedule(TimePoint now, const PromotionProfile& promotion) {
  // The window includes its start and excludes its end; no end means open-ended.
  return promotion.StartsAt <= now && (!promotion.EndsAt || *promotion.EndsAt > now);
}

bool MatchesEligibility(const PromotionProfile& promotion, const Context& ctx) {
  const auto& rule = promotion.CustomerEligibility;
  // An empty segment list on either side gives no overlap and therefore fails.
  if (rule.Type == enums::kEligibilitySpecificSegments) {
    return std::any_of(ctx.CustomerSegmentIds.begin(), ctx.CustomerSegmentIds.end(),
                       [&](const Uuid& id) { return contains(rule.SegmentIds, id); });
  }
  if (rule.Type == enums::kEligibilitySpecificCustomers) {
    return present(ctx.CustomerId) && contains(rule.CustomerIds, *ctx.CustomerId);
  }
  // Any other eligibility type admits every customer.
  return true;
}

bool MeetsRequirement(const PromotionProfile& promotion, const Context& ctx) {
  if (!isMinimum(promotion.Requirement.Type)) return true;
  return RequirementShortfall(promotion, ctx).sign() <= 0;
}

Decimal RequirementShortfall(const PromotionProfile& promotion, const Context& ctx) {
  if (!isMinimum(promotion.Requirement.Type)) return Decimal();
  // For example, a minimum of 50 against a measure of 42 gives 8; meeting or passing the minimum
  // gives zero.
  Decimal missing = promotion.Requirement.Value - requirementMeasure(promotion, ctx);
  return missing.sign() > 0 ? missing : Decimal();
}

std::optional<PromotionTier> TierFor(const PromotionProfile& promotion, const Context& ctx) {
  const Decimal measure = requirementMeasure(promotion, ctx);
  const PromotionTier* best = nullptr;
  for (const auto& tier : promotion.Tiers) {
    // The reached tier is the one with the highest threshold at or below the measure; among equal
    // thresholds the first listed is kept because the comparison is strict.
    if (tier.Threshold > measure) continue;
    if (!best || tier.Threshold > best->Threshold) best = &tier;
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<Decimal> CurrencyValue(std::string_view currency, const PromotionProfile& promotion) {
  // An empty currency never matches, and the first entry matching case-insensitively wins.
  if (currency.empty()) return std::nullopt;
  for (const auto& cv : promotion.CurrencyValues) {
    if (equalIgnoringCase(cv.CurrencyCode, currency)) return cv.Value;
  }
  return std::nullopt;
}

std::vector<size_t> matchingLineIndexes(const std::vector<CartLine>& lines, const PromotionProfile& promotion) {
  static const std::vector<Uuid> kNone;
  if (promotion.AppliesTo == enums::kScopeSpecificProducts) {
    return linesMatchingAny(lines, promotion.EligibleProductIds, kNone);
  }
  if (promotion.AppliesTo == enums::kScopeSpecificCollections) {
    return linesMatchingAny(lines, kNone, promotion.EligibleCollectionIds);
  }
  // Scopes other than the two specific ones match every line.
  return linesMatchingAny(lines, kNone, kNone);
}

std::vector<size_t> linesMatchingAny(const std::vector<CartLine>& lines, const std::vector<Uuid>& productIds,
                                     const std::vector<Uuid>& collectionIds) {
  std::vector<size_t> out;
  // With both lists empty, every index is returned in order.
  if (productIds.empty() && collectionIds.empty()) {
    out.resize(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) out[i] = i;
    return out;
  }
  // The same test as lineMatches, with the lists sorted once instead of searched per line.
  const IdSet products(productIds), collections(collectionIds);
  for (size_t i = 0; i < lines.size(); ++i) {
    const CartLine& line = lines[i];
    // A line matches by its inventory id (unless nil), by any id in its id list, or by any of its
    // collections.
    if ((!line.InventoryId.isNil() && products.contains(line.InventoryId)) || products.containsAny(line.Ids) ||
        collections.containsAny(line.CollectionIds)) {
      out.push_back(i);
    }
  }
  return out;
}

bool lineMatches(const std::vector<Uuid>& productIds, const std::vector<Uuid>& collectionIds,
                 const CartLine& line) {
  // The same test as the loop in linesMatchingAny, with a linear search per id.
  if (!line.InventoryId.isNil() && contains(productIds, line.InventoryId)) return true;
  for (const auto& id : line.Ids) {
    if (contains(productIds, id)) return true;
  }
  for (const auto& id : line.CollectionIds) {
    if (contains(collectionIds, id)) return true;
  }
  return false;
}

Decimal matchedQuantity(const std::vector<CartLine>& lines, const std::vector<size_t>& positions) {
  Decimal sum;
  for (size_t i : positions) {
    // Positions past the end are skipped; each line adds what measure::Countable makes of its unit
    // and quantity.
    if (i >= lines.size()) continue;
    sum += measure::Countable(lines[i].Unit, quantity::Quantity(lines[i].Quantity)).decimal();
  }
  return sum;
}

}  // namespace ledgerfoil::orm::promotions
