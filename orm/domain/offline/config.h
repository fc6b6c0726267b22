// What the back office sends a till to apply: offline cashiers, catalogue products and categories,
// as records of a sync file's "auth.cashiers", "catalog.products" and "catalog.categories" sections.
// A product or category record carries every column of the till's table under its own name, with
// JSON values in place of JSON columns.
//
// Reading is lenient as for every back-office record (absent members stay empty); a member of the
// wrong type fails naming its key.
//
// Thread safety: value types and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/time.h"
#include "orm/domain/offline/catalog.h"
#include "orm/domain/offline/records.h"

namespace ledgerfoil::orm::offline {

inline constexpr std::string_view kOutboxSection = "outbox";
inline constexpr std::string_view kCashiersSection = "auth.cashiers";
inline constexpr std::string_view kProductsSection = "catalog.products";
inline constexpr std::string_view kCategoriesSection = "catalog.categories";

// An offline cashier as it travels.
struct ConfigCashier {
  std::string Id;
  std::string FirstName;
  std::string LastName;
  std::string Email;
  std::string Role;  // "cashier" or "manager"
  std::string PinHash;
  std::optional<TimePoint> ExpiresAt;

  Json toJson() const;
  static Result<ConfigCashier> fromJson(const Json& j);
  bool operator==(const ConfigCashier&) const = default;
};

struct ConfigProduct {
  std::string RegisterId;
  std::string VariantId;
  std::string ProductId;
  std::optional<std::string> InventoryId;
  std::string Sku;
  std::optional<std::string> Barcode;
  std::optional<std::string> Ean;
  std::optional<std::string> Plu;
  std::string Title;
  std::string VariantTitle;
  std::string Condition;
  std::optional<std::string> ConditionNote;
  std::optional<std::string> CategoryId;
  std::optional<std::string> CategoryName;
  std::optional<std::string> Image;
  bool HasPrice = false;
  std::string CurrencyCode;
  Decimal Price;
  Decimal CompareAtPrice;
  std::optional<std::string> PriceBookId;
  bool TrackInventory = false;
  bool Backorder = false;
  std::optional<Quantity> AvailableQuantity;
  std::string SellingUnit;
  std::optional<Quantity> QuantityStep;
  Json UnitPriceMeasure;  // an object, or null when none
  std::string Kind;
  bool OpenPrice = false;
  std::optional<int64_t> DurationMinutes;
  std::vector<CatalogPack> Packs;
  bool IsTaxable = false;
  std::optional<std::string> TaxId;
  std::string TaxName;
  Decimal TaxRate;
  bool TaxInclusive = false;
  std::vector<std::string> CollectionIds;  // null reads as none
  int64_t Position = 0;
  TimePoint SyncedAt = kZeroTime;
  TimePoint UpdatedAt = kZeroTime;

  Json toJson() const;
  static Result<ConfigProduct> fromJson(const Json& j);
};

struct ConfigCategory {
  std::string RegisterId;
  std::string Id;
  std::string Name;
  std::optional<std::string> Image;
  int64_t ProductCount = 0;
  int64_t Position = 0;
  TimePoint SyncedAt = kZeroTime;
  TimePoint UpdatedAt = kZeroTime;

  Json toJson() const;
  static Result<ConfigCategory> fromJson(const Json& j);
  bool operator==(const ConfigCategory&) const = default;
};

// The sections of a file for a till, decoded.
struct ConfigSections {
  std::vector<ConfigProduct> Products;
  std::vector<ConfigCategory> Categories;
  std::vector<ConfigCashier> Cashiers;
  bool ReplaceCashiers = false;  // a cashier section was present, even an empty one
};

// Decodes every section in file order; the first record or section that cannot be taken ends it
// with its sentence, so nothing of a bad file is ever applied.
Result<ConfigSections> DecodeConfigSections(const Payload& payload);

}  // namespace ledgerfoil::orm::offline
