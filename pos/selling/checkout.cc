/*
 * Turns a cart and the tenders taken into a sale answer, either through the back office or on this
 * till. Charge sells a cart found in the till's local store through chargeLocal, which re-reads it
 * under the cart lock and hands it to chargeLocked; any other cart is checked out by the back
 * office into a quote, which confirm then pays. The local path checks cashier, shift and register,
 * prices the cart, takes a receipt number, and stores the offline sale record with the cart id. It
 * answers in the same Sale shape, marked Offline. Charge and PayQuote each raise the shared paying
 * counter for as long as they run.
 */
#include "pos/selling/checkout.h"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/uuid.h"
#include "orm/domain/measure/measure.h"
#include "orm/domain/offline/records.h"
#include "pos/gateway/records_fields.h"
#include "pos/selling/conversions.h"

namespace ledgerfoil::selling {
namespace {

using orm::quantity::Quantity;

constexpr std::string_view kNoTenders = "add the tenders taken for this sale";
constexpr std::string_view kStoreCreditOffline = "store credit needs a connection, try again when this till is online";
constexpr std::string_view kEmptyCart = "add items to the cart before checking out";
constexpr std::string_view kSignInAgain = "sign in again before taking offline sales";
constexpr std::string_view kNoShift = "open a shift on this register before checking out";
constexpr std::string_view kBadRegister = "this cart's register is not valid";
constexpr std::string_view kOfflineStatus = "OFFLINE";

// Sale::toJson and Sale::fromJson share this one table, so the JSON keys written are exactly the
// keys read back.
constexpr auto kSaleFields = gateway::describe(
    gateway::field<&Sale::Quote>("quote"), gateway::field<&Sale::Confirmation>("confirmation"),
    gateway::field<&Sale::PaymentError>("payment_error"), gateway::field<&Sale::Offline>("offline"));

// Counts a payment in progress for as long as it lives, whichever way the call leaves.
class PayingScope {
 public:
  explicit PayingScope(std::atomic<int32_t>& n) : n_(n) { n_.fetch_add(1); }
  ~PayingScope() { n_.fetch_sub(1); }
  // Copying is deleted because each copy's destructor would subtract once more than the
  // constructor added.
  PayingScope(const PayingScope&) = delete;
  PayingScope& operator=(const PayingScope&) = delete;

