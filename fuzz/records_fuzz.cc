// Record decoders on arbitrary JSON: every record type's fromJson gives an error or a record whose
// JSON form survives a second decode unchanged (toJson → fromJson → toJson gives the same text).
// A top-level array is also tried item by item, as records arrive in lists.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <typeinfo>

#include "base/json.h"
#include "fuzz/fuzz_check.h"
#include "orm/models/adjustment.h"
#include "orm/models/approval.h"
#include "orm/models/cart_line.h"
#include "orm/models/discount.h"
#include "orm/models/promotion.h"
#include "orm/models/request_answer.h"
#include "orm/models/transaction.h"

namespace {

using ledgerfoil::Json;

template <class T>
void roundTrip(const Json& j, const char* type) {
  auto record = T::fromJson(j);
  if (!record.ok()) return;
  const Json first = record->toJson();
  const std::string firstText = ledgerfoil::dumpJson(first);
  auto again = T::fromJson(first);
  LF_FUZZ_CHECK(again.ok(), type);
  if (ledgerfoil::dumpJson(again->toJson()) != firstText) {
    std::fprintf(stderr, "%s: %s\n  became %s\n", type, firstText.c_str(),
                 ledgerfoil::dumpJson(again->toJson()).c_str());
    LF_FUZZ_CHECK(false, type);
  }
}

template <class... T>
void roundTripAll(const Json& j) {
  (roundTrip<T>(j, typeid(T).name()), ...);
}

void tryRecords(const Json& j) {
  using namespace ledgerfoil::orm::models;
  roundTripAll<ServiceAdjustment, CartAdjustment, PosApprovalDetail, UnitPriceMeasure, CartLine,
               CartManualDiscount, LineManualDiscount, ManualDiscountDetail, CartDiscount,
               LineDiscountAllocation, PromotionTier, PromotionCurrencyValue, PromotionRequirement,
               CombinationRules, CustomerEligibility, BuyXGetYConfig, PromotionProfile,
               RequestMeasurementValue, RequestAnswer, TransactionItem, TransactionAdjustment>(j);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = ledgerfoil::parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j.ok()) return 0;
  tryRecords(*j);
  if (j->is_array())
    for (const auto& item : *j) tryRecords(item);
  return 0;
}
