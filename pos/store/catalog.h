// The rows of a register's offline catalogue (`products`, `categories`, `catalog_states`), the
// result of a code lookup, a line sold on this till, and the small rules on a stored product. The
// operations that read and write them are members of `Store` (store.h, "catalogue" section).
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
#include "orm/domain/inventory/scale.h"
#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::store {

using orm::quantity::Quantity;

// Sorts after every synced product: the position of a product stored outside a sync.
inline constexpr int64_t kUnsyncedPosition = int64_t{1} << 30;

// One pack of a product, kept in the product's `packs` JSON.
struct CatalogPack {
  std::string id;    // UUID text
  std::string name;
  Quantity quantity;  // selling units in the pack
  std::optional<Decimal> price;  // the pack's own price; none or zero when it has none
  std::optional<std::string> barcode;

  bool operator==(const CatalogPack&) const = default;
};

// The `packs` column's JSON: a list of {id, name, quantity (number), price (decimal text),
// barcode (text or null)}. Reading fails with kCorrupt naming what was wrong.
Json packsToJson(const std::vector<CatalogPack>& packs);
Result<std::vector<CatalogPack>> packsFromJson(std::string_view text);

// One row of `products`: one sellable variant of one register's catalogue.
struct Product {
  std::string register_id;
  std::string variant_id;
  std::string product_id;
  std::optional<std::string> inventory_id;
  std::string sku;
  std::optional<std::string> barcode;
  std::optional<std::string> ean;
  std::optional<std::string> plu;
  std::string title;
  std::string variant_title;
  std::string condition;  // "" means new
  std::optional<std::string> condition_note;
  std::optional<std::string> category_id;
  std::optional<std::string> category_name;
  std::optional<std::string> image;
  bool has_price = false;
  std::string currency_code;
  Decimal price;
  Decimal compare_at_price;
  std::optional<std::string> price_book_id;
  bool track_inventory = false;
  bool backorder = false;
  std::optional<Quantity> available_quantity;  // on hand at the last sync; none when unknown
  std::string selling_unit;                    // "" means EACH
  std::optional<Quantity> quantity_step;
  RawJson unit_price_measure;  // JSON object text; empty when none
  std::string kind;            // "GOODS" or "SERVICE"; "" reads as goods
  bool open_price = false;
  std::optional<int64_t> duration_minutes;
  std::vector<CatalogPack> packs;  // stored as NULL when empty
  bool is_taxable = false;
  std::optional<std::string> tax_id;
  std::string tax_name;
  Decimal tax_rate;
  bool tax_inclusive = false;
  std::optional<std::vector<std::string>> collection_ids;  // none is stored as NULL, empty as []
  // Cached from an online lookup, which carries no tax: shown and found, never priced offline,
  // until a sync brings the full row.
  bool looked_up = false;
  int64_t position = 0;
  TimePoint synced_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  // Priced by the register's price book, or priced by the cashier.
  bool Sellable() const { return has_price || open_price; }
  // "SERVICE" or "GOODS".
  std::string ItemKind() const;
  // The selling unit, "EACH" when empty.
  std::string Unit() const;
  // The quantity step when present and positive, else 1.
  Quantity Step() const;
  std::optional<Quantity> OnHand() const { return available_quantity; }
  // Replaces the stock on the in-memory row (stock views subtract local sales).
  void SetOnHand(std::optional<Quantity> q) { available_quantity = std::move(q); }

  // The packs that may be sold, in stored order: none for a product without a price or with an
  // open price; otherwise those with a well-formed, non-nil UUID id and a positive quantity.
  std::vector<CatalogPack> SellablePacks() const;
  // The first sellable pack with this id, or none (also for an empty id).
  std::optional<CatalogPack> Pack(std::string_view packId) const;
  // The unit price extended over the pack's quantity, or the pack's own price when that is
  // positive and smaller: a pack never costs more than the same quantity bought singly.
  Decimal PackPrice(const CatalogPack& pack) const;

  bool operator==(const Product&) const = default;
};

// One row of `categories`.
struct Category {
  std::string register_id;
  std::string id;
  std::string name;
  std::optional<std::string> image;
  int64_t product_count = 0;
  int64_t position = 0;
  TimePoint synced_at = kZeroTime;
  TimePoint updated_at = kZeroTime;

  bool operator==(const Category&) const = default;
};

// One row of `catalog_states`: how a register's catalogue sync went.
struct CatalogState {
  std::string register_id;
  std::optional<TimePoint> synced_at;       // last successful sync
  std::optional<TimePoint> full_synced_at;  // last successful full download; none forces a full one
  std::optional<TimePoint> cursor;          // the back office's change cursor for the next delta
  std::optional<TimePoint> attempted_at;    // last attempt, successful or not
  int64_t products = 0;
  int64_t categories = 0;
  std::string last_error;  // empty after a success

  bool operator==(const CatalogState&) const = default;
};

// What a scanned or keyed code found.
struct CodeMatch {
  store::Product Product;
  // Every row that matched the same code, in match order, when more than one did.
  std::vector<store::Product> Conditions;
  // The label read, when the code matched through a scale rule.
  std::optional<orm::inventory::ScaleRead> Scale;
  // The pack whose barcode matched.
  std::optional<CatalogPack> Pack;

  // The matched pack as the product may sell it now (Product::Pack of its id), or none.
  std::optional<CatalogPack> SellablePack() const;
};

// A page of products and whether more follow.
struct ProductPage {
  std::vector<store::Product> Products;
  bool More = false;
};

// A sale line queued on this till, in stock units.
struct SoldLine {
  std::string VariantId;
  std::string Unit;
  store::Quantity Quantity;  // line quantity times its pack factor
  std::optional<TimePoint> SyncedAt;  // none while the back office has not accepted the sale
};

// A local cart line's pack factor: `unitFactor` when the line has a pack and the factor is
// positive, else 1.
Quantity LineFactor(std::string_view packId, const std::optional<Decimal>& unitFactor);
// Quantity times LineFactor, rounded to 4 places half away from zero.
Quantity StockQuantity(const Quantity& quantity, std::string_view packId, const std::optional<Decimal>& unitFactor);

// LIKE pattern text matching `word` literally, for `LIKE ? ESCAPE '\'`: backslash, "%" and "_"
// each get a backslash in front, in one pass.
std::string escapeLike(std::string_view word);

}  // namespace ledgerfoil::store
