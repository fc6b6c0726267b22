// The pass shares nothing between calls: carts priced on several threads at once, over the same
// inputs, give exactly what one thread gives.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "orm/domain/pricing/pricing.h"
#include "orm/domain/pricing/sample_carts.h"

namespace ledgerfoil::orm::pricing {
namespace {

std::string priced(const Input& in) {
  const ledgerfoil::Result<Result> r = Compute(in);
  return r.ok() ? dumpJson(r->toJson()) : "error: " + r.error().message();
}

TEST(PricingConcurrencyTest, ThreadsPricingTheSameCartsAgreeWithOneThread) {
  std::vector<Input> carts;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    carts.push_back(samples::randomCart(rng));
  }
  std::vector<std::string> want;
  for (const Input& in : carts) want.push_back(priced(in));

  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&carts, &out = got[t], t] {
        // Each thread starts elsewhere so that different carts overlap in time.
        out.resize(carts.size());
        for (size_t k = 0; k < carts.size(); ++k) {
          const size_t i = (k + t * carts.size() / kThreads) % carts.size();
          out[i] = priced(carts[i]);
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i = 0; i < carts.size(); ++i) {
      EXPECT_EQ(got[t][i], want[i]) << "thread " << t << ", cart " << i;
    }
  }
}

}  // namespace
}  // namespace ledgerfoil::orm::pricing
