// Local carts: carts that live on the till itself while it sells offline (or while a register's
// shift was opened offline), priced here with the register's saved pricing context, and the stock
// this till may still sell until the next catalogue sync.
//
// Owns the per-till cart lock. Uses the till's database, clock and session through the seam.
//
// Thread safety: every member may be called from any thread. Local cart edits run
// read → edit → price → save under `cartMu_`, re-reading the cart after taking it, so two edits of
// one cart cannot lose each other and a checkout (which takes the same lock) cannot be undone by an
// edit saved after it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/pricing/pricing.h"
#include "orm/models/cart_line.h"
#include "orm/models/promotion.h"
#include "pos/context/till_context.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/store/carts.h"
#include "pos/store/catalog.h"

namespace ledgerfoil::selling {

// A local cart as priced: the cart, the register's pricing context, the engine's result, and for
// each priced line (in cart order, as the engine's lines) its line id and catalogue row. Lines
// whose product a sync took out of the catalogue are not priced; their ids are in `Unavailable`.
struct PricedCart {
  store::Cart Cart;
  gateway::OfflinePricing Pricing;
  orm::pricing::Result Result;
  std::vector<std::string> LineIds;
  std::vector<store::Product> Products;
  std::vector<std::string> Unavailable;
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

class LocalCarts {
 public:
  explicit LocalCarts(context::TillContext& till) : till_(till) {}
  LocalCarts(const LocalCarts&) = delete;
  LocalCarts& operator=(const LocalCarts&) = delete;

  // True when carts of the register live on this till.
  bool sellsLocally(std::string_view registerId) const;

  Result<gateway::OfflinePricing> pricingContext(std::string_view registerId) const;
  // The local cart with this id, or none (a read error is logged and answers none).
  std::optional<store::Cart> localCart(std::string_view cartId) const;
  // The views of the register's local carts, oldest first.
  Result<std::vector<gateway::Cart>> localCarts(std::string_view registerId);
  Result<gateway::Cart> openLocalCart(std::string_view registerId);
  // The edit cycle: `edit` changes the (re-read) cart in place; nothing is saved on any error.
  using CartEdit = std::function<Status(store::Cart&)>;
  Result<gateway::Cart> updateLocalCart(const store::Cart& cart, const CartEdit& edit);
  // Runs `work` on the cart as stored now, with the cart lock held: for work that decides on what
  // the cart holds (a guard, a delete) and must not race an edit or a checkout of it. A cart no
  // longer stored gives "this cart is no longer available". `work` may call editLocked, never a
  // member that takes the lock itself.
  template <class Work>
  auto withLockedCart(std::string_view cartId, Work&& work) -> decltype(work(std::declval<store::Cart&>())) {
    std::lock_guard lock(cartMu_);
    auto fresh = storedCart(cartId);
    if (!fresh.ok()) return fresh.error();
    return work(*fresh);
  }
  // The edit cycle on a cart read under the cart lock, which the caller still holds.
  Result<gateway::Cart> editLocked(store::Cart fresh, const CartEdit& edit);
  Result<gateway::Cart> addLocalVariant(const store::Cart& cart, std::string_view variantId, std::string_view packId,
                                        const orm::quantity::Quantity& quantity,
                                        const std::optional<Decimal>& price);
  Result<gateway::Cart> setLocalQuantity(const store::Cart& cart, std::string_view lineId,
                                         const orm::quantity::Quantity& quantity);
  Result<gateway::Cart> applyLocalCode(const store::Cart& cart, std::string_view code);
  // Prices the whole cart; a line whose product left the catalogue fails it ("a product in this
  // cart is no longer in the offline catalog"), so a sale never leaves such a line out.
  Result<PricedCart> priceCart(const store::Cart& cart) const;
  // Prices the lines still in the catalogue and lists the others: what the view and the edit
  // cycle use, so a cart stays shown and editable around such a line.
  Result<PricedCart> priceAvailable(const store::Cart& cart) const;
  Result<gateway::Cart> viewCart(const store::Cart& cart) const;
  // The view of `priced.Cart` as priced, with the stock left now.
  gateway::Cart pricedView(const PricedCart& priced) const;

  // Stock left per tracked variant until the next catalogue sync; see withStockLeft.
  std::map<std::string, orm::quantity::Quantity> stockLeft(std::string_view registerId,
                                                           const std::vector<store::Product>& products) const;
  // The rows with each tracked product's available quantity replaced by its stock left (≥ 0).
  std::vector<store::Product> withStockLeft(std::string_view registerId, std::vector<store::Product> products) const;
  // Refuses a cart that holds more of the product than this till may still sell.
  Status checkLocalStock(const store::Cart& cart, const store::Product& product) const;
  // This till's sold lines of these variants that may still count (a read error is logged and
  // answers none).
  std::vector<store::SoldLine> soldLines(std::string_view registerId, const std::vector<std::string>& variantIds) const;

  // Held across a local cart's edit cycle; checkout takes it too.
  std::mutex& cartLock() const { return cartMu_; }

 private:
  // The stored cart; "this cart is no longer available" when there is none.
  Result<store::Cart> storedCart(std::string_view cartId) const;

  context::TillContext& till_;
  mutable std::mutex cartMu_;  // see cartLock()
  mutable std::mutex pricingMu_;
  // Per register, the stored pricing context's text and its decoding.
  mutable std::map<std::string, std::pair<std::string, gateway::OfflinePricing>, std::less<>> decodedPricing_;
};

}  // namespace ledgerfoil::selling
