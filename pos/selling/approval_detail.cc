/*
 * Turns gateway carts and cart lines into approval-record details and fetches a cart as it stands.
 * Amounts pass through amount(), which turns the front-end double into a Decimal rounded to 4
 * places, or leaves the amount unset when conversion fails. cartSnapshot checks the till's local
 * carts first and only asks the back office for others.
 */
#include "pos/selling/approval_detail.h"

#include <string>

#include "orm/domain/quantity/quantity.h"

namespace ledgerfoil::selling {

namespace {

// Amounts travel to the front-end as doubles; the record keeps them to 4 places.
std::optional<Decimal> amount(double v) {
  // 7.123456 becomes 7.1235 after the round below.
  auto d = Decimal::fromDouble(v);
  if (!d.ok()) return std::nullopt;
  return d->round(4);
}

}  // namespace

orm::models::PosApprovalDetail itemDetail(const gateway::CartItem& line) {
  orm::models::PosApprovalDetail d;
  d.Sku = line.Sku;
  d.Title = line.Title;
  if (!line.VariantTitle.empty()) d.Title += " \u00b7 " + line.VariantTitle;
  if (line.PackName && !line.PackName->empty()) d.Title += " \u00b7 " + *line.PackName;
  // Quantity is set only when the conversion succeeds; otherwise it keeps its default.
  if (auto q = orm::quantity::FromFloat(line.Quantity); q.ok()) d.Quantity = *q;
  d.Amount = amount(line.Total);
  return d;
}

orm::models::PosApprovalDetail cartDetail(const gateway::Cart& cart) {
  orm::models::PosApprovalDetail d;
  d.Lines = static_cast<int64_t>(cart.Items.size());
  d.Amount = amount(cart.Total);
  return d;
}

Result<gateway::Cart> cartSnapshot(context::TillContext& till, const LocalCarts& carts, std::string_view cartId) {
  // A local cart is answered from the till, with no back-office request.
  if (auto local = carts.localCart(cartId)) return carts.viewCart(*local);
  auto remote = till.gateway().GetCart(cartId);
  // Only kNotFound is reworded; other failures and successes are returned unchanged.
  if (!remote.ok() && remote.error().is(ErrorKind::kNotFound)) {
    return Error(std::string(kCartGone), ErrorKind::kNotFound);
  }
  return remote;
}

}  // namespace ledgerfoil::selling
