// A local checkout at shop size: a register of 200,000 products and ten automatic promotions that
// all combine, a local cart of 100 lines, charged through the till's checkout — the cart lock, the
// cart read, pricing, stock left against this till's unsynced sales, the receipt number, the sale
// built and validated, and the one transaction that queues it and deletes the cart. Two promotion
// sets: the mixed one and the slowest the pricing search meets (ten percentages on the whole order).
//
// The 100-line cart is made once through the cart operations and stored again under a new id before
// each checkout, outside the timing. Every checkout leaves its sale in the outbox, so the stock-left
// read grows over the run as it does over a day offline. Each repetition is one checkout, so the
// repetition statistics are the distribution of single checkouts (median and 99th percentile).
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/bench_shop.h"
#include "bench/bench_till.h"
#include "pos/app/till.h"

namespace ledgerfoil::app {
namespace {

using bench::die;
using namespace bench::shop;

constexpr int kCartLines = 100;
const std::string kCashier = "a1111111-1111-4111-8111-111111111111";
const std::string kShift = "5a000000-0000-4000-8000-000000000001";

struct Shop {
  std::filesystem::path root;
  std::unique_ptr<Till> till;
  store::Cart cart;  // the 100-line cart as stored, saved again under a new id for each checkout
};

Shop& shop(Promotions set) {
  static std::map<Promotions, Shop*> shops;
  if (Shop* made = shops[set]) return *made;
  auto* s = new Shop;
  s->till = openShopTill(set, s->root);
  s->till->setSession(TillSession{kCashier, "Bench Cashier", "bench", false, true});
  auto db = s->till->store();
  store::Shift shift;
  shift.id = kShift;
  shift.register_id = kRegister;
  shift.cashier_id = kCashier;
  shift.currency_code = "EUR";
  shift.status = std::string(store::kShiftOpen);
  shift.opened_offline = true;
  shift.opened_at = db->now();
  if (Status st = db->SaveShift(shift); !st.ok()) die("open shift", st.error());
  selling::CartOperations& ops = s->till->cartOperations();
  auto opened = ops.OpenCart(kRegister);
  if (!opened.ok()) die("open cart", opened.error());
  for (int i = 0; i < kCartLines; ++i) {
    const std::string variant = idOf(5, static_cast<uint32_t>(cartProduct(i))).toString();
    auto added = ops.AddVariant(opened->Id, variant, 1);
    if (!added.ok()) die("fill cart", added.error());
  }
  auto cart = s->till->carts().localCart(opened->Id);
  if (!cart || cart->Lines.size() != static_cast<size_t>(kCartLines)) die("fill cart", Error("the cart is short"));
  s->cart = *cart;
  Status checkpoint =
      db->withConnection([](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
  if (!checkpoint.ok()) die("checkpoint", checkpoint.error());
  shops[set] = s;
  return *s;
}

void charge(benchmark::State& state, Promotions set) {
  Shop& s = shop(set);
  const std::vector<gateway::QuoteTender> tenders = {{"CASH", 100000, std::nullopt}};
  for (auto _ : state) {
    state.PauseTiming();
    store::Cart cart = s.cart;
    cart.Id = Uuid::random().toString();
    if (Status st = s.till->store()->SaveCart(cart); !st.ok()) die("store cart", st.error());
    state.ResumeTiming();
    auto sale = s.till->checkout().Charge(cart.Id, tenders);
    if (!sale.ok()) {
      state.SkipWithError(sale.error().message().c_str());
      break;
    }
    if (!sale->Offline || !sale->Confirmation) {
      state.SkipWithError("not a local sale");
      break;
    }
    benchmark::DoNotOptimize(sale);
  }
}

void BM_ChargeLocal(benchmark::State& state) { charge(state, Promotions::kMixed); }
void BM_ChargeLocalOrderPromotions(benchmark::State& state) { charge(state, Promotions::kOrder); }

#define CHECKOUT_BENCHMARK(name)      \
  BENCHMARK(name)                     \
      ->Unit(benchmark::kMillisecond) \
      ->UseRealTime()                 \
      ->Iterations(1)                 \
      ->Repetitions(300)              \
      ->ComputeStatistics("p99", p99)

CHECKOUT_BENCHMARK(BM_ChargeLocal);
CHECKOUT_BENCHMARK(BM_ChargeLocalOrderPromotions);

}  // namespace
}  // namespace ledgerfoil::app
