/*
 * Stores, prices and presents the demo back office's online carts. A DemoCart round-trips through
 * JSON for storage, with every key always written so reading can demand each one. priceCart looks
 * up each line's catalogue row by variant, turns it into an engine line with pricingLine (pack
 * pricing, keyed prices and approved overrides), adds the register context's live promotions and
 * adjustments, and runs orm::pricing::Compute. cartView then joins the stored cart, the engine
 * result and the per-line catalogue rows, which share one index order, into the gateway cart,
 * including why an entered promotion code gave no discount.
 */
#include "tools/demo-backoffice/carts.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/uuid.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/promotions/eligibility.h"
#include "pos/gateway/priced_cart.h"
#include "tools/demo-backoffice/catalog_store.h"

namespace ledgerfoil::demo {
namespace {

namespace models = orm::models;
namespace measure = orm::measure;
namespace promotions = orm::promotions;
using orm::offline::CatalogPack;
using orm::offline::CatalogProduct;

// Text that fails to parse and the nil UUID both give nullopt, so the engine never receives a nil
// id as a present one.
std::optional<Uuid> presentUuid(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id.ok() || id->isNil()) return std::nullopt;
  return *id;
}

std::optional<Uuid> optionalUuid(const std::optional<std::string>& text) {
  return text ? presentUuid(*text) : std::nullopt;
}

// The reverse of presentUuid: an absent or nil id gives no text, so a rejection without a
// promotion yields a null PromotionId.
std::optional<std::string> uuidText(const std::optional<Uuid>& id) {
  if (!id || id->isNil()) return std::nullopt;
  return id->toString();
}

// An empty string becomes nullopt, so an empty override reason reaches the engine as no reason
// rather than an empty one.
std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Absent text is written as JSON null rather than omitted, keeping every key present in the stored
// cart.
Json optionalText(const std::optional<std::string>& s) { return s ? Json(*s) : Json(); }

// Lenient read: a missing key, null or non-string value gives nullopt instead of throwing, unlike
// the at() reads in fromJson.
std::optional<std::string> textMember(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A product with an empty selling unit is sold by measure::kEach.
std::string unitOf(const CatalogProduct& p) { return p.SellingUnit.empty() ? std::string(measure::kEach) : p.SellingUnit; }

// Explains a cart's promotion code that produced no discount. Nothing is returned when there is no
// code or when any applied discount carries it (compared ignoring case). Otherwise the engine's
// first rejection for that code is used; when the engine reported none, an errNothingQualifies
// rejection with an empty promotion stands in, so the cashier still sees a reason.
std::optional<gateway::CartPromotionIssue> promotionIssue(const std::optional<std::string>& code,
                                                          const Decimal& rate, const orm::pricing::Result& result) {
  if (!code || code->empty()) return std::nullopt;
  for (const models::CartDiscount& d : result.Discounts)
    if (d.Code && equalIgnoringCase(*d.Code, *code)) return std::nullopt;
  std::optional<promotions::Rejection> rejection;
  for (const promotions::Rejection& r : result.CodeRejections) {
    if (r.Code && equalIgnoringCase(*r.Code, *code)) {
      rejection = r;
      break;
    }
  }
  if (!rejection) rejection = promotions::Rejection{{}, code, promotions::errNothingQualifies(), Decimal()};
  gateway::CartPromotionIssue issue;
  issue.Code = *code;
  issue.PromotionId = uuidText(rejection->Promotion.Id);
  issue.Reason = rejection->ReasonCode();
  issue.Message = rejection->Message();
  // The shortfall is only set when the rejection reports one for the context's exchange rate; it
  // is converted to double for the view.
  if (auto shortfall = rejection->ShortfallIn(rate)) issue.Shortfall = shortfall->toDouble();
  return issue;
}

}  // namespace

// Absent optionals are written as null so fromJson's at() lookups find every key; quantities and
// price overrides are stored as decimal strings to keep exact values, and times as RFC 3339 with
// nanoseconds.
Json DemoCart::toJson() const {
  Json j = Json::object();
  j["id"] = Id;
  j["register_id"] = RegisterId;
  j["workspace_identity"] = WorkspaceIdentity;
  j["customer_id"] = CustomerId;
  j["currency_code"] = CurrencyCode;
  j["label"] = optionalText(Label);
  j["held_at"] = HeldAt ? Json(formatRfc3339Nano(*HeldAt)) : Json();
  j["promotion_code"] = optionalText(PromotionCode);
  j["notes"] = optionalText(Notes);
  j["sales_personnel_id"] = SalesPersonnelId;
  j["sales_personnel_name"] = SalesPersonnelName;
  j["adjustments"] = Json::array();
  for (const auto& a : Adjustments) j["adjustments"].push_back(a.toJson());
  j["manual_discount"] = ManualDiscount ? ManualDiscount->toJson() : Json();
  j["lines"] = Json::array();
  for (const DemoLine& l : Lines) {
    j["lines"].push_back({{"id", l.Id},
                          {"variant_id", l.VariantId},
                          {"pack_id", l.PackId},
                          {"unit", l.Unit},
                          {"quantity", l.Quantity.decimal().toString()},
                          {"price_override", l.PriceOverride ? Json(l.PriceOverride->toString()) : Json()},
                          {"override_reason", l.OverrideReason},
                          {"override_by", l.OverrideBy},
                          {"note", optionalText(l.Note)},
                          {"manual_discount", l.ManualDiscount ? l.ManualDiscount->toJson() : Json()}});
  }
  j["created_at"] = formatRfc3339Nano(CreatedAt);
  j["updated_at"] = formatRfc3339Nano(UpdatedAt);
  return j;
}

// Required keys are read with at(), which throws on a missing key or wrong type; the catch below
// turns that into an error. Bad times, quantities or decimals return their own error early.
// Nullable text goes through textMember so null is accepted.
Result<DemoCart> DemoCart::fromJson(const Json& j) {
  DemoCart c;
  try {
    c.Id = j.at("id").get<std::string>();
    c.RegisterId = j.at("register_id").get<std::string>();
    c.WorkspaceIdentity = j.at("workspace_identity").get<std::string>();
    c.CustomerId = j.at("customer_id").get<std::string>();
    c.CurrencyCode = j.at("currency_code").get<std::string>();
    c.Label = textMember(j, "label");
    if (auto held = textMember(j, "held_at")) {
      LF_ASSIGN_OR_RETURN(c.HeldAt, parseRfc3339(*held));
    }
    c.PromotionCode = textMember(j, "promotion_code");
    c.Notes = textMember(j, "notes");
    c.SalesPersonnelId = j.at("sales_personnel_id").get<std::string>();
    c.SalesPersonnelName = j.at("sales_personnel_name").get<std::string>();
    for (const Json& a : j.at("adjustments")) {
      LF_ASSIGN_OR_RETURN(models::CartAdjustment adj, models::CartAdjustment::fromJson(a));
      c.Adjustments.push_back(std::move(adj));
    }
    // The key must exist even when there is no discount; a null value leaves ManualDiscount empty.
    if (!j.at("manual_discount").is_null()) {
      LF_ASSIGN_OR_RETURN(c.ManualDiscount, models::CartManualDiscount::fromJson(j.at("manual_discount")));
    }
    for (const Json& x : j.at("lines")) {
      DemoLine l;
      l.Id = x.at("id").get<std::string>();
      l.VariantId = x.at("variant_id").get<std::string>();
      l.PackId = x.at("pack_id").get<std::string>();
      l.Unit = x.at("unit").get<std::string>();
      LF_ASSIGN_OR_RETURN(l.Quantity, Quantity::parse(x.at("quantity").get<std::string>()));
      // Any non-string value, such as the null toJson writes, means the line has no override.
      if (x.at("price_override").is_string()) {
        LF_ASSIGN_OR_RETURN(l.PriceOverride, Decimal::parse(x.at("price_override").get<std::string>()));
      }
      l.OverrideReason = x.at("override_reason").get<std::string>();
      l.OverrideBy = x.at("override_by").get<std::string>();
      l.Note = textMember(x, "note");
      if (!x.at("manual_discount").is_null()) {
        LF_ASSIGN_OR_RETURN(l.ManualDiscount, models::CartManualDiscount::fromJson(x.at("manual_discount")));
      }
      c.Lines.push_back(std::move(l));
    }
    LF_ASSIGN_OR_RETURN(c.CreatedAt, parseRfc3339(j.at("created_at").get<std::string>()));
    LF_ASSIGN_OR_RETURN(c.UpdatedAt, parseRfc3339(j.at("updated_at").get<std::string>()));
  } catch (const std::exception& e) {
    // Every JSON access failure inside the block ends here, so a malformed stored cart becomes an
    // error instead of an exception.
    return Error(std::string("stored cart is unreadable: ") + e.what());
  }
  return c;
}

// Copies the pricing context's service adjustments, in order, as cart adjustments; priceCart uses
// these when the cart has none of its own.
models::CartAdjustments cartAdjustments(const gateway::OfflinePricing& pricing) {
  models::CartAdjustments out;
  for (const models::ServiceAdjustment& s : pricing.ServiceAdjustments) {
    models::CartAdjustment a;
    a.Name = s.Name;
    a.AccountId = s.AccountId;
    a.Type = s.Type;
    a.Operation = s.Operation;
    a.Value = s.Value;
    out.push_back(std::move(a));
  }
  return out;
}

// A promotion is live when StartsAt is at or before now and EndsAt, if set, is strictly after now;
// one ending at 12:00 is dropped at exactly 12:00. Automatic promotions always pass; code
// promotions only when a non-empty code matches theirs ignoring case; other methods are never
// offered.
std::vector<models::PromotionProfile> offeredPromotions(const std::vector<models::PromotionProfile>& all,
                                                        std::string_view code, TimePoint now) {
  std::vector<models::PromotionProfile> out;
  for (const models::PromotionProfile& p : all) {
    if (p.StartsAt > now || (p.EndsAt && *p.EndsAt <= now)) continue;
    if (p.Method == orm::enums::kMethodAutomatic) {
      out.push_back(p);
    } else if (p.Method == orm::enums::kMethodCode && !code.empty() && p.Code && equalIgnoringCase(*p.Code, code)) {
      out.push_back(p);
    }
  }
  return out;
}

// Empty ids, unpriced products and open-price products sell no pack. A match needs the exact id,
// an id that parses to a non-nil UUID and a positive pack quantity; the first such pack wins.
std::optional<CatalogPack> sellablePack(const CatalogProduct& product, std::string_view packId) {
  if (packId.empty() || !product.HasPrice || product.OpenPrice) return std::nullopt;
  for (const CatalogPack& p : product.Packs) {
    auto id = Uuid::parse(p.Id);
    if (p.Id == packId && id.ok() && !id->isNil() && p.Quantity.sign() > 0) return p;
  }
  return std::nullopt;
}

// Example: unit price 2.50 and a pack of 6 give 15.00; a pack price of 12.00 wins, while a pack
// price of 0 or 18.00 gives 15.00.
Decimal packPrice(const CatalogProduct& product, const CatalogPack& pack) {
  Decimal extended = measure::Extend(Quantity(product.Price), pack.Quantity).decimal();
  if (pack.Price.sign() > 0 && pack.Price < extended) return pack.Price;
  return extended;
}

Result<models::CartLine> pricingLine(const DemoLine& line, const CatalogProduct& product) {
  const std::string title = product.Title.value_or("");
  // A keyed price is an open-price product whose line carries a price with no approver, so the
  // cashier's price stands in for the missing catalogue price.
  const bool keyedPrice = product.OpenPrice && line.PriceOverride && line.OverrideBy.empty();
  // Without a catalogue price the line must be keyed; an open-price product asks for a price, any
  // other is reported unpriced.
  if (!product.HasPrice && !keyedPrice) {
    if (product.OpenPrice) return Error(fmt::format("enter a price for {}", title));
    return Error(fmt::format("{} has no price on this register", title));
  }
  auto variantId = Uuid::parse(line.VariantId);
  if (!variantId.ok()) return Error(fmt::format("{} has an invalid id", title));

  models::CartLine priced;
  priced.VariantId = *variantId;
  // An unparsable product id is left unset rather than failing the line.
  if (auto productId = Uuid::parse(product.ProductId.value_or("")); productId.ok()) priced.ProductId = *productId;
  priced.InventoryId = optionalUuid(product.InventoryId);
  priced.PriceBookId = optionalUuid(product.PriceBookId);
  priced.Sku = product.Sku.value_or("");
  priced.Title = title;
  priced.VariantTitle = product.VariantTitle.value_or("");
  priced.Note = line.Note;
  priced.Unit = unitOf(product);
  priced.Quantity = line.Quantity;
  priced.TrackInventory = product.TrackInventory;
  priced.OpenPrice = product.OpenPrice;
  priced.IsTaxInclusive = product.TaxInclusive;
  // Any kind other than "SERVICE" is priced as goods.
  priced.Kind = std::string(product.Kind == "SERVICE" ? orm::enums::kItemTypeService : orm::enums::kItemTypeGoods);
  priced.UnitPrice = product.Price;
  priced.ListPrice = product.Price;
  priced.CompareAtPrice = product.CompareAtPrice;
  // Collection ids that don't parse are dropped, so the line simply misses collection-based
  // promotions for them.
  for (const std::string& c : product.CollectionIds) {
    if (auto id = Uuid::parse(c); id.ok()) priced.CollectionIds.push_back(*id);
  }
  // On a pack line the quantity counts packs: the unit price becomes the pack price, UnitFactor
  // the units per pack, and the compare-at price is extended to the pack too. A pack that is no
  // longer sellable fails the line.
  if (!line.PackId.empty()) {
    auto pack = sellablePack(product, line.PackId);
    auto packId = Uuid::parse(line.PackId);
    if (!pack || !packId.ok()) return Error(fmt::format("{} is no longer sold in that pack", title));
    priced.PackId = *packId;
    priced.PackName = pack->Name;
    priced.UnitFactor = pack->Quantity.decimal();
    priced.UnitPrice = packPrice(product, *pack);
    priced.ListPrice = priced.UnitPrice;
    priced.CompareAtPrice = measure::Extend(Quantity(product.CompareAtPrice), pack->Quantity).decimal();
  }
  // A keyed price sets both unit and list price; an approved override changes only the unit price,
  // leaving the list price at the catalogue or pack price, and carries its reason and approver.
  if (keyedPrice) {
    priced.UnitPrice = *line.PriceOverride;
    priced.ListPrice = *line.PriceOverride;
    priced.PriceOverride = line.PriceOverride;
  } else if (line.PriceOverride) {
    priced.UnitPrice = *line.PriceOverride;
    priced.PriceOverride = line.PriceOverride;
    priced.OverrideReason = nonEmpty(line.OverrideReason);
    priced.OverrideApprovedBy = presentUuid(line.OverrideBy);
  }
  priced.ManualDiscount = line.ManualDiscount;
  // Tax fields are filled only for taxable products; others reach the engine with no tax id or
  // rate.
  if (product.IsTaxable) {
    priced.TaxId = optionalUuid(product.TaxId);
    priced.TaxName = product.TaxName.value_or("");
    priced.TaxRate = product.TaxRate;
  }
  return priced;
}

// Lines are priced in cart order and each catalogue row is kept in the same order, so index i of
// the cart lines, the engine lines and Products refer to one line; cartView relies on this. One
// missing product or unpriceable line fails the whole cart.
Result<PricedDemoCart> priceCart(Database& db, const DemoCart& cart, const gateway::OfflinePricing& pricing,
                                 TimePoint now) {
  PricedDemoCart out;
  orm::pricing::Input input;
  for (const DemoLine& line : cart.Lines) {
    LF_ASSIGN_OR_RETURN(auto product, productByVariant(db, line.VariantId));
    if (!product) return Error("a product in this cart is no longer in the catalogue");
    LF_ASSIGN_OR_RETURN(models::CartLine priced, pricingLine(line, *product));
    input.Lines.push_back(std::move(priced));
    out.Products.push_back(std::move(*product));
  }
  input.ProjectId = cart.WorkspaceIdentity;
  input.CustomerId = presentUuid(cart.CustomerId);
  input.ChannelId = presentUuid(pricing.ChannelId);
  input.CurrencyCode = cart.CurrencyCode;
  input.Promotions = offeredPromotions(pricing.Promotions, cart.PromotionCode.value_or(""), now);
  input.ExchangeRate = pricing.ExchangeRate;
  // A cart with no adjustments of its own takes the context's current ones, so an empty list
  // cannot mean no adjustments.
  input.Adjustments = cart.Adjustments.empty() ? cartAdjustments(pricing) : cart.Adjustments;
  input.ManualDiscount = cart.ManualDiscount;
  input.Now = now;
  LF_ASSIGN_OR_RETURN(out.Result, orm::pricing::Compute(input));
  return out;
}

gateway::Cart cartView(const DemoCart& cart, const PricedDemoCart& priced, const gateway::OfflinePricing& pricing) {
  const orm::pricing::Result& r = priced.Result;
  gateway::Cart v;
  v.Id = cart.Id;
  v.CustomerId = cart.CustomerId;
  v.RegisterId = cart.RegisterId;
  v.CurrencyCode = cart.CurrencyCode;
  v.Label = cart.Label;
  v.IsHeld = cart.HeldAt.has_value();
  if (!cart.SalesPersonnelId.empty()) {
    v.SalesPersonnelId = cart.SalesPersonnelId;
    v.SalesPersonnelName = cart.SalesPersonnelName;
  }
  // The view shows times at second precision although storage keeps nanoseconds.
  if (cart.HeldAt) v.HeldAt = formatRfc3339Seconds(*cart.HeldAt);
  v.PromotionCode = cart.PromotionCode;
  v.Subtotal = r.Subtotal.toDouble();
  v.DiscountTotal = r.DiscountTotal.toDouble();
  v.TaxTotal = r.TaxTotal.toDouble();
  v.Total = r.Total.toDouble();
  v.PromotionIssue = promotionIssue(cart.PromotionCode, pricing.ExchangeRate, r);
  for (const models::CartAdjustment& a : r.CartAdjustments) v.Adjustments.push_back(gateway::adjustmentView(a));
  v.AdjustmentTotal = r.AdjustmentTotal.toDouble();
  v.ManualDiscount = gateway::manualDiscountView(r.ManualDiscount);
  v.CreatedAt = formatRfc3339Seconds(cart.CreatedAt);
  v.UpdatedAt = formatRfc3339Seconds(cart.UpdatedAt);
  // Pairs engine lines with cart lines by index, stopping at the shorter list.
  for (size_t i = 0; i < r.Lines.size() && i < cart.Lines.size(); ++i) {
    const CatalogProduct& product = priced.Products[i];
    gateway::CartItem item = gateway::pricedItem(r.Lines[i]);
    item.Id = cart.Lines[i].Id;
    if (product.AvailableQuantity) {
      const Quantity left = *product.AvailableQuantity;
      // Negative stock is shown as zero available.
      item.AvailableQuantity = (left.sign() < 0 ? Quantity() : left).Float();
    }
    v.Items.push_back(std::move(item));
  }
  for (const models::CartDiscount& d : r.Discounts) v.Discounts.push_back(gateway::discountView(d));
  return v;
}

}  // namespace ledgerfoil::demo
