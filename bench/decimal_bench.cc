// Decimal arithmetic on the figures a till prices with: 4-place amounts, small quantities.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/decimal.h"

namespace ledgerfoil {
namespace {

Decimal parsed(const char* text) { return Decimal::parse(text).value(); }

// The line-extension step: unit price × quantity, rounded to 4 places.
void BM_MultiplyRound4(benchmark::State& state) {
  Decimal price = parsed("12.3456"), qty = parsed("3.5");
  for (auto _ : state) {
    benchmark::DoNotOptimize(price);
    benchmark::DoNotOptimize(qty);
    Decimal line = (price * qty).round(4);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_MultiplyRound4);

void BM_Add(benchmark::State& state) {
  Decimal a = parsed("19.99"), b = parsed("0.0125");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Decimal sum = a + b;
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Add);

void BM_Divide(benchmark::State& state) {
  Decimal a = parsed("100"), b = parsed("3");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    auto q = a.div(b);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_Divide);

// A division followed by the 4-place rounding that always comes after it.
void BM_DivideRound4(benchmark::State& state) {
  Decimal a = parsed("453.59237"), b = parsed("1000");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Decimal q = a.div(b).value().round(4);
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_DivideRound4);

void BM_Round4(benchmark::State& state) {
  Decimal a = parsed("43.209612345");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    Decimal r = a.round(4);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Round4);

// A cart total: 100 line amounts with 2 or 4 places summed; reported per line.
void BM_MoneySum100(benchmark::State& state) {
  std::vector<Decimal> lines;
  for (int i = 0; i < 100; ++i) lines.push_back(Decimal::fromUnscaled(1999 + 37 * i, i % 3 == 0 ? 4 : 2));
  for (auto _ : state) {
    Decimal total;
    for (const Decimal& line : lines) total += line;
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(lines.size()));
}
BENCHMARK(BM_MoneySum100);

void BM_Compare(benchmark::State& state) {
  Decimal a = parsed("19.99"), b = parsed("19.9900");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    bool less = a < b;
    benchmark::DoNotOptimize(less);
  }
}
BENCHMARK(BM_Compare);

void BM_ParseAndFormat(benchmark::State& state) {
  for (auto _ : state) {
    auto d = Decimal::parse("1234.5600");
    std::string text = d->toString();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ParseAndFormat);

// The big-number path, for scale: a 30-digit amount times a rate, rounded back to 4 places.
void BM_MultiplyRound4Big(benchmark::State& state) {
  Decimal a = parsed("123456789012345678901234.5678"), rate = parsed("1.0825");
  for (auto _ : state) {
    benchmark::DoNotOptimize(a);
    Decimal r = (a * rate).round(4);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MultiplyRound4Big);

}  // namespace
}  // namespace ledgerfoil
