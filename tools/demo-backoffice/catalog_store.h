// The demo back office's catalogue in its database: one row per sellable variant (the offline
// catalogue record as JSON, served with the register filled in), the categories, the pack
// barcodes and the variants removed, with the look-ups selling needs.
//
// Thread safety: none; used under the back office's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "orm/domain/offline/catalog.h"
#include "tools/demo-backoffice/database.h"

namespace ledgerfoil::demo {

using orm::offline::CatalogCategory;
using orm::offline::CatalogPack;
using orm::offline::CatalogProduct;

// Every table of the demo back office.
Status createSchema(Database& db);

// Inserts products (positions follow insertion order); the caller holds a transaction.
Status insertProducts(Database& db, const std::vector<CatalogProduct>& products, TimePoint at);
Status insertCategories(Database& db, const std::vector<CatalogCategory>& categories);
// Rewrites a product's row and stamps it changed at `at`.
Status updateProduct(Database& db, const CatalogProduct& product, TimePoint at);

Result<std::optional<CatalogProduct>> productByVariant(Database& db, std::string_view variantId);
// Barcode, EAN or SKU (SKU ignoring ASCII case): new-condition rows first, then by position.
Result<std::vector<CatalogProduct>> productsByCode(Database& db, std::string_view code);
Result<std::optional<CatalogProduct>> productByPlu(Database& db, std::string_view plu);
struct PackMatch {
  CatalogProduct Product;
  CatalogPack Pack;
};
Result<std::optional<PackMatch>> productByPackBarcode(Database& db, std::string_view code);

Result<std::vector<CatalogCategory>> categories(Database& db);
struct SearchPage {
  std::vector<CatalogProduct> Products;
  bool HasMore = false;
};
// Title, SKU or barcode containing `text` (all when empty), in catalogue order.
Result<SearchPage> searchProducts(Database& db, std::string_view text, std::string_view categoryId,
                                  std::string_view kind, int limit, int offset);

// One page of the offline catalogue, products as JSON texts with `register_id` set.
struct CatalogPageRows {
  std::vector<std::string> Products;
  std::optional<int64_t> LastPosition;
  bool HasMore = false;
};
// Products after position `after` (all from the start when none), changed after `since` when given.
Result<CatalogPageRows> catalogPage(Database& db, std::string_view registerId, int limit,
                                    std::optional<TimePoint> since, std::optional<int64_t> after);
Result<std::vector<std::string>> removedSince(Database& db, TimePoint since);
Result<int64_t> productCount(Database& db);

}  // namespace ledgerfoil::demo
