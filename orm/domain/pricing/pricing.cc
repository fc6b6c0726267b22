/*
 * Prices a cart in a fixed order. Each line is first priced net of tax; promotions are then
 * checked and resolved against a context in the reference currency, and their discounts are
 * converted back by the exchange rate. Manual discounts come next, then the loyalty redemption,
 * and all of these deductions are spread over the lines by promotions::AllocateDiscounts. Service
 * adjustments are applied last to the final total. ComputeWith builds the item list and
 * AllocationInputs alongside the lines and reuses them at each stage, so manualAdjustments must
 * run after promotion adjustments are registered, and applyAdjustments only once line totals and
 * Total are final.
 */
#include "orm/domain/pricing/pricing.h"

#include <fmt/format.h>

#include <cassert>
#include <chrono>
#include <string_view>
#include <utility>

#include "orm/domain/measure/measure.h"
#include "orm/domain/promotions/discount.h"
#include "orm/domain/promotions/resolve.h"
#include "orm/enums/enums.h"
#include "orm/models/json_fields.h"
#include "orm/models/request_answer.h"

namespace ledgerfoil::orm::pricing {
namespace {

using models::CartLine;
using models::TransactionAdjustment;
using models::TransactionAdjustments;
using models::TransactionItem;
using models::TransactionItems;

// Every stored amount is rounded to this many decimal places.
constexpr int kPlaces = 4;

// Function-local statics are built once and are thread-safe to initialise, so repeated calls share
// one value.
const Decimal& one() {
  static const Decimal v = Decimal::fromInt(1);
  return v;
}
const Decimal& hundred() {
  static const Decimal v = Decimal::fromInt(100);
  return v;
}

Decimal round4(const Decimal& x) { return x.round(kPlaces); }

// a ÷ b carried to 16 places, then to 4. Only called with divisors known to be non-zero.
Decimal div4(const Decimal& a, const Decimal& b) {
  ledgerfoil::Result<Decimal> q = a.divRound(b, kPlaces);
  assert(q.ok());
  // With NDEBUG the assert vanishes, and a failed division then yields zero instead of stopping.
  return q.ok() ? *q : Decimal();
}

// Returns `a` when the two are equal; the reference is to one of the arguments.
const Decimal& minOf(const Decimal& a, const Decimal& b) { return b < a ? b : a; }

// A nil UUID counts as absent, just like an empty optional.
bool present(const std::optional<Uuid>& id) { return id.has_value() && !id->isNil(); }

bool isCode(const models::PromotionProfile& p) { return p.Method == enums::kMethodCode; }

std::optional<std::string> codeUsed(const models::PromotionProfile& p) {
  // Only code-method promotions report a code, so an automatic promotion that has Code set still
  // records none.
  return isCode(p) ? p.Code : std::nullopt;
}

// Discounts, loyalty and manual discounts share this shape on the books.
TransactionAdjustment subtraction(std::string name, const Decimal& amount) {
  // A flat subtraction, so Value and Amount are both the amount taken.
  TransactionAdjustment a;
  a.Name = std::move(name);
  a.Type = std::string(enums::kRateFlat);
  a.Operation = std::string(enums::kOperationSubtraction);
  a.Value = amount;
  a.Amount = amount;
  return a;
}

TransactionAdjustment manualAdjustment(const models::CartManualDiscount& d, std::string_view level,
                                       const Decimal& amount, std::vector<Decimal> lineAmounts) {
  // The adjustment is named after the cashier's reason; `lineAmounts` carries the per-line
  // breakdown, one entry per cart line.
  TransactionAdjustment a = subtraction("Discount: " + d.Reason, amount);
  models::ManualDiscountDetail detail;
  detail.Reason = d.Reason;
  detail.Level = std::string(level);
  detail.Type = d.Type;
  detail.Value = d.Value;
  detail.AppliedBy = d.AppliedBy;
  detail.ApprovedBy = d.ApprovedBy;
  detail.LineAmounts = std::move(lineAmounts);
  a.Manual = std::move(detail);
  return a;
}

// Rate, Subtotal and UndiscountedTax of one line. Fails for a tax-inclusive rate of −100 %, whose
// net price would be a division by zero.
ledgerfoil::Status priceLine(CartLine& line) {
  // Gross is the unit price times the quantity, rounded; in the tax-inclusive case it already
  // contains the tax.
  const Decimal gross = line.UnitPrice.mulRound(line.Quantity.decimal(), kPlaces);
  LF_ASSIGN_OR_RETURN(const Decimal t, line.TaxRate.div(hundred()));
  // A zero rate means no tax, whether or not the price is marked tax-inclusive.
  if (t.isZero()) {
    line.Rate = line.UnitPrice;
    line.Subtotal = gross;
    line.UndiscountedTax = Decimal();
  } else if (line.IsTaxInclusive) {
    // Tax is backed out of the unit price: 11.50 at 15 % gives 11.50 ÷ 1.15 = 10.
    ledgerfoil::Result<Decimal> net = line.UnitPrice.divRound(one() + t, kPlaces);
    if (!net.ok()) {
      return Error::wrap(fmt::format("tax rate {}% of \"{}\" cannot be included in a price", line.TaxRate.toString(),
                                     line.Title),
                         Error(net.error().message(), ErrorKind::kInvalidInput));
    }
    line.Rate = *net;
    line.Subtotal = line.Rate.mulRound(line.Quantity.decimal(), kPlaces);
    // Tax is the difference from gross, so Subtotal + UndiscountedTax equals gross exactly and
    // absorbs any rounding; 3 × 11.50 = 34.50 gives subtotal 30 and tax 4.50.
    line.UndiscountedTax = gross - line.Subtotal;
  } else {
    line.Rate = line.UnitPrice;
    line.Subtotal = gross;
    // Tax is added on top of gross: 30 at 15 % gives 4.50.
    line.UndiscountedTax = gross.mulRound(t, kPlaces);
  }
  return okStatus();
}

TransactionItem itemFor(const CartLine& line) {
  TransactionItem item;
  const std::string answers = models::DescribeAnswers(line.Answers);
  // Request answers, when present, are appended to the title as text.
  item.Detail = answers.empty() ? line.Title : line.Title + " — " + answers;
  // An empty unit defaults to measure::kEach.
  item.Unit = line.Unit.empty() ? std::string(measure::kEach) : line.Unit;
  // A pack with a non-empty name overrides the unit and carries the line's conversion factor.
  if (present(line.PackId) && line.PackName && !line.PackName->empty()) {
    item.Unit = *line.PackName;
    item.UnitFactor = line.Factor();
  }
  item.Quantity = line.Quantity;
  item.Rate = line.Rate;
  item.Vat = line.UndiscountedTax;
  // Amount is gross before any discount: net subtotal plus undiscounted tax.
  item.Amount = line.Subtotal + line.UndiscountedTax;
  item.InventoryId = line.InventoryId;
  item.Kind = line.Kind;
  item.DynamicFields = lineFields(line);
  if (line.ManualDiscount) {
    const auto& d = *line.ManualDiscount;
    item.ManualDiscount = models::LineManualDiscount{d.Type, d.Value, d.Reason, d.AppliedBy, d.ApprovedBy};
  }
  return item;
}

promotions::LineReference referenceFor(const CartLine& line) {
  promotions::LineReference ref;
  // Ids run from most to least specific: the inventory id when present, then variant, then
  // product.
  if (present(line.InventoryId)) ref.Ids.push_back(*line.InventoryId);
  ref.Ids.push_back(line.VariantId);
  ref.Ids.push_back(line.ProductId);
  ref.CollectionIds = line.CollectionIds;
  return ref;
}

// Two decimals, as a cashier reads an amount ("40.00").
std::string twoDecimals(const Decimal& d) {
  std::string s = d.round(2).toString();
  const size_t dot = s.find('.');
  if (dot == std::string::npos) return s + ".00";
  // Pads to exactly two fraction digits, e.g. "40.5" becomes "40.50"; a whole value gets ".00" on
  // the line above.
  s.append(2 - (s.size() - dot - 1), '0');
  return s;
}

}  // namespace

std::vector<promotions::CartLine> CartLines(const std::vector<CartLine>& lines,
                                            const std::vector<promotions::LineReference>& references,
                                            const Decimal& rate) {
  std::vector<promotions::CartLine> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const CartLine& line = lines[i];
    promotions::CartLine view;
    // When `references` is shorter than `lines`, the trailing views have no ids or collections.
    if (i < references.size()) {
      view.Ids = references[i].Ids;
      view.CollectionIds = references[i].CollectionIds;
    }
    // The first id is taken as the inventory id, so a line with no inventory id passes its variant
    // id here.
    if (!view.Ids.empty()) view.InventoryId = view.Ids.front();
    view.Unit = line.Unit;
    // Quantity comes from StockQuantity, not from the line's Quantity.
    view.Quantity = line.StockQuantity().decimal();
    // Converted to the reference currency and deliberately left unrounded.
    view.Amount = line.Subtotal * rate;
    out.push_back(std::move(view));
  }
  return out;
}

