// The demo back office's seed: one organisation with two workspaces, four accounts, three
// registers, a walk-in customer, promotions, a service adjustment, a scale rule, sales people, the
// shared catalogue, and a generated product catalogue of any size. The same size always gives the
// same ids and products, so a reseed looks like the last one.
//
// Thread safety: pure functions except seedDatabase, which writes the given database.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "tools/demo-backoffice/catalog_store.h"
#include "tools/demo-backoffice/database.h"
#include "tools/demo-backoffice/world.h"

namespace ledgerfoil::demo {

inline constexpr std::string_view kManagerEmail = "manager@ledgerfoil.demo";
inline constexpr std::string_view kCashierEmail = "cashier@ledgerfoil.demo";
inline constexpr std::string_view kAuthenticatorEmail = "authenticator@ledgerfoil.demo";
inline constexpr std::string_view kUnverifiedEmail = "unverified@ledgerfoil.demo";
inline constexpr std::string_view kCodePromotion = "SAVE5";

// The tax id of the standard VAT rate (products added from the shared catalogue take it).
std::string standardTaxId();

// Deterministic ids: the n-th id of a seed.
std::string seedId(uint64_t n);
// EAN-13: the twelve digits given and their check digit.
std::string ean13(std::string_view twelveDigits);

World seedWorld(TimePoint now);
std::vector<CatalogCategory> seedCategories();
// Product `index` of the catalogue (0-based); the same index always gives the same product.
CatalogProduct seedProduct(const World& world, int index, TimePoint now);

// Drops everything and writes the seed in one transaction.
Status seedDatabase(Database& db, int products, TimePoint now);

}  // namespace ledgerfoil::demo
