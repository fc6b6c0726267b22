/*
 * Decodes the records a sync file carries for a till and rejects the whole file at the first
 * problem. Each raw record is turned into JSON, then into a cashier, product or category through
 * its field table, and decode errors are wrapped in a sentence naming the section.
 * DecodeConfigSections walks sections in file order and refuses an outbox or unknown section. It
 * accepts at most one cashier section, while product and category sections add up. It checks each
 * record's identifying members before keeping it, and returns either every section or only an
 * error.
 */
#include "orm/domain/offline/config.h"

#include <fmt/format.h>

#include <set>

#include "base/strings.h"
#include "orm/domain/offline/pin.h"
#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::offline {
namespace {

using models::describe;
using models::field;
using models::readRecord;
using models::writeFields;

using C = ConfigCashier;
// No row is marked kOmitEmpty, so every cashier key is written, an absent expiry as null.
constexpr auto kCashierFields =
    describe(field<&C::Id>("id"), field<&C::FirstName>("first_name"), field<&C::LastName>("last_name"),
             field<&C::Email>("email"), field<&C::Role>("role"), field<&C::PinHash>("pin_hash"),
             field<&C::ExpiresAt>("expires_at"));

using P = ConfigProduct;
// One row per column of the till's product table; UnitPriceMeasure is a raw Json member, so
// whatever object the sender gives is kept as it stands.
constexpr auto kProductFields = describe(
    field<&P::RegisterId>("register_id"), field<&P::VariantId>("variant_id"), field<&P::ProductId>("product_id"),
    field<&P::InventoryId>("inventory_id"), field<&P::Sku>("sku"), field<&P::Barcode>("barcode"),
    field<&P::Ean>("ean"), field<&P::Plu>("plu"), field<&P::Title>("title"),
    field<&P::VariantTitle>("variant_title"), field<&P::Condition>("condition"),
    field<&P::ConditionNote>("condition_note"), field<&P::CategoryId>("category_id"),
    field<&P::CategoryName>("category_name"), field<&P::Image>("image"), field<&P::HasPrice>("has_price"),
    field<&P::CurrencyCode>("currency_code"), field<&P::Price>("price"),
    field<&P::CompareAtPrice>("compare_at_price"), field<&P::PriceBookId>("price_book_id"),
    field<&P::TrackInventory>("track_inventory"), field<&P::Backorder>("backorder"),
    field<&P::AvailableQuantity>("available_quantity"), field<&P::SellingUnit>("selling_unit"),
    field<&P::QuantityStep>("quantity_step"), field<&P::UnitPriceMeasure>("unit_price_measure"),
    field<&P::Kind>("kind"), field<&P::OpenPrice>("open_price"), field<&P::DurationMinutes>("duration_minutes"),
    field<&P::Packs>("packs"), field<&P::IsTaxable>("is_taxable"), field<&P::TaxId>("tax_id"),
    field<&P::TaxName>("tax_name"), field<&P::TaxRate>("tax_rate"), field<&P::TaxInclusive>("tax_inclusive"),
    field<&P::CollectionIds>("collection_ids"), field<&P::Position>("position"),
    field<&P::SyncedAt>("synced_at"), field<&P::UpdatedAt>("updated_at"));

using G = ConfigCategory;
constexpr auto kCategoryFields =
    describe(field<&G::RegisterId>("register_id"), field<&G::Id>("id"), field<&G::Name>("name"),
             field<&G::Image>("image"), field<&G::ProductCount>("product_count"), field<&G::Position>("position"),
             field<&G::SyncedAt>("synced_at"), field<&G::UpdatedAt>("updated_at"));

// Both steps, raw text to JSON and JSON to T, fail under the same outer sentence, for example
// "sync file has an unreadable auth.cashiers record" followed by the inner error, so the message
// shows which section held the bad record.
template <class T>
Result<T> decodeRecord(std::string_view kind, const RawJson& raw) {
  auto unreadable = [&](const Error& e) { return Error::wrap(fmt::format("sync file has an unreadable {} record", kind), e); };
  Result<Json> json = raw.toJson();
  if (!json.ok()) return unreadable(json.error());
  Result<T> record = T::fromJson(*json);
  if (!record.ok()) return unreadable(record.error());
  return record;
}

}  // namespace

Json ConfigCashier::toJson() const { return writeFields(*this, kCashierFields); }
Result<ConfigCashier> ConfigCashier::fromJson(const Json& j) { return readRecord<ConfigCashier>(j, kCashierFields); }

Json ConfigProduct::toJson() const { return writeFields(*this, kProductFields); }
Result<ConfigProduct> ConfigProduct::fromJson(const Json& j) { return readRecord<ConfigProduct>(j, kProductFields); }

Json ConfigCategory::toJson() const { return writeFields(*this, kCategoryFields); }
Result<ConfigCategory> ConfigCategory::fromJson(const Json& j) {
  return readRecord<ConfigCategory>(j, kCategoryFields);
}

// out is filled as sections are read, but any error returns at once and drops it.
Result<ConfigSections> DecodeConfigSections(const Payload& payload) {
  ConfigSections out;
  for (const Section& section : payload.Sections) {
    const std::string& kind = section.Kind;
    if (kind == kOutboxSection) {
      return Error("this file is an export from a till; send it to Ledgerfoil instead of importing it");
    }
    if (kind == kCashiersSection) {
      // The flag is set before the records are read, so a second cashier section is refused even
      // after an empty first one; seen therefore covers the whole file.
      if (out.ReplaceCashiers) return Error("sync file lists offline cashiers more than once");
      out.ReplaceCashiers = true;
      std::set<std::string, std::less<>> seen;
      for (const RawJson& raw : section.Records) {
        LF_ASSIGN_OR_RETURN(ConfigCashier c, decodeRecord<ConfigCashier>(kind, raw));
        // Each cashier is checked in this order: decodable, non-empty id, id not yet seen, role
        // cashier or manager, and a PIN hash that ParsePinHash accepts. A list of u1 then u2 with
        // role owner fails on u2.
        if (c.Id.empty()) return Error("sync file contains a cashier without an id");
        if (!seen.insert(c.Id).second) return Error(fmt::format("sync file lists cashier {} twice", c.Id));
        if (c.Role != "cashier" && c.Role != "manager") {
          return Error(fmt::format("cashier {} has an unknown role {}", c.Id, quote(c.Role)));
        }
        if (!ParsePinHash(c.PinHash).ok()) return Error(fmt::format("cashier {} has an invalid PIN hash", c.Id));
        out.Cashiers.push_back(std::move(c));
      }
    } else if (kind == kProductsSection) {
      for (const RawJson& raw : section.Records) {
        LF_ASSIGN_OR_RETURN(ConfigProduct p, decodeRecord<ConfigProduct>(kind, raw));
        if (p.RegisterId.empty() || p.VariantId.empty()) {
          return Error("sync file contains a product without a register or variant");
        }
        out.Products.push_back(std::move(p));
      }
    } else if (kind == kCategoriesSection) {
      for (const RawJson& raw : section.Records) {
        LF_ASSIGN_OR_RETURN(ConfigCategory c, decodeRecord<ConfigCategory>(kind, raw));
        if (c.RegisterId.empty() || c.Id.empty()) {
          return Error("sync file contains a category without a register or id");
        }
        out.Categories.push_back(std::move(c));
      }
    } else {
      return Error(fmt::format("sync file contains unsupported data ({}); update the app and try again", kind));
    }
  }
  return out;
}

}  // namespace ledgerfoil::orm::offline
