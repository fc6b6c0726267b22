/*
 * Carries out each cart change according to where the cart lives. When carts_.localCart finds the
 * cart, a callback edits the stored cart through the local carts; otherwise one gateway call sends
 * an input struct with only the changed fields set. Input is trimmed and checked before that
 * choice, so a rejected value touches neither side. RegisterCarts and OpenCart instead decide by
 * whether the till has a store and the register sells locally. backOfficeCarts fetches every
 * listed cart on its own thread before sorting them, and SalesPeople reads the register's saved
 * pricing context while offline or when the back office fails.
 */
#include "pos/selling/cart_operations.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/strings.h"
#include "base/uuid.h"
#include "pos/gateway/requests.h"
#include "pos/selling/approval_detail.h"
#include "pos/selling/conversions.h"

namespace ledgerfoil::selling {
namespace {

using orm::quantity::Quantity;

// Shared by SetItemPrice and ClearPriceOverride for a line id that is not in the cart, on both the
// local and the back-office path.
constexpr std::string_view kLineGone = "that line is no longer in the cart";
// SetItemPrice answers this for a line that is not open-price, and for a local line whose product
// row cannot be found.
constexpr std::string_view kFixedPrice = "this item has a fixed price; use a price override to change it";
// Checked before exactPrice, so a negative price fails with this text instead of being rounded.
constexpr std::string_view kNegativePrice = "the price cannot be negative";

// Every failure, one sentence a line; a single failure comes back as it is, still recognisable.
Error joinErrors(const std::vector<Error>& errors) {
  // Callers only pass a non-empty list; a lone error keeps both its message and its kind.
  if (errors.size() == 1) return errors.front();
  std::string text;
  // Messages keep list order, joined by newlines, e.g. two fetch failures give the first failure's
  // text, a newline, then the second's.
  for (const Error& e : errors) text += (text.empty() ? "" : "\n") + e.message();
  // The joined error takes the kind of the first failure.
  return Error(std::move(text), errors.front().kind());
}

}  // namespace

// ---- register-level ------------------------------------------------------------------------------

Result<std::vector<gateway::Cart>> CartOperations::RegisterCarts(std::string_view registerId) {
  // The register becomes active before anything else, so it stays active even when listing fails;
  // a null syncer skips this step.
  if (auto syncer = catalog_()) syncer->Activate(registerId);
  // A register that sells locally, on a till with a store, is answered from local carts only and
  // the back office is never asked.
  if (till_.store() && carts_.sellsLocally(registerId)) {
    LF_ASSIGN_OR_RETURN(std::vector<gateway::Cart> local, carts_.localCarts(registerId));
    if (!local.empty()) return local;
    // When there are no local carts, one is opened, so this path never answers an empty list.
    LF_ASSIGN_OR_RETURN(gateway::Cart opened, carts_.openLocalCart(registerId));
    return std::vector<gateway::Cart>{std::move(opened)};
  }
  std::vector<gateway::Cart> local;
  // On every other path, the till's local carts, when it has a store, are listed after the back
  // office's carts.
  if (till_.store()) {
    auto read = carts_.localCarts(registerId);
    if (read.ok()) {
      local = std::move(read).value();
    } else {
      // A failed local read is only logged, and the back-office list is still answered without
      // local carts.
      logf("selling: {}", read.error().message());
    }
  }
  return backOfficeCarts(registerId, std::move(local));
}

Result<std::vector<gateway::Cart>> CartOperations::backOfficeCarts(std::string_view registerId,
                                                                   std::vector<gateway::Cart> local) {
  // A failed listing is returned as it is, before any cart is fetched.
  LF_ASSIGN_OR_RETURN(std::vector<gateway::Cart> listed, till_.gateway().GetRegisterCarts(registerId));
  if (listed.empty()) {
    // An empty listing with local carts answers those alone, and no back-office cart is opened.
    if (!local.empty()) return local;
    // A back-office cart is opened only when neither side has any carts.
    LF_ASSIGN_OR_RETURN(gateway::Cart opened, till_.gateway().OpenRegisterCart(registerId));
    return std::vector<gateway::Cart>{std::move(opened)};
  }

  // The list holds summaries; each cart is fetched in full, all at once, each into its own slot.
  std::vector<Result<gateway::Cart>> fetched(listed.size(), Error("not fetched"));
  {
    // Each jthread joins when this block closes, so every slot is written before the loop below
    // reads it. Each thread writes only its own index, so the slots need no lock.
    std::vector<std::jthread> workers;
    workers.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
      // i is captured by value so each thread keeps its own index; listed and fetched are captured
      // by reference and outlive the threads because of the join at the end of the block.
      workers.emplace_back([this, &fetched, &listed, i] { fetched[i] = till_.gateway().GetCart(listed[i].Id); });
    }
  }
  // Every result is walked instead of stopping at the first failure, so every failed fetch is
  // reported, in listing order.
  std::vector<Error> failures;
  std::vector<gateway::Cart> carts;
  carts.reserve(fetched.size() + local.size());
  for (Result<gateway::Cart>& r : fetched) {
    if (!r.ok()) {
      failures.push_back(r.error());
    } else {
      carts.push_back(std::move(r).value());
    }
  }
  // One failed fetch fails the whole list even when the others succeeded; failures is non-empty
  // here, as joinErrors needs.
  if (!failures.empty()) return joinErrors(failures);
  // stable_sort keeps listing order among equal creation times. A cart without CreatedAt compares
  // as the empty string and sorts first. For example: no time, earliest, two equal times in listed
  // order, then latest.
  std::stable_sort(carts.begin(), carts.end(), [](const gateway::Cart& a, const gateway::Cart& b) {
    // Times compare as text, which follows time order only while they share one format.
    return a.CreatedAt.value_or("") < b.CreatedAt.value_or("");
  });
  // Local carts go after the back-office carts, in the order they were read and not sorted.
  std::move(local.begin(), local.end(), std::back_inserter(carts));
  return carts;
}