 private:
  std::atomic<int32_t>& n_;
};

// Trims the method, then compares it letter by letter with only a to z folded to upper case: "
// store_credit " matches, "STORE-CREDIT" does not.
bool isStoreCredit(std::string_view method) {
  const std::string_view m = trimSpace(method);
  constexpr std::string_view kStoreCredit = "STORE_CREDIT";
  // The length check comes first so the loop never indexes past the end of kStoreCredit.
  if (m.size() != kStoreCredit.size()) return false;
  for (size_t i = 0; i < m.size(); ++i) {
    const char c = (m[i] >= 'a' && m[i] <= 'z') ? static_cast<char>(m[i] - 'a' + 'A') : m[i];
    if (c != kStoreCredit[i]) return false;
  }
  return true;
}

// Text that Uuid::parse rejects, including empty text, becomes nullopt. Callers then turn it into
// their own message or leave an optional field absent.
std::optional<Uuid> uuidIfValid(std::string_view text) {
  auto id = Uuid::parse(text);
  if (!id.ok()) return std::nullopt;
  return *id;
}

orm::offline::SaleLine saleLine(const orm::models::CartLine& l) {
  orm::offline::SaleLine s;
  s.VariantId = l.VariantId;
  s.ProductId = l.ProductId;
  s.InventoryId = l.InventoryId;
  s.TaxId = l.TaxId;
  s.Sku = l.Sku;
  s.Title = l.Title;
  s.TaxName = l.TaxName;
  s.VariantTitle = l.VariantTitle;
  s.TaxInclusive = l.IsTaxInclusive;
  s.OpenPrice = l.OpenPrice;
  // A line stored without a unit is recorded in measure::kEach.
  s.Unit = l.Unit.empty() ? std::string(orm::measure::kEach) : l.Unit;
  s.Kind = l.Kind;
  s.Quantity = l.Quantity;
  s.PackId = l.PackId;
  s.PackName = l.PackName;
  s.UnitFactor = l.UnitFactor;
  s.UnitPrice = l.UnitPrice;
  s.Rate = l.Rate;
  s.TaxRate = l.TaxRate;
  s.Subtotal = l.Subtotal;
  s.Discount = l.Discount;
  s.UndiscountedTax = l.UndiscountedTax;
  s.Tax = l.Tax;
  s.Total = l.Total;
  s.DiscountAllocations = l.DiscountAllocations;
  // Only a manager's override is one; a keyed open price is the price.
  if (l.OverrideApprovedBy) {
    // A missing reason is stored as an empty string, and ListPrice keeps the price the manager
    // overrode.
    s.Override = orm::offline::LineOverride{l.ListPrice, l.OverrideReason.value_or(""), *l.OverrideApprovedBy};
  }
  return s;
}

}  // namespace

Json Sale::toJson() const { return gateway::writeFields(*this, kSaleFields); }
Result<Sale> Sale::fromJson(const Json& j) { return gateway::readAnswer<Sale>(j, kSaleFields); }

std::vector<std::string> stockWarnings(const std::vector<store::Product>& products,
                                       const std::vector<Quantity>& quantities,
                                       const std::map<std::string, Quantity>& left) {
  // Quantities are summed per variant id and paired only up to the shorter list: two lines of one
  // variant with 2 and 3 want 5.
  std::map<std::string, Quantity> wanted;
  for (size_t i = 0; i < products.size() && i < quantities.size(); ++i) wanted[products[i].variant_id] += quantities[i];
  std::vector<std::string> out;
  std::set<std::string> warned;
  for (const store::Product& p : products) {
    auto it = left.find(p.variant_id);
    // Variants with no entry in `left` never warn, and `warned` keeps a variant on several lines
    // to a single warning.
    if (it == left.end() || warned.contains(p.variant_id)) continue;
    // Only wanting strictly more than is left warns: wanting 5 with 5 left is silent.
    if (!(wanted[p.variant_id] > it->second)) continue;
    warned.insert(p.variant_id);
    // A positive amount left is named in the message; zero or below reads as no stock.
    if (it->second.sign() > 0) {
      out.push_back(fmt::format("{} showed only {} left on this till. Ledgerfoil will check stock when this sale syncs.",
                                productName(p), orm::measure::Label(it->second, p.Unit())));
    } else {
      out.push_back(fmt::format("{} showed no stock left on this till. Ledgerfoil will check stock when this sale syncs.",
                                productName(p)));
    }
  }
  return out;
}

// The group is the text before the first '-', or the whole fingerprint when there is none.
// Fingerprint "ab12-cd" with sequence 42 gives "OFF-ab12-00042"; longer sequences print in full.
std::string offlineReceiptNumber(std::string_view fingerprint, int64_t sequence) {
  const std::string_view group = fingerprint.substr(0, fingerprint.find('-'));
  return fmt::format("OFF-{}-{:05d}", group, sequence);
}

Result<Sale> Checkout::Charge(std::string_view cartId, const std::vector<gateway::QuoteTender>& tenders) {
  // An empty tender list is refused before the paying counter moves.
  if (tenders.empty()) return Error(std::string(kNoTenders));
  PayingScope paying(paying_);
  // The local path runs only when a store exists and the cart is found in it; otherwise the cart
  // goes to the back office.
  if (till_.store()) {
    if (auto cart = carts_.localCart(cartId)) {
      for (const gateway::QuoteTender& t : tenders) {
        // One store-credit tender refuses the whole local sale, before the cart lock is taken.
        if (isStoreCredit(t.Method)) return Error(std::string(kStoreCreditOffline));
      }
      return chargeLocal(tenders, *cart);
    }
  }
  // A failure here returns as an error, because no quote exists yet.
  LF_ASSIGN_OR_RETURN(Json answer, till_.gateway().CheckoutCart(cartId));
  LF_ASSIGN_OR_RETURN(gateway::Checkout checkout, gateway::Checkout::fromJson(answer));
  Sale sale;
  sale.Quote = std::move(checkout.Quote);
  auto paid = confirm(sale.Quote.Id, tenders);
  // Once a quote exists, a failed payment is answered inside the Sale, so the caller still holds
  // the quote Id for PayQuote or VoidQuote.
  if (!paid.ok()) {
    sale.PaymentError = paid.error().message();
  } else {
    sale.Confirmation = std::move(paid).value();
  }
  return sale;
}

Result<gateway::QuoteConfirmation> Checkout::PayQuote(std::string_view quoteId,
                                                      const std::vector<gateway::QuoteTender>& tenders) {
  if (tenders.empty()) return Error(std::string(kNoTenders));
  PayingScope paying(paying_);
  return confirm(quoteId, tenders);
}

// confirm does not touch the paying counter; both callers already hold a PayingScope.
Result<gateway::QuoteConfirmation> Checkout::confirm(std::string_view quoteId,
                                                     const std::vector<gateway::QuoteTender>& tenders) {
  LF_ASSIGN_OR_RETURN(Json answer, till_.gateway().PayQuote(quoteId, tenders));
  return gateway::QuoteConfirmation::fromJson(answer);
}

Result<gateway::Quote> Checkout::VoidQuote(std::string_view quoteId, std::string_view reason) {
  const std::string_view trimmed = trimSpace(reason);
  std::optional<std::string> sent;
  // A reason that is blank after trimming is sent as absent.
  if (!trimmed.empty()) sent = std::string(trimmed);
  LF_ASSIGN_OR_RETURN(Json answer, till_.gateway().VoidQuote(quoteId, std::move(sent)));
  return gateway::Quote::fromJson(answer);
}

Result<Sale> Checkout::chargeLocal(const std::vector<gateway::QuoteTender>& tenders, const store::Cart& cart) {
  // `cart` supplies only its Id. chargeLocked works on the copy withLockedCart reads under the
  // lock, so edits made before the lock are sold.
  return carts_.withLockedCart(cart.Id, [&](store::Cart& fresh) { return chargeLocked(tenders, fresh); });
}

Result<Sale> Checkout::chargeLocked(const std::vector<gateway::QuoteTender>& tenders, const store::Cart& cart) {
  auto db = till_.store();
  if (!db) return Error(std::string(context::kNoLocalStorage));
  // Each check up to the register returns before a receipt number is taken, so these failures
  // leave no gap in the numbering.
  if (cart.Lines.empty()) return Error(std::string(kEmptyCart));
  const std::optional<Uuid> cashier = uuidIfValid(till_.session().ProfileId);
  if (!cashier) return Error(std::string(kSignInAgain));
  auto shift = db->OpenShiftFor("register_id", cart.RegisterId);
  if (!shift.ok()) return Error::wrap("read shift", shift.error());
  // A missing shift and a shift whose id does not parse both give kNoShift; only a read failure is
  // wrapped.
  const std::optional<Uuid> shiftId = *shift ? uuidIfValid((**shift).id) : std::nullopt;
  if (!shiftId) return Error(std::string(kNoShift));
  const std::optional<Uuid> registerId = uuidIfValid(cart.RegisterId);
  if (!registerId) return Error(std::string(kBadRegister));

  LF_ASSIGN_OR_RETURN(PricedCart priced, carts_.priceCart(cart));
  const orm::pricing::Result& result = priced.Result;
  std::vector<Quantity> quantities;
  quantities.reserve(result.Lines.size());
  for (const orm::models::CartLine& l : result.Lines) quantities.push_back(l.StockQuantity());
  // Stock warnings never block the sale; they only travel back in the confirmation.
  std::vector<std::string> warnings =
      stockWarnings(priced.Products, quantities, carts_.stockLeft(cart.RegisterId, priced.Products));

  // Taken before anything needs it and committed on its own: a failure below leaves a gap.
  auto identity = till_.identity();
  if (!identity) return Error("number the receipt: this till has no install identity");
  auto sequence = db->NextReceiptNumber();
  if (!sequence.ok()) return Error::wrap("number the receipt", sequence.error());
  // Sequence 7 gives "OFF-<group>-00007".
  const std::string receipt = offlineReceiptNumber(identity->Fingerprint(), *sequence);

  orm::offline::Sale sale;
  sale.Id = Uuid::random();
  sale.ReceiptNumber = receipt;
  sale.RegisterId = *registerId;
  sale.ShiftId = *shiftId;
  sale.CashierId = *cashier;
  sale.CustomerId = uuidIfValid(cart.CustomerId);
  sale.SalesPersonnelId = uuidIfValid(cart.SalesPersonnelId);
  sale.CurrencyCode = cart.CurrencyCode;
  sale.ExchangeRate = result.ExchangeRate;
  sale.Subtotal = result.Subtotal;
  sale.DiscountTotal = result.DiscountTotal;
  sale.TaxTotal = result.TaxTotal;
  sale.AdjustmentTotal = result.AdjustmentTotal;
  sale.Total = result.Total;
  // The same time becomes the outbox entry's created_at.
  sale.OccurredAt = till_.clock().now();
  // A failed or empty catalog-state read leaves CatalogSyncedAt unset rather than failing the
  // sale.
  if (auto state = db->CatalogState(cart.RegisterId); state.ok() && *state) sale.CatalogSyncedAt = (**state).synced_at;
  sale.Items = result.Items;
  sale.Adjustments = result.Adjustments;
  sale.Lines.reserve(result.Lines.size());
  for (const orm::models::CartLine& l : result.Lines) sale.Lines.push_back(saleLine(l));
  for (const orm::models::CartDiscount& d : result.Discounts) {
    sale.Discounts.push_back({d.PromotionId, d.Title, d.Code, d.Amount});
  }
  Decimal tendered;
  for (const gateway::QuoteTender& t : tenders) {
    auto exact = Decimal::fromDouble(t.Amount);
    if (!exact.ok()) return Error::wrap("tender amount", exact.error());
    // The rounded amount is both stored and summed, so the change due matches the tenders
    // recorded.
    const Decimal amount = exact->round(4);
    tendered += amount;
    sale.Tenders.push_back({t.Method, amount, t.Reference});
  }
  // Validation runs before anything is written, so an invalid sale adds no outbox row, though its
  // receipt number is already spent.
  LF_RETURN_IF_ERROR(sale.Validate());

  store::OutboxEntry entry;
  // The outbox entry's id is the sale id, which is also the id answered to the front-end.
  entry.id = sale.Id.toString();
  entry.kind = std::string(orm::offline::kKindSale);
  entry.shift_id = shiftId->toString();
  const Json payload = sale.toJson();
  entry.payload = dumpJson(payload);
  entry.created_at = sale.OccurredAt;
  // RecordSale receives the cart id with the entry and payload, so the sale is queued and the cart
  // removed together.
  if (Status st = db->RecordSale(cart.Id, entry, payload); !st.ok()) {
    return Error::wrap("save offline sale", st.error());
  }
  // Housekeeping is woken only after the sale is stored.
  till_.wakeHousekeeping();

  const std::string saleId = sale.Id.toString();
  Sale out;
  out.Offline = true;
  // The offline quote uses the sale id as its Id and the receipt number as its reference, with
  // status OFFLINE.
  out.Quote = {saleId, receipt, cart.CustomerId, cart.CurrencyCode, std::string(kOfflineStatus), sale.Total.toDouble()};
  gateway::QuoteConfirmation confirmation;
  confirmation.Quote = {saleId, receipt, priceText(sale.Total), cart.CurrencyCode, std::string(kOfflineStatus)};
  confirmation.Receipt = gateway::QuoteReceipt{saleId, receipt};
  // 100 tendered on a total of 10 gives 90 change due.
  confirmation.ChangeDue = (tendered - sale.Total).toDouble();
  confirmation.StockWarnings = std::move(warnings);
  out.Confirmation = std::move(confirmation);
  return out;
}

}  // namespace ledgerfoil::selling
