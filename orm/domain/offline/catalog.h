// A register's catalogue as the back office sends it for selling offline: one page of products,
// the register's categories, the variants removed since the requested time and the cursor to ask
// from next time.
//
// Money and rates are exact decimals (decimal text on the wire; JSON numbers are accepted when
// reading); quantities are bare JSON numbers. Reading is lenient: absent or null members leave the
// field empty, added members are ignored, and a member of the wrong type fails naming its key.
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
#include "base/time.h"
#include "orm/domain/quantity/quantity.h"
#include "orm/models/approval.h"

namespace ledgerfoil::orm::offline {

using quantity::Quantity;

// A pack of a variant sold as one unit (a case of 12).
struct CatalogPack {
  std::string Id;
  std::string Name;
  quantity::Quantity Quantity;  // units of the variant in the pack
  Decimal Price;
  std::optional<std::string> Barcode;

  Json toJson() const;
  static Result<CatalogPack> fromJson(const Json& j);
  bool operator==(const CatalogPack&) const = default;
};

struct CatalogProduct {
  std::optional<std::string> RegisterId;
  std::optional<std::string> VariantId;
  std::optional<std::string> ProductId;
  std::optional<std::string> TaxName;
  std::optional<std::string> Sku;
  std::optional<std::string> Title;
  std::optional<std::string> VariantTitle;
  std::optional<std::string> CurrencyCode;
  std::optional<std::string> InventoryId;
  std::optional<std::string> Barcode;
  std::optional<std::string> Ean;
  std::optional<std::string> ConditionNote;  // left out when absent
  std::optional<std::string> CategoryId;
  std::optional<std::string> CategoryName;
  std::optional<std::string> Image;
  std::optional<std::string> PriceBookId;
  std::optional<std::string> Plu;  // left out when absent
  std::optional<std::string> TaxId;
  bool HasPrice = false;
  bool TrackInventory = false;
  bool IsTaxable = false;
  bool Backorder = false;
  bool TaxInclusive = false;
  bool OpenPrice = false;                  // left out when false
  std::optional<int64_t> DurationMinutes;  // left out when absent
  std::vector<std::string> CollectionIds;
  std::vector<CatalogPack> Packs;  // left out when empty
  std::string SellingUnit;         // left out when empty (EACH)
  std::string Condition;           // left out when empty
  std::string Kind;                // left out when empty
  Decimal Price;
  Decimal TaxRate;  // percent
  Decimal CompareAtPrice;
  std::optional<Quantity> QuantityStep;                       // left out when absent
  std::optional<Quantity> AvailableQuantity;                  // on hand; left out when absent
  std::optional<models::UnitPriceMeasure> UnitPriceMeasure;  // left out when absent
  TimePoint UpdatedAt = kZeroTime;

  Json toJson() const;
  static Result<CatalogProduct> fromJson(const Json& j);
};

struct CatalogCategory {
  std::string RegisterId;
  std::string Id;
  std::string Name;
  std::optional<std::string> Image;
  int64_t ProductCount = 0;

  Json toJson() const;
  static Result<CatalogCategory> fromJson(const Json& j);
  bool operator==(const CatalogCategory&) const = default;
};

struct OfflineCatalogPage {
  std::vector<CatalogProduct> Products;
  std::vector<CatalogCategory> Categories;
  std::vector<std::string> RemovedVariantIds;
  TimePoint Cursor = kZeroTime;
  std::optional<std::string> Next;  // the `after` of the following page
  bool HasMore = false;
  // The page belongs to a full download rather than to the changes since a time.
  bool Full = false;

  Json toJson() const;
  static Result<OfflineCatalogPage> fromJson(const Json& j);
};

}  // namespace ledgerfoil::orm::offline
