/*
 * Keeps carts on the till itself for registers that sell offline. A cart is saved in the local
 * store, and each view of it is priced afresh through the pricing engine from the register's saved
 * pricing context and catalogue rows. Edits are closures run under the cart lock by withLockedCart
 * and editLocked: the edit is applied, the lines still available are priced, the priced
 * adjustments are written back and the cart is saved. Stock left for tracked goods is the synced
 * figure less this till's own sales not yet counted in it. Adding to or growing a line is refused
 * once the cart would hold more than that. Each register's decoded pricing context is cached and
 * keyed by its stored text.
 */
#include "pos/selling/local_carts.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/promotions/eligibility.h"
#include "pos/gateway/priced_cart.h"

namespace ledgerfoil::selling {
namespace {

using orm::quantity::Quantity;
namespace measure = orm::measure;
namespace models = orm::models;
namespace promotions = orm::promotions;

constexpr std::string_view kNoPricing =
    "this register's prices haven't been saved on this till yet, so it can't sell offline; sync the catalog while "
    "online first";
constexpr std::string_view kNoWalkIn =
    "this register has no walk-in customer, so it can't sell offline; set a default customer on the register";
constexpr std::string_view kNotInCatalog = "this product isn't in the offline catalog";
constexpr std::string_view kCartGone = "this cart is no longer available";
constexpr std::string_view kLineGone = "that line is no longer in the cart";

// How far back this till's own sales still count against the synced stock.
constexpr auto kSoldLookBack = std::chrono::hours(336);

// A well-formed, non-nil UUID, or none: a nil id counts as missing.
std::optional<Uuid> presentUuid(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id.ok() || id->isNil()) return std::nullopt;
  return *id;
}

// A missing text, an unparsable one and a nil one all give no id.
std::optional<Uuid> optionalUuid(const std::optional<std::string>& text) {
  return text ? presentUuid(std::string_view(*text)) : std::nullopt;
}

// A nil id is written as no value, matching how presentUuid reads one.
std::optional<std::string> uuidText(const std::optional<Uuid>& id) {
  if (!id || id->isNil()) return std::nullopt;
  return id->toString();
}

std::optional<std::string> nonEmpty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// A zero time point stays empty in the view rather than being formatted.
std::optional<std::string> timeText(TimePoint t) {
  if (isZeroTime(t)) return std::nullopt;
  return formatRfc3339Seconds(t);
}

// Copies each service adjustment of the register as a cart adjustment, taking only its name,
// account, type, operation and value. Amounts are left for pricing to fill.
models::CartAdjustments serviceAdjustments(const gateway::OfflinePricing& pricing) {
  models::CartAdjustments out;
  out.reserve(pricing.ServiceAdjustments.size());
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

// Negative stock left, meaning more was sold here than was synced, shows as zero.
Quantity atLeastZero(const Quantity& q) { return q.sign() < 0 ? Quantity() : q; }

// Copies the product's names onto the line, so the line can still be shown if the product later
// leaves the catalogue.
void rememberProduct(store::CartLine& line, const store::Product& product) {
  line.Sku = product.sku;
  line.Title = product.title;
  line.VariantTitle = product.variant_title;
}

// A line whose product is no longer in the catalogue, shown as it was added and priced at nothing.
gateway::CartItem unavailableItem(const store::CartLine& line) {
  gateway::CartItem item;
  item.Id = line.Id;
  item.VariantId = line.VariantId;
  item.Sku = line.Sku;
  item.Title = line.Title;
  item.VariantTitle = line.VariantTitle;
  // A line stored with no unit is shown as sold by each.
  item.Unit = line.Unit.empty() ? std::string(measure::kEach) : line.Unit;
  item.Quantity = line.Quantity.Float();
  item.Note = line.Note;
  item.Kind = std::string(orm::enums::kItemTypeGoods);
  // Pack fields are shown only for a pack line, and the factor only when one was stored.
  if (!line.PackId.empty()) {
    item.PackId = line.PackId;
    item.PackName = line.PackName;
    if (line.UnitFactor) item.UnitFactor = line.UnitFactor->toDouble();
  }
  item.Unavailable = true;
  return item;
}

}  // namespace

// ---- pure pieces ---------------------------------------------------------------------------------

Result<models::CartLine> offlineCartLine(const store::CartLine& line, const store::Product& product) {
  // Its tax is not known until a sync brings the whole row; selling it would drop the tax.
  if (product.looked_up) {
    return Error(fmt::format("{} was only looked up online, so its tax isn't on this till yet; sync the catalog "
                             "before selling it offline",
                             productName(product)));
  }
  // A keyed price is an override on an open-price product with no approving manager, typed by the
  // cashier. A manager's override of an open-price product is not keyed, so the product still
  // needs a catalogue price.
  const bool keyedPrice = product.open_price && line.PriceOverride && line.OverrideBy.empty();
  if (!product.has_price && !keyedPrice) {
    // Open-price goods with neither a stored price nor a keyed one ask for a price. Other goods
    // without a price cannot be sold offline.
    if (product.open_price) return Error(fmt::format("enter a price for {}", product.title));
    return Error(fmt::format("{} has no price on this register", product.title));
  }
  auto variantId = Uuid::parse(line.VariantId);
  // Only the variant id must parse. An unparsable product id leaves ProductId unset, and bad
  // collection ids are skipped.
  if (!variantId.ok()) return Error(fmt::format("{} has an invalid id", product.title));

  models::CartLine priced;
  priced.VariantId = *variantId;
  if (auto productId = Uuid::parse(product.product_id); productId.ok()) priced.ProductId = *productId;
  priced.InventoryId = optionalUuid(product.inventory_id);
  priced.PriceBookId = optionalUuid(product.price_book_id);
  priced.Sku = product.sku;
  priced.Title = product.title;
  priced.VariantTitle = product.variant_title;
  priced.Note = line.Note;
  priced.Unit = product.Unit();
  priced.Quantity = line.Quantity;
  priced.TrackInventory = product.track_inventory;
  priced.OpenPrice = product.open_price;
  priced.IsTaxInclusive = product.tax_inclusive;
  // Anything whose kind is not SERVICE is sold as goods.
  priced.Kind = std::string(product.ItemKind() == "SERVICE" ? orm::enums::kItemTypeService
                                                             : orm::enums::kItemTypeGoods);
  // Unit and list price both start at the catalogue price. packCartLine and then the override
  // below may replace them, in that order.
  priced.UnitPrice = product.price;
  priced.ListPrice = product.price;
  priced.CompareAtPrice = product.compare_at_price;
  if (product.collection_ids) {
    for (const std::string& c : *product.collection_ids) {
      if (auto id = Uuid::parse(c); id.ok()) priced.CollectionIds.push_back(*id);
    }
  }
  // Pack pricing runs before the override, so a keyed or approved price wins over the pack price.
  if (!line.PackId.empty()) LF_RETURN_IF_ERROR(packCartLine(line, product, priced));

  // A keyed price sets both unit and list price. An approved override changes only the unit price,
  // keeping the catalogue or pack list price, and carries its reason and manager.
  if (keyedPrice) {
    priced.UnitPrice = *line.PriceOverride;
    priced.ListPrice = *line.PriceOverride;
    priced.PriceOverride = line.PriceOverride;
  } else if (line.PriceOverride) {
    priced.UnitPrice = *line.PriceOverride;
    priced.PriceOverride = line.PriceOverride;
    priced.OverrideReason = nonEmpty(line.OverrideReason);
    // An empty or malformed manager id leaves OverrideApprovedBy unset.
    priced.OverrideApprovedBy = presentUuid(line.OverrideBy);
  }
  priced.ManualDiscount = line.ManualDiscount;
  // Tax fields are filled only for taxable products; other lines are priced without a tax.
  if (product.is_taxable) {
    priced.TaxId = optionalUuid(product.tax_id);
    priced.TaxName = product.tax_name;
    priced.TaxRate = product.tax_rate;
  }
  return priced;
}

Status packCartLine(const store::CartLine& line, const store::Product& product, models::CartLine& priced) {
  auto packId = Uuid::parse(line.PackId);
  if (!packId.ok()) return Error(fmt::format("{} has an invalid pack", product.title));
  const Quantity factor = line.Factor();
  std::string name = line.PackName;
  // With a factor of 6 and a unit price of 1.50, this starts at 9.00. The line keeps that price
  // when the catalogue's pack has changed size or is gone.
  Decimal price = measure::Extend(Quantity(product.price), factor).decimal();
  // The pack the line was made with, if the catalogue still sells it at that size, prices at its
  // current pack price; otherwise the line keeps selling the size it was made with at unit prices.
  if (auto pack = product.Pack(line.PackId); pack && pack->quantity == factor) {
    price = product.PackPrice(*pack);
    name = pack->name;
  }
  priced.PackId = *packId;
  priced.PackName = std::move(name);
  // The stored factor is the line's own, so each pack still counts as the quantity the cashier
  // added.
  priced.UnitFactor = factor.decimal();
  priced.UnitPrice = price;
  priced.ListPrice = price;
  // The compare-at price is extended by the same factor as the unit price.
  priced.CompareAtPrice = measure::Extend(Quantity(product.compare_at_price), factor).decimal();
  return okStatus();
}

std::vector<models::PromotionProfile> offlinePromotions(const std::vector<models::PromotionProfile>& promotions,
                                                        std::string_view code, TimePoint now) {
  std::vector<models::PromotionProfile> out;
  for (const models::PromotionProfile& p : promotions) {
    // A promotion counts from its start up to, but not including, its end. One with no end never
    // expires here.
    if (p.StartsAt > now || (p.EndsAt && *p.EndsAt <= now)) continue;
    // Automatic promotions apply whenever they are live. A code promotion applies only when the
    // cart's code matches its code ignoring case, so an empty code brings in none.
    if (p.Method == orm::enums::kMethodAutomatic) {
      out.push_back(p);
    } else if (p.Method == orm::enums::kMethodCode && !code.empty() && p.Code && equalIgnoringCase(*p.Code, code)) {
      out.push_back(p);
    }
  }
  return out;
}

std::optional<gateway::CartPromotionIssue> offlinePromotionIssue(const std::optional<std::string>& code,
                                                                 const Decimal& exchangeRate,
                                                                 const orm::pricing::Result& result) {
  // No code, or an empty one, never produces an issue.
  if (!code || code->empty()) return std::nullopt;
  for (const models::CartDiscount& d : result.Discounts) {
    // A discount under the code means it applied, so there is nothing to report.
    if (d.Code && equalIgnoringCase(*d.Code, *code)) return std::nullopt;
  }
  std::optional<promotions::Rejection> rejection;
  for (const promotions::Rejection& r : result.CodeRejections) {
    if (r.Code && equalIgnoringCase(*r.Code, *code)) {
      rejection = r;
      break;
    }
  }
  // A code the engine neither applied nor rejected, such as one missing from the offline
  // promotions, is reported as nothing qualifying. Its promotion is empty, so the issue has no
  // promotion id.
  if (!rejection) rejection = promotions::Rejection{{}, code, promotions::errNothingQualifies(), Decimal()};

  gateway::CartPromotionIssue issue;
  issue.Code = *code;
  issue.PromotionId = uuidText(rejection->Promotion.Id);
  issue.Reason = rejection->ReasonCode();
  issue.Message = rejection->Message();
  // A shortfall is reported only when the rejection has one, converted with the register's
  // exchange rate.
  if (auto shortfall = rejection->ShortfallIn(exchangeRate)) issue.Shortfall = shortfall->toDouble();
  return issue;
}

std::string productName(const store::Product& product) {
  // The variant title is added only when it differs from the title, giving "Shirt · Large". A
  // variant titled like its product shows the title alone.
  if (!product.variant_title.empty() && product.variant_title != product.title) {
    return fmt::format("{} · {}", product.title, product.variant_title);
  }
  return product.title;
}

std::map<std::string, Quantity> soldSinceSync(const std::vector<store::SoldLine>& sold,
                                              const std::map<std::string, store::Product>& tracked) {
  std::map<std::string, Quantity> out;
  for (const store::SoldLine& s : sold) {
    auto it = tracked.find(s.VariantId);
    if (it == tracked.end()) continue;
    const store::Product& p = it->second;
    // A sale recorded in a different unit from the row's current one is left out, since the
    // quantities could not be added together.
    if (measure::canonicalUnit(s.Unit) != p.Unit()) continue;
    // A sale the back office accepted before this row was synced is already in its stock figure.
    if (s.SyncedAt && *s.SyncedAt <= p.synced_at) continue;
    // Example: 2 sold after the row's sync plus 1 not yet synced count 3 against the synced stock.
    // A sale synced at or before the row's sync is skipped.
    out[s.VariantId] += s.Quantity;
  }
  return out;
}

// ---- selling mode --------------------------------------------------------------------------------

bool LocalCarts::sellsLocally(std::string_view registerId) const {
  // When the whole till sells offline, every register is local. Otherwise only a register whose
  // open shift was opened offline and has not been synced yet is local.
  if (till_.sellingOffline()) return true;
  auto db = till_.store();
  if (!db) return false;
  auto shift = db->OpenShiftFor("register_id", registerId);
  // A shift that cannot be read does not make the register local.
  if (!shift.ok() || !shift->has_value()) return false;
  return (*shift)->opened_offline && !(*shift)->open_synced;
}

// ---- local carts ---------------------------------------------------------------------------------

Result<gateway::OfflinePricing> LocalCarts::pricingContext(std::string_view registerId) const {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  // The context is stored per register under "pricing:<register id>". An empty value means none
  // has been saved yet.
  auto text = db->Value("pricing:" + std::string(registerId));
  if (!text.ok()) return Error::wrap("read offline prices", text.error());
  if (text->empty()) return Error(std::string(kNoPricing));
  // A scan reads the context several times and a sync rarely changes it: decode each stored text once.
  std::lock_guard lock(pricingMu_);
  // A cached decode is reused only while the stored text is exactly the same, so a sync that
  // rewrites the context is picked up on the next read.
  if (auto it = decodedPricing_.find(registerId); it != decodedPricing_.end() && it->second.first == *text) {
    return it->second.second;
  }
  auto pricing = gateway::OfflinePricing::parse(*text);
  // A context that will not parse is reported the same way as a missing one.
  if (!pricing.ok()) return Error(std::string(kNoPricing));
  decodedPricing_.insert_or_assign(std::string(registerId), std::pair(std::move(text).value(), *pricing));
  return std::move(pricing).value();
}

// A read failure is logged and treated as no local cart, so callers such as the guarded operations
// take the online path.
std::optional<store::Cart> LocalCarts::localCart(std::string_view cartId) const {
  auto db = till_.store();
  if (!db) return std::nullopt;
  auto cart = db->Cart(cartId);
  if (!cart.ok()) {
    logf("selling: read local cart: {}", cart.error().message());
    return std::nullopt;
  }
  return std::move(cart).value();
}

// Each stored cart of the register is priced for its view, so one cart failing to price fails the
// whole list.
Result<std::vector<gateway::Cart>> LocalCarts::localCarts(std::string_view registerId) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  auto carts = db->Carts(registerId);
  if (!carts.ok()) return Error::wrap("read offline carts", carts.error());
  std::vector<gateway::Cart> views;
  views.reserve(carts->size());
  for (const store::Cart& c : *carts) {
    LF_ASSIGN_OR_RETURN(gateway::Cart view, viewCart(c));
    views.push_back(std::move(view));
  }
  return views;
}

