// The back office's product records for the selling screens: the product view (also built from a
// local catalogue row), its packs, a page of a product search, the register's categories, and a
// look-up in the shared product catalogue.
//
// These records have one form: the back office sends numbers, and toJson writes exactly what the
// front-end receives (absent optionals as null; `conditions` left out when empty). Reading
// tolerates added keys; a member of the wrong type fails naming its key.
//
// Thread safety: value types.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace ledgerfoil::gateway {

struct ProductPack {
  std::string Id;
  std::string Name;
  double Quantity = 0;  // units of the variant in the pack
  double Price = 0;
  std::optional<std::string> Barcode;

  Json toJson() const;
  static Result<ProductPack> fromJson(const Json& j);
};

struct Product {
  std::string VariantId;
  std::string ProductId;
  std::string Sku;
  std::optional<std::string> Barcode;
  std::optional<std::string> Ean;
  std::string Title;
  std::string VariantTitle;
  std::optional<std::string> CategoryId;
  std::optional<std::string> CategoryName;
  std::optional<std::string> Image;
  bool HasPrice = false;
  std::string CurrencyCode;
  double Price = 0;
  double CompareAtPrice = 0;
  bool TrackInventory = false;
  bool Backorder = false;
  std::optional<double> AvailableQuantity;
  std::string SellingUnit;
  double QuantityStep = 0;
  std::optional<std::string> Plu;
  // Set by scanning: what a scale label or pack barcode stood for.
  std::optional<double> ScannedQuantity;
  std::optional<std::string> ScannedPackId;
  std::string Kind;
  bool OpenPrice = false;
  std::optional<int64_t> DurationMinutes;
  std::string Condition;
  std::string ConditionLabel;
  std::optional<std::string> ConditionNote;
  std::vector<ProductPack> Packs;
  std::vector<Product> Conditions;  // the other condition variants sharing a code

  Json toJson() const;
  static Result<Product> fromJson(const Json& j);
};

struct ProductPage {
  std::vector<Product> Products;
  bool HasMore = false;

  Json toJson() const;
  static Result<ProductPage> fromJson(const Json& j);
};

struct Category {
  std::string Id;
  std::string Name;
  std::optional<std::string> Image;
  int64_t ProductCount = 0;

  Json toJson() const;
  static Result<Category> fromJson(const Json& j);
};

// A product of the shared catalogue (not yet one of the shop's). Everything after Title may be
// absent; sizes are numbers as the back office sends them.
struct CatalogueItem {
  std::string Id;
  std::string Gtin;
  std::string Code;
  std::string Title;
  std::optional<std::string> Brand;
  std::optional<double> NetContent;
  std::optional<std::string> NetContentUnit;
  std::optional<double> Weight;
  std::optional<std::string> WeightUnit;
  std::optional<std::string> Image;

  Json toJson() const;
  static Result<CatalogueItem> fromJson(const Json& j);
};

struct CatalogueLookup {
  std::optional<CatalogueItem> Item;
  bool Existing = false;  // the code is already on one of the shop's products

  Json toJson() const;
  static Result<CatalogueLookup> fromJson(const Json& j);
};

}  // namespace ledgerfoil::gateway
