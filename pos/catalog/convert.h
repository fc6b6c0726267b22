// Conversions between the back office's product shapes and the stored product row: the offline
// catalogue's product and the selling screens' product view both become a row, and a row becomes
// the product view again when the till sells offline.
//
// Thread safety: pure functions.
#pragma once

#include <string_view>

#include "orm/domain/offline/catalog.h"
#include "pos/gateway/products.h"
#include "pos/store/catalog.h"

namespace ledgerfoil::catalog {

// Every field to the column of the same name; an absent collection list becomes an empty one.
// Position and times are left for the store.
store::Product FromCatalogProduct(const orm::offline::CatalogProduct& p);
// The same, taking the texts over instead of copying them.
store::Product FromCatalogProduct(orm::offline::CatalogProduct&& p);

// The product view's fields as a row of `registerId`: prices as the shortest decimals of the
// doubles, stock, step and pack figures as such decimals rounded to 4 places. Tax fields, price
// book, inventory id, unit-price measure and collections stay empty.
store::Product FromGatewayProduct(std::string_view registerId, const gateway::Product& p);

// The row as the product view: unit, step and kind by the product rules, condition "NEW" when
// empty with its label, only the sellable packs at their pack price. The scan fields and
// `conditions` are left for the scanning code.
gateway::Product ToGatewayProduct(const store::Product& p);

// "Used", "Open box", "Lower grade", "Refurbished", or "New" for anything else.
std::string_view conditionLabel(std::string_view condition);

}  // namespace ledgerfoil::catalog