Result<gateway::Cart> LocalCarts::openLocalCart(std::string_view registerId) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  // The pricing context and a walk-in customer are required before anything is saved.
  LF_ASSIGN_OR_RETURN(gateway::OfflinePricing pricing, pricingContext(registerId));
  if (!pricing.DefaultCustomerId || pricing.DefaultCustomerId->empty()) return Error(std::string(kNoWalkIn));

  store::Cart cart;
  cart.Id = Uuid::random().toString();
  cart.RegisterId = std::string(registerId);
  cart.CustomerId = *pricing.DefaultCustomerId;
  cart.CurrencyCode = pricing.CurrencyCode;
  cart.Adjustments = serviceAdjustments(pricing);
  // The signed-in profile becomes the cart's salesperson when it matches a salesperson's user id.
  // Otherwise the cart has no salesperson.
  if (const std::string profile = till_.session().ProfileId; !profile.empty()) {
    for (const gateway::SalesPerson& p : pricing.SalesPersonnel) {
      if (p.UserId && *p.UserId == profile) {
        cart.SalesPersonnelId = p.Id;
        cart.SalesPersonnelName = p.Name;
        break;
      }
    }
  }
  // The new cart is saved with no lines and then priced for its view.
  if (Status st = db->SaveCart(cart); !st.ok()) return Error::wrap("save offline cart", st.error());
  return viewCart(cart);
}