Decimal ManualDiscountAmount(const Decimal& base, const models::CartManualDiscount& discount) {
  // Returns zero for a non-positive base or value.
  if (base.sign() <= 0 || discount.Value.sign() <= 0) return Decimal();
  // The percentage is capped at 100: on a base of 80, 25 gives 20, and 150 gives the whole 80.
  if (discount.Type == enums::kRatePercentage) return div4(base * minOf(discount.Value, hundred()), hundred());
  // A flat value is capped at the base: 100 against a base of 80 takes 80.
  return round4(minOf(discount.Value, base));
}

Decimal ServiceAdjustmentAmount(const Decimal& base, const Decimal& rate, const models::CartAdjustment& adjustment) {
  // A flat value is in the reference currency: 10 at rate 2 takes 5 in cart currency.
  if (adjustment.Type == enums::kRateFlat) return div4(adjustment.Value, rate.sign() > 0 ? rate : one());
  // A percentage is taken of `base`: 10 on 200 gives 20.
  if (adjustment.Type == enums::kRatePercentage) return div4(base * adjustment.Value, hundred());
  return Decimal();
}

std::vector<Decimal> spreadManual(const std::vector<Decimal>& bases, const Decimal& amount) {
  std::vector<Decimal> shares(bases.size());
  Decimal sum;
  // `last` is left equal to size() when no base is positive.
  size_t last = bases.size();
  for (size_t i = 0; i < bases.size(); ++i) {
    if (bases[i].sign() <= 0) continue;
    sum += bases[i];
    last = i;
  }
  // With no positive base, every share is zero.
  if (last == bases.size()) return shares;
  Decimal given;
  for (size_t i = 0; i <= last; ++i) {
    if (bases[i].sign() <= 0) continue;
    // The last positive base takes the remainder, so rounding cannot make the shares miss
    // `amount`. For bases [30, 0, 70] and 10, the first gets 3 and the last gets 7.
    Decimal share = i == last ? amount - given : div4(amount * bases[i], sum);
    if (share > bases[i]) share = bases[i];
    given += share;
    shares[i] = std::move(share);
  }
  return shares;
}

