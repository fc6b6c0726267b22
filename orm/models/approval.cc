/*
 * Gives PosApprovalDetail and UnitPriceMeasure their JSON forms through field descriptions:
 * writeFields emits keys in the listed order and readRecord reads them back, leaving absent keys
 * empty.
 */
#include "orm/models/approval.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {
namespace {

// Every key of an approval is left out when empty: the detail carries only what the action set.
constexpr auto kPosApprovalDetailFields = describe(
    field<&PosApprovalDetail::Sku, kOmitEmpty>("sku"), field<&PosApprovalDetail::Title, kOmitEmpty>("title"),
    field<&PosApprovalDetail::Quantity, kOmitEmpty>("quantity"),
    field<&PosApprovalDetail::Lines, kOmitEmpty>("lines"), field<&PosApprovalDetail::Amount, kOmitEmpty>("amount"),
    field<&PosApprovalDetail::ListPrice, kOmitEmpty>("list_price"),
    field<&PosApprovalDetail::Price, kOmitEmpty>("price"), field<&PosApprovalDetail::Reason, kOmitEmpty>("reason"),
    field<&PosApprovalDetail::Changes, kOmitEmpty>("changes"));

// No flag here: a measure always writes all four keys, even zero values and empty units, so a
// reader of the output finds every key present.
constexpr auto kUnitPriceMeasureFields = describe(
    field<&UnitPriceMeasure::QuantityValue>("quantity_value"), field<&UnitPriceMeasure::QuantityUnit>("quantity_unit"),
    field<&UnitPriceMeasure::ReferenceValue>("reference_value"),
    field<&UnitPriceMeasure::ReferenceUnit>("reference_unit"));

}  // namespace

// Lines at 0 and an empty Changes list add no key, so a detail with nothing set is written as {}.
Json PosApprovalDetail::toJson() const { return writeFields(*this, kPosApprovalDetailFields); }
Result<PosApprovalDetail> PosApprovalDetail::fromJson(const Json& j) {
  return readRecord<PosApprovalDetail>(j, kPosApprovalDetailFields);
}

Json UnitPriceMeasure::toJson() const { return writeFields(*this, kUnitPriceMeasureFields); }
Result<UnitPriceMeasure> UnitPriceMeasure::fromJson(const Json& j) {
  return readRecord<UnitPriceMeasure>(j, kUnitPriceMeasureFields);
}

}  // namespace ledgerfoil::orm::models