Result<gateway::Cart> LocalCarts::updateLocalCart(const store::Cart& cart, const CartEdit& edit) {
  // The caller's copy may be stale: another edit or a checkout may have run since it was read.
  return withLockedCart(cart.Id, [&](store::Cart& fresh) { return editLocked(std::move(fresh), edit); });
}

// Separates a failed read, which is wrapped, from a cart that no longer exists, which is
// not-found.
Result<store::Cart> LocalCarts::storedCart(std::string_view cartId) const {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  auto fresh = db->Cart(cartId);
  if (!fresh.ok()) return Error::wrap("read offline carts", fresh.error());
  if (!fresh->has_value()) return Error(std::string(kCartGone), ErrorKind::kNotFound);
  return std::move(**fresh);
}

// The cart is taken by value and saved only after both the edit and the pricing succeed, so a
// failing edit leaves the stored cart as it was.
Result<gateway::Cart> LocalCarts::editLocked(store::Cart edited, const CartEdit& edit) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  // A cart with no adjustments gets the register's service adjustments again. A missing pricing
  // context is left for the pricing below to report.
  if (edited.Adjustments.empty()) {
    auto pricing = pricingContext(edited.RegisterId);
    if (pricing.ok()) edited.Adjustments = serviceAdjustments(*pricing);
  }
  LF_RETURN_IF_ERROR(edit(edited));
  // Lines whose product has left the catalogue are priced out rather than refused, so such a cart
  // can still be edited, for example to remove them.
  LF_ASSIGN_OR_RETURN(PricedCart priced, priceAvailable(edited));
  // The priced adjustments, with their computed amounts, replace the cart's own before it is
  // saved.
  edited.Adjustments = priced.Result.CartAdjustments;
  if (Status st = db->SaveCart(edited); !st.ok()) return Error::wrap("save offline cart", st.error());
  // The saved cart differs from the one just priced only in what pricing ignores (the adjustments'
  // last amounts, the save's stamps), so pricing it again would give this same result.
  priced.Cart = std::move(edited);
  return pricedView(priced);
}