Json lineFields(const CartLine& line) {
  // A line with neither answers nor a needed-by date gets JSON null.
  if (line.Answers.empty() && !line.NeededBy) return nullptr;
  // Through text and back, so the item holds plain JSON (and valid UTF-8) whatever the answers held.
  ledgerfoil::Result<Json> answers = parseJson(dumpJson(models::recordsJson(line.Answers)));
  // If the round trip fails, the result is null even when a needed-by date is set.
  if (!answers.ok()) return nullptr;
  Json fields = Json::object();
  fields["request_answers"] = std::move(answers).value();
  // A nil form id is left out.
  if (present(line.FormId)) fields["request_form_id"] = line.FormId->toString();
  if (line.NeededBy) {
    const auto& d = *line.NeededBy;
    // The year is zero-padded to four digits, the month and day to two.
    fields["needed_by"] = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                                      static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
  }
  return fields;
}

ledgerfoil::Result<ManualOutcome> manualAdjustments(std::vector<CartLine>& lines,
                                                    const std::optional<models::CartManualDiscount>& cartDiscount,
                                                    const TransactionItems& items,
                                                    const TransactionAdjustments& promotionAdjustments,
                                                    const AllocationInputs& allocation) {
  ManualOutcome out;
  // With no line or cart discount the outcome stays empty and the allocation below is skipped.
  bool any = cartDiscount.has_value();
  for (const CartLine& line : lines) any = any || line.ManualDiscount.has_value();
  if (!any) return out;

  // Only the promotion adjustments so far are allocated here, to learn what each line has already
  // lost.
  LF_ASSIGN_OR_RETURN(const TransactionItems promoted,
                      promotions::AllocateDiscounts(items, promotionAdjustments, allocation.Promotions,
                                                    allocation.LineAmounts, allocation.References));
  std::vector<Decimal> bases(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // A line beyond the allocated items counts as undiscounted.
    const Decimal left = lines[i].Subtotal - (i < promoted.size() ? promoted[i].Discount : Decimal());
    // A base that would be zero or negative stays zero, so no manual discount can take from it.
    if (left.sign() > 0) bases[i] = left;
  }

  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].ManualDiscount) continue;
    // The completed copy, with Base and Amount, is stored back even when Amount is zero.
    models::CartManualDiscount d = *lines[i].ManualDiscount;
    d.Base = bases[i];
    d.Amount = ManualDiscountAmount(bases[i], d);
    if (d.Amount.sign() > 0) {
      // Reducing the base means the cart discount only sees what the line discounts leave.
      bases[i] -= d.Amount;
      std::vector<Decimal> lineAmounts(lines.size());
      lineAmounts[i] = d.Amount;
      out.Adjustments.push_back(manualAdjustment(d, enums::kDiscountLevelLine, d.Amount, std::move(lineAmounts)));
      out.Total += d.Amount;
    }
    lines[i].ManualDiscount = std::move(d);
  }

  // The cart discount's base is the sum of what line discounts left, and it is spread over the
  // lines in proportion to those remainders.
  if (cartDiscount) {
    models::CartManualDiscount d = *cartDiscount;
    d.Base = Decimal();
    for (const Decimal& b : bases) d.Base += b;
    d.Amount = ManualDiscountAmount(d.Base, d);
    if (d.Amount.sign() > 0) {
      out.Adjustments.push_back(manualAdjustment(d, enums::kDiscountLevelOrder, d.Amount, spreadManual(bases, d.Amount)));
      out.Total += d.Amount;
    }
    out.CartDiscount = std::move(d);
  }
  return out;
}

