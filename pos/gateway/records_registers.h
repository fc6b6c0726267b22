// Register and organisation records from the back office: registers with their tender accounts
// and manual-discount policy, the till registration answer, and the organisation's billing record,
// all passed on to the front-end unchanged.
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::gateway {

struct TenderAccount {
  std::string Method;
  std::string AccountId;

  Json toJson() const;
  static Result<TenderAccount> fromJson(const Json& j);
};

struct Register {
  std::string Id;
  std::string ChannelId;
  std::optional<std::string> ChannelName;
  std::string LocationId;
  std::optional<std::string> LocationName;
  std::optional<std::string> DefaultCustomerId;  // the walk-in customer
  std::string Code;
  std::string Name;
  bool IsActive = false;
  std::vector<TenderAccount> TenderAccounts;  // the methods offered at checkout
  // The open shift's view as the back office sent it (an object), or null.
  Json CurrentShift;
  bool QuotesReady = false;  // the register can take sales
  std::optional<std::string> QuotesIssue;
  double MaxDiscountPercent = 0;
  std::vector<std::string> DiscountReasons;

  Json toJson() const;
  static Result<Register> fromJson(const Json& j);
};

// The answer to a till registration.
struct Till {
  std::string Id;
  std::string Name;
  std::string Fingerprint;
  std::string Status;

  Json toJson() const;
  static Result<Till> fromJson(const Json& j);
};

// The organisation's billing record: the till reads none of it and hands the object on as it came.
struct Billing {
  Json Value = Json::object();

  Json toJson() const { return Value; }
  // Fails unless `j` is an object.
  static Result<Billing> fromJson(const Json& j);
};

}  // namespace ledgerfoil::gateway
