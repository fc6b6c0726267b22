/*
 * Ties each checkout record to one field list and sends its toJson through the shared writer and
 * its fromJson through the lenient reader, so keys are written in the order they are listed.
 * Reading ignores added keys and leaves absent or null members empty. A nested record that fails
 * reports its error under the outer key, for example `field "quote": field "amount": ...`.
 */
#include "pos/gateway/records_checkout.h"

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Amount is a double here, so decimal text such as "12.50" is read as the number 12.5 and written
// back as that number, not as the text.
constexpr auto kCheckoutQuoteFields = describe(
    field<&CheckoutQuote::Id>("id"), field<&CheckoutQuote::QuoteReference>("quote_reference"),
    field<&CheckoutQuote::CustomerId>("customer_id"), field<&CheckoutQuote::CurrencyCode>("currency_code"),
    field<&CheckoutQuote::Status>("status"), field<&CheckoutQuote::Amount>("amount"));

// Quote keeps Amount as text, so a confirmation's "12.50" is written back exactly as it was sent.
constexpr auto kQuoteFields = describe(field<&Quote::Id>("id"), field<&Quote::QuoteReference>("quote_reference"),
                                       field<&Quote::Amount>("amount"), field<&Quote::CurrencyCode>("currency_code"),
                                       field<&Quote::Status>("status"));

constexpr auto kReceiptFields =
    describe(field<&QuoteReceipt::Id>("id"), field<&QuoteReceipt::ReceiptReference>("receipt_reference"));

// Receipt and ChangeDue are optionals: null on the wire leaves them nullopt, and they are written
// back as null.
constexpr auto kConfirmationFields = describe(
    field<&QuoteConfirmation::Quote>("quote"), field<&QuoteConfirmation::Receipt>("receipt"),
    field<&QuoteConfirmation::ChangeDue>("change_due"), field<&QuoteConfirmation::StockWarnings>("stock_warnings"));

// ShiftQuote is optional, so a null shift_quote reads as nullopt and is written as null.
constexpr auto kCheckoutFields = describe(field<&Checkout::Cart>("cart"), field<&Checkout::Quote>("quote"),
                                          field<&Checkout::ShiftQuote>("shift_quote"));

}  // namespace

Json CheckoutQuote::toJson() const { return writeFields(*this, kCheckoutQuoteFields); }
Result<CheckoutQuote> CheckoutQuote::fromJson(const Json& j) { return readAnswer<CheckoutQuote>(j, kCheckoutQuoteFields); }
Json Quote::toJson() const { return writeFields(*this, kQuoteFields); }
Result<Quote> Quote::fromJson(const Json& j) { return readAnswer<Quote>(j, kQuoteFields); }
Json QuoteReceipt::toJson() const { return writeFields(*this, kReceiptFields); }
Result<QuoteReceipt> QuoteReceipt::fromJson(const Json& j) { return readAnswer<QuoteReceipt>(j, kReceiptFields); }
Json QuoteConfirmation::toJson() const { return writeFields(*this, kConfirmationFields); }
Result<QuoteConfirmation> QuoteConfirmation::fromJson(const Json& j) {
  return readAnswer<QuoteConfirmation>(j, kConfirmationFields);
}
Json Checkout::toJson() const { return writeFields(*this, kCheckoutFields); }
Result<Checkout> Checkout::fromJson(const Json& j) { return readAnswer<Checkout>(j, kCheckoutFields); }

}  // namespace ledgerfoil::gateway