void applyAdjustments(Result& result, const models::CartAdjustments& adjustments, const Decimal& rate) {
  Decimal base;
  // One base, the sum of the final line totals, serves every percentage, so adjustments never
  // compound.
  for (const CartLine& line : result.Lines) base += line.Total;
  result.CartAdjustments = adjustments;
  Decimal running;
  for (models::CartAdjustment& a : result.CartAdjustments) {
    // Reset first, so a skipped adjustment reports zero.
    a.Amount = Decimal();
    const bool add = a.Operation == enums::kOperationAddition;
    // A removed adjustment, or one whose operation is neither addition nor subtraction,
    // contributes nothing.
    if (a.Removed || (!add && a.Operation != enums::kOperationSubtraction)) continue;
    Decimal m = ServiceAdjustmentAmount(base, rate, a);
    // A deduction is capped at the total as it stands so far: with a total of 50, a deduction of
    // 80 takes 50.
    if (!add) m = minOf(m, result.Total + running);
    if (m.sign() <= 0) continue;
    // `running` is signed; additions raise it and subtractions lower it.
    running += add ? m : -m;
    a.Amount = m;
    TransactionAdjustment t;
    t.Name = a.Name;
    t.AccountId = a.AccountId;
    t.Value = a.Value;
    t.Type = a.Type;
    t.Operation = a.Operation;
    t.Amount = m;
    result.Adjustments.push_back(std::move(t));
  }
  result.AdjustmentTotal = running;
  result.Total += running;
}

