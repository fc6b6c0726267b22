// What a scan answers: the updated cart, or a question for the cashier (which condition, how much,
// what price), or that nothing matched.
//
// Thread safety: value types.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/products.h"

namespace ledgerfoil::app {

// Exactly one outcome is set.
struct ScanResult {
  std::optional<gateway::Cart> Cart;  // the item was added
  bool NotFound = false;              // with Message
  std::string Message;
  std::optional<gateway::Product> Measure;  // sold by measure: ask how much
  std::optional<gateway::Product> Price;    // open price without a price: ask for one
  std::optional<std::vector<gateway::Product>> Conditions;  // pick one

  // Keys cart, not_found, message, measure, price, conditions; unset outcomes as null (false).
  Json toJson() const;
};

}  // namespace ledgerfoil::app
