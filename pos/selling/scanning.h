// Scanning and product lookup: a scanned or typed code into a cart (local or the back office's),
// product lookup, search, categories and kinds, and products added from the shared catalogue.
// Lookups of a register are answered from the local catalogue when the till holds it.
//
// Uses the till's database, client, clock and network state through the seam, local carts, and the
// catalogue syncer (for the active register).
//
// Thread safety: every member may be called from any thread; the state lives in the database, local
// carts and the syncer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "orm/domain/inventory/scale.h"
#include "orm/domain/quantity/quantity.h"
#include "pos/catalog/syncer.h"
#include "pos/context/till_context.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/products.h"
#include "pos/selling/local_carts.h"
#include "pos/store/catalog.h"

namespace ledgerfoil::selling {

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

class Scanning {
 public:
  // The till's catalogue syncer; null while it has no local storage.
  using SyncerSource = std::function<std::shared_ptr<catalog::Syncer>()>;

  Scanning(context::TillContext& till, LocalCarts& carts, SyncerSource catalog)
      : till_(till), carts_(carts), catalog_(std::move(catalog)) {}
  Scanning(const Scanning&) = delete;
  Scanning& operator=(const Scanning&) = delete;

  Result<ScanResult> ScanItem(std::string_view cartId, std::string_view code, double quantity);
  Result<gateway::Product> LookupProduct(std::string_view registerId, std::string_view code);
  Result<gateway::ProductPage> SearchProducts(std::string_view registerId, std::string_view text,
                                              std::string_view categoryId, std::string_view kind, int offset);
  Result<std::vector<gateway::Category>> Categories(std::string_view registerId);
  Result<std::vector<std::string>> CatalogKinds(std::string_view registerId);
  Result<gateway::CatalogueLookup> LookupCatalogue(std::string_view registerId, std::string_view code);
  Result<gateway::Product> AddFromCatalogue(std::string_view registerId, const gateway::CatalogueProductInput& input);

  // The view of a local cart, else the back office's cart; "this cart is no longer available" when
  // the back office has none.
  Result<gateway::Cart> cartSnapshot(std::string_view cartId);
  // Whether lookups of the register are answered from the local catalogue.
  bool servesLocally(std::string_view registerId) const;
  // The register's active scale rules, in order; none when the pricing context cannot be read.
  std::vector<orm::inventory::ScaleRule> scaleRules(std::string_view registerId) const;
  Result<std::optional<store::CodeMatch>> matchCode(std::string_view registerId, std::string_view code) const;
  // The product view of a row, with stock left applied.
  gateway::Product gatewayProduct(std::string_view registerId, const store::Product& row) const;
  std::vector<gateway::Product> gatewayProducts(std::string_view registerId, std::vector<store::Product> rows) const;

 private:
  // The question to put before a back-office cart scan (conditions, measure, price), or none.
  std::optional<ScanResult> askBeforeScan(std::string_view cartId, std::string_view code,
                                          const orm::quantity::Quantity& ordered);
  Result<ScanResult> scanLocal(const store::Cart& cart, std::string_view code,
                               const orm::quantity::Quantity& ordered);
  // `code` is trimmed and not empty.
  Result<gateway::Product> lookupProduct(std::string_view registerId, std::string_view code);
  void cacheProduct(std::string_view registerId, const gateway::Product& product);
  // The matched row's view with its condition variants' views as `conditions`.
  gateway::Product matchedProduct(std::string_view registerId, const store::CodeMatch& match) const;
  Result<std::vector<gateway::Category>> localCategories(std::string_view registerId) const;
  Result<gateway::ProductPage> localProducts(std::string_view registerId, std::string_view text,
                                             std::string_view categoryId, std::string_view kind, int offset) const;

  context::TillContext& till_;
  LocalCarts& carts_;
  SyncerSource catalog_;
};

}  // namespace ledgerfoil::selling
