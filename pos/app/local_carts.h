// Local carts: the pieces of selling on the till itself that are not members of `Till` — the priced
// cart, turning a stored line into a line the pricing engine prices, the promotions offered offline,
// the promotion issue of an entered code, and the display name of a product.
//
// Thread safety: value types and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/pricing/pricing.h"
#include "orm/models/cart_line.h"
#include "orm/models/promotion.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/store/carts.h"
#include "pos/store/catalog.h"

namespace ledgerfoil::app {

// A local cart as priced: the cart, the register's pricing context, the engine's result and the
// catalogue row of each line, in line order.
struct PricedCart {
  store::Cart Cart;
  gateway::OfflinePricing Pricing;
  orm::pricing::Result Result;
  std::vector<store::Product> Products;
};

// The line the pricing engine prices for a stored line of `product`; errors name the product.
Result<orm::models::CartLine> offlineCartLine(const store::CartLine& line, const store::Product& product);
// Completes `priced` as a pack line of `line`.
Status packCartLine(const store::CartLine& line, const store::Product& product, orm::models::CartLine& priced);
// The promotions offered to a cart with `code` (empty for none) at `now`, in the context's order.
std::vector<orm::models::PromotionProfile> offlinePromotions(const std::vector<orm::models::PromotionProfile>& promotions,
                                                             std::string_view code, TimePoint now);
// Why the cart's entered code gives nothing, or none.
std::optional<gateway::CartPromotionIssue> offlinePromotionIssue(const std::optional<std::string>& code,
                                                                 const Decimal& exchangeRate,
                                                                 const orm::pricing::Result& result);
std::optional<gateway::CartManualDiscount> viewManualDiscount(const std::optional<orm::models::CartManualDiscount>& d);
// The title, with " · " and the variant title when that is set and differs.
std::string productName(const store::Product& product);
// Sold quantity per variant that the synced stock figures do not hold yet: lines of a `tracked`
// product (keyed by variant) in its selling unit, pending or accepted after the row's sync.
std::map<std::string, orm::quantity::Quantity> soldSinceSync(const std::vector<store::SoldLine>& sold,
                                                             const std::map<std::string, store::Product>& tracked);

}  // namespace ledgerfoil::app
