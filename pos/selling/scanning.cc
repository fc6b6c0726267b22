/*
 * Turns a scanned or typed code into either a cart change or a question for the cashier (pick a
 * condition, enter a measure, key a price), and answers product lookup, search, category and kind
 * requests. A register's requests go to the till's store when servesLocally holds, and to the
 * gateway otherwise. Most local read failures are logged and retried on the gateway. ScanItem
 * sends local carts to scanLocal, which matches and adds on the till. For back-office carts,
 * askBeforeScan may return a question first; if not, the code goes to AddCartItem. Product views
 * pass through withStockLeft, and gateway answers for locally served registers are written back to
 * the store.
 */
#include "pos/selling/scanning.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "base/strings.h"
#include "orm/domain/inventory/pos_scale_rule.h"
#include "orm/domain/measure/measure.h"
#include "pos/catalog/convert.h"
#include "pos/selling/conversions.h"

namespace ledgerfoil::selling {
namespace {

using orm::quantity::Quantity;

constexpr std::string_view kEmptyCode = "scan or enter a code";
constexpr std::string_view kOfflineNoMatch = "No product matches that code in the offline catalog.";
constexpr std::string_view kEach = "EACH";
// Page size for both local and gateway searches, so an offset pages the same way on either path.
constexpr int kPageSize = 40;

// Null for an absent product, so every outcome key is present in the JSON.
Json optionalJson(const std::optional<gateway::Product>& p) { return p ? p->toJson() : Json(nullptr); }

// What a scale label or pack barcode stands for in the product's selling unit; none when the
// ordered quantity applies as it is.
Result<std::optional<Quantity>> scannedQuantity(const Quantity& ordered, const store::CodeMatch& match) {
  const store::Product& p = match.Product;
  // A scale label wins over a pack, and its error is wrapped with the product's sku.
  if (match.Scale) {
    auto q = orm::inventory::ScaleQuantity(p.Unit(), p.price, *match.Scale);
    if (!q.ok()) return Error::wrap(p.sku, q.error());
    return std::optional<Quantity>(*std::move(q));
  }
  if (match.Pack) return std::optional<Quantity>(orm::measure::Extend(match.Pack->quantity, ordered));
  return std::optional<Quantity>();
}

// "GOODS" or "SERVICE"; empty (no filter) for anything else.
std::string catalogKind(std::string_view kind) {
  // Trims and upper-cases, so " goods " gives "GOODS" while "food" gives "" and applies no filter.
  std::string k = upperAscii(trimSpace(kind));
  if (k == "GOODS" || k == "SERVICE") return k;
  return "";
}

// True when any local cart line for the variant carries a price override; a keyed price there
// means no new price question is needed.
bool hasPriceOverride(const store::Cart& cart, std::string_view variantId) {
  return std::any_of(cart.Lines.begin(), cart.Lines.end(),
                     [&](const store::CartLine& l) { return l.VariantId == variantId && l.PriceOverride; });
}

// Same test for a back-office cart's items.
bool hasPriceOverride(const gateway::Cart& cart, std::string_view variantId) {
  return std::any_of(cart.Items.begin(), cart.Items.end(),
                     [&](const gateway::CartItem& i) { return i.VariantId == variantId && i.PriceOverride; });
}

// Each builder below sets exactly one outcome, which keeps the one-outcome rule of ScanResult.
ScanResult conditionsResult(std::vector<gateway::Product> conditions) {
  ScanResult r;
  r.Conditions = std::move(conditions);
  return r;
}

ScanResult measureResult(gateway::Product product) {
  ScanResult r;
  r.Measure = std::move(product);
  return r;
}

ScanResult priceResult(gateway::Product product, const Quantity& quantity) {
  // The price question carries the quantity the label or order stands for, so the answer prices
  // that amount.
  product.ScannedQuantity = quantity.Float();
  ScanResult r;
  r.Price = std::move(product);
  return r;
}

ScanResult cartResult(gateway::Cart cart) {
  ScanResult r;
  r.Cart = std::move(cart);
  return r;
}

ScanResult notFoundResult(std::string message) {
  ScanResult r;
  r.NotFound = true;
  r.Message = std::move(message);
  return r;
}

}  // namespace

// Every key is always written; absent outcomes become null, and Conditions becomes an array of
// product JSON.
Json ScanResult::toJson() const {
  Json j = Json::object();
  j["cart"] = Cart ? Cart->toJson() : Json(nullptr);
  j["not_found"] = NotFound;
  j["message"] = Message;
  j["measure"] = optionalJson(Measure);
  j["price"] = optionalJson(Price);
  if (Conditions) {
    Json list = Json::array();
    for (const auto& p : *Conditions) list.push_back(p.toJson());
    j["conditions"] = std::move(list);
  } else {
    j["conditions"] = nullptr;
  }
  return j;
}

// ---- scanning ----------------------------------------------------------------------------------

Result<ScanResult> Scanning::ScanItem(std::string_view cartId, std::string_view code, double quantity) {
  const std::string trimmed(trimSpace(code));
  // An empty or all-space code is refused before any cart or catalogue is read.
  if (trimmed.empty()) return Error(std::string(kEmptyCode), ErrorKind::kInvalidInput);
  const Quantity ordered = orderQuantity(quantity);
  // A local cart is handled entirely on the till, with no gateway call.
  if (auto cart = carts_.localCart(cartId)) return scanLocal(*cart, trimmed, ordered);

  // A back-office cart may get a question first, and then nothing is sent.
  if (auto question = askBeforeScan(cartId, trimmed, ordered)) return *std::move(question);
  gateway::CartItemInput item;
  item.Code = trimmed;
  item.Quantity = ordered.Float();
  auto cart = till_.gateway().AddCartItem(cartId, item);
  if (!cart.ok()) {
    // A gateway 404 becomes a not-found result carrying the gateway's message; every other error
    // is returned as is.
    if (const auto* api = cart.error().find<gateway::APIError>(); api && api->status() == 404) {
      return notFoundResult(api->message());
    }
    return cart.error();
  }
  return cartResult(*std::move(cart));
}

std::optional<ScanResult> Scanning::askBeforeScan(std::string_view cartId, std::string_view code,
                                              const Quantity& ordered) {
  // No syncer means no local storage, and no active register leaves nothing to match against; in
  // both cases no question is asked.
  auto syncer = catalog_();
  if (!syncer) return std::nullopt;
  const std::string registerId = syncer->Active();
  if (registerId.empty()) return std::nullopt;

  // Failures here only mean no question is asked: the back office still gets the code.
  if (!servesLocally(registerId)) {
    // Without a local catalogue the question is only about conditions, and only when online; two
    // or more conditions mean a choice.
    if (!till_.onlineCapable()) return std::nullopt;
    auto product = till_.gateway().LookupProduct(registerId, code);
    if (product.ok() && product->Conditions.size() >= 2) return conditionsResult(std::move(product->Conditions));
    return std::nullopt;
  }
  auto found = matchCode(registerId, code);
  if (!found.ok() || !*found) return std::nullopt;
  const store::CodeMatch& match = **found;
  if (match.Conditions.size() >= 2) return conditionsResult(gatewayProducts(registerId, match.Conditions));

  const store::Product& row = match.Product;
  // Not sold as EACH, with no scale label or pack to fix the amount: for example a KG product
  // scanned from a plain barcode asks for a measure.
  if (!match.Scale && !match.Pack && row.Unit() != kEach) return measureResult(matchedProduct(registerId, match));

  if (row.open_price && !row.has_price) {
    // If the cart cannot be read, this test fails and the price is asked anyway.
    if (auto cart = cartSnapshot(cartId); cart.ok() && hasPriceOverride(*cart, row.variant_id)) return std::nullopt;
    auto label = scannedQuantity(ordered, match);
    // A label error or no label falls back to the ordered quantity.
    const Quantity quantity = label.ok() && *label ? **label : ordered;
    return priceResult(matchedProduct(registerId, match), quantity);
  }
  return std::nullopt;
}

Result<ScanResult> Scanning::scanLocal(const store::Cart& cart, std::string_view code, const Quantity& ordered) {
  // Unlike askBeforeScan, a match error fails the scan here.
  LF_ASSIGN_OR_RETURN(auto found, matchCode(cart.RegisterId, code));
  if (!found) return notFoundResult(std::string(kOfflineNoMatch));
  const store::CodeMatch& match = *found;
  if (match.Conditions.size() >= 2) return conditionsResult(gatewayProducts(cart.RegisterId, match.Conditions));

  const store::Product& row = match.Product;
  // A sellable pack is added by its id with the ordered quantity, before any measure or price
  // question.
  if (auto pack = match.SellablePack()) {
    LF_ASSIGN_OR_RETURN(gateway::Cart view, carts_.addLocalVariant(cart, row.variant_id, pack->id, ordered, std::nullopt));
    return cartResult(std::move(view));
  }

  // A bad scale label fails the scan here, while askBeforeScan falls back to the ordered quantity.
  LF_ASSIGN_OR_RETURN(auto label, scannedQuantity(ordered, match));
  if (!label && row.Unit() != kEach) return measureResult(matchedProduct(cart.RegisterId, match));
  const Quantity quantity = label ? *label : ordered;

  // A keyed price already in the cart prices this scan too: it adds to that line.
  if (row.open_price && !row.has_price && !hasPriceOverride(cart, row.variant_id)) {
    return priceResult(matchedProduct(cart.RegisterId, match), quantity);
  }
  // An empty pack id adds the plain variant.
  LF_ASSIGN_OR_RETURN(gateway::Cart view, carts_.addLocalVariant(cart, row.variant_id, "", quantity, std::nullopt));
  return cartResult(std::move(view));
}

Result<gateway::Cart> Scanning::cartSnapshot(std::string_view cartId) {
  // A local cart's view comes from the till; otherwise the gateway is asked, and its 404 maps to
  // kNotFound.
  if (auto cart = carts_.localCart(cartId)) return carts_.viewCart(*cart);
  auto cart = till_.gateway().GetCart(cartId);
  if (!cart.ok() && gateway::apiStatus(cart.error()) == 404) {
    return Error("this cart is no longer available", ErrorKind::kNotFound);
  }
  return cart;
}

// ---- lookup ------------------------------------------------------------------------------------

Result<gateway::Product> Scanning::LookupProduct(std::string_view registerId, std::string_view code) {
  const std::string trimmed(trimSpace(code));
  // The public entry trims and refuses empty codes, so lookupProduct can assume both.
  if (trimmed.empty()) return Error(std::string(kEmptyCode), ErrorKind::kInvalidInput);
  return lookupProduct(registerId, trimmed);
}

Result<gateway::Product> Scanning::lookupProduct(std::string_view registerId, std::string_view code) {
  const bool local = servesLocally(registerId);
  // A local match answers without the gateway; a match error is only logged and the lookup falls
  // through.
  if (local) {
    auto found = matchCode(registerId, code);
    if (!found.ok()) {
      logf("catalog: local lookup: {}", found.error().message());
    } else if (*found) {
      const store::CodeMatch& match = **found;
      // A quantity of one gives what a single scan of the label or pack stands for.
      LF_ASSIGN_OR_RETURN(auto label, scannedQuantity(Quantity::fromInt(1), match));
      gateway::Product view = matchedProduct(registerId, match);
      if (label) view.ScannedQuantity = label->Float();
      // A sellable pack's id is reported so the caller can add by pack.
      if (auto pack = match.SellablePack()) view.ScannedPackId = pack->id;
      return view;
    }
    // An offline till with no local match gets a 404 shaped like the gateway's, so callers handle
    // both alike.
    if (!till_.onlineCapable()) return gateway::apiError(404, std::string(kOfflineNoMatch));
  }
  LF_ASSIGN_OR_RETURN(gateway::Product product, till_.gateway().LookupProduct(registerId, code));
  // The gateway's answer and its condition variants are cached so later lookups of the register
  // find them locally.
  if (local) {
    cacheProduct(registerId, product);
    for (const gateway::Product& condition : product.Conditions) cacheProduct(registerId, condition);
  }
  return product;
}

void Scanning::cacheProduct(std::string_view registerId, const gateway::Product& product) {
  auto db = till_.store();
  // No store means nothing to cache; a failed write is only logged and never fails the lookup.
  if (!db) return;
  // A stored row came from a sync, which knows better than this one answer.
  if (Status st = db->CacheProduct(catalog::FromGatewayProduct(registerId, product)); !st.ok()) {
    logf("catalog: cache looked-up product: {}", st.error().message());
  }
}

// ---- search, categories and kinds --------------------------------------------------------------

Result<gateway::ProductPage> Scanning::SearchProducts(std::string_view registerId, std::string_view text,
                                                  std::string_view categoryId, std::string_view kind, int offset) {
  const std::string query(trimSpace(text));
  // An unknown kind becomes an empty filter rather than an error.
  const std::string k = catalogKind(kind);
  // A negative offset from the front-end reads from the start.
  offset = std::max(offset, 0);
  if (servesLocally(registerId)) {
    auto page = localProducts(registerId, query, categoryId, k, offset);
    // A local search failure is logged and the same query, page size and offset go to the gateway.
    if (page.ok()) return page;
    logf("catalog: search local products: {}", page.error().message());
  }
  return till_.gateway().SearchProducts(registerId, query, categoryId, k, kPageSize, offset);
}

Result<gateway::ProductPage> Scanning::localProducts(std::string_view registerId, std::string_view text,
                                                 std::string_view categoryId, std::string_view kind,
                                                 int offset) const {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  LF_ASSIGN_OR_RETURN(store::ProductPage rows,
                      db->SearchProducts(registerId, text, categoryId, kind, kPageSize, offset));
  gateway::ProductPage page;
  page.Products = gatewayProducts(registerId, std::move(rows.Products));
  page.HasMore = rows.More;
  return page;
}

Result<std::vector<gateway::Category>> Scanning::Categories(std::string_view registerId) {
  // Reading categories makes this register the syncer's active one, which askBeforeScan then
  // matches against.
  if (auto syncer = catalog_()) syncer->Activate(registerId);
  if (servesLocally(registerId)) {
    auto categories = localCategories(registerId);
    if (categories.ok()) return categories;
    logf("catalog: read local categories: {}", categories.error().message());
  }
  return till_.gateway().GetCategories(registerId);
}

Result<std::vector<gateway::Category>> Scanning::localCategories(std::string_view registerId) const {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  LF_ASSIGN_OR_RETURN(std::vector<store::Category> rows, db->Categories(registerId));
  std::vector<gateway::Category> out;
  out.reserve(rows.size());
  for (store::Category& row : rows) {
    // Fields are moved out of each row, which is not read again.
    out.push_back(gateway::Category{std::move(row.id), std::move(row.name), std::move(row.image), row.product_count});
  }
  return out;
}

Result<std::vector<std::string>> Scanning::CatalogKinds(std::string_view registerId) {
  if (servesLocally(registerId)) {
    // Served locally implies a store.
    auto kinds = till_.store()->CatalogKinds(registerId);
    if (kinds.ok()) return kinds;
    logf("catalog: read local kinds: {}", kinds.error().message());
  }
  std::vector<std::string> kinds;
  // Without a local catalogue, each kind is probed with a one-item search and listed, SERVICE
  // before GOODS, when it has any product; a failed probe fails the whole call.
  for (std::string_view kind : {"SERVICE", "GOODS"}) {
    LF_ASSIGN_OR_RETURN(gateway::ProductPage page, till_.gateway().SearchProducts(registerId, "", "", kind, 1, 0));
    if (!page.Products.empty()) kinds.emplace_back(kind);
  }
  return kinds;
}

// ---- the shared catalogue ----------------------------------------------------------------------

Result<gateway::CatalogueLookup> Scanning::LookupCatalogue(std::string_view registerId, std::string_view code) {
  const std::string trimmed(trimSpace(code));
  if (trimmed.empty()) return Error(std::string(kEmptyCode), ErrorKind::kInvalidInput);
  // An offline till gets an empty lookup rather than an error.
  if (!till_.onlineCapable()) return gateway::CatalogueLookup{};
  auto lookup = till_.gateway().LookupCatalogue(registerId, trimmed);
  // A failure is logged and still returned to the caller.
  if (!lookup.ok()) logf("catalogue: lookup on register {} failed: {}", registerId, lookup.error().message());
  return lookup;
}

Result<gateway::Product> Scanning::AddFromCatalogue(std::string_view registerId,
                                                const gateway::CatalogueProductInput& input) {
  // A copy, so the trimmed code is what the gateway receives.
  gateway::CatalogueProductInput in = input;
  in.Code = std::string(trimSpace(input.Code));
  if (in.Code.empty()) return Error(std::string(kEmptyCode), ErrorKind::kInvalidInput);
  // Written so that NaN is refused too.
  if (!(in.Price > 0)) return Error("enter the selling price", ErrorKind::kInvalidInput);
  if (!(in.Quantity > 0)) return Error("enter how many you have in stock", ErrorKind::kInvalidInput);
  // Creating from the shared catalogue needs the gateway, so an offline till is refused after the
  // input checks.
  if (!till_.onlineCapable()) return Error("connect to the internet to add a product from the Ledgerfoil catalogue");

  auto product = till_.gateway().CreateFromCatalogue(registerId, in);
  if (!product.ok()) {
    logf("catalogue: add on register {} failed: {}", registerId, product.error().message());
    return product.error();
  }
  logf("catalogue: added variant {} on register {}", product->VariantId, registerId);
  // Caching lets the local catalogue find the new product before the next sync.
  if (servesLocally(registerId)) cacheProduct(registerId, *product);
  return product;
}

// ---- the local catalogue -----------------------------------------------------------------------

bool Scanning::servesLocally(std::string_view registerId) const {
  auto db = till_.store();
  // No store never serves locally; offline mode always does, whatever HasCatalog would say.
  if (!db) return false;
  if (till_.settings().Mode == "offline") return true;
  auto has = db->HasCatalog(registerId);
  if (!has.ok()) {
    logf("catalog: check local catalog: {}", has.error().message());
    // A failed catalog check is logged and treated as not held, so requests go to the gateway.
    return false;
  }
  return *has;
}

std::vector<orm::inventory::ScaleRule> Scanning::scaleRules(std::string_view registerId) const {
  auto pricing = carts_.pricingContext(registerId);
  // A pricing context that cannot be read gives an empty rule list instead of an error.
  if (!pricing.ok()) return {};
  return orm::inventory::activeScaleRules(pricing->ScaleRules);
}

Result<std::optional<store::CodeMatch>> Scanning::matchCode(std::string_view registerId, std::string_view code) const {
  auto db = till_.store();
  // Both a missing store and a MatchCode error are wrapped with "look up product".
  if (!db) return Error::wrap("look up product", Error(std::string(context::kNoLocalStorage)));
  auto match = db->MatchCode(registerId, code, scaleRules(registerId));
  if (!match.ok()) return Error::wrap("look up product", match.error());
  return match;
}

gateway::Product Scanning::gatewayProduct(std::string_view registerId, const store::Product& row) const {
  auto rows = carts_.withStockLeft(registerId, {row});
  // If withStockLeft returns no rows, the row is shown as stored.
  return catalog::ToGatewayProduct(rows.empty() ? row : rows.front());
}

std::vector<gateway::Product> Scanning::gatewayProducts(std::string_view registerId,
                                                    std::vector<store::Product> rows) const {
  std::vector<gateway::Product> out;
  out.reserve(rows.size());
  // Stock left is applied to all rows in one call before each is converted.
  for (const store::Product& row : carts_.withStockLeft(registerId, std::move(rows))) {
    out.push_back(catalog::ToGatewayProduct(row));
  }
  return out;
}

gateway::Product Scanning::matchedProduct(std::string_view registerId, const store::CodeMatch& match) const {
  // With fewer than two conditions there is nothing to nest, so the plain view is returned.
  if (match.Conditions.size() < 2) return gatewayProduct(registerId, match.Product);
  // One stock read for the row and its condition variants.
  std::vector<store::Product> rows;
  rows.reserve(match.Conditions.size() + 1);
  rows.push_back(match.Product);
  rows.insert(rows.end(), match.Conditions.begin(), match.Conditions.end());
  std::vector<gateway::Product> views = gatewayProducts(registerId, std::move(rows));
  // The first view is the matched row and the rest become its conditions, in the order they were
  // passed.
  gateway::Product view = std::move(views.front());
  view.Conditions.assign(std::make_move_iterator(views.begin() + 1), std::make_move_iterator(views.end()));
  return view;
}

}  // namespace ledgerfoil::selling
