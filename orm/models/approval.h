// What a manager approved at the till, and how a product's unit price is quoted per reference
// quantity (carried from the catalogue to the views).
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "orm/domain/quantity/quantity.h"
#include "orm/enums/enums.h"

namespace ledgerfoil::orm::models {

// Every member is left out of the JSON when empty; each asking action fills what describes it.
struct PosApprovalDetail {
  std::string Sku;
  std::string Title;
  std::optional<quantity::Quantity> Quantity;
  int64_t Lines = 0;  // number of lines affected
  std::optional<Decimal> Amount;
  std::optional<Decimal> ListPrice;
  std::optional<Decimal> Price;
  std::string Reason;
  std::vector<std::string> Changes;

  Json toJson() const;
  static Result<PosApprovalDetail> fromJson(const Json& j);
};

struct UnitPriceMeasure {
  Decimal QuantityValue;  // content of one selling unit...
  enums::UnitOfMeasure QuantityUnit;
  Decimal ReferenceValue;  // ...and the quantity the unit price is quoted per
  enums::UnitOfMeasure ReferenceUnit;

  Json toJson() const;
  static Result<UnitPriceMeasure> fromJson(const Json& j);
};

}  // namespace ledgerfoil::orm::models