Result<gateway::Cart> CartOperations::OpenCart(std::string_view registerId) {
  const bool stored = till_.store() != nullptr;
  // A register that sells locally gets a local cart without any back-office call.
  if (stored && carts_.sellsLocally(registerId)) return carts_.openLocalCart(registerId);
  auto opened = till_.gateway().OpenRegisterCart(registerId);
  // The monitor may not know yet that the network is down: the back office has just shown it.
  if (!opened.ok() && stored && gateway::isUnreachable(opened.error())) return carts_.openLocalCart(registerId);
  return opened;
}

// ---- per cart ------------------------------------------------------------------------------------

Result<gateway::Cart> CartOperations::HoldCart(std::string_view cartId, bool held) {
  // Presence on this till decides the path, whatever the network state, so a local cart is never
  // sent to the back office.
  if (auto cart = carts_.localCart(cartId)) {
    const TimePoint now = till_.clock().now();
    // updateLocalCart runs the callback on the stored cart; an error Status returned from the
    // callback becomes this call's error, as SetItemPrice relies on.
    return carts_.updateLocalCart(*cart, [&](store::Cart& c) -> Status {
      if (held) {
        c.HeldAt = now;
      } else {
        // Unholding clears the time, so the cart view shows no HeldAt.
        c.HeldAt.reset();
      }
      return okStatus();
    });
  }
  // Only Held is set, so the body carries that single key, whether true or false.
  gateway::CartUpdateInput in;
  in.Held = held;
  return till_.gateway().UpdateCart(cartId, in);
}

Result<gateway::Cart> CartOperations::RenameCart(std::string_view cartId, std::string_view label) {
  const std::string trimmed(trimSpace(label));
  if (auto cart = carts_.localCart(cartId)) {
    return carts_.updateLocalCart(*cart, [&](store::Cart& c) -> Status {
      // Locally a blank label removes the field, whereas the back-office path below sends the
      // empty string.
      if (trimmed.empty()) {
        c.Label.reset();
      } else {
        c.Label = trimmed;
      }
      return okStatus();
    });
  }
  gateway::CartUpdateInput in;
  in.Label = trimmed;
  return till_.gateway().UpdateCart(cartId, in);
}

Result<gateway::Cart> CartOperations::ApplyPromotionCode(std::string_view cartId, std::string_view code) {
  const std::string trimmed(trimSpace(code));
  // The local path receives the trimmed code even when it is empty; applyLocalCode handles both
  // clearing and applying.
  if (auto cart = carts_.localCart(cartId)) return carts_.applyLocalCode(*cart, trimmed);
  gateway::CartUpdateInput in;
  // For the back office, a blank code becomes an explicit clear flag instead of an empty code.
  if (trimmed.empty()) {
    in.ClearPromotionCode = true;
  } else {
    in.PromotionCode = trimmed;
  }
  return till_.gateway().UpdateCart(cartId, in);
}

Result<gateway::Cart> CartOperations::SetCartCustomer(std::string_view cartId, std::string_view customerId) {
  const std::string trimmed(trimSpace(customerId));
  // Checked before the cart is looked up, so a blank or malformed id changes neither a local nor a
  // back-office cart.
  if (!isValidUuid(trimmed)) return Error("choose a customer for this cart", ErrorKind::kInvalidInput);
  if (auto cart = carts_.localCart(cartId)) {
    return carts_.updateLocalCart(*cart, [&](store::Cart& c) -> Status {
      c.CustomerId = trimmed;
      return okStatus();
    });
  }
  gateway::CartUpdateInput in;
  in.CustomerId = trimmed;
  return till_.gateway().UpdateCart(cartId, in);
}

