/*
 * Gives ServiceAdjustment and CartAdjustment their JSON forms from two field descriptions, which
 * writeFields turns into the writer and readRecord into the lenient reader. A cart adjustment can
 * also be cut back to the register adjustment it came from.
 */
#include "orm/models/adjustment.h"

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {
namespace {

constexpr auto kServiceAdjustmentFields = describe(
    field<&ServiceAdjustment::Name>("name"), field<&ServiceAdjustment::AccountId>("account_id"),
    field<&ServiceAdjustment::Value>("value"), field<&ServiceAdjustment::Type>("type"),
    field<&ServiceAdjustment::Operation>("operation"));

// Removed is written only when true, so an adjustment still in force has no removed key. Reading
// an absent key leaves it false.
constexpr auto kCartAdjustmentFields = describe(
    field<&CartAdjustment::Name>("name"), field<&CartAdjustment::AccountId>("account_id"),
    field<&CartAdjustment::Type>("type"), field<&CartAdjustment::Operation>("operation"),
    field<&CartAdjustment::Value>("value"), field<&CartAdjustment::Amount>("amount"),
    field<&CartAdjustment::Removed, kOmitEmpty>("removed"));

}  // namespace

Json ServiceAdjustment::toJson() const { return writeFields(*this, kServiceAdjustmentFields); }
Result<ServiceAdjustment> ServiceAdjustment::fromJson(const Json& j) {
  return readRecord<ServiceAdjustment>(j, kServiceAdjustmentFields);
}

// The braces fill ServiceAdjustment's members in their declared order, so they must follow it.
// Amount and Removed are dropped.
ServiceAdjustment CartAdjustment::Service() const {
  return ServiceAdjustment{Name, AccountId, Value, Type, Operation};
}

Json CartAdjustment::toJson() const { return writeFields(*this, kCartAdjustmentFields); }
Result<CartAdjustment> CartAdjustment::fromJson(const Json& j) {
  return readRecord<CartAdjustment>(j, kCartAdjustmentFields);
}

}  // namespace ledgerfoil::orm::models