ledgerfoil::Result<Result> Compute(const Input& input) { return ComputeWith(input, promotions::ResolveDiscounts); }

ledgerfoil::Result<Result> ComputeWith(const Input& input, Resolver resolve) {
  Result r;
  r.Lines = input.Lines;
  r.CartAdjustments = input.Adjustments;
  // Amounts are cleared here so that an empty cart's early return reports zeros.
  for (models::CartAdjustment& a : r.CartAdjustments) a.Amount = Decimal();
  r.ExchangeRate = input.ExchangeRate;
  // An empty cart returns at once, keeping the exchange rate as given rather than normalised.
  if (r.Lines.empty()) return r;

  if (r.ExchangeRate.sign() <= 0) r.ExchangeRate = one();
  const Decimal& rate = r.ExchangeRate;
  // Checked before any work, and only when points are being redeemed.
  if (input.LoyaltyPoints.sign() > 0 && input.LoyaltyAmount.sign() < 0) {
    return Error(fmt::format("loyalty redemption of {} is not a valid amount", input.LoyaltyAmount.toString()),
                 ErrorKind::kInvalidInput);
  }

  TransactionItems items;
  items.reserve(r.Lines.size());
  AllocationInputs allocation;
  allocation.References.reserve(r.Lines.size());
  std::vector<Decimal> lineValues;  // each line's net, the most a discount can take from it
  lineValues.reserve(r.Lines.size());
  for (CartLine& line : r.Lines) {
    // Any line that cannot be priced fails the whole pass.
    LF_RETURN_IF_ERROR(priceLine(line));
    r.Subtotal += line.Subtotal;
    items.push_back(itemFor(line));
    allocation.References.push_back(referenceFor(line));
    lineValues.push_back(line.Subtotal);
  }

  promotions::Context ctx;
  ctx.ProjectId = input.ProjectId;
  ctx.CustomerId = input.CustomerId;
  ctx.CustomerSegmentIds = input.CustomerSegmentIds;
  ctx.ChannelId = input.ChannelId;
  ctx.CurrencyCode = input.CurrencyCode;
  ctx.ExchangeRate = rate;
  // The promotion engine works in the reference currency, so the subtotal and line amounts are
  // multiplied by the rate.
  ctx.Subtotal = r.Subtotal * rate;
  ctx.Lines = CartLines(r.Lines, allocation.References, rate);
  ctx.CustomerUsage = input.CustomerUsage;
  ctx.Now = input.Now;

  std::vector<models::PromotionProfile> eligible;
  for (const models::PromotionProfile& p : input.Promotions) {
    std::optional<promotions::Rejection> rejection;
    // Shipping promotions are rejected without evaluation, since no shipping is priced.
    if (p.Type == enums::kPromotionFreeShipping || p.AppliesTo == enums::kScopeShipping) {
      rejection = promotions::Rejection{p, p.Code, promotions::errShippingNotSupported(), Decimal()};
    } else {
      rejection = promotions::Explain(p, ctx);
    }
    if (!rejection) {
      eligible.push_back(p);
    } else if (isCode(p)) {
      r.CodeRejections.push_back(std::move(*rejection));
    }
  }

  promotions::Resolution resolved = resolve(eligible, ctx);
  for (promotions::Rejection& rejection : resolved.Rejections) {
    if (isCode(rejection.Promotion)) r.CodeRejections.push_back(std::move(rejection));
  }

  TransactionAdjustments adjustments;
  for (const promotions::Discount& d : resolved.Discounts) {
    const models::PromotionProfile& p = d.Promotion;
    // The discount is divided back into cart currency and split over the lines, with each line's
    // net as its ceiling.
    promotions::ConvertedLineAmounts converted =
        promotions::LineAmountsIn(rate, div4(d.Amount, rate), d, lineValues);
    const Decimal& amount = converted.Total;
    // A discount that comes to nothing is left out of the adjustments, Discounts and allocation
    // inputs.
    if (amount.sign() <= 0) continue;
    // AllocateDiscounts later finds each promotion and its per-line amounts through these maps,
    // keyed by promotion id.
    allocation.Promotions[p.Id] = p;
    allocation.LineAmounts[p.Id] = std::move(converted.LineAmounts);
    TransactionAdjustment a = subtraction(p.Title, amount);
    a.PromotionId = p.Id;
    a.CodeUsed = codeUsed(p);
    adjustments.push_back(std::move(a));
    r.Discounts.push_back(models::CartDiscount{p.Id, p.Title, codeUsed(p), p.Type, p.AppliesTo, amount});
    r.DiscountTotal += amount;
  }

  LF_ASSIGN_OR_RETURN(ManualOutcome manual,
                      manualAdjustments(r.Lines, input.ManualDiscount, items, adjustments, allocation));
  for (TransactionAdjustment& a : manual.Adjustments) adjustments.push_back(std::move(a));
  r.DiscountTotal += manual.Total;
  r.ManualDiscount = std::move(manual.CartDiscount);

  if (input.LoyaltyPoints.sign() > 0) {
    // The points' value is in the reference currency: 20 at rate 2 redeems 10.
    const Decimal amount = div4(input.LoyaltyAmount, rate);
    // Compared with the pre-tax value left after promotion and manual discounts.
    if (amount > r.Subtotal - r.DiscountTotal) {
      return Error(fmt::format("loyalty redemption of {} exceeds the remaining cart value", twoDecimals(amount)),
                   ErrorKind::kInvalidInput);
    }
    TransactionAdjustment a = subtraction("Loyalty redemption", amount);
    a.LoyaltyPoints = input.LoyaltyPoints;
    adjustments.push_back(std::move(a));
    r.LoyaltyAmount = amount;
    r.DiscountTotal += amount;
  }

  // Every deduction so far is allocated over the lines in one pass: promotions, manual discounts
  // and loyalty.
  LF_ASSIGN_OR_RETURN(r.Items, promotions::AllocateDiscounts(items, adjustments, allocation.Promotions,
                                                             allocation.LineAmounts, allocation.References));
  // Items are read by line index, one per line in line order.
  for (size_t i = 0; i < r.Lines.size(); ++i) {
    CartLine& line = r.Lines[i];
    const TransactionItem& item = r.Items[i];
    line.Discount = item.Discount;
    line.Tax = item.Vat;
    // Tax here is the post-discount VAT from allocation, not UndiscountedTax.
    line.Total = line.Subtotal - line.Discount + line.Tax;
    line.DiscountAllocations = item.DiscountAllocations;
    r.TaxTotal += line.Tax;
  }
  r.Adjustments = std::move(adjustments);
  r.Total = r.Subtotal - r.DiscountTotal + r.TaxTotal;
  // Must come last, since its base and floor are the final line totals and Total.
  applyAdjustments(r, input.Adjustments, rate);
  return r;
}

}  // namespace ledgerfoil::orm::pricing
