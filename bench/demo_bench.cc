// The demo back office under the till's own client: a full catalogue sync of a large seeded shop
// (every page downloaded, decoded, converted and stored in one transaction, plus the pricing
// context), and adding a line to a 50-line online cart (priced by the shared rules each time).
//
// The demo runs as its own process on loopback, seeded once per size in a temporary folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "base/clock.h"
#include "pos/catalog/syncer.h"
#include "pos/gateway/client.h"
#include "pos/store/store.h"
#include "testing/demo.h"

namespace ledgerfoil {
namespace {

struct Demo {
  std::unique_ptr<testing::DemoBackOffice> process;
  std::unique_ptr<gateway::Client> client;
  std::string registerId;

  explicit Demo(int products) {
    testing::DemoOptions o;
    o.products = products;
    process = std::make_unique<testing::DemoBackOffice>(o);
    gateway::ClientOptions c;
    c.baseUrl = process->baseUrl();
    client = std::make_unique<gateway::Client>(c);
    auto login = client->Login({"cashier@ledgerfoil.demo", process->password(), ""});
    client->setToken((*login)["access"].get<std::string>());
    const Json org = client->GetOrganisations()->front().toJson().value();
    client->setScope(org["reference"], org["projects"][0]["identity"]);
    registerId = client->GetRegisters()->front().Id;
  }
};

void BM_FullSyncFromDemo(benchmark::State& state) {
  Demo demo(static_cast<int>(state.range(0)));
  const auto dir = std::filesystem::temp_directory_path() / "ledgerfoil-demo-bench-till";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    auto store = store::Open(dir).value();
    catalog::Syncer syncer(*demo.client, store, systemClock());
    state.ResumeTiming();
    auto result = syncer.Sync(std::stop_token(), demo.registerId, true);
    if (result.Err || result.Status.products != state.range(0)) state.SkipWithError("the sync failed");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FullSyncFromDemo)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Each iteration adds a 51st line and takes it off again; only the add is timed. The 99th
// percentile of the adds is reported as a counter.
void BM_AddLineTo50LineCart(benchmark::State& state) {
  Demo demo(2000);
  gateway::Client& c = *demo.client;
  (void)c.OpenShift(demo.registerId, {0, std::nullopt});
  auto page = c.SearchProducts(demo.registerId, "", "", "", 200, 0);
  auto cart = c.OpenRegisterCart(demo.registerId);
  std::vector<std::string> sellable;
  if (page.ok()) {
    for (const gateway::Product& p : page->Products) {
      if (p.HasPrice && !p.OpenPrice && (!p.TrackInventory || p.AvailableQuantity.value_or(0) >= 2)) {
        sellable.push_back(p.VariantId);
      }
    }
  }
  if (sellable.size() < 51 || !cart.ok()) {
    state.SkipWithError("no cart to fill");
    return;
  }
  for (size_t i = 0; i < 50; ++i) (void)c.AddCartItem(cart->Id, {sellable[i], std::nullopt, std::nullopt, 1, std::nullopt});
  const std::string extra = sellable[50];
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto added = c.AddCartItem(cart->Id, {extra, std::nullopt, std::nullopt, 1, std::nullopt});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds);
    if (!added.ok() || added->Items.size() != 51) {
      state.SkipWithError("the add failed");
      break;
    }
    (void)c.RemoveCartItem(cart->Id, added->Items.back().Id);
  }
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1000;
  state.counters["median_ms"] = times[times.size() / 2] * 1000;
}
BENCHMARK(BM_AddLineTo50LineCart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
}  // namespace ledgerfoil
