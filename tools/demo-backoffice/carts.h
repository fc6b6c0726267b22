// Online carts of the demo back office: the stored cart, its pricing with the shared pricing
// library, and the cart view it answers. A cart is priced with exactly the rules the register's
// pricing context carries (the same record the catalogue download serves), turning each catalogue
// row into a pricing line the way a till's local cart does, so a cart prices alike online and on a
// till selling offline.
//
// Thread safety: value types and pure functions; the catalogue reads go through the caller's
// database under its lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/offline/catalog.h"
#include "orm/domain/pricing/pricing.h"
#include "orm/domain/quantity/quantity.h"
#include "orm/models/adjustment.h"
#include "orm/models/discount.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/offline_pricing.h"
#include "tools/demo-backoffice/database.h"

namespace ledgerfoil::demo {

using orm::quantity::Quantity;

struct DemoLine {
  std::string Id;
  std::string VariantId;
  std::string PackId;  // empty: not a pack line
  std::string Unit;    // the selling unit when added; a pack line counts packs
  orm::quantity::Quantity Quantity;
  std::optional<Decimal> PriceOverride;  // a keyed open price when OverrideBy is empty and no reason
  std::string OverrideReason;
  std::string OverrideBy;
  std::optional<std::string> Note;
  std::optional<orm::models::CartManualDiscount> ManualDiscount;
};

struct DemoCart {
  std::string Id;
  std::string RegisterId;
  std::string WorkspaceIdentity;  // the project id pricing is done for
  std::string CustomerId;
  std::string CurrencyCode;
  std::optional<std::string> Label;
  std::optional<TimePoint> HeldAt;
  std::optional<std::string> PromotionCode;
  std::optional<std::string> Notes;
  std::string SalesPersonnelId;
  std::string SalesPersonnelName;
  orm::models::CartAdjustments Adjustments;
  std::optional<orm::models::CartManualDiscount> ManualDiscount;
  std::vector<DemoLine> Lines;
  TimePoint CreatedAt = kZeroTime;
  TimePoint UpdatedAt = kZeroTime;

  Json toJson() const;
  static Result<DemoCart> fromJson(const Json& j);
};

// A priced cart: the engine's result and, per line, the catalogue row it was priced from.
struct PricedDemoCart {
  orm::pricing::Result Result;
  std::vector<orm::offline::CatalogProduct> Products;
};

// The pricing context's adjustments as a new cart's.
orm::models::CartAdjustments cartAdjustments(const gateway::OfflinePricing& pricing);
// The promotions a cart with `code` is offered at `now`, in the context's order.
std::vector<orm::models::PromotionProfile> offeredPromotions(const std::vector<orm::models::PromotionProfile>& all,
                                                             std::string_view code, TimePoint now);
// The engine's line for a cart line of `product`; errors name the product.
Result<orm::models::CartLine> pricingLine(const DemoLine& line, const orm::offline::CatalogProduct& product);
// The pack's price: the unit price over its quantity, or its own price when that is lower.
Decimal packPrice(const orm::offline::CatalogProduct& product, const orm::offline::CatalogPack& pack);
// The pack a product sells under this id (priced, fixed-price products only), or none.
std::optional<orm::offline::CatalogPack> sellablePack(const orm::offline::CatalogProduct& product,
                                                      std::string_view packId);

// Prices the cart against the current catalogue; a line whose product is gone fails it.
Result<PricedDemoCart> priceCart(Database& db, const DemoCart& cart, const gateway::OfflinePricing& pricing,
                                 TimePoint now);
gateway::Cart cartView(const DemoCart& cart, const PricedDemoCart& priced, const gateway::OfflinePricing& pricing);

}  // namespace ledgerfoil::demo
