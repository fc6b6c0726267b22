// Amounts and quantities as the front-end sends them (doubles) made exact for the cart operations.
//
// Thread safety: pure functions.
#pragma once

#include <string>

#include "base/decimal.h"
#include "base/result.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::selling {

// A quantity to add: the cashier's amount at 4 places; anything that is not a positive amount
// there (zero, negative, NaN) is one.
orm::quantity::Quantity orderQuantity(double quantity);
// A quantity to set, at 4 places half away from zero. NaN and the infinities give "the quantity
// must be a number".
Result<orm::quantity::Quantity> exactQuantity(double quantity);
// A price at 2 places half away from zero. NaN and the infinities give "the price must be a number".
Result<Decimal> exactPrice(double price);
// "12.50": a price with exactly two decimals, as approval targets write it.
std::string priceText(const Decimal& price);

}  // namespace ledgerfoil::selling