Result<gateway::Cart> LocalCarts::addLocalVariant(const store::Cart& cart, std::string_view variantId,
                                            std::string_view packId, const Quantity& quantity, const std::optional<Decimal>& price) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  auto row = db->Product(cart.RegisterId, variantId);
  if (!row.ok()) return Error::wrap("read product", row.error());
  // A product missing from this register's catalogue cannot be added.
  if (!row->has_value()) return Error(std::string(kNotInCatalog));
  const store::Product product = std::move(**row);
  const std::string unit = product.Unit();

  std::optional<store::CatalogPack> pack;
  if (!packId.empty()) {
    pack = product.Pack(packId);
    if (!pack) {
      return Error(fmt::format("{} isn't sold in that pack on this till; sync the catalog and try again", product.sku));
    }
  }
  // A pack line counts whole packs, whatever the product is sold by.
  const std::string validationUnit = pack ? std::string(measure::kEach) : unit;
  // The added quantity is validated here, before the lock is taken, and the line's new total is
  // validated again below.
  if (Status st = measure::ValidateQuantity(validationUnit, quantity); !st.ok()) {
    return Error::wrap(product.sku, st.error());
  }
  // Only an open-price product accepts a typed price. A fixed-price product needs a manager's
  // override.
  if (price && !product.open_price) {
    return Error(fmt::format("{} has a fixed price; use a price override to change it", product.sku));
  }

  return updateLocalCart(cart, [&](store::Cart& c) -> Status {
    // A product already in the cart in the same pack, or unpacked in both cases, is added to that
    // line rather than opening a second one.
    auto same = std::find_if(c.Lines.begin(), c.Lines.end(), [&](const store::CartLine& l) {
      return l.VariantId == variantId && l.PackId == packId;
    });
    if (same != c.Lines.end()) {
      // If the catalogue now sells the product by a different unit from the line's, the two
      // quantities cannot be added together.
      if (measure::canonicalUnit(same->Unit) != unit) {
        return Error(fmt::format("{} is now sold by {}; remove it from the cart and add it again", product.sku,
                                 measure::Symbol(unit)));
      }
      // Example: 2 already on the line plus 3 added gives 5, and that total must itself be a valid
      // quantity.
      const Quantity total = same->Quantity + quantity;
      if (Status st = measure::ValidateQuantity(validationUnit, total); !st.ok()) {
        return Error::wrap(product.sku, st.error());
      }
      same->Quantity = total;
      same->Unit = unit;
      rememberProduct(*same, product);
      // Names and pack details are refreshed from the current catalogue row on each add.
      if (pack) {
        same->PackId = pack->id;
        same->PackName = pack->name;
        same->UnitFactor = pack->quantity.decimal();
      }
      // A newly typed price replaces the old one and clears any manager's reason and approval, so
      // the line holds a keyed price again.
      if (price) {
        same->PriceOverride = price;
        same->OverrideReason.clear();
        same->OverrideBy.clear();
      }
    } else {
      store::CartLine line;
      line.Id = Uuid::random().toString();
      line.VariantId = std::string(variantId);
      line.Unit = unit;
      line.Quantity = quantity;
      line.PriceOverride = price;
      rememberProduct(line, product);
      if (pack) {
        line.PackId = pack->id;
        line.PackName = pack->name;
        line.UnitFactor = pack->quantity.decimal();
      }
      c.Lines.push_back(std::move(line));
    }
    // Stock is checked on the edited cart, counting every line of the variant. A refusal fails the
    // edit, so nothing is saved.
    return checkLocalStock(c, product);
  });
}

