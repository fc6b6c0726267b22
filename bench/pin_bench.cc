// One PIN check against a hash of 64 MiB, three passes and four lanes: the cashier waits on it at
// PIN sign-in, at unlock and for every manager approval. A PIN check always derives the whole key
// (a wrong PIN costs the same as the right one), so this single case is also the worst case.
//
// Each repetition is one check. The lanes run on their own threads, so the real time is the figure
// that matters; the CPU time shown is the calling thread's only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "orm/domain/offline/pin.h"

namespace ledgerfoil::orm::offline {
namespace {

void BM_PinCheck(benchmark::State& state) {
  const PinHashParams params{.MemoryKiB = 65536, .Passes = 3, .Lanes = 4};
  auto hash = HashPin("482913", params);
  if (!hash.ok()) {
    std::fprintf(stderr, "hash: %s\n", hash.error().message().c_str());
    std::abort();
  }
  for (auto _ : state) {
    auto match = CheckPin(*hash, "482914");
    if (!match.ok() || *match) std::abort();
    benchmark::DoNotOptimize(match);
  }
}
BENCHMARK(BM_PinCheck)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(20)->UseRealTime();

}  // namespace
}  // namespace ledgerfoil::orm::offline
