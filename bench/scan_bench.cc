// A scan at the till while it sells offline, at shop size: a register of 200,000 products and ten
// automatic promotions that all combine, a local cart that already holds its lines, and one barcode
// scanned through the till's own operation — code lookup, stock check, save, pricing and the cart
// view. Two shops: the mixed set of promotions (six on products, four on the order) with 100 lines,
// and the slowest set the search meets, ten percentages on the whole order, with 160 lines.
//
// Each repetition is one scan, so the repetition statistics are the distribution of single scans
// (median and 99th percentile).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orm/domain/pricing/sample_carts.h"
#include "bench/bench_till.h"
#include "pos/app/till.h"
#include "pos/credentials/credential_store.h"

namespace ledgerfoil::app {
namespace {

namespace fs = std::filesystem;
namespace samples = orm::pricing::samples;

constexpr int kProducts = 200000;
constexpr int kPromotions = 10;
const std::string kRegister = "0d7a3b1e-52c4-4f0a-9e61-3c2b1a0f9e87";

using bench::die;
using bench::QuietMonitor;

// Distinct for every n of a shop-sized catalogue: kind in the first byte, n in the last four.
Uuid idOf(uint8_t kind, uint32_t n) {
  std::array<uint8_t, 16> b{};
  b[0] = kind;
  b[6] = 0x40;  // version 4
  b[8] = 0x80;  // RFC 4122 variant
  for (int k = 0; k < 4; ++k) b[15 - k] = static_cast<uint8_t>(n >> (8 * k));
  return Uuid(b);
}

std::string ean13(uint64_t n) {
  std::string d = fmt::format("21{:010}", n);
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return d + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Shop-like rows: tracked stock, taxed, a tenth tax-inclusive, packs on one in twenty.
store::Product product(int i) {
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
gateway::OfflinePricing pricing(Promotions set) {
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

struct Shop {
  fs::path root;
  std::unique_ptr<Till> till;
  std::string cartId;
  std::vector<std::string> barcodes;  // of the products in the cart
  size_t next = 0;                    // the next barcode to scan

  ~Shop() {
    if (till) (void)till->shutdown();
    till.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

// The shop of each promotion set, made on first use: a till of its own on a fresh data root.
Shop& shop(Promotions set, int cartLines) {
  static std::map<Promotions, Shop*> shops;
  if (Shop* made = shops[set]) return *made;
  auto* s = new Shop;
  std::string pattern = (fs::temp_directory_path() / "ledgerfoil-scan-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  s->root = pattern;

  TillEnv env;
  env.credentials = std::make_shared<credentials::FileCredentialStore>(s->root / "credentials");
  env.makeMonitor = [](Till&) { return std::make_unique<QuietMonitor>(); };
  s->till = std::make_unique<Till>(TillSlot{"1", s->root}, env);
  s->till->start();
  TillSettings settings;
  settings.Mode = "offline";
  s->till->applySettings(settings);
  auto db = s->till->store();
  if (!db) die("open till", s->till->localError().value_or(Error("no store")));

  std::vector<store::Product> rows;
  rows.reserve(kProducts);
  for (int i = 0; i < kProducts; ++i) rows.push_back(product(i));
  if (Status st = db->ReplaceCatalog(kRegister, std::move(rows), {}, systemClock().now(), std::nullopt); !st.ok())
    die("seed catalogue", st.error());
  if (Status st = db->SaveValue("pricing:" + kRegister, pricing(set).toJson().dump()); !st.ok())
    die("save pricing", st.error());

  auto opened = s->till->carts().openLocalCart(kRegister);
  if (!opened.ok()) die("open cart", opened.error());
  s->cartId = opened->Id;
  for (int i = 0; i < cartLines; ++i) {
    // Spread over the catalogue, with the promoted products among them.
    const int n = i < 60 ? 10 + i : i * 1997 % kProducts;
    auto added = s->till->scanning().ScanItem(s->cartId, ean13(static_cast<uint64_t>(n)), 1);
    if (!added.ok()) die("fill cart", added.error());
    if (!added->Cart) die("fill cart", Error(fmt::format("scan of {} added nothing: {}", n, added->toJson().dump())));
    if (added->Cart->Items.size() != static_cast<size_t>(i + 1)) die("fill cart", Error("a product came twice"));
    s->barcodes.push_back(ean13(static_cast<uint64_t>(n)));
  }
  shops[set] = s;
  return *s;
}

double p99(const std::vector<double>& v) {
  if (v.empty()) return 0;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(s.size())));
  return s[std::clamp<size_t>(rank, 1, s.size()) - 1];
}

// One scan of a product already in the cart: the line grows, the cart keeps its size.
void scanInto(benchmark::State& state, Promotions set, int cartLines) {
  Shop& s = shop(set, cartLines);
  for (auto _ : state) {
    auto result = s.till->scanning().ScanItem(s.cartId, s.barcodes[s.next++ % s.barcodes.size()], 1);
    if (!result.ok() || !result->Cart) {
      state.SkipWithError(result.ok() ? "the scan added nothing" : result.error().message().c_str());
      break;
    }
    if (result->Cart->Items.size() != static_cast<size_t>(cartLines)) {
      state.SkipWithError("the cart changed size");
      break;
    }
    if (set == Promotions::kOrder && result->Cart->Discounts.size() != kPromotions) {
      state.SkipWithError("the order promotions did not all apply");
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

// Six promotions on products and four on the order, 100 lines.
void BM_ScanIntoLocalCart(benchmark::State& state) { scanInto(state, Promotions::kMixed, 100); }
BENCHMARK(BM_ScanIntoLocalCart)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("p99", p99);

// Ten combining percentages on the whole order, 160 lines: the slowest the pricing search meets.
void BM_ScanIntoLocalCartOrderPromotions(benchmark::State& state) { scanInto(state, Promotions::kOrder, 160); }
BENCHMARK(BM_ScanIntoLocalCartOrderPromotions)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("p99", p99);

}  // namespace
}  // namespace ledgerfoil::app