Result<gateway::Cart> CartOperations::AddVariant(std::string_view cartId, std::string_view variantId,
                                                 double quantity) {
  // orderQuantity turns zero, a negative value or NaN into 1 and rounds to four places, e.g. 0
  // gives 1 and 1.23456 gives 1.2346.
  const Quantity q = orderQuantity(quantity);
  if (auto cart = carts_.localCart(cartId)) return carts_.addLocalVariant(*cart, variantId, "", q, std::nullopt);
  gateway::CartItemInput in;
  in.VariantId = std::string(variantId);
  in.Quantity = q.Float();
  return till_.gateway().AddCartItem(cartId, in);
}

Result<gateway::Cart> CartOperations::AddPack(std::string_view cartId, std::string_view variantId,
                                              std::string_view packId, double quantity) {
  // The pack id is trimmed first, so an id of spaces fails as empty before the cart is looked up.
  const std::string pack(trimSpace(packId));
  if (pack.empty()) return Error("choose a pack", ErrorKind::kInvalidInput);
  const Quantity q = orderQuantity(quantity);
  if (auto cart = carts_.localCart(cartId)) return carts_.addLocalVariant(*cart, variantId, pack, q, std::nullopt);
  gateway::CartItemInput in;
  in.VariantId = std::string(variantId);
  in.PackId = pack;
  in.Quantity = q.Float();
  return till_.gateway().AddCartItem(cartId, in);
}

Result<gateway::Cart> CartOperations::AddPricedVariant(std::string_view cartId, std::string_view variantId,
                                                       double quantity, double price) {
  // NaN is not below zero and passes this test; exactPrice then rejects it with "the price must be
  // a number".
  if (price < 0) return Error(std::string(kNegativePrice), ErrorKind::kInvalidInput);
  // Rounds to cents, half away from zero, e.g. 2.005 gives 2.01 and 4.995 gives 5.
  LF_ASSIGN_OR_RETURN(Decimal exact, exactPrice(price));
  const Quantity q = orderQuantity(quantity);
  if (auto cart = carts_.localCart(cartId)) return carts_.addLocalVariant(*cart, variantId, "", q, exact);
  gateway::CartItemInput in;
  in.VariantId = std::string(variantId);
  // The back office receives the cent-rounded price as a double and decides itself whether the
  // item accepts it.
  in.Price = exact.toDouble();
  in.Quantity = q.Float();
  return till_.gateway().AddCartItem(cartId, in);
}

Result<gateway::Cart> CartOperations::SetItemQuantity(std::string_view cartId, std::string_view lineId,
                                                      double quantity) {
  // Unlike orderQuantity, exactQuantity keeps the sign and fails on a value that is not a number.
  LF_ASSIGN_OR_RETURN(Quantity q, exactQuantity(quantity));
  // Zero or below after rounding, e.g. -0.00001, removes the line through RemoveItem, so it needs
  // RemoveItem's approval.
  if (q.sign() <= 0) return RemoveItem(cartId, lineId);
  if (auto cart = carts_.localCart(cartId)) return carts_.setLocalQuantity(*cart, lineId, q);
  gateway::CartItemUpdateInput in;
  in.Quantity = q.Float();
  return till_.gateway().UpdateCartItem(cartId, lineId, in);
}

Result<gateway::Cart> CartOperations::SetItemPrice(std::string_view cartId, std::string_view lineId, double price) {
  if (price < 0) return Error(std::string(kNegativePrice), ErrorKind::kInvalidInput);
  LF_ASSIGN_OR_RETURN(Decimal exact, exactPrice(price));
  if (auto cart = carts_.localCart(cartId)) {
    auto db = till_.store();
    return carts_.updateLocalCart(*cart, [&](store::Cart& c) -> Status {
      // The line is found inside the callback, so it is checked against the cart as stored when
      // the edit runs.
      auto line = std::find_if(c.Lines.begin(), c.Lines.end(), [&](const store::CartLine& l) { return l.Id == lineId; });
      if (line == c.Lines.end()) return Error(std::string(kLineGone));
      auto row = db->Product(c.RegisterId, line->VariantId);
      if (!row.ok()) return Error::wrap("read product", row.error());
      // A missing product row, or one that is not open-price, is refused as a fixed price.
      if (!row->has_value() || !(*row)->open_price) return Error(std::string(kFixedPrice));
      line->PriceOverride = exact;
      // A keyed price is not a manager override, so the reason and manager left from an earlier
      // override are cleared.
      line->OverrideReason.clear();
      line->OverrideBy.clear();
      return okStatus();
    });
  }
  // For a back-office cart the line is checked in a snapshot before any request, so a missing or
  // fixed-price line fails with nothing sent.
  LF_ASSIGN_OR_RETURN(gateway::Cart before, cartSnapshot(till_, carts_, cartId));
  auto item = std::find_if(before.Items.begin(), before.Items.end(),
                           [&](const gateway::CartItem& i) { return i.Id == lineId; });
  if (item == before.Items.end()) return Error(std::string(kLineGone));
  if (!item->OpenPrice) return Error(std::string(kFixedPrice));
  gateway::CartItemUpdateInput in;
  // The keyed price travels as price_override, e.g. 4.999 is sent as 5.
  in.PriceOverride = exact.toDouble();
  return till_.gateway().UpdateCartItem(cartId, lineId, in);
}

