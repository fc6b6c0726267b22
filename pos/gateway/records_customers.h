// Customer, loyalty and store-credit records from the back office, and the contact record the
// contacts search answers (turned into customers).
//
// Store credit arrives as an exact decimal (StoreCreditWire) and reaches the front-end rounded to
// 2 places (StoreCredit); the other records are passed on unchanged.
//
// Thread safety: value types and pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::gateway {

struct Customer {
  std::string Id;
  std::string DisplayName;
  std::optional<std::string> FirstName;
  std::optional<std::string> LastName;
  std::optional<std::string> CompanyName;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;

  Json toJson() const;
  static Result<Customer> fromJson(const Json& j);
};

// An entry of the contacts search; only contacts linked to a customer become customers.
struct Contact {
  std::string DisplayName;
  std::optional<std::string> CustomerId;
  std::optional<std::string> Email;
  std::optional<std::string> Phone;

  Json toJson() const;
  static Result<Contact> fromJson(const Json& j);
};

// The contact's customer (id, display name, e-mail and phone), or nullopt when the contact has no
// customer id (absent or empty).
std::optional<Customer> customerFromContact(const Contact& c);

struct LoyaltyProgram {
  std::string Id;
  std::string Name;
  double RedemptionRate = 0;
  double MinRedeemablePoints = 0;
  bool IsActive = false;
  std::vector<std::string> ChannelIds;

  Json toJson() const;
  static Result<LoyaltyProgram> fromJson(const Json& j);
};

struct LoyaltyAccount {
  std::string Id;
  std::string CustomerId;
  double Balance = 0;  // points
  double LifetimePoints = 0;
  std::optional<std::string> CurrentTier;
  std::string Status;

  Json toJson() const;
  static Result<LoyaltyAccount> fromJson(const Json& j);
};

struct StoreCreditWire {
  std::string CustomerId;
  std::string CurrencyCode;
  Decimal Available;
  bool Eligible = false;
  std::string Message;  // why the credit cannot be used

  Json toJson() const;
  static Result<StoreCreditWire> fromJson(const Json& j);
};

struct StoreCredit {
  std::string CustomerId;
  std::string CurrencyCode;
  double Available = 0;
  bool Eligible = false;
  std::string Message;

  Json toJson() const;
};

StoreCredit toView(const StoreCreditWire& w);

}  // namespace ledgerfoil::gateway
