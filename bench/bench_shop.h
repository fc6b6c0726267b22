// The shop the selling benchmarks measure against: a register of 200,000 products (tracked stock,
// taxed, a tenth tax-inclusive, packs on one in twenty) and ten automatic promotions that all
// combine, on a till of its own that sells offline.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/decimal.h"
#include "base/uuid.h"
#include "bench/bench_till.h"
#include "orm/domain/pricing/sample_carts.h"
#include "pos/app/till.h"
#include "pos/credentials/credential_store.h"

namespace ledgerfoil::app::bench::shop {

namespace samples = orm::pricing::samples;

inline constexpr int kProducts = 200000;
inline constexpr int kPromotions = 10;
inline const std::string kRegister = "0d7a3b1e-52c4-4f0a-9e61-3c2b1a0f9e87";

// Distinct for every n of a shop-sized catalogue: kind in the first byte, n in the last four.
inline Uuid idOf(uint8_t kind, uint32_t n) {
  std::array<uint8_t, 16> b{};
  b[0] = kind;
  b[6] = 0x40;  // version 4
  b[8] = 0x80;  // RFC 4122 variant
  for (int k = 0; k < 4; ++k) b[15 - k] = static_cast<uint8_t>(n >> (8 * k));
  return Uuid(b);
}

inline std::string ean13(uint64_t n) {
  std::string d = fmt::format("21{:010}", n);
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return d + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Shop-like rows: tracked stock, taxed, a tenth tax-inclusive, packs on one in twenty.
inline store::Product product(int i) {
  store::Product p;
  p.register_id = kRegister;
  p.variant_id = idOf(5, static_cast<uint32_t>(i)).toString();
  p.product_id = idOf(1, static_cast<uint32_t>(i)).toString();
  p.sku = fmt::format("SKU-{:06}", i);
  p.barcode = ean13(static_cast<uint64_t>(i));
  p.title = fmt::format("Product {} of the shop", i);
  p.variant_title = "Default";
  p.has_price = true;
  p.currency_code = "EUR";
  p.price = Decimal::fromInt(1 + i % 40) + Decimal::parse("0.99").value();
  p.track_inventory = true;
  p.available_quantity = orm::quantity::Quantity(Decimal::fromInt(100000));
  p.kind = "GOODS";
  p.is_taxable = true;
  p.tax_name = "VAT";
  p.tax_rate = Decimal::fromInt(20);
  p.tax_inclusive = i % 10 == 0;
  if (i % 20 == 0) {
    p.packs.push_back({idOf(6, static_cast<uint32_t>(i)).toString(), "Box of 6",
                       orm::quantity::Quantity(Decimal::fromInt(6)), std::nullopt, ean13(1000000 + i)});
  }
  return p;
}

enum class Promotions {
  kMixed,  // percentages and fixed amounts on the first lines' products and on the whole order
  kOrder,  // percentages of 1 to 5 % in turn on the whole order
};

// Ten automatic promotions that all combine, so every scan resolves the full set.
inline gateway::OfflinePricing pricing(Promotions set) {
  gateway::OfflinePricing p;
  p.RegisterId = kRegister;
  p.ChannelId = idOf(7, 1).toString();
  p.CurrencyCode = "EUR";
  p.ExchangeRate = Decimal::fromInt(1);
  p.DefaultCustomerId = idOf(8, 1).toString();
  for (int n = 1; n <= kPromotions; ++n) {
    orm::models::PromotionProfile promo;
    if (set == Promotions::kOrder) {
      promo = samples::promotion(n, orm::enums::kPromotionPercentage, std::to_string(1 + (n - 1) % 5));
    } else {
      promo = n % 2 == 0 ? samples::promotion(n, orm::enums::kPromotionPercentage, std::to_string(n))
                         : samples::promotion(n, orm::enums::kPromotionFixedAmount, "1");
      if (n <= 6) {
        std::vector<Uuid> ids;
        for (uint32_t k = 0; k < 10; ++k) ids.push_back(idOf(1, static_cast<uint32_t>(n * 10) + k));
        promo = samples::onProducts(std::move(promo), std::move(ids));
      }
    }
    p.Promotions.push_back(samples::combiningWithAll(std::move(promo)));
  }
  return p;
}

// A till on a fresh data root under the temporary folder, selling offline, with the shop's
// catalogue and the promotion set's pricing context; `root` is set to its data root. `adjust` may
// change what the till is given.
inline std::unique_ptr<Till> openShopTill(Promotions set, std::filesystem::path& root,
                                          const std::function<void(TillEnv&)>& adjust = {}) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ledgerfoil-shop-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
  TillEnv env;
  env.credentials = std::make_shared<credentials::FileCredentialStore>(root / "credentials");
  env.makeMonitor = [](Till&) { return std::make_unique<QuietMonitor>(); };
  if (adjust) adjust(env);
  auto till = std::make_unique<Till>(TillSlot{"1", root}, env);
  till->start();
  TillSettings settings;
  settings.Mode = "offline";
  till->applySettings(settings);
  auto db = till->store();
  if (!db) die("open till", till->localError().value_or(Error("no store")));
  std::vector<store::Product> rows;
  rows.reserve(kProducts);
  for (int i = 0; i < kProducts; ++i) rows.push_back(product(i));
  if (Status st = db->ReplaceCatalog(kRegister, std::move(rows), {}, systemClock().now(), std::nullopt); !st.ok())
    die("seed catalogue", st.error());
  if (Status st = db->SaveValue("pricing:" + kRegister, pricing(set).toJson().dump()); !st.ok())
    die("save pricing", st.error());
  return till;
}

// The n-th product of a cart of the shop: the promoted products first, then spread over the
// catalogue.
inline int cartProduct(int i) { return i < 60 ? 10 + i : i * 1997 % kProducts; }

inline double p99(const std::vector<double>& v) {
  if (v.empty()) return 0;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(s.size())));
  return s[std::clamp<size_t>(rank, 1, s.size()) - 1];
}

}  // namespace ledgerfoil::app::bench::shop
