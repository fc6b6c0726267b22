// The pricing pass on carts of the sizes a till meets, from a small basket to the worst case of
// promotion resolution: ten promotions that all qualify and all combine (every subset staged),
// also with every one of them on the whole order, and forty (one greedy walk).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "orm/domain/pricing/pricing.h"
#include "orm/domain/pricing/sample_carts.h"

namespace ledgerfoil::orm::pricing {
namespace {

// Arguments: lines, promotions, whether every promotion combines with every other.
void BM_Compute(benchmark::State& state) {
  const Input in = samples::benchCart(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                      state.range(2) != 0);
  // A cart that does not price, or where a promotion fell away, would time the wrong thing.
  const auto check = Compute(in);
  if (!check.ok()) {
    state.SkipWithError(check.error().message().c_str());
    return;
  }
  if (state.range(2) != 0 && state.range(1) <= 10 && check->Discounts.size() != in.Promotions.size()) {
    state.SkipWithError("not every promotion applied");
    return;
  }
  for (auto _ : state) {
    auto r = Compute(in);
    benchmark::DoNotOptimize(r);
  }
  state.counters["discounts"] = static_cast<double>(check->Discounts.size());
}
BENCHMARK(BM_Compute)
    ->ArgNames({"lines", "promotions", "combine"})
    ->Args({10, 3, 0})
    ->Args({100, 10, 1})
    ->Args({500, 10, 1})
    ->Args({100, 40, 1})
    ->Args({160, 10, 1})
    ->Unit(benchmark::kMicrosecond);

// Arguments: lines, promotions, each one's percentage (0: 1 to 5 % in turn). Every promotion is a
// percentage on the whole order and all of them combine. At 15 % each, ten of them take more than
// a line holds, so the larger subsets run every line out and each must be capped line by line.
void BM_ComputeOrderPromotions(benchmark::State& state) {
  const Input in = samples::orderBenchCart(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                           static_cast<int>(state.range(2)));
  const auto check = Compute(in);
  if (!check.ok()) {
    state.SkipWithError(check.error().message().c_str());
    return;
  }
  // Up to 100 % together, every promotion must take something.
  if (state.range(1) * std::max<int64_t>(state.range(2), 5) <= 100 ? check->Discounts.size() != in.Promotions.size()
                                                                    : check->Discounts.empty()) {
    state.SkipWithError("the promotions did not apply");
    return;
  }
  for (auto _ : state) {
    auto r = Compute(in);
    benchmark::DoNotOptimize(r);
  }
  state.counters["discounts"] = static_cast<double>(check->Discounts.size());
}
BENCHMARK(BM_ComputeOrderPromotions)
    ->ArgNames({"lines", "promotions", "percent"})
    ->Args({160, 10, 0})
    ->Args({160, 10, 15})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ledgerfoil::orm::pricing
