/*
 * Reads and writes the register, tender-account and till records from field tables. Each table
 * pairs a member with its JSON key and is shared by toJson, through writeFields, and by fromJson,
 * through readAnswer, so a key is named only once. Billing has no table: fromJson only checks its
 * input and keeps the whole object.
 */
#include "pos/gateway/records_registers.h"

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

constexpr auto kTenderAccountFields =
    describe(field<&TenderAccount::Method>("method"), field<&TenderAccount::AccountId>("account_id"));

using R = Register;
// current_shift is held as raw JSON marked kRawObject, so a string there fails with "expected an
// object", while null and any nested keys, known or not, pass through unchanged.
constexpr auto kRegisterFields = describe(
    field<&R::Id>("id"), field<&R::ChannelId>("channel_id"), field<&R::ChannelName>("channel_name"),
    field<&R::LocationId>("location_id"), field<&R::LocationName>("location_name"),
    field<&R::DefaultCustomerId>("default_customer_id"), field<&R::Code>("code"), field<&R::Name>("name"),
    field<&R::IsActive>("is_active"), field<&R::TenderAccounts>("tender_accounts"),
    field<&R::CurrentShift, kRawObject>("current_shift"), field<&R::QuotesReady>("quotes_ready"),
    field<&R::QuotesIssue>("quotes_issue"), field<&R::MaxDiscountPercent>("max_discount_percent"),
    field<&R::DiscountReasons>("discount_reasons"));

constexpr auto kTillFields = describe(field<&Till::Id>("id"), field<&Till::Name>("name"),
                                      field<&Till::Fingerprint>("fingerprint"), field<&Till::Status>("status"));

}  // namespace

Json TenderAccount::toJson() const { return writeFields(*this, kTenderAccountFields); }
Result<TenderAccount> TenderAccount::fromJson(const Json& j) {
  return readAnswer<TenderAccount>(j, kTenderAccountFields);
}

Json Register::toJson() const { return writeFields(*this, kRegisterFields); }
Result<Register> Register::fromJson(const Json& j) { return readAnswer<Register>(j, kRegisterFields); }

Json Till::toJson() const { return writeFields(*this, kTillFields); }
Result<Till> Till::fromJson(const Json& j) { return readAnswer<Till>(j, kTillFields); }

// The reader only checks that `j` is an object; a string, for example, fails with "expected an
// object, got a string". The object is then kept whole, unknown keys and very long numbers
// included.
Result<Billing> Billing::fromJson(const Json& j) {
  RecordReader r(j);
  LF_RETURN_IF_ERROR(r.status());
  return Billing{j};
}

}  // namespace ledgerfoil::gateway