Result<gateway::Cart> LocalCarts::setLocalQuantity(const store::Cart& cart, std::string_view lineId,
                                             const Quantity& quantity) {
  return updateLocalCart(cart, [&](store::Cart& c) -> Status {
    auto it = std::find_if(c.Lines.begin(), c.Lines.end(), [&](const store::CartLine& l) { return l.Id == lineId; });
    if (it == c.Lines.end()) return Error(std::string(kLineGone));
    // Zero or less removes the line, with no catalogue or stock check.
    if (quantity.sign() <= 0) {
      c.Lines.erase(it);
      return okStatus();
    }
    // Whether the quantity grew decides below whether the catalogue and stock can refuse the
    // change.
    const bool grew = quantity > it->Quantity;
    it->Quantity = quantity;
    const store::CartLine line = *it;

    auto db = till_.store();
    if (!db) return Error(std::string(context::kNoLocalStorage));
    auto row = db->Product(c.RegisterId, line.VariantId);
    if (!row.ok()) return Error::wrap("read product", row.error());
    // Less of something the catalogue dropped may still be sold; more may not.
    if (!row->has_value()) return grew ? Status(Error(std::string(kNotInCatalog))) : okStatus();
    const store::Product& product = **row;
    // A pack line is validated as a count of whole packs.
    const std::string unit = line.PackId.empty() ? product.Unit() : std::string(measure::kEach);
    if (Status st = measure::ValidateQuantity(unit, quantity); !st.ok()) return Error::wrap(product.sku, st.error());
    // Shrinking a line never fails for stock.
    if (!grew) return okStatus();
    return checkLocalStock(c, product);
  });
}

