// Request bodies sent to the back office. Amounts are JSON numbers; a member marked "left out
// when absent" is omitted rather than sent as null (for the cart edits an absent member means
// "leave unchanged", so a null would be read as a change).
//
// fromJson reads the same shape (the front-end sends most of these through the bridge): added
// keys are ignored, a member of the wrong type fails naming its key.
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "pos/gateway/records_layaways.h"

namespace ledgerfoil::gateway {

struct LoginRequest {
  std::string Email;
  std::string Password;
  std::string RedirectUrl;  // Client::Login sets its base URL here

  Json toJson() const;
  static Result<LoginRequest> fromJson(const Json& j);
};

struct VerifyCodeRequest {
  std::string Code;
  std::string Token;  // the interim token of the login result

  Json toJson() const;
  static Result<VerifyCodeRequest> fromJson(const Json& j);
};

struct VerifyCurrentTotpRequest {
  std::string Code;

  Json toJson() const;
  static Result<VerifyCurrentTotpRequest> fromJson(const Json& j);
};

struct VerifyCurrentPasswordRequest {
  std::string Password;

  Json toJson() const;
  static Result<VerifyCurrentPasswordRequest> fromJson(const Json& j);
};

// A product added from the shared catalogue to the shop's own.
struct CatalogueProductInput {
  std::string Code;
  double Price = 0;
  double Quantity = 0;  // stock on hand

  Json toJson() const;
  static Result<CatalogueProductInput> fromJson(const Json& j);
};

struct CustomerInput {
  std::string DisplayName;
  std::optional<std::string> FirstName;  // each left out when absent
  std::optional<std::string> LastName;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;
  std::string Type;

  Json toJson() const;
  static Result<CustomerInput> fromJson(const Json& j);
};

struct TillRegistration {
  std::string Name;
  std::string TillCode;
  std::optional<std::string> InstallId;  // left out when absent

  Json toJson() const;
  static Result<TillRegistration> fromJson(const Json& j);
};

struct OpenShiftInput {
  double OpeningFloat = 0;
  std::optional<std::string> Notes;  // left out when absent

  Json toJson() const;
  static Result<OpenShiftInput> fromJson(const Json& j);
};

struct CloseShiftInput {
  double CountedCash = 0;
  std::optional<std::string> Notes;  // left out when absent

  Json toJson() const;
  static Result<CloseShiftInput> fromJson(const Json& j);
};

// Every member is left out when absent.
struct CartUpdateInput {
  std::optional<std::string> CustomerId;
  std::optional<std::string> Label;
  std::optional<bool> Held;
  std::optional<std::string> PromotionCode;
  std::optional<bool> ClearPromotionCode;
  std::optional<double> LoyaltyPoints;
  std::optional<std::string> Notes;
  std::optional<std::string> RemoveAdjustment;   // adjustment name
  std::optional<std::string> RestoreAdjustment;  // adjustment name
  std::optional<std::string> ApprovedBy;         // manager user id
  std::optional<std::string> DiscountType;
  std::optional<double> DiscountValue;
  std::optional<std::string> DiscountReason;
  std::optional<bool> ClearDiscount;
  std::optional<std::string> SalesPersonnelId;
  std::optional<bool> ClearSalesPersonnel;

  Json toJson() const;
  static Result<CartUpdateInput> fromJson(const Json& j);
};

struct CartItemInput {
  std::optional<std::string> VariantId;  // each left out when absent
  std::optional<std::string> PackId;
  std::optional<std::string> Code;
  double Quantity = 0;  // always sent
  std::optional<double> Price;  // left out when absent

  Json toJson() const;
  static Result<CartItemInput> fromJson(const Json& j);
};

// Every member is left out when absent.
struct CartItemUpdateInput {
  std::optional<double> Quantity;
  std::optional<std::string> Note;
  std::optional<double> PriceOverride;
  std::optional<bool> ClearPriceOverride;
  std::optional<std::string> OverrideReason;
  std::optional<std::string> ApprovedBy;
  std::optional<std::string> DiscountType;
  std::optional<double> DiscountValue;
  std::optional<std::string> DiscountReason;
  std::optional<bool> ClearDiscount;

  Json toJson() const;
  static Result<CartItemUpdateInput> fromJson(const Json& j);
};

// Confirms a quote as paid with the tenders taken. `Date` (left out when absent) back-dates the
// payment to when an offline sale was really made.
struct QuoteConfirmRequest {
  std::vector<QuoteTender> Tenders;
  std::optional<TimePoint> Date;

  // `paid` is always true; `date` is UTC with exactly three fraction digits.
  Json toJson() const;
};

struct QuoteVoidRequest {
  std::optional<std::string> Reason;  // left out when absent

  Json toJson() const;
};

struct LayawayCheckoutRequest {
  std::string LayawayTermId;

  Json toJson() const;
};

struct LayawayPaymentRequest {
  std::vector<QuoteTender> Tenders;

  Json toJson() const;
};

// "2024-05-01T09:30:15.250Z": UTC, milliseconds always written, the rest truncated.
std::string formatRfc3339Millis(TimePoint t);

}  // namespace ledgerfoil::gateway
