// Cart edits at the till while it sells offline, at shop size: a register of 200,000 products and
// ten automatic promotions that all combine, a local cart of 100 lines, and one edit through the
// till's own cart operations — the edit cycle (re-read under the cart lock, stock check, pricing,
// save) and the cart view. `SetItemQuantity` sets a line to 2 and back to 1 in turn (a rise checks
// the stock left, a fall does not); `AddVariant` adds one of a product already in the cart, so the
// cart keeps its size. Two promotion sets: the mixed one (six on products, four on the order) and
// the slowest the pricing search meets (ten percentages on the whole order).
//
// Each repetition is one edit, so the repetition statistics are the distribution of single edits
// (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_shop.h"
#include "bench/bench_till.h"
#include "pos/app/till.h"

namespace ledgerfoil::app {
namespace {

using bench::die;
using namespace bench::shop;

constexpr int kCartLines = 100;

struct Shop {
  std::filesystem::path root;
  std::unique_ptr<Till> till;
  std::string cartId;
  std::vector<std::string> lineIds;   // in cart order
  std::vector<std::string> variants;  // of those lines
  size_t next = 0;                    // the next line to edit
};

// The shop of each promotion set, made on first use: a till of its own on a fresh data root.
Shop& shop(Promotions set) {
  static std::map<Promotions, Shop*> shops;
  if (Shop* made = shops[set]) return *made;
  auto* s = new Shop;
  s->till = openShopTill(set, s->root);
  selling::CartOperations& ops = s->till->cartOperations();
  auto opened = ops.OpenCart(kRegister);
  if (!opened.ok()) die("open cart", opened.error());
  s->cartId = opened->Id;
  for (int i = 0; i < kCartLines; ++i) {
    const std::string variant = idOf(5, static_cast<uint32_t>(cartProduct(i))).toString();
    auto added = ops.AddVariant(s->cartId, variant, 1);
    if (!added.ok()) die("fill cart", added.error());
    if (added->Items.size() != static_cast<size_t>(i + 1)) die("fill cart", Error("a product came twice"));
    s->lineIds.push_back(added->Items.back().Id);
    s->variants.push_back(variant);
  }
  // The catalogue's rows went in as one transaction a moment ago; copying them from the write-ahead
  // log into the database is the sync's work, done here before the edits are timed.
  Status checkpoint = s->till->store()->withConnection(
      [](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
  if (!checkpoint.ok()) die("checkpoint", checkpoint.error());
  shops[set] = s;
  return *s;
}

bool checked(benchmark::State& state, const Result<gateway::Cart>& cart, Promotions set) {
  if (!cart.ok()) {
    state.SkipWithError(cart.error().message().c_str());
    return false;
  }
  if (cart->Items.size() != static_cast<size_t>(kCartLines)) {
    state.SkipWithError("the cart changed size");
    return false;
  }
  if (set == Promotions::kOrder && cart->Discounts.size() != kPromotions) {
    state.SkipWithError("the order promotions did not all apply");
    return false;
  }
  return true;
}

void setQuantity(benchmark::State& state, Promotions set) {
  Shop& s = shop(set);
  for (auto _ : state) {
    const size_t n = s.next++;
    // Each line goes to 2 on one pass over the cart and back to 1 on the next.
    const double quantity = (n / s.lineIds.size()) % 2 == 0 ? 2 : 1;
    auto cart = s.till->cartOperations().SetItemQuantity(s.cartId, s.lineIds[n % s.lineIds.size()], quantity);
    if (!checked(state, cart, set)) break;
    benchmark::DoNotOptimize(cart);
  }
}

void addVariant(benchmark::State& state, Promotions set) {
  Shop& s = shop(set);
  for (auto _ : state) {
    auto cart = s.till->cartOperations().AddVariant(s.cartId, s.variants[s.next++ % s.variants.size()], 1);
    if (!checked(state, cart, set)) break;
    benchmark::DoNotOptimize(cart);
  }
}

void BM_SetItemQuantity(benchmark::State& state) { setQuantity(state, Promotions::kMixed); }
void BM_SetItemQuantityOrderPromotions(benchmark::State& state) { setQuantity(state, Promotions::kOrder); }
void BM_AddVariant(benchmark::State& state) { addVariant(state, Promotions::kMixed); }
void BM_AddVariantOrderPromotions(benchmark::State& state) { addVariant(state, Promotions::kOrder); }

#define CART_BENCHMARK(name)   \
  BENCHMARK(name)              \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()          \
      ->Iterations(1)          \
      ->Repetitions(300)       \
      ->ComputeStatistics("p99", p99)

CART_BENCHMARK(BM_SetItemQuantity);
CART_BENCHMARK(BM_SetItemQuantityOrderPromotions);
CART_BENCHMARK(BM_AddVariant);
CART_BENCHMARK(BM_AddVariantOrderPromotions);

}  // namespace
}  // namespace ledgerfoil::app
