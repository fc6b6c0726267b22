// The back-office client's throughput: small scoped GETs from one client to the fake back office
// on loopback, kept-alive connections, from one thread and from several at once.
#include <benchmark/benchmark.h>

#include <memory>

#include "pos/gateway/client.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::gateway {
namespace {

struct Setup {
  Setup() {
    fake.onEnvelope("GET", "/commerce-service/commerce/pos/shifts/current",
                    Json{{"id", "3f2a1c4e-0000-4000-8000-000000000001"}, {"status", "OPEN"}});
    ClientOptions options;
    options.baseUrl = fake.baseUrl();
    client = std::make_unique<Client>(options);
    client->setToken("bench-token");
    client->setScope("org-1", "ws-1");
    client->onReachability([](bool) {});
  }
  testing::FakeBackOffice fake;
  std::unique_ptr<Client> client;
};

Setup& setup() {
  static Setup* s = new Setup();  // shared by every benchmark thread; lives for the process
  return *s;
}

void BM_ScopedGet(benchmark::State& state) {
  Client& client = *setup().client;
  for (auto _ : state) {
    auto r = client.scoped("GET", "/commerce-service/commerce/pos/shifts/current");
    if (!r.ok()) {
      state.SkipWithError(r.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScopedGet)->UseRealTime()->Threads(1)->Threads(2)->Threads(8);

}  // namespace
}  // namespace ledgerfoil::gateway
