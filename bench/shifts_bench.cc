// The cashier's current shift while the till sells offline, when the shift already holds 1,000
// offline sales of five lines each: the view adds this till's sales to the shift's figures, so every
// sale of the shift is read on every call (the worst case: none has been accepted yet).
//
// Each repetition is one call, so the repetition statistics are the distribution of single calls.
// Two cases: the till's own operation, called again and again (each queued sale's figures are read
// once per till, so from the second call on only the rows are read), and the first call after the
// till started (a new shifts subsystem on the same database: every payload read through and checked).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orm/domain/offline/records.h"
#include "bench/bench_till.h"
#include "pos/app/till.h"
#include "pos/credentials/credential_store.h"

namespace ledgerfoil::app {
namespace {

namespace fs = std::filesystem;
namespace offline = orm::offline;

constexpr int kSales = 1000;
constexpr int kLines = 5;
const std::string kRegister = "0d7a3b1e-52c4-4f0a-9e61-3c2b1a0f9e87";
const std::string kCashier = "5b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";

using bench::die;
using bench::QuietMonitor;

Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

// A taxed sale of five lines with a promotion on one, paid in cash and by card, with every record
// member a checkout fills.
offline::Sale sale(int n, const std::string& shiftId) {
  offline::Sale s;
  s.Id = Uuid::random();
  s.RegisterId = Uuid::parse(kRegister).value();
  s.CashierId = Uuid::parse(kCashier).value();
  s.ShiftId = Uuid::parse(shiftId).value();
  s.CustomerId = Uuid::random();
  s.ReceiptNumber = fmt::format("OFF-AB12-CD34-{:05d}", n);
  s.CurrencyCode = "EUR";
  s.ExchangeRate = dec("1");
  s.OccurredAt = systemClock().now();
  s.CatalogSyncedAt = systemClock().now();
  Decimal subtotal, tax, discount;
  for (int i = 0; i < kLines; ++i) {
    offline::SaleLine l;
    l.VariantId = Uuid::random();
    l.ProductId = Uuid::random();
    l.InventoryId = Uuid::random();
    l.TaxId = Uuid::random();
    l.Sku = fmt::format("SKU-{:06}", n * kLines + i);
    l.Title = fmt::format("Product {} of the shop", i);
    l.TaxName = "VAT";
    l.VariantTitle = "Default";
    l.Kind = "GOODS";
    l.Quantity = orm::quantity::Quantity(Decimal::fromInt(1 + i));
    l.UnitPrice = l.Rate = dec("4.99");
    l.TaxRate = dec("20");
    l.Subtotal = l.UnitPrice * l.Quantity.decimal();
    l.Discount = i == 0 ? dec("0.5") : Decimal();
    l.UndiscountedTax = (l.Subtotal * dec("0.2")).round(4);
    l.Tax = ((l.Subtotal - l.Discount) * dec("0.2")).round(4);
    l.Total = l.Subtotal - l.Discount + l.Tax;
    if (i == 0) {
      orm::models::LineDiscountAllocation a;
      a.Source = "PROMOTION";
      a.Level = "LINE";
      a.PromotionId = Uuid::random();
      a.Name = "Spring";
      a.Amount = l.Discount;
      l.DiscountAllocations.push_back(a);
    }
    subtotal += l.Subtotal;
    tax += l.Tax;
    discount += l.Discount;
    orm::models::TransactionItem item;
    item.Detail = l.Title;
    item.Sku = l.Sku;
    item.TaxName = l.TaxName;
    item.Unit = "EACH";
    item.Kind = "GOODS";
    item.Quantity = l.Quantity;
    item.InventoryId = l.InventoryId;
    item.TaxId = l.TaxId;
    item.Vat = l.UndiscountedTax;
    item.Rate = l.Rate;
    item.Amount = l.Subtotal + l.UndiscountedTax;
    item.DiscountAllocations = l.DiscountAllocations;
    s.Items.push_back(item);
    s.Lines.push_back(l);
  }
  s.Subtotal = subtotal;
  s.TaxTotal = tax;
  s.DiscountTotal = discount;
  s.Total = subtotal - discount + tax;
  s.Discounts.push_back({Uuid::random(), "Spring", std::nullopt, discount});
  Decimal items;
  for (const auto& item : s.Items) items += item.Amount;
  orm::models::TransactionAdjustment promotion;
  promotion.Name = "Spring";
  promotion.Type = "FLAT_RATE";
  promotion.Operation = "SUBTRACTION";
  promotion.PromotionId = s.Discounts[0].PromotionId;
  promotion.Value = promotion.Amount = items - s.Total;  // the discount with the tax it took along
  s.Adjustments.push_back(promotion);
  s.Tenders.push_back({"CARD", dec("20"), std::string("auth 0042")});
  s.Tenders.push_back({"CASH", s.Total, std::nullopt});
  return s;
}

struct Shop {
  fs::path root;
  std::unique_ptr<Till> till;
  std::string shiftId;