Result<gateway::Cart> LocalCarts::applyLocalCode(const store::Cart& cart, std::string_view code) {
  const std::string trimmed(trimSpace(code));
  return updateLocalCart(cart, [&](store::Cart& c) -> Status {
    // A blank code clears the cart's promotion code.
    if (trimmed.empty()) {
      c.PromotionCode.reset();
      return okStatus();
    }
    LF_ASSIGN_OR_RETURN(gateway::OfflinePricing pricing, pricingContext(c.RegisterId));
    // Only code promotions in the saved pricing context can be applied offline, matched ignoring
    // case.
    auto promotion = std::find_if(pricing.Promotions.begin(), pricing.Promotions.end(),
                                  [&](const models::PromotionProfile& p) {
                                    return p.Method == orm::enums::kMethodCode && p.Code &&
                                           equalIgnoringCase(*p.Code, trimmed);
                                  });
    if (promotion == pricing.Promotions.end()) return Error("that code can't be used while offline");
    // The promotion must be available at the till's current time. A failure is wrapped in a
    // rejection so that it is worded like a rejection's message.
    if (Status st = promotions::Availability(till_.clock().now(), *promotion); !st.ok()) {
      promotions::Rejection r{*promotion, promotion->Code, st.error(), Decimal()};
      return Error(fmt::format("promotion code {} cannot be applied: {}", trimmed, r.Message()));
    }
    // The trimmed code is stored as typed; pricing matches it ignoring case.
    c.PromotionCode = trimmed;
    return okStatus();
  });
}

Result<PricedCart> LocalCarts::priceCart(const store::Cart& cart) const {
  LF_ASSIGN_OR_RETURN(PricedCart priced, priceAvailable(cart));
  // Unlike priceAvailable, this refuses a cart outright when any of its lines' products is gone.
  if (!priced.Unavailable.empty()) return Error("a product in this cart is no longer in the offline catalog");
  return priced;
}

