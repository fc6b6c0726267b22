// The pricing engine: turns a cart (lines, candidate promotions, a cashier's discount, a loyalty
// redemption and the register's service adjustments) into per-line net amounts, taxes, discounts
// and totals, with the transaction items and adjustments a sale record carries, the promotions
// that applied and why entered codes did not.
//
// Every amount is an exact decimal rounded to 4 places half away from zero; a division is carried
// to 16 places before that rounding. Nothing rounds to a currency's minor unit. Cart amounts are
// multiplied by the exchange rate before the promotion engine sees them and its discounts are
// divided by it on the way back.
//
// Thread safety: value types and pure functions with no clock, storage or network; callable from
// any thread. Nothing here modifies its arguments unless the parameter is a non-const reference.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "base/uuid.h"
#include "orm/domain/promotions/allocate.h"
#include "orm/domain/promotions/eligibility.h"
#include "orm/domain/promotions/resolve.h"
#include "orm/models/adjustment.h"
#include "orm/models/cart_line.h"
#include "orm/models/discount.h"
#include "orm/models/promotion.h"
#include "orm/models/transaction.h"

namespace ledgerfoil::orm::pricing {

// One pricing pass's input.
struct Input {
  std::string ProjectId;
  std::optional<Uuid> CustomerId;
  std::optional<Uuid> ChannelId;
  std::string CurrencyCode;
  // Unit prices already decided (an approved override applied by the caller).
  std::vector<models::CartLine> Lines;
  // Automatic promotions in their date window and the code promotion the cart carries.
  std::vector<models::PromotionProfile> Promotions;
  // Reference-currency units one cart-currency unit is worth; zero or negative counts as 1.
  Decimal ExchangeRate;
  Decimal LoyaltyPoints;  // zero: no redemption
  Decimal LoyaltyAmount;  // the points' value in the reference currency
  models::CartAdjustments Adjustments;
  std::map<Uuid, int64_t> CustomerUsage;  // promotion id → earlier uses by this customer
  std::vector<Uuid> CustomerSegmentIds;
  std::optional<models::CartManualDiscount> ManualDiscount;  // on the whole cart
  TimePoint Now = kZeroTime;  // for promotion dates

  // {"project_id", "customer_id", "channel_id", "currency_code", "lines", "promotions",
  // "exchange_rate", "loyalty_points", "loyalty_amount", "adjustments", "customer_usage" (promotion
  // id → uses), "customer_segment_ids", "manual_discount", "now"}, records in their own JSON forms.
  Json toJson() const;
  // Absent or null members are empty or zero. Unknown members are refused, so that a misspelt key
  // never prices another cart without a word; errors (kInvalidInput) name the member.
  static ledgerfoil::Result<Input> fromJson(const Json& j);
};

// A priced cart. Amounts are in the cart currency.
struct Result {
  // The input lines with Rate, Subtotal, UndiscountedTax, Discount, Tax, Total and
  // DiscountAllocations filled in, and each line's manual discount completed.
  std::vector<models::CartLine> Lines;
  models::TransactionItems Items;  // one per line, in line order
  // Promotion discounts, manual discounts, the loyalty redemption, then service adjustments.
  models::TransactionAdjustments Adjustments;
  models::CartDiscounts Discounts;  // promotions that took something off
  Decimal ExchangeRate;             // the rate used (1 for a rate that was not positive)
  Decimal Subtotal;                 // lines net of tax, before discounts
  Decimal DiscountTotal;            // promotions + manual discounts + loyalty
  Decimal TaxTotal;                 // after discounts
  Decimal Total;                    // Subtotal − DiscountTotal + TaxTotal + AdjustmentTotal
  Decimal LoyaltyAmount;            // the redemption (zero if none)
  // The input adjustments with Amount set to what each contributed (zero when not applied).
  models::CartAdjustments CartAdjustments;
  Decimal AdjustmentTotal;  // additions positive, subtractions negative
  std::optional<models::CartManualDiscount> ManualDiscount;  // completed with Base and Amount
  // One per CODE promotion that did not apply, in the order the reasons arose.
  std::vector<promotions::Rejection> CodeRejections;