  ~Shop() {
    if (till) (void)till->shutdown();
    till.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Shop& shop() {
  static Shop* made = [] {
    auto* s = new Shop;
    std::string pattern = (fs::temp_directory_path() / "ledgerfoil-shifts-XXXXXX").string();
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
    TillSession session;
    session.ProfileId = kCashier;
    session.Project = "bench";
    s->till->setSession(session);
    auto db = s->till->store();
    if (!db) die("open till", s->till->localError().value_or(Error("no store")));
    gateway::OfflinePricing pricing;
    pricing.RegisterId = kRegister;
    pricing.CurrencyCode = "EUR";
    pricing.ExchangeRate = dec("1");
    if (Status st = db->SaveValue("pricing:" + kRegister, dumpJson(pricing.toJson())); !st.ok()) die("pricing", st.error());
    auto opened = s->till->shifts().OpenShift(kRegister, 100, "");
    if (!opened.ok()) die("open shift", opened.error());
    s->shiftId = opened->Id;
    for (int n = 0; n < kSales; ++n) {
      offline::Sale record = sale(n, s->shiftId);
      if (Status v = record.Validate(); !v.ok()) die("sale", v.error());
      store::OutboxEntry e;
      e.id = record.Id.toString();
      e.kind = "sale";
      e.shift_id = s->shiftId;
      e.payload = dumpJson(record.toJson());
      e.created_at = record.OccurredAt;
      if (Status st = db->CreateOutbox(e); !st.ok()) die("queue sale", st.error());
    }
    return s;
  }();
  return *made;
}

double p99(const std::vector<double>& v) {
  if (v.empty()) return 0;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const size_t rank = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(s.size())));
  return s[std::clamp<size_t>(rank, 1, s.size()) - 1];
}

void BM_CurrentShiftWithThousandOfflineSales(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) {
    auto current = s.till->shifts().CurrentShift();
    if (!current.ok() || !*current) {
      state.SkipWithError(current.ok() ? "no current shift" : current.error().message().c_str());
      break;
    }
    if ((*current)->SalesCount != kSales) {
      state.SkipWithError("the view did not count every sale");
      break;
    }
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_CurrentShiftWithThousandOfflineSales)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(100)
    ->ComputeStatistics("p99", p99);

void BM_FirstCurrentShiftWithThousandOfflineSales(benchmark::State& state) {
  Shop& s = shop();
  for (auto _ : state) {
    shifts::Shifts fresh(*s.till);
    auto current = fresh.CurrentShift();
    if (!current.ok() || !*current || (*current)->SalesCount != kSales) {
      state.SkipWithError("the first view did not count every sale");
      break;
    }
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_FirstCurrentShiftWithThousandOfflineSales)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p99", p99);

}  // namespace
}  // namespace ledgerfoil::app