Result<PricedCart> LocalCarts::priceAvailable(const store::Cart& cart) const {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  LF_ASSIGN_OR_RETURN(gateway::OfflinePricing pricing, pricingContext(cart.RegisterId));
  std::vector<std::string> variantIds;
  variantIds.reserve(cart.Lines.size());
  for (const store::CartLine& line : cart.Lines) variantIds.push_back(line.VariantId);
  // The products of all lines are read in one query and then looked up by variant id.
  auto rows = db->Products(cart.RegisterId, variantIds);
  if (!rows.ok()) return Error::wrap("read product", rows.error());
  std::map<std::string_view, const store::Product*> byVariant;
  for (const store::Product& row : *rows) byVariant.emplace(row.variant_id, &row);

  PricedCart out;
  orm::pricing::Input input;
  input.Lines.reserve(cart.Lines.size());
  out.Products.reserve(cart.Lines.size());
  out.LineIds.reserve(cart.Lines.size());
  for (const store::CartLine& line : cart.Lines) {
    auto row = byVariant.find(line.VariantId);
    // A line with no catalogue row is listed as unavailable and left out of pricing. Products,
    // LineIds and the input lines stay the same length and in the same order.
    if (row == byVariant.end()) {
      out.Unavailable.push_back(line.Id);
      continue;
    }
    // A line that is found but cannot be priced (no price, only looked up, or a bad id) fails the
    // whole cart.
    LF_ASSIGN_OR_RETURN(models::CartLine priced, offlineCartLine(line, *row->second));
    input.Lines.push_back(std::move(priced));
    out.Products.push_back(*row->second);
    out.LineIds.push_back(line.Id);
  }
  const TimePoint now = till_.clock().now();
  input.ProjectId = till_.session().Project;
  input.CustomerId = presentUuid(cart.CustomerId);
  input.ChannelId = presentUuid(pricing.ChannelId);
  input.CurrencyCode = cart.CurrencyCode;
  // Only promotions live now are priced, and among code promotions only the one matching the
  // cart's code.
  input.Promotions = offlinePromotions(pricing.Promotions, cart.PromotionCode.value_or(""), now);
  input.ExchangeRate = pricing.ExchangeRate;
  // A cart with no adjustments is priced with the register's service adjustments.
  input.Adjustments = cart.Adjustments.empty() ? serviceAdjustments(pricing) : cart.Adjustments;
  input.ManualDiscount = cart.ManualDiscount;
  input.Now = now;
  LF_ASSIGN_OR_RETURN(out.Result, orm::pricing::Compute(input));
  out.Cart = cart;
  out.Pricing = std::move(pricing);
  return out;
}

Result<gateway::Cart> LocalCarts::viewCart(const store::Cart& cart) const {
  LF_ASSIGN_OR_RETURN(PricedCart priced, priceAvailable(cart));
  return pricedView(priced);
}

// Builds the view the front end shows from an existing pricing result, without pricing the cart
// again.
gateway::Cart LocalCarts::pricedView(const PricedCart& priced) const {
  const store::Cart& cart = priced.Cart;
  const std::map<std::string, Quantity> left = stockLeft(cart.RegisterId, priced.Products);
  const orm::pricing::Result& r = priced.Result;

  gateway::Cart v;
  v.Id = cart.Id;
  v.CustomerId = cart.CustomerId;
  v.RegisterId = cart.RegisterId;
  v.CurrencyCode = cart.CurrencyCode;
  v.Label = cart.Label;
  // A cart counts as held whenever a hold time is stored.
  v.IsHeld = cart.HeldAt.has_value();
  if (!cart.SalesPersonnelId.empty()) {
    v.SalesPersonnelId = cart.SalesPersonnelId;
    v.SalesPersonnelName = cart.SalesPersonnelName;
  }
  if (cart.HeldAt) v.HeldAt = formatRfc3339Seconds(*cart.HeldAt);
  v.PromotionCode = cart.PromotionCode;
  v.Subtotal = r.Subtotal.toDouble();
  v.DiscountTotal = r.DiscountTotal.toDouble();
  v.TaxTotal = r.TaxTotal.toDouble();
  v.Total = r.Total.toDouble();
  v.PromotionIssue = offlinePromotionIssue(cart.PromotionCode, priced.Pricing.ExchangeRate, r);
  for (const models::CartAdjustment& a : r.CartAdjustments) v.Adjustments.push_back(gateway::adjustmentView(a));
  v.AdjustmentTotal = r.AdjustmentTotal.toDouble();
  v.ManualDiscount = gateway::manualDiscountView(r.ManualDiscount);
  v.CreatedAt = timeText(cart.CreatedAt);
  v.UpdatedAt = timeText(cart.UpdatedAt);

  // Items pair with lines by line id: a line left out of the pricing must not shift the others.
  std::map<std::string_view, size_t> pricedAt;
  // Indexing stops at the shorter of the two lists.
  for (size_t i = 0; i < priced.LineIds.size() && i < r.Lines.size(); ++i) pricedAt.emplace(priced.LineIds[i], i);
  for (const store::CartLine& line : cart.Lines) {
    auto at = pricedAt.find(line.Id);
    if (at == pricedAt.end()) {
      v.Items.push_back(unavailableItem(line));
      continue;
    }
    const store::Product& product = priced.Products[at->second];
    gateway::CartItem item = gateway::pricedItem(r.Lines[at->second]);
    item.Id = line.Id;
    // The synced figure is shown first. For a product with a stock limit it is replaced by the
    // stock left on this till, and negative stock shows as zero.
    if (product.available_quantity) item.AvailableQuantity = product.available_quantity->Float();
    if (auto it = left.find(product.variant_id); it != left.end()) {
      item.AvailableQuantity = atLeastZero(it->second).Float();
    }
    v.Items.push_back(std::move(item));
  }
  for (const models::CartDiscount& d : r.Discounts) v.Discounts.push_back(gateway::discountView(d));
  return v;
}

