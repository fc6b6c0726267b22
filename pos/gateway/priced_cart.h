// The parts of the cart view that come straight from a priced cart. The till's local carts and the
// demo back office both build their views with these, so a cart reads alike whoever priced it.
//
// Thread safety: free functions.
#pragma once

#include <optional>

#include "orm/models/adjustment.h"
#include "orm/models/cart_line.h"
#include "orm/models/discount.h"
#include "pos/gateway/cart_view.h"

namespace ledgerfoil::gateway {

// A priced line as a cart item. The caller sets the line's id and the stock left.
CartItem pricedItem(const orm::models::CartLine& line);

std::optional<CartManualDiscount> manualDiscountView(const std::optional<orm::models::CartManualDiscount>& d);
CartAdjustment adjustmentView(const orm::models::CartAdjustment& a);
CartDiscount discountView(const orm::models::CartDiscount& d);

}  // namespace ledgerfoil::gateway
