// Test data of scanning: one register's catalogue (items sold each, by weight, in packs, at an open
// price, in two conditions, a service), its pricing context with a weight-label rule, and back-office
// cart and product answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "pos/selling/selling_testing.h"
#include "pos/store/catalog.h"

namespace ledgerfoil::selling::testing {

inline const std::string kReg = "reg-1";
inline const std::string kRegPath = "/commerce-service/commerce/pos/registers/reg-1";
inline const std::string kCartId = "bo-cart";
inline const std::string kItemsPath = "/commerce-service/commerce/carts/bo-cart/items";
inline const std::string kCartPath = "/commerce-service/commerce/carts/bo-cart";
inline constexpr std::string_view kOfflineNoMatch = "No product matches that code in the offline catalog.";

// Variant ids are UUIDs: local carts price only those.
inline const std::string kTea = "00000000-0000-4000-8000-000000000001";
inline const std::string kApples = "00000000-0000-4000-8000-000000000002";
inline const std::string kWater = "00000000-0000-4000-8000-000000000003";
inline const std::string kFlowers = "00000000-0000-4000-8000-000000000004";
inline const std::string kPhoneNew = "00000000-0000-4000-8000-000000000005";
inline const std::string kPhoneUsed = "00000000-0000-4000-8000-000000000006";
inline const std::string kRepair = "00000000-0000-4000-8000-000000000007";
inline const std::string kSixPack = "00000000-0000-4000-8000-0000000000a6";

// The twelve digits with their EAN-13 check digit.
inline std::string ean13(const std::string& twelve) {
  int sum = 0;
  for (size_t i = 0; i < 12; ++i) sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return twelve + std::to_string((10 - sum % 10) % 10);
}

// Prefix 2, PLU in five digits, grams... in kilograms to three places.
inline const std::string kApplesLabel = ean13("201234001250");  // PLU 1234, 1.250 kg
inline const std::string kTeaLabel = ean13("205555000500");     // PLU 5555 on an item sold each


inline store::Product row(const std::string& variant, std::string sku, std::string title, std::string price) {
  store::Product p;
  p.register_id = std::string(kReg);
  p.variant_id = variant;
  p.product_id = "10000000-0000-4000-8000-" + variant.substr(24);
  p.sku = std::move(sku);
  p.title = std::move(title);
  p.currency_code = "EUR";
  p.has_price = !price.empty();
  if (p.has_price) p.price = dec(price);
  p.kind = "GOODS";
  return p;
}

// One register's catalogue: an item sold each, one sold by the kilogram with a PLU, one with a
// six-pack barcode, an open-price item, a phone in two conditions (the used one listed first) and
// a service.
inline std::vector<store::Product> seedRows() {
  std::vector<store::Product> rows;
  auto tea = row(kTea, "TEA", "Tea", "2.5");
  tea.barcode = "4006381333931";
  tea.plu = "5555";
  rows.push_back(tea);
  auto apples = row(kApples, "APL", "Apples", "3");
  apples.barcode = "APPLES";
  apples.plu = "1234";
  apples.selling_unit = "KG";
  rows.push_back(apples);
  auto water = row(kWater, "WAT", "Water", "1");
  water.barcode = "WATER";
  water.packs = {{kSixPack, "Six-pack", qty("6"), dec("5"), std::string("PACK6")}};
  rows.push_back(water);
  auto flowers = row(kFlowers, "FLW", "Flowers", "");
  flowers.barcode = "FLOWERS";
  flowers.open_price = true;
  rows.push_back(flowers);
  auto used = row(kPhoneUsed, "PH-U", "Phone", "80");
  used.barcode = "PHONE";
  used.condition = "USED";
  rows.push_back(used);
  auto fresh = row(kPhoneNew, "PH-N", "Phone", "120");
  fresh.barcode = "PHONE";
  rows.push_back(fresh);
  auto repair = row(kRepair, "REP", "Repair", "40");
  repair.kind = "SERVICE";
  rows.push_back(repair);
  return rows;
}

// The register's pricing context: a walk-in customer and one weight-label rule (plus an inactive
// rule that would read the same labels as prices).
inline Json pricingJson() {
  Json weight = {{"prefix", "2"}, {"layout", "PIIIIIVVVVVVC"}, {"value_type", "WEIGHT"}, {"decimals", 3},
                 {"unit", "KG"},  {"is_active", true}};
  Json inactive = {{"prefix", "2"}, {"layout", "PIIIIIVVVVVVC"}, {"value_type", "PRICE"}, {"decimals", 2},
                   {"is_active", false}};
  return Json{{"register_id", kReg},
              {"channel_id", "20000000-0000-4000-8000-000000000001"},
              {"currency_code", "EUR"},
              {"exchange_rate", "1"},
              {"default_customer_id", "30000000-0000-4000-8000-000000000001"},
              {"promotions", Json::array()},
              {"generated_at", "2026-12-01T00:00:00Z"},
              {"service_adjustments", Json::array()},
              {"scale_rules", Json::array({inactive, weight})},
              {"sales_personnel", Json::array()}};
}

// A back-office cart with one line per (variant, price override).
inline Json cartJson(const std::vector<std::pair<std::string, std::optional<double>>>& lines = {}) {
  Json items = Json::array();
  for (const auto& [variant, override] : lines) {
    Json item = {{"id", "line-" + variant.substr(30)}, {"variant_id", variant}, {"quantity", 1}};
    item["price_override"] = override ? Json(*override) : Json(nullptr);
    items.push_back(item);
  }
  return Json{{"id", kCartId}, {"register_id", kReg}, {"items", items}, {"total", 0}};
}

inline Json productJson(const std::string& variant, const std::string& sku, const std::string& barcode) {
  return Json{{"variant_id", variant}, {"product_id", "p-" + sku}, {"sku", sku}, {"barcode", barcode},
              {"title", sku},          {"has_price", true},        {"price", 4.5}, {"currency_code", "EUR"}};
}

}  // namespace ledgerfoil::selling::testing
