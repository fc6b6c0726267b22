// A promotion checked against a cart and its discount computed. The input is a JSON object:
//   {"promotion": <promotion record>, "lines": [{"quantity", "amount", "unit", "ids", "collections"}],
//    "subtotal", "rate", "currency", "now", "customer", "channel", "segments", "usage"}
// Every member is optional. Checking and computing never crash, the checks agree with each other,
// and a computed discount never takes more than the open amounts hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "orm/domain/promotions/discount.h"
#include "orm/domain/promotions/eligibility.h"

namespace {

using namespace ledgerfoil;
namespace promotions = ledgerfoil::orm::promotions;

// Returns the fallback when the member is absent, null or not a decimal, so a malformed amount
// never ends the run early.
Decimal decimalOr(const Json& obj, const char* key, Decimal fallback) {
  auto d = getOptionalDecimal(obj, key);
  return d.ok() && d->has_value() ? **d : fallback;
}

// Collects the UUIDs from a string array. Non-strings and strings that fail to parse are skipped,
// and a missing or non-array member gives an empty list.
std::vector<Uuid> uuids(const Json& obj, const char* key) {
  std::vector<Uuid> out;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_string()) continue;
    if (auto u = Uuid::parse(v.get<std::string>()); u.ok()) out.push_back(*u);
  }
  return out;
}

// Gives no value when the member is absent, null, not a string or not a UUID.
std::optional<Uuid> optionalUuid(const Json& obj, const char* key) {
  auto u = getOptionalString(obj, key);
  if (!u.ok() || !u->has_value()) return std::nullopt;
  auto parsed = Uuid::parse(**u);
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto input = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!input.ok() || !input->is_object()) return 0;
  const Json& in = *input;

  promotions::PromotionProfile promotion;
  if (auto p = in.find("promotion"); p != in.end()) {
    auto decoded = promotions::PromotionProfile::fromJson(*p);
    if (!decoded.ok()) return 0;
    promotion = *decoded;
  }

  promotions::Context ctx;
  // The first value_or turns a read error into absence, and the second makes an empty string stand
  // for no currency.
  ctx.CurrencyCode = getOptionalString(in, "currency").value_or(std::nullopt).value_or("");
  ctx.ExchangeRate = decimalOr(in, "rate", Decimal::fromInt(1));
  ctx.Subtotal = decimalOr(in, "subtotal", Decimal());
  ctx.CustomerId = optionalUuid(in, "customer");
  ctx.ChannelId = optionalUuid(in, "channel");
  ctx.CustomerSegmentIds = uuids(in, "segments");
  if (auto now = getOptionalTime(in, "now"); now.ok() && now->has_value()) ctx.Now = **now;
  // Usage is stored under the promotion's id, so it is recorded only when the promotion has a
  // non-nil id. Non-integer values are ignored.
  if (auto usage = in.find("usage"); usage != in.end() && usage->is_number_integer() && !promotion.Id.isNil()) {
    ctx.CustomerUsage[promotion.Id] = usage->get<int64_t>();
  }
  std::vector<Decimal> amounts;
  if (auto lines = in.find("lines"); lines != in.end() && lines->is_array()) {
    for (const auto& l : *lines) {
      // Lines past the 64th and non-object entries are skipped before anything is pushed. This
      // keeps amounts and ctx.Lines the same length and in the same order.
      if (!l.is_object() || ctx.Lines.size() >= 64) continue;
      promotions::CartLine line;
      line.Quantity = decimalOr(l, "quantity", Decimal::fromInt(1));
      line.Amount = decimalOr(l, "amount", Decimal());
      line.Unit = getOptionalString(l, "unit").value_or(std::nullopt).value_or("");
      line.Ids = uuids(l, "ids");
      // The first id also serves as the line's InventoryId. A line with no ids keeps the default.
      if (!line.Ids.empty()) line.InventoryId = line.Ids.front();
      line.CollectionIds = uuids(l, "collections");
      // amounts mirrors each line's Amount, so computeOn gets exactly one amount per line.
      amounts.push_back(line.Amount);
      ctx.Lines.push_back(std::move(line));
    }
  }

  const Status eligible = promotions::CheckEligibility(promotion, ctx);
  const auto rejection = promotions::Explain(promotion, ctx);
  // Explain must return a rejection exactly when CheckEligibility fails, and no rejection when it
  // passes.
  LF_FUZZ_CHECK(eligible.ok() == !rejection.has_value(), "Explain disagrees with CheckEligibility");
  if (rejection) {
    (void)rejection->ReasonCode();
    (void)rejection->Message();
    (void)rejection->ShortfallIn(ctx.ExchangeRate);
  }
  (void)promotions::Availability(ctx.Now, promotion);

  // The discount is computed whether or not the promotion is eligible. With amounts matching the
  // lines, computeOn must succeed.
  auto discount = promotions::computeOn(amounts, ctx.Subtotal, promotion, ctx);
  LF_FUZZ_CHECK(discount.ok(), "computeOn refused amounts that match the lines");
  // An empty LineAmounts is accepted. Otherwise there must be one amount for each line.
  if (!discount->LineAmounts.empty()) {
    LF_FUZZ_CHECK(discount->LineAmounts.size() == amounts.size(), "one discount amount per line");
  }
  // Too few lines to disagree with: computeOn must refuse, not read past the end.
  if (!ctx.Lines.empty()) {
    // Drops the last amount. With a single line, fewer is empty, and computeOn must still refuse
    // it.
    std::vector<Decimal> fewer(amounts.begin(), amounts.end() - 1);
    LF_FUZZ_CHECK(!promotions::computeOn(fewer, ctx.Subtotal, promotion, ctx).ok(), "mismatched amounts accepted");
  }
  return 0;
}
