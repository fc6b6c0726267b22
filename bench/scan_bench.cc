// A scan at the till while it sells offline, at shop size: a register of 200,000 products and ten
// automatic promotions that all combine, a local cart that already holds its lines, and one barcode
// scanned through the till's own operation — code lookup, stock check, save, pricing and the cart
// view. Two shops: the mixed set of promotions (six on products, four on the order) with 100 lines,
// and the slowest set the search meets, ten percentages on the whole order, with 160 lines.
//
// Each repetition is one scan, so the repetition statistics are the distribution of single scans
// (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_shop.h"
#include "bench/bench_till.h"
#include "pos/app/till.h"

namespace ledgerfoil::app {
namespace {

namespace fs = std::filesystem;

using bench::die;
using namespace bench::shop;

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
  s->till = openShopTill(set, s->root);

  auto opened = s->till->carts().openLocalCart(kRegister);
  if (!opened.ok()) die("open cart", opened.error());
  s->cartId = opened->Id;
  for (int i = 0; i < cartLines; ++i) {
    const int n = cartProduct(i);
    auto added = s->till->scanning().ScanItem(s->cartId, ean13(static_cast<uint64_t>(n)), 1);
    if (!added.ok()) die("fill cart", added.error());
    if (!added->Cart) die("fill cart", Error(fmt::format("scan of {} added nothing: {}", n, added->toJson().dump())));
    if (added->Cart->Items.size() != static_cast<size_t>(i + 1)) die("fill cart", Error("a product came twice"));
    s->barcodes.push_back(ean13(static_cast<uint64_t>(n)));
  }
  shops[set] = s;
  return *s;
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
