/*
 * Converts product records between the offline catalog form, the gateway form and the store form.
 * Catalog to store mostly copies or moves fields, and missing optional strings become empty.
 * Gateway to store turns doubles into Decimal and Quantity, and a value that cannot be converted
 * becomes the default. Store to gateway goes back to doubles. It takes unit, step, kind, packs and
 * pack prices from store::Product's accessors rather than its raw fields.
 */
#include "pos/catalog/convert.h"

#include <utility>

#include "orm/domain/measure/measure.h"

namespace ledgerfoil::catalog {
namespace {

// The JSON numbers of a record always hold finite doubles; anything else reads as zero.
Decimal exactDecimal(double x) { return Decimal::fromDouble(x).value_or(Decimal()); }

// A double that FromFloat rejects becomes a default Quantity, not an error.
store::Quantity roundedQuantity(double x) { return orm::measure::FromFloat(x).value_or(store::Quantity()); }

// Shared by the copying and the moving form: `std::forward<P>(p).X` moves X only from an rvalue.
template <class P>
store::Product fromCatalog(P&& p) {
  store::Product r;
  // Missing ids become empty strings instead of staying absent.
  r.register_id = std::forward<P>(p).RegisterId.value_or("");
  r.variant_id = std::forward<P>(p).VariantId.value_or("");
  r.product_id = std::forward<P>(p).ProductId.value_or("");
  r.inventory_id = std::forward<P>(p).InventoryId;
  r.sku = std::forward<P>(p).Sku.value_or("");
  r.barcode = std::forward<P>(p).Barcode;
  r.ean = std::forward<P>(p).Ean;
  r.plu = std::forward<P>(p).Plu;
  r.title = std::forward<P>(p).Title.value_or("");
  r.variant_title = std::forward<P>(p).VariantTitle.value_or("");
  r.condition = std::forward<P>(p).Condition;
  r.condition_note = std::forward<P>(p).ConditionNote;
  r.category_id = std::forward<P>(p).CategoryId;
  r.category_name = std::forward<P>(p).CategoryName;
  r.image = std::forward<P>(p).Image;
  // Each forward moves only the member it names. Reading other members of p afterwards is
  // therefore still valid, and plain values like these bools are simply copied.
  r.has_price = p.HasPrice;
  r.currency_code = std::forward<P>(p).CurrencyCode.value_or("");
  r.price = std::forward<P>(p).Price;
  r.compare_at_price = std::forward<P>(p).CompareAtPrice;
  r.price_book_id = std::forward<P>(p).PriceBookId;
  r.track_inventory = p.TrackInventory;
  r.backorder = p.Backorder;
  r.available_quantity = std::forward<P>(p).AvailableQuantity;
  r.selling_unit = std::forward<P>(p).SellingUnit;
  r.quantity_step = std::forward<P>(p).QuantityStep;
  // The unit price measure is kept as serialised JSON text, and stays unset when the catalog has
  // none.
  if (p.UnitPriceMeasure) r.unit_price_measure = RawJson(dumpJson(p.UnitPriceMeasure->toJson()));
  r.kind = std::forward<P>(p).Kind;
  r.open_price = p.OpenPrice;
  r.duration_minutes = p.DurationMinutes;
  r.packs.reserve(p.Packs.size());
  // Pack fields are copied one by one, even when p is an rvalue.
  for (const auto& pack : p.Packs) r.packs.push_back({pack.Id, pack.Name, pack.Quantity, pack.Price, pack.Barcode});
  r.is_taxable = p.IsTaxable;
  r.tax_id = std::forward<P>(p).TaxId;
  r.tax_name = std::forward<P>(p).TaxName.value_or("");
  r.tax_rate = std::forward<P>(p).TaxRate;
  r.tax_inclusive = p.TaxInclusive;
  r.collection_ids = std::forward<P>(p).CollectionIds;
  return r;
}

}  // namespace

store::Product FromCatalogProduct(const orm::offline::CatalogProduct& p) { return fromCatalog(p); }

// This overload moves the record's strings and vectors into the result instead of copying them.
store::Product FromCatalogProduct(orm::offline::CatalogProduct&& p) { return fromCatalog(std::move(p)); }

store::Product FromGatewayProduct(std::string_view registerId, const gateway::Product& p) {
  store::Product r;
  r.register_id = std::string(registerId);
  r.variant_id = p.VariantId;
  r.product_id = p.ProductId;
  r.sku = p.Sku;
  r.barcode = p.Barcode;
  r.ean = p.Ean;
  r.plu = p.Plu;
  r.title = p.Title;
  r.variant_title = p.VariantTitle;
  r.condition = p.Condition;
  r.condition_note = p.ConditionNote;
  r.category_id = p.CategoryId;
  r.category_name = p.CategoryName;
  r.image = p.Image;
  r.has_price = p.HasPrice;
  r.currency_code = p.CurrencyCode;
  // Prices go through exactDecimal, so a double that Decimal cannot take becomes zero.
  r.price = exactDecimal(p.Price);
  r.compare_at_price = exactDecimal(p.CompareAtPrice);
  r.track_inventory = p.TrackInventory;
  r.backorder = p.Backorder;
  // available_quantity is set only when the gateway sends one, so an absent quantity stays absent.
  if (p.AvailableQuantity) r.available_quantity = roundedQuantity(*p.AvailableQuantity);
  r.selling_unit = p.SellingUnit;
  // The step is always converted. A rejected value becomes the default Quantity.
  r.quantity_step = roundedQuantity(p.QuantityStep);
  r.kind = p.Kind;
  r.open_price = p.OpenPrice;
  r.duration_minutes = p.DurationMinutes;
  r.packs.reserve(p.Packs.size());
  for (const auto& pack : p.Packs) {
    r.packs.push_back(
        {pack.Id, pack.Name, roundedQuantity(pack.Quantity), roundedQuantity(pack.Price).decimal(), pack.Barcode});
  }
  return r;
}

// Any unlisted value, including "NEW" and the empty string, is labelled "New".
std::string_view conditionLabel(std::string_view condition) {
  if (condition == "USED") return "Used";
  if (condition == "OPEN_BOX") return "Open box";
  if (condition == "LOWER_GRADE") return "Lower grade";
  if (condition == "REFURBISHED") return "Refurbished";
  return "New";
}

gateway::Product ToGatewayProduct(const store::Product& p) {
  gateway::Product g;
  g.VariantId = p.variant_id;
  g.ProductId = p.product_id;
  g.Sku = p.sku;
  g.Barcode = p.barcode;
  g.Ean = p.ean;
  g.Title = p.title;
  g.VariantTitle = p.variant_title;
  g.CategoryId = p.category_id;
  g.CategoryName = p.category_name;
  g.Image = p.image;
  g.HasPrice = p.has_price;
  g.CurrencyCode = p.currency_code;
  g.Price = p.price.toDouble();
  g.CompareAtPrice = p.compare_at_price.toDouble();
  g.TrackInventory = p.track_inventory;
  g.Backorder = p.backorder;
  if (p.available_quantity) g.AvailableQuantity = p.available_quantity->Float();
  // The unit, step and kind come from accessors rather than the stored fields, so the gateway sees
  // what those accessors derive.
  g.SellingUnit = p.Unit();
  g.QuantityStep = p.Step().Float();
  g.Plu = p.plu;
  g.Kind = p.ItemKind();
  g.OpenPrice = p.open_price;
  g.DurationMinutes = p.duration_minutes;
  // An empty condition is sent as "NEW", which matches the "New" label below.
  g.Condition = p.condition.empty() ? "NEW" : p.condition;
  g.ConditionLabel = std::string(conditionLabel(p.condition));
  g.ConditionNote = p.condition_note;
  // Only SellablePacks are sent. Each price comes from PackPrice, not from the pack's own stored
  // price.
  for (const store::CatalogPack& pack : p.SellablePacks()) {
    gateway::ProductPack out;
    out.Id = pack.id;
    out.Name = pack.name;
    out.Quantity = pack.quantity.Float();
    out.Price = p.PackPrice(pack).toDouble();
    out.Barcode = pack.barcode;
    g.Packs.push_back(std::move(out));
  }
  return g;
}

}  // namespace ledgerfoil::catalog
