// Service adjustments: surcharges and deductions a register defines, and the same as held on a
// cart with what they contributed at the last pricing.
//
// Thread safety: value types.
#pragma once

#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/uuid.h"
#include "orm/enums/enums.h"

namespace ledgerfoil::orm::models {

struct ServiceAdjustment {
  std::string Name;
  Uuid AccountId;
  Decimal Value;  // a percentage or an amount, by Type
  enums::Rate Type;
  enums::Operation Operation;

  Json toJson() const;
  static Result<ServiceAdjustment> fromJson(const Json& j);
};
using ServiceAdjustments = std::vector<ServiceAdjustment>;

struct CartAdjustment {
  std::string Name;
  Uuid AccountId;
  enums::Rate Type;
  enums::Operation Operation;
  Decimal Value;
  Decimal Amount;        // contribution at the last pricing
  bool Removed = false;  // the cashier took it off

  // The register's adjustment this one was taken from.
  ServiceAdjustment Service() const;

  Json toJson() const;
  static Result<CartAdjustment> fromJson(const Json& j);
};
using CartAdjustments = std::vector<CartAdjustment>;

}  // namespace ledgerfoil::orm::models
