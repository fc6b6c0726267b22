/*
 * Reads and writes the customer, contact, loyalty and store-credit records, each through a single
 * field list, and builds a customer from a contact. Store credit is the only record here with two
 * forms. One list of paired entries reads and writes StoreCreditWire with its exact Decimal,
 * writes StoreCredit with a double, and drives toView, which rounds Available with money. The
 * other records keep their fields as they were read.
 */
#include "pos/gateway/records_customers.h"

#include <utility>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {

namespace {

using C = Customer;
constexpr auto kCustomerFields = describe(
    field<&C::Id>("id"), field<&C::DisplayName>("display_name"), field<&C::FirstName>("first_name"),
    field<&C::LastName>("last_name"), field<&C::CompanyName>("company_name"), field<&C::Email>("email"),
    field<&C::Phone>("phone"));

constexpr auto kContactFields =
    describe(field<&Contact::DisplayName>("display_name"), field<&Contact::CustomerId>("customer_id"),
             field<&Contact::Email>("email"), field<&Contact::Phone>("phone"));

using P = LoyaltyProgram;
constexpr auto kLoyaltyProgramFields =
    describe(field<&P::Id>("id"), field<&P::Name>("name"), field<&P::RedemptionRate>("redemption_rate"),
             field<&P::MinRedeemablePoints>("min_redeemable_points"), field<&P::IsActive>("is_active"),
             field<&P::ChannelIds>("channel_ids"));

using A = LoyaltyAccount;
constexpr auto kLoyaltyAccountFields =
    describe(field<&A::Id>("id"), field<&A::CustomerId>("customer_id"), field<&A::Balance>("balance"),
             field<&A::LifetimePoints>("lifetime_points"), field<&A::CurrentTier>("current_tier"),
             field<&A::Status>("status"));

using W = StoreCreditWire;
using V = StoreCredit;
// Each pair joins the wire member and the view member under one key. Only available has a
// converter: money rounds it to 2 places, so "10.005" becomes 10.01. The other members are copied
// because their types match.
constexpr auto kStoreCreditFields = describe(
    both<&W::CustomerId, &V::CustomerId>("customer_id"), both<&W::CurrencyCode, &V::CurrencyCode>("currency_code"),
    both<&W::Available, &V::Available, money>("available"), both<&W::Eligible, &V::Eligible>("eligible"),
    both<&W::Message, &V::Message>("message"));

}  // namespace

Json Customer::toJson() const { return writeFields(*this, kCustomerFields); }
Result<Customer> Customer::fromJson(const Json& j) { return readAnswer<Customer>(j, kCustomerFields); }

Json Contact::toJson() const { return writeFields(*this, kContactFields); }
Result<Contact> Contact::fromJson(const Json& j) { return readAnswer<Contact>(j, kContactFields); }

std::optional<Customer> customerFromContact(const Contact& c) {
  // An absent id and an empty id are both rejected, so a contact whose customer_id is "" does not
  // become a customer.
  if (!c.CustomerId || c.CustomerId->empty()) return std::nullopt;
  // FirstName, LastName and CompanyName stay nullopt because a contact carries none of them.
  Customer v;
  v.Id = *c.CustomerId;
  v.DisplayName = c.DisplayName;
  v.Email = c.Email;
  v.Phone = c.Phone;
  return v;
}

Json LoyaltyProgram::toJson() const { return writeFields(*this, kLoyaltyProgramFields); }
Result<LoyaltyProgram> LoyaltyProgram::fromJson(const Json& j) {
  return readAnswer<LoyaltyProgram>(j, kLoyaltyProgramFields);
}

Json LoyaltyAccount::toJson() const { return writeFields(*this, kLoyaltyAccountFields); }
Result<LoyaltyAccount> LoyaltyAccount::fromJson(const Json& j) {
  return readAnswer<LoyaltyAccount>(j, kLoyaltyAccountFields);
}

Json StoreCreditWire::toJson() const { return writeFields(*this, kStoreCreditFields); }
Result<StoreCreditWire> StoreCreditWire::fromJson(const Json& j) {
  return readAnswer<StoreCreditWire>(j, kStoreCreditFields);
}
Json StoreCredit::toJson() const { return writeFields(*this, kStoreCreditFields); }
// Every member of the view comes from the list's pairs, so adding a field needs only one new pair
// entry.
StoreCredit toView(const StoreCreditWire& w) { return viewOf<StoreCredit>(w, kStoreCreditFields); }

}  // namespace ledgerfoil::gateway
