// Cart operations: list and open a register's carts, and every change the front-end makes to a
// cart (hold, rename, delete, clear, add goods, quantities, prices, overrides, adjustments, sales
// person, customer, promotion code).
//
// Only RegisterCarts and OpenCart look at the selling mode; every other operation goes by where the
// cart lives: a cart stored on this till is changed through the local edit cycle, any other is one
// back-office call. A cart never changes home. Both paths answer the same cart view.
//
// Taking goods out of a cart or changing money (removing a line, clearing or deleting a cart with
// lines, a price override, removing a service adjustment) needs a register manager: the grant is
// taken before anything changes, given back when the change fails, and its use is recorded once the
// change succeeded.
//
// Uses the till's database, client, clock and session through the seam, local carts, approvals and
// the catalogue syncer (for the active register).
//
// Thread safety: every member may be called from any thread. A local cart is read, guarded and
// changed under the local carts' cart lock (which checkout takes too), so an edit or a delete never
// races a checkout of the same cart; the lock is never held across a back-office call. RegisterCarts
// fetches a register's back-office carts on one thread per cart, each into its own slot.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "pos/catalog/syncer.h"
#include "pos/context/till_context.h"
#include "pos/gateway/cart_view.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/selling/local_carts.h"
#include "pos/session/approvals.h"

namespace ledgerfoil::selling {

class CartOperations {
 public:
  // The till's catalogue syncer; null while it has no local storage.
  using SyncerSource = std::function<std::shared_ptr<catalog::Syncer>()>;

  CartOperations(context::TillContext& till, LocalCarts& carts, session::Approvals& approvals, SyncerSource catalog)
      : till_(till), carts_(carts), approvals_(approvals), catalog_(std::move(catalog)) {}
  CartOperations(const CartOperations&) = delete;
  CartOperations& operator=(const CartOperations&) = delete;

  // ---- register-level ----

  // Makes the register the active one. Selling locally: its local carts, oldest first (one opened
  // when there are none). Otherwise the back office's carts fetched in full, sorted by creation
  // time, then this till's local carts; a new back-office cart when there are none at all. Every
  // failed fetch is answered, joined into one error.
  Result<std::vector<gateway::Cart>> RegisterCarts(std::string_view registerId);
  // A new cart: local when the register sells locally, else the back office's, falling back to a
  // local one only when the back office is unreachable.
  Result<gateway::Cart> OpenCart(std::string_view registerId);

  // ---- per cart ----

  Result<gateway::Cart> HoldCart(std::string_view cartId, bool held);
  // The label is trimmed; empty clears it.
  Result<gateway::Cart> RenameCart(std::string_view cartId, std::string_view label);
  // A cart with lines needs "delete_cart".
  Status DeleteCart(std::string_view cartId);
  // Empties the lines, the promotion code and the manual discount; with lines needs "clear_cart".
  Result<gateway::Cart> ClearCart(std::string_view cartId);
  Result<gateway::Cart> AddVariant(std::string_view cartId, std::string_view variantId, double quantity);
  // "choose a pack" when the pack id is empty.
  Result<gateway::Cart> AddPack(std::string_view cartId, std::string_view variantId, std::string_view packId,
                                double quantity);
  // An open-price item at a keyed price; "the price cannot be negative".
  Result<gateway::Cart> AddPricedVariant(std::string_view cartId, std::string_view variantId, double quantity,
                                         double price);
  // Zero or below removes the line, with RemoveItem's approval.
  Result<gateway::Cart> SetItemQuantity(std::string_view cartId, std::string_view lineId, double quantity);
  // The keyed price of an open-price line (no approval).
  Result<gateway::Cart> SetItemPrice(std::string_view cartId, std::string_view lineId, double price);
  // Needs "remove_item" on the line.
  Result<gateway::Cart> RemoveItem(std::string_view cartId, std::string_view lineId);
  // A manager's price for a line, with a reason (trimmed, 1 to 255 bytes); needs "price_override"
  // on "<line id>:<price with two decimals>".
  Result<gateway::Cart> OverridePrice(std::string_view cartId, std::string_view lineId, double price,
                                      std::string_view reason);
  Result<gateway::Cart> ClearPriceOverride(std::string_view cartId, std::string_view lineId);
  // Removes (needs "remove_adjustment" on "<cart id>:<name>") or restores a service adjustment; a
  // cart already in the asked state is answered unchanged.
  Result<gateway::Cart> SetAdjustmentApplied(std::string_view cartId, std::string_view name, bool applied);
  // An empty id clears the sales person.
  Result<gateway::Cart> SetSalesPerson(std::string_view cartId, std::string_view salesPersonId);
  // "choose a customer for this cart" unless the id is a UUID; checked before anything is sent.
  Result<gateway::Cart> SetCartCustomer(std::string_view cartId, std::string_view customerId);
  // An empty code clears it.
  Result<gateway::Cart> ApplyPromotionCode(std::string_view cartId, std::string_view code);

  // The sales people of the register (the active one when empty): from its pricing context while
  // selling offline, else from the back office, falling back to the context's list when that call
  // fails and the list is not empty.
  Result<std::vector<gateway::SalesPerson>> SalesPeople(std::string_view registerId);

 private:
  // The register's carts from the back office, with `local` after them.
  Result<std::vector<gateway::Cart>> backOfficeCarts(std::string_view registerId, std::vector<gateway::Cart> local);
  std::vector<gateway::SalesPerson> contextSalesPeople(std::string_view registerId) const;

  context::TillContext& till_;
  LocalCarts& carts_;
  session::Approvals& approvals_;
  SyncerSource catalog_;
};

}  // namespace ledgerfoil::selling
