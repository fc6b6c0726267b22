/*
 * Binds SalesPerson and OfflinePricing to their JSON keys through constexpr field tables. toJson
 * passes a table to writeFields, and fromJson passes the same table to readAnswer, so both
 * directions always use the same keys. parse turns text into Json and then goes through fromJson.
 * A member left out of a table is neither written nor read.
 */
#include "pos/gateway/offline_pricing.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Keys for one entry of sales_personnel; UserId is optional, so a null or absent user_id reads as
// empty.
constexpr auto kSalesPersonFields = describe(
    field<&SalesPerson::Id>("id"), field<&SalesPerson::Name>("name"), field<&SalesPerson::Type>("type"),
    field<&SalesPerson::UserId>("user_id"));

using O = OfflinePricing;
// The exchange rate stays exact: it converts every figure the pricing engine turns into the
// register's currency.
constexpr auto kOfflinePricingFields = describe(
    field<&O::RegisterId>("register_id"), field<&O::ChannelId>("channel_id"), field<&O::CurrencyCode>("currency_code"),
    field<&O::ExchangeRate>("exchange_rate"), field<&O::DefaultCustomerId>("default_customer_id"),
    field<&O::Promotions>("promotions"), field<&O::GeneratedAt>("generated_at"),
    field<&O::ServiceAdjustments>("service_adjustments"), field<&O::ScaleRules>("scale_rules"),
    field<&O::SalesPersonnel>("sales_personnel"));

}  // namespace

Json SalesPerson::toJson() const { return writeFields(*this, kSalesPersonFields); }
Result<SalesPerson> SalesPerson::fromJson(const Json& j) { return readAnswer<SalesPerson>(j, kSalesPersonFields); }

Json OfflinePricing::toJson() const { return writeFields(*this, kOfflinePricingFields); }
Result<OfflinePricing> OfflinePricing::fromJson(const Json& j) {
  return readAnswer<OfflinePricing>(j, kOfflinePricingFields);
}

Result<OfflinePricing> OfflinePricing::parse(std::string_view text) {
  // A JSON syntax error returns here, so fromJson only ever sees parsed Json and its key-naming
  // errors never apply to bad text.
  LF_ASSIGN_OR_RETURN(Json j, parseJson(text));
  return fromJson(j);
}

}  // namespace ledgerfoil::gateway