  // {"lines", "items", "adjustments", "discounts", "exchange_rate", "subtotal", "discount_total",
  // "tax_total", "total", "loyalty_amount", "cart_adjustments", "adjustment_total",
  // "manual_discount" (or null), "code_rejections"}; each rejection is {"promotion_id", "code",
  // "reason" (the sentence), "reason_code", "message", "shortfall"}.
  Json toJson() const;
};

// The whole pricing pass. Never modifies `input`. Fails (kInvalidInput) with
// "loyalty redemption of %s exceeds the remaining cart value" (two decimals), with
// "<adjustment name>: promotion not found" or
// "<adjustment name>: discount exceeds the value of the lines it applies to" when a discount cannot
// be placed on the lines, and for data that cannot be priced (a tax-inclusive rate of −100 %, a
// negative loyalty amount). Promotions that do not apply are never errors.
ledgerfoil::Result<Result> Compute(const Input& input);

// How the eligible promotions are chosen and stacked: Compute uses promotions::ResolveDiscounts.
using Resolver = promotions::Resolution (*)(const std::vector<models::PromotionProfile>& eligible,
                                            const promotions::Context& ctx);

// Compute with `resolve` in its place, so that tests can hold the pricing of generated carts to a
// plainer search.
ledgerfoil::Result<Result> ComputeWith(const Input& input, Resolver resolve);

// The promotion engine's view of the lines: ids, collections, unit, stock quantity and the net
// subtotal × rate (not rounded). `references` has one entry per line.
std::vector<promotions::CartLine> CartLines(const std::vector<models::CartLine>& lines,
                                            const std::vector<promotions::LineReference>& references,
                                            const Decimal& rate);

// What a cashier's discount takes from `base`: zero unless base and value are positive; a
// percentage is capped at 100, a flat amount at the base.
Decimal ManualDiscountAmount(const Decimal& base, const models::CartManualDiscount& discount);

// One service adjustment's amount: a flat value (reference currency) ÷ rate, or a percentage of
// `base`; zero for any other type. A rate that is not positive counts as 1.
Decimal ServiceAdjustmentAmount(const Decimal& base, const Decimal& rate, const models::CartAdjustment& adjustment);

// The steps of Compute that have rules of their own.

// Spreads `amount` over the positive `bases` in proportion; the last positive base takes the
// remainder; no share exceeds its base. Zero for every other entry.
std::vector<Decimal> spreadManual(const std::vector<Decimal>& bases, const Decimal& amount);

// A transaction item's dynamic fields for a line with request answers or a needed-by date:
// {"request_answers", "request_form_id" (with a form id), "needed_by" ("YYYY-MM-DD", when set)}.
// Null for any other line.
Json lineFields(const models::CartLine& line);

// What allocation needs besides the items and adjustments.
struct AllocationInputs {
  promotions::PromotionsById Promotions;
  promotions::LineAmountsById LineAmounts;  // cart currency, one per line
  std::vector<promotions::LineReference> References;
};

struct ManualOutcome {
  models::TransactionAdjustments Adjustments;  // line-level ones in line order, then the cart's
  Decimal Total;                               // their amounts together
  std::optional<models::CartManualDiscount> CartDiscount;  // completed with Base and Amount
};

// The cashier's discounts, on what the promotion adjustments so far leave of each line. Completes
// each line's ManualDiscount in `lines`. Fails only when those promotion adjustments cannot be
// allocated.
ledgerfoil::Result<ManualOutcome> manualAdjustments(std::vector<models::CartLine>& lines,
                                                    const std::optional<models::CartManualDiscount>& cartDiscount,
                                                    const models::TransactionItems& items,
                                                    const models::TransactionAdjustments& promotionAdjustments,
                                                    const AllocationInputs& allocation);

// Applies the service adjustments to a result whose lines and Total are final: every percentage
// is taken of the same base (the sum of the line totals), a deduction never takes the total below
// zero. Sets CartAdjustments, AdjustmentTotal, appends to Adjustments and adds to Total.
void applyAdjustments(Result& result, const models::CartAdjustments& adjustments, const Decimal& rate);

}  // namespace ledgerfoil::orm::pricing