// ---- stock left ----------------------------------------------------------------------------------

std::vector<store::SoldLine> LocalCarts::soldLines(std::string_view registerId,
                                                  const std::vector<std::string>& variantIds) const {
  auto db = till_.store();
  // Without a store, or when the read fails, no sales are counted, so stock left equals the synced
  // figure.
  if (!db) return {};
  // Sales older than the look-back window are not read, so they never lower the synced stock.
  auto sold = db->SoldOnTill(registerId, till_.clock().now() - kSoldLookBack, variantIds);
  if (!sold.ok()) {
    logf("stock: read offline sales: {}", sold.error().message());
    return {};
  }
  return std::move(sold).value();
}

std::map<std::string, Quantity> LocalCarts::stockLeft(std::string_view registerId,
                                                const std::vector<store::Product>& products) const {
  std::map<std::string, store::Product> tracked;
  for (const store::Product& p : products) {
    // Only tracked goods that cannot be back-ordered and have a synced figure get a limit.
    // Products missing from the result have no limit.
    if (p.track_inventory && !p.backorder && p.available_quantity) tracked.emplace(p.variant_id, p);
  }
  if (tracked.empty()) return {};
  std::vector<std::string> variants;
  variants.reserve(tracked.size());
  for (const auto& [variant, p] : tracked) variants.push_back(variant);
  const std::map<std::string, Quantity> sold = soldSinceSync(soldLines(registerId, variants), tracked);
  std::map<std::string, Quantity> left;
  for (const auto& [variant, p] : tracked) {
    auto it = sold.find(variant);
    // Example: 5 synced and 3 sold since gives 2. 1 synced and 2 sold gives -1, which the views
    // show as 0.
    left[variant] = it == sold.end() ? *p.available_quantity : *p.available_quantity - it->second;
  }
  return left;
}

std::vector<store::Product> LocalCarts::withStockLeft(std::string_view registerId,
                                                std::vector<store::Product> products) const {
  const std::map<std::string, Quantity> left = stockLeft(registerId, products);
  for (store::Product& p : products) {
    // Only products with a limit get their on-hand figure replaced.
    if (auto it = left.find(p.variant_id); it != left.end()) p.SetOnHand(atLeastZero(it->second));
  }
  return products;
}

Status LocalCarts::checkLocalStock(const store::Cart& cart, const store::Product& product) const {
  const std::map<std::string, Quantity> left = stockLeft(cart.RegisterId, {product});
  auto it = left.find(product.variant_id);
  // A product with no stock limit always passes.
  if (it == left.end()) return okStatus();
  Quantity inCart;
  for (const store::CartLine& l : cart.Lines) {
    // Every line of the variant counts, including lines in different packs, each by its
    // StockQuantity.
    if (l.VariantId == product.variant_id) inCart += l.StockQuantity();
  }
  // Example: with 1 left, one in the cart passes, while two in the cart fail with a message naming
  // how many are left.
  if (inCart <= it->second) return okStatus();
  // When nothing at all is left, the message says the product is out of stock instead.
  if (it->second.sign() > 0) {
    return Error(fmt::format("only {} of {} left on this till until the next sync",
                             measure::Label(it->second, product.Unit()), productName(product)));
  }
  return Error(fmt::format("{} is out of stock on this till until the next sync", productName(product)));
}

}  // namespace ledgerfoil::selling
