// What an approval record says about the cart or line a guarded action touched.
//
// Thread safety: free functions; cartSnapshot may be called from any thread.
#pragma once

#include <string_view>

#include "base/result.h"
#include "orm/models/approval.h"
#include "pos/context/till_context.h"
#include "pos/gateway/cart_view.h"
#include "pos/selling/local_carts.h"

namespace ledgerfoil::selling {

inline constexpr std::string_view kCartGone = "this cart is no longer available";

// A line: its SKU; its title with " · " and the variant title, then " · " and the pack name, when
// they are set; its quantity; its total to 4 places.
orm::models::PosApprovalDetail itemDetail(const gateway::CartItem& line);
// A whole cart: how many lines, and its total to 4 places.
orm::models::PosApprovalDetail cartDetail(const gateway::Cart& cart);

// The cart as it stands: the local cart's view when the cart lives on this till, otherwise the
// back office's. A cart the back office does not know gives kCartGone; other failures come back as
// they are.
Result<gateway::Cart> cartSnapshot(context::TillContext& till, const LocalCarts& carts, std::string_view cartId);

}  // namespace ledgerfoil::selling
