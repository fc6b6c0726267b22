// The cart operations that need a register manager. Each takes its grant before changing anything
// (a local cart's guard runs under the cart lock on the cart as stored, so what was approved is
// what is changed), answers without changing anything when there is none, and records the grant's
// use only after the change succeeded; a failed change gives a single-use grant back.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "pos/gateway/requests.h"
#include "pos/selling/approval_detail.h"
#include "pos/selling/cart_operations.h"
#include "pos/selling/conversions.h"

namespace ledgerfoil::selling {
namespace {

constexpr std::string_view kLineGone = "that line is no longer in the cart";
constexpr std::string_view kNoAdjustment = "that adjustment is not on this cart";
// Counted in bytes of the trimmed reason, so a reason in multibyte characters reaches the limit in
// fewer than 255 characters.
constexpr size_t kReasonLimit = 255;  // bytes

// Finds the line in a priced view of the cart and returns a copy of it. A missing id is a
// not-found error carrying the same message the edits give.
Result<gateway::CartItem> lineOf(const gateway::Cart& cart, std::string_view lineId) {
  auto it = std::find_if(cart.Items.begin(), cart.Items.end(), [&](const gateway::CartItem& i) { return i.Id == lineId; });
  if (it == cart.Items.end()) return Error(std::string(kLineGone), ErrorKind::kNotFound);
  return *it;
}

// Points into the stored cart's own lines, so an edit can change the line in place. It is null
// when no line has that id.
store::CartLine* storedLine(store::Cart& cart, std::string_view lineId) {
  auto it = std::find_if(cart.Lines.begin(), cart.Lines.end(), [&](const store::CartLine& l) { return l.Id == lineId; });
  return it == cart.Lines.end() ? nullptr : &*it;
}

// Gives a four-place decimal for approval details. A double the decimal type refuses gives no
// value rather than an error, so the detail simply lacks that amount.
std::optional<Decimal> fourPlaces(double v) {
  auto d = Decimal::fromDouble(v);
  if (!d.ok()) return std::nullopt;
  return d->round(4);
}

// What the line cost before the override: its list price, or its unit price when it has no list
// price and no override (a keyed open price).
std::optional<Decimal> priceBefore(const gateway::CartItem& line) {
  // A line with a zero list price and no override reports its unit price instead. For example, a
  // keyed open price of 7.5 gives 7.5000 as the price before.
  if (line.ListPrice == 0 && !line.PriceOverride) return fourPlaces(line.UnitPrice);
  return fourPlaces(line.ListPrice);
}

}  // namespace

Result<gateway::Cart> CartOperations::RemoveItem(std::string_view cartId, std::string_view lineId) {
  // The grant is keyed by the line id and taken before the cart is read. Without a manager's grant
  // for this line, nothing is read or changed and the grant error is returned as it is.
  LF_ASSIGN_OR_RETURN(session::GrantUse use, approvals_.use("remove_item", lineId));
  gateway::CartItem removed;
  std::string registerId;
  // Yields the cart after the removal. A local cart is handled under the cart lock on the cart as
  // stored; any other cart goes to the back office.
  Result<gateway::Cart> after = [&]() -> Result<gateway::Cart> {
    if (carts_.localCart(cartId)) {
      return carts_.withLockedCart(cartId, [&](store::Cart& c) -> Result<gateway::Cart> {
        LF_ASSIGN_OR_RETURN(gateway::Cart before, carts_.viewCart(c));
        // The removed line is captured from the priced view before the edit, so the approval
        // record can still describe it once the line is gone.
        LF_ASSIGN_OR_RETURN(removed, lineOf(before, lineId));
        registerId = c.RegisterId;
        return carts_.editLocked(std::move(c), [&](store::Cart& e) -> Status {
          // Checked again on the cart handed to the edit: if no line was erased, the edit fails
          // and nothing is saved.
          if (std::erase_if(e.Lines, [&](const store::CartLine& l) { return l.Id == lineId; }) == 0) {
            return Error(std::string(kLineGone));
          }
          return okStatus();
        });
      });
    }
    // Online path: the snapshot is read only to learn what is being removed and which register
    // owns the cart. The removal itself is the gateway call.
    LF_ASSIGN_OR_RETURN(gateway::Cart before, cartSnapshot(till_, carts_, cartId));
    LF_ASSIGN_OR_RETURN(removed, lineOf(before, lineId));
    registerId = before.RegisterId.value_or("");
    return till_.gateway().RemoveCartItem(cartId, lineId);
  }();
  // finish is called only after a successful removal, with the removed line as the detail.
  if (after.ok()) use.finish(registerId, cartId, itemDetail(removed));
  return after;
}

Result<gateway::Cart> CartOperations::ClearCart(std::string_view cartId) {
  std::optional<session::GrantUse> use;
  gateway::Cart before;
  std::string registerId;
  // A grant is needed only when the cart holds items. Clearing an empty cart goes ahead without
  // one and records no approval.
  auto guard = [&]() -> Status {
    if (before.Items.empty()) return okStatus();
    LF_ASSIGN_OR_RETURN(session::GrantUse taken, approvals_.use("clear_cart", cartId));
    use.emplace(std::move(taken));
    return okStatus();
  };
  Result<gateway::Cart> after = [&]() -> Result<gateway::Cart> {
    if (carts_.localCart(cartId)) {
      return carts_.withLockedCart(cartId, [&](store::Cart& c) -> Result<gateway::Cart> {
        registerId = c.RegisterId;
        // An empty stored cart skips the view, so before stays empty and guard takes no grant.
        if (!c.Lines.empty()) {
          LF_ASSIGN_OR_RETURN(before, carts_.viewCart(c));
          LF_RETURN_IF_ERROR(guard());
        }
        // Clearing also drops the promotion code and the manual discount. Adjustments are left as
        // they are.
        return carts_.editLocked(std::move(c), [](store::Cart& e) -> Status {
          e.Lines.clear();
          e.PromotionCode.reset();
          e.ManualDiscount.reset();
          return okStatus();
        });
      });
    }
    LF_ASSIGN_OR_RETURN(before, cartSnapshot(till_, carts_, cartId));
    registerId = before.RegisterId.value_or("");
    LF_RETURN_IF_ERROR(guard());
    return till_.gateway().ClearCart(cartId);
  }();
  // use is set only when guard took a grant, so clearing a cart that was already empty finishes
  // with no approval record.
  if (after.ok() && use) use->finish(registerId, cartId, cartDetail(before));
  return after;
}

Status CartOperations::DeleteCart(std::string_view cartId) {
  std::optional<session::GrantUse> use;
  gateway::Cart before;
  std::string registerId;
  // Works as in ClearCart, but under the "delete_cart" action: only a cart with items needs a
  // manager.
  auto guard = [&]() -> Status {
    if (before.Items.empty()) return okStatus();
    LF_ASSIGN_OR_RETURN(session::GrantUse taken, approvals_.use("delete_cart", cartId));
    use.emplace(std::move(taken));
    return okStatus();
  };
  Status done = [&]() -> Status {
    if (carts_.localCart(cartId)) {
      return carts_.withLockedCart(cartId, [&](store::Cart& c) -> Status {
        registerId = c.RegisterId;
        if (!c.Lines.empty()) {
          LF_ASSIGN_OR_RETURN(before, carts_.viewCart(c));
          LF_RETURN_IF_ERROR(guard());
        }
        // A local cart is deleted from the till's store directly, not through editLocked, because
        // nothing is left to price or save.
        auto db = till_.store();
        if (!db) return Error(std::string(context::kNoLocalStorage));
        if (Status st = db->DeleteCart(c.Id); !st.ok()) return Error::wrap("delete offline cart", st.error());
        return okStatus();
      });
    }
    LF_ASSIGN_OR_RETURN(before, cartSnapshot(till_, carts_, cartId));
    registerId = before.RegisterId.value_or("");
    LF_RETURN_IF_ERROR(guard());
    return till_.gateway().DeleteCart(cartId);
  }();
  // As in ClearCart, an empty cart is deleted with no grant and no record.
  if (done.ok() && use) use->finish(registerId, cartId, cartDetail(before));
  return done;
}

Result<gateway::Cart> CartOperations::OverridePrice(std::string_view cartId, std::string_view lineId, double price,
                                                    std::string_view reason) {
  const std::string why(trimSpace(reason));
  // The price and the reason are checked before the grant is taken, so bad input uses up no
  // approval.
  if (price < 0) return Error("the new price cannot be negative", ErrorKind::kInvalidInput);
  if (why.empty()) return Error("give a reason for the price override", ErrorKind::kInvalidInput);
  if (why.size() > kReasonLimit) return Error("keep the reason under 255 characters", ErrorKind::kInvalidInput);
  // The price is rounded to two places, so 12.499 becomes 12.50, and this exact value is both
  // approved and applied.
  LF_ASSIGN_OR_RETURN(Decimal exact, exactPrice(price));

  LF_ASSIGN_OR_RETURN(session::GrantUse use,
                      approvals_.use("price_override", fmt::format("{}:{}", lineId, priceText(exact))));
  // The approving manager's id is copied out of the grant because it goes on the stored line
  // (OverrideBy) or on the request (ApprovedBy).
  const std::string managerId = use.grant().ManagerId;
  gateway::CartItem line;
  std::string registerId;
  Result<gateway::Cart> after = [&]() -> Result<gateway::Cart> {
    if (carts_.localCart(cartId)) {
      return carts_.withLockedCart(cartId, [&](store::Cart& c) -> Result<gateway::Cart> {
        LF_ASSIGN_OR_RETURN(gateway::Cart before, carts_.viewCart(c));
        LF_ASSIGN_OR_RETURN(line, lineOf(before, lineId));
        registerId = c.RegisterId;
        return carts_.editLocked(std::move(c), [&](store::Cart& e) -> Status {
          store::CartLine* l = storedLine(e, lineId);
          if (!l) return Error(std::string(kLineGone));
          // Setting OverrideBy marks this as a manager's override. offlineCartLine treats an
          // open-price override with an empty OverrideBy as a keyed price instead.
          l->PriceOverride = exact;
          l->OverrideReason = why;
          l->OverrideBy = managerId;
          return okStatus();
        });
      });
    }
    LF_ASSIGN_OR_RETURN(gateway::Cart before, cartSnapshot(till_, carts_, cartId));
    LF_ASSIGN_OR_RETURN(line, lineOf(before, lineId));
    registerId = before.RegisterId.value_or("");
    gateway::CartItemUpdateInput in;
    // The back office takes a double, so the exact two-place price is converted back for the
    // request.
    in.PriceOverride = exact.toDouble();
    in.OverrideReason = why;
    in.ApprovedBy = managerId;
    return till_.gateway().UpdateCartItem(cartId, lineId, in);
  }();
  // Returning here, before finish, means a failed change records no use of the grant.
  if (!after.ok()) return after;
  orm::models::PosApprovalDetail detail = itemDetail(line);
  // The detail records the price before the override (list price or keyed unit price) next to the
  // new exact price and the reason.
  detail.ListPrice = priceBefore(line);
  detail.Price = exact;
  detail.Reason = why;
  use.finish(registerId, cartId, detail);
  return after;
}

Result<gateway::Cart> CartOperations::SetAdjustmentApplied(std::string_view cartId, std::string_view name,
                                                           bool applied) {
  const std::string adjustment(trimSpace(name));
  if (adjustment.empty()) return Error("choose an adjustment", ErrorKind::kInvalidInput);
  std::optional<session::GrantUse> use;
  gateway::CartAdjustment found;
  std::string registerId;
  // Whether the cart must change; taking the grant when removing.
  auto decide = [&](const gateway::Cart& cart) -> Result<bool> {
    // Searches from the back, so the last adjustment with that name is the one judged. decide
    // returns false when that adjustment is already in the requested state, such as removing one
    // that is already removed.
    auto it = std::find_if(cart.Adjustments.rbegin(), cart.Adjustments.rend(),
                           [&](const gateway::CartAdjustment& a) { return a.Name == adjustment; });
    if (it == cart.Adjustments.rend()) return Error(std::string(kNoAdjustment), ErrorKind::kNotFound);
    found = *it;
    if (found.Removed != applied) return false;
    // Only a removal needs a manager. Restoring takes no grant, so use stays empty and no approval
    // is recorded.
    if (!applied) {
      LF_ASSIGN_OR_RETURN(session::GrantUse taken,
                          approvals_.use("remove_adjustment", fmt::format("{}:{}", cartId, adjustment)));
      use.emplace(std::move(taken));
    }
    return true;
  };
  Result<gateway::Cart> after = [&]() -> Result<gateway::Cart> {
    if (carts_.localCart(cartId)) {
      return carts_.withLockedCart(cartId, [&](store::Cart& c) -> Result<gateway::Cart> {
        registerId = c.RegisterId;
        LF_ASSIGN_OR_RETURN(gateway::Cart before, carts_.viewCart(c));
        LF_ASSIGN_OR_RETURN(bool change, decide(before));
        // When nothing needs to change, the priced view is returned and nothing is saved.
        if (!change) return before;
        return carts_.editLocked(std::move(c), [&](store::Cart& e) -> Status {
          // Searches from the back again, on the cart handed to the edit, so the same last
          // adjustment of that name is the one flipped.
          auto it = std::find_if(e.Adjustments.rbegin(), e.Adjustments.rend(),
                                 [&](const orm::models::CartAdjustment& a) { return a.Name == adjustment; });
          if (it == e.Adjustments.rend()) return Error(std::string(kNoAdjustment));
          it->Removed = !applied;
          return okStatus();
        });
      });
    }
    LF_ASSIGN_OR_RETURN(gateway::Cart before, cartSnapshot(till_, carts_, cartId));
    registerId = before.RegisterId.value_or("");
    LF_ASSIGN_OR_RETURN(bool change, decide(before));
    if (!change) return before;
    gateway::CartUpdateInput in;
    // Restoring sends the name alone. Removing also sends the approving manager, whose grant
    // decide has just taken.
    if (applied) {
      in.RestoreAdjustment = adjustment;
    } else {
      in.RemoveAdjustment = adjustment;
      in.ApprovedBy = use->grant().ManagerId;
    }
    return till_.gateway().UpdateCart(cartId, in);
  }();
  if (after.ok() && use) {
    orm::models::PosApprovalDetail detail;
    detail.Title = adjustment;
    // The amount is the adjustment's as it was priced before the change, at four places.
    detail.Amount = fourPlaces(found.Amount);
    use->finish(registerId, cartId, detail);
  }
  return after;
}

}  // namespace ledgerfoil::selling
