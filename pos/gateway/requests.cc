/*
 * Turns each request body into JSON, and most of them back again, through one field table per
 * type. The key names, and which members are dropped when unset (kOmitEmpty), are declared once
 * and shared by writeFields and readAnswer. The tables sit in an unnamed namespace and must be
 * declared before the methods that use them. QuoteConfirmRequest is written by hand because its
 * body has a constant key and a millisecond date, which formatRfc3339Millis builds. The last three
 * requests are only ever written, so they have tables but no fromJson.
 */
#include "pos/gateway/requests.h"

#include <fmt/format.h>

#include <chrono>

#include "pos/gateway/records_fields.h"

namespace ledgerfoil::gateway {
namespace {

// Requests leave out what the cashier did not set, so the back office keeps its value.

constexpr auto kLoginFields =
    describe(field<&LoginRequest::Email>("email"), field<&LoginRequest::Password>("password"),
             field<&LoginRequest::RedirectUrl>("redirect_url"));
// No member here carries kOmitEmpty, so code and token are written even when empty.
constexpr auto kVerifyCodeFields =
    describe(field<&VerifyCodeRequest::Code>("code"), field<&VerifyCodeRequest::Token>("token"));
constexpr auto kVerifyTotpFields = describe(field<&VerifyCurrentTotpRequest::Code>("code"));
constexpr auto kVerifyPasswordFields = describe(field<&VerifyCurrentPasswordRequest::Password>("password"));
// Price and Quantity are plain doubles without kOmitEmpty, so a zero price or zero stock is still
// sent.
constexpr auto kCatalogueProductFields =
    describe(field<&CatalogueProductInput::Code>("code"), field<&CatalogueProductInput::Price>("price"),
             field<&CatalogueProductInput::Quantity>("quantity"));

using CI = CustomerInput;
// DisplayName and Type are always written; the four contact members are dropped when unset instead
// of being sent as null.
constexpr auto kCustomerFields = describe(
    field<&CI::DisplayName>("display_name"), field<&CI::FirstName, kOmitEmpty>("first_name"),
    field<&CI::LastName, kOmitEmpty>("last_name"), field<&CI::Email, kOmitEmpty>("email"),
    field<&CI::Phone, kOmitEmpty>("phone"), field<&CI::Type>("type"));

constexpr auto kTillRegistrationFields =
    describe(field<&TillRegistration::Name>("name"), field<&TillRegistration::TillCode>("till_code"),
             field<&TillRegistration::InstallId, kOmitEmpty>("install_id"));
// The float and the counted cash are always sent, zero included; only the notes are dropped when
// unset.
constexpr auto kOpenShiftFields = describe(field<&OpenShiftInput::OpeningFloat>("opening_float"),
                                           field<&OpenShiftInput::Notes, kOmitEmpty>("notes"));
constexpr auto kCloseShiftFields = describe(field<&CloseShiftInput::CountedCash>("counted_cash"),
                                            field<&CloseShiftInput::Notes, kOmitEmpty>("notes"));

using CU = CartUpdateInput;
// Every member carries kOmitEmpty, so an update with one member set goes out as a one-key object
// and the back office keeps the rest of the cart. Clearing is asked for through separate Clear
// flags, because an absent member cannot mean remove.
constexpr auto kCartUpdateFields = describe(
    field<&CU::CustomerId, kOmitEmpty>("customer_id"), field<&CU::Label, kOmitEmpty>("label"),
    field<&CU::Held, kOmitEmpty>("held"), field<&CU::PromotionCode, kOmitEmpty>("promotion_code"),
    field<&CU::ClearPromotionCode, kOmitEmpty>("clear_promotion_code"),
    field<&CU::LoyaltyPoints, kOmitEmpty>("loyalty_points"), field<&CU::Notes, kOmitEmpty>("notes"),
    field<&CU::RemoveAdjustment, kOmitEmpty>("remove_adjustment"),
    field<&CU::RestoreAdjustment, kOmitEmpty>("restore_adjustment"), field<&CU::ApprovedBy, kOmitEmpty>("approved_by"),
    field<&CU::DiscountType, kOmitEmpty>("discount_type"), field<&CU::DiscountValue, kOmitEmpty>("discount_value"),
    field<&CU::DiscountReason, kOmitEmpty>("discount_reason"), field<&CU::ClearDiscount, kOmitEmpty>("clear_discount"),
    field<&CU::SalesPersonnelId, kOmitEmpty>("sales_personnel_id"),
    field<&CU::ClearSalesPersonnel, kOmitEmpty>("clear_sales_personnel"));

// Quantity is the only member without kOmitEmpty, so it is always sent; the item identifiers and
// the price go only when set.
constexpr auto kCartItemFields = describe(
    field<&CartItemInput::VariantId, kOmitEmpty>("variant_id"), field<&CartItemInput::PackId, kOmitEmpty>("pack_id"),
    field<&CartItemInput::Code, kOmitEmpty>("code"), field<&CartItemInput::Quantity>("quantity"),
    field<&CartItemInput::Price, kOmitEmpty>("price"));

using CIU = CartItemUpdateInput;
// Same rule as the cart update: each unset member is dropped, so the back office leaves it
// unchanged.
constexpr auto kCartItemUpdateFields = describe(
    field<&CIU::Quantity, kOmitEmpty>("quantity"), field<&CIU::Note, kOmitEmpty>("note"),
    field<&CIU::PriceOverride, kOmitEmpty>("price_override"),
    field<&CIU::ClearPriceOverride, kOmitEmpty>("clear_price_override"),
    field<&CIU::OverrideReason, kOmitEmpty>("override_reason"), field<&CIU::ApprovedBy, kOmitEmpty>("approved_by"),
    field<&CIU::DiscountType, kOmitEmpty>("discount_type"), field<&CIU::DiscountValue, kOmitEmpty>("discount_value"),
    field<&CIU::DiscountReason, kOmitEmpty>("discount_reason"),
    field<&CIU::ClearDiscount, kOmitEmpty>("clear_discount"));

// These three tables serve only toJson; their types have no fromJson.
constexpr auto kQuoteVoidFields = describe(field<&QuoteVoidRequest::Reason, kOmitEmpty>("reason"));
constexpr auto kLayawayCheckoutFields = describe(field<&LayawayCheckoutRequest::LayawayTermId>("layaway_term_id"));
constexpr auto kLayawayPaymentFields = describe(field<&LayawayPaymentRequest::Tenders>("tenders"));

}  // namespace

std::string formatRfc3339Millis(TimePoint t) {
  // The zero time maps to a fixed year-one string, bypassing the arithmetic below.
  if (isZeroTime(t)) return "0001-01-01T00:00:00.000Z";
  // floor rather than duration_cast keeps the remainder in [0, 1 s) even before the epoch, so
  // millis is always 0 to 999 and sub-millisecond parts are truncated. For example, 09:30:15.2509
  // gives seconds 09:30:15 and millis 250.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  const auto millis = std::chrono::floor<std::chrono::milliseconds>(t - seconds).count();
  std::string text = formatRfc3339Seconds(seconds);  // ends in "Z"
  // Drops the trailing Z so the fraction can go before it; this relies on formatRfc3339Seconds
  // ending in Z, or a digit would be lost.
  text.pop_back();
  // {:03d} pads to three digits, so 5 ms is written as .005.
  return fmt::format("{}.{:03d}Z", text, millis);
}

Json LoginRequest::toJson() const { return writeFields(*this, kLoginFields); }
// fromJson reads through the same table that toJson writes, so renaming a key in the table changes
// both directions at once.
Result<LoginRequest> LoginRequest::fromJson(const Json& j) { return readAnswer<LoginRequest>(j, kLoginFields); }

Json VerifyCodeRequest::toJson() const { return writeFields(*this, kVerifyCodeFields); }
Result<VerifyCodeRequest> VerifyCodeRequest::fromJson(const Json& j) {
  return readAnswer<VerifyCodeRequest>(j, kVerifyCodeFields);
}

Json VerifyCurrentTotpRequest::toJson() const { return writeFields(*this, kVerifyTotpFields); }
Result<VerifyCurrentTotpRequest> VerifyCurrentTotpRequest::fromJson(const Json& j) {
  return readAnswer<VerifyCurrentTotpRequest>(j, kVerifyTotpFields);
}

Json VerifyCurrentPasswordRequest::toJson() const { return writeFields(*this, kVerifyPasswordFields); }
Result<VerifyCurrentPasswordRequest> VerifyCurrentPasswordRequest::fromJson(const Json& j) {
  return readAnswer<VerifyCurrentPasswordRequest>(j, kVerifyPasswordFields);
}

Json CatalogueProductInput::toJson() const { return writeFields(*this, kCatalogueProductFields); }
Result<CatalogueProductInput> CatalogueProductInput::fromJson(const Json& j) {
  return readAnswer<CatalogueProductInput>(j, kCatalogueProductFields);
}

Json CustomerInput::toJson() const { return writeFields(*this, kCustomerFields); }
Result<CustomerInput> CustomerInput::fromJson(const Json& j) { return readAnswer<CustomerInput>(j, kCustomerFields); }

Json TillRegistration::toJson() const { return writeFields(*this, kTillRegistrationFields); }
Result<TillRegistration> TillRegistration::fromJson(const Json& j) {
  return readAnswer<TillRegistration>(j, kTillRegistrationFields);
}

Json OpenShiftInput::toJson() const { return writeFields(*this, kOpenShiftFields); }
Result<OpenShiftInput> OpenShiftInput::fromJson(const Json& j) {
  return readAnswer<OpenShiftInput>(j, kOpenShiftFields);
}

Json CloseShiftInput::toJson() const { return writeFields(*this, kCloseShiftFields); }
Result<CloseShiftInput> CloseShiftInput::fromJson(const Json& j) {
  return readAnswer<CloseShiftInput>(j, kCloseShiftFields);
}

Json CartUpdateInput::toJson() const { return writeFields(*this, kCartUpdateFields); }
Result<CartUpdateInput> CartUpdateInput::fromJson(const Json& j) {
  return readAnswer<CartUpdateInput>(j, kCartUpdateFields);
}

Json CartItemInput::toJson() const { return writeFields(*this, kCartItemFields); }
Result<CartItemInput> CartItemInput::fromJson(const Json& j) { return readAnswer<CartItemInput>(j, kCartItemFields); }

Json CartItemUpdateInput::toJson() const { return writeFields(*this, kCartItemUpdateFields); }
Result<CartItemUpdateInput> CartItemUpdateInput::fromJson(const Json& j) {
  return readAnswer<CartItemUpdateInput>(j, kCartItemUpdateFields);
}

// Hand-written: "paid" is a constant, not a member, and the date goes in milliseconds.
Json QuoteConfirmRequest::toJson() const {
  Json j = Json::object();
  j["paid"] = true;
  j["tenders"] = recordsJson(Tenders);
  // Without Date the key is left out entirely; when set, the time is written in UTC with three
  // fraction digits.
  if (Date) j["date"] = formatRfc3339Millis(*Date);
  return j;
}

Json QuoteVoidRequest::toJson() const { return writeFields(*this, kQuoteVoidFields); }
Json LayawayCheckoutRequest::toJson() const { return writeFields(*this, kLayawayCheckoutFields); }
Json LayawayPaymentRequest::toJson() const { return writeFields(*this, kLayawayPaymentFields); }

}  // namespace ledgerfoil::gateway