Result<gateway::Cart> CartOperations::ClearPriceOverride(std::string_view cartId, std::string_view lineId) {
  if (auto cart = carts_.localCart(cartId)) {
    return carts_.updateLocalCart(*cart, [&](store::Cart& c) -> Status {
      auto line = std::find_if(c.Lines.begin(), c.Lines.end(), [&](const store::CartLine& l) { return l.Id == lineId; });
      if (line == c.Lines.end()) return Error(std::string(kLineGone));
      // Clearing needs no approval; the reason and the approver are dropped together with the
      // override.
      line->PriceOverride.reset();
      line->OverrideReason.clear();
      line->OverrideBy.clear();
      return okStatus();
    });
  }
  gateway::CartItemUpdateInput in;
  in.ClearPriceOverride = true;
  return till_.gateway().UpdateCartItem(cartId, lineId, in);
}

Result<gateway::Cart> CartOperations::SetSalesPerson(std::string_view cartId, std::string_view salesPersonId) {
  const std::string id(trimSpace(salesPersonId));
  if (auto cart = carts_.localCart(cartId)) {
    return carts_.updateLocalCart(*cart, [&](store::Cart& c) -> Status {
      // An empty id clears both the id and the name without reading the pricing context.
      if (id.empty()) {
        c.SalesPersonnelId.clear();
        c.SalesPersonnelName.clear();
        return okStatus();
      }
      // The id must appear in the register's saved pricing context so its name can be stored with
      // it; a context that cannot be read fails the edit.
      LF_ASSIGN_OR_RETURN(gateway::OfflinePricing pricing, carts_.pricingContext(c.RegisterId));
      auto person = std::find_if(pricing.SalesPersonnel.begin(), pricing.SalesPersonnel.end(),
                                 [&](const gateway::SalesPerson& p) { return p.Id == id; });
      if (person == pricing.SalesPersonnel.end()) {
        return Error("that salesperson isn't available on this till yet; sync and try again");
      }
      c.SalesPersonnelId = person->Id;
      c.SalesPersonnelName = person->Name;
      return okStatus();
    });
  }
  // The back office receives only the id; a blank id becomes the clear flag.
  gateway::CartUpdateInput in;
  if (id.empty()) {
    in.ClearSalesPersonnel = true;
  } else {
    in.SalesPersonnelId = id;
  }
  return till_.gateway().UpdateCart(cartId, in);
}

// ---- sales people --------------------------------------------------------------------------------

std::vector<gateway::SalesPerson> CartOperations::contextSalesPeople(std::string_view registerId) const {
  if (registerId.empty()) return {};
  auto pricing = carts_.pricingContext(registerId);
  // A context that cannot be read gives an empty list, not an error.
  if (!pricing.ok()) return {};
  return std::move(pricing->SalesPersonnel);
}

Result<std::vector<gateway::SalesPerson>> CartOperations::SalesPeople(std::string_view registerId) {
  std::string reg(trimSpace(registerId));
  if (reg.empty()) {
    // With no syncer or no active register, reg stays empty and the offline path answers an empty
    // list.
    if (auto syncer = catalog_()) reg = syncer->Active();
  }
  // Offline, only the saved context is read and no back-office call is made.
  if (till_.sellingOffline()) return contextSalesPeople(reg);

  // The lambda is invoked at once, so LF_ASSIGN_OR_RETURN leaves the lambda and not the method,
  // and a failure can still be replaced below.
  auto answered = [&]() -> Result<std::vector<gateway::SalesPerson>> {
    LF_ASSIGN_OR_RETURN(std::vector<Json> list, till_.gateway().SalesPeople(reg));
    std::vector<gateway::SalesPerson> people;
    people.reserve(list.size());
    for (const Json& j : list) {
      // A single entry that does not parse fails the whole answer.
      LF_ASSIGN_OR_RETURN(gateway::SalesPerson p, gateway::SalesPerson::fromJson(j));
      people.push_back(std::move(p));
    }
    return people;
  }();
  if (answered.ok()) return answered;
  // The saved list replaces a failed call only when it is non-empty; otherwise the back office's
  // error is returned.
  if (auto saved = contextSalesPeople(reg); !saved.empty()) return saved;
  return answered.error();
}

}  // namespace ledgerfoil::selling
