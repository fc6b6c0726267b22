// Sealing and reading a sync file holding 10,000 offline sales, the export of a till that sold
// offline for a long time. Each sale has five taxed lines with a promotion on one and two tenders,
// with fresh random ids throughout (ids do not compress, so this is the worst case for gzip too).
// Each record is an outbox record carrying the sale's JSON text as a string, as an upload sends it.
//
// Each repetition is one Write (to memory) or one Read of the whole file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/random.h"
#include "orm/domain/offline/records.h"
#include "orm/domain/offline/sync_file.h"

namespace ledgerfoil::orm::offline {
namespace {

// One outbox record is made per sale, and the read benchmark fails unless it gets back exactly
// this many records, so the two must stay in step.
constexpr int kSales = 10000;
constexpr int kLines = 5;

// Unwraps the parse result without checking it; it is only given fixed decimal literals below.
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

// Builds one sale whose figures agree with each other: line i has quantity 1+i at 4.99, so the
// subtotal is 4.99 × 15 = 74.85, the tax is 14.97 − 0.10 = 14.87 and the total is 74.85 − 0.5 +
// 14.87 = 89.22.
Sale sale(int n, const Uuid& registerId, const Uuid& cashierId, const Uuid& shiftId) {
  Sale s;
  s.Id = Uuid::random();
  s.RegisterId = registerId;
  s.CashierId = cashierId;
  s.ShiftId = shiftId;
  s.CustomerId = Uuid::random();
  // The number is zero-padded to five digits, which keeps it distinct for every n below 100,000,
  // kSales included.
  s.ReceiptNumber = fmt::format("OFF-AB12-CD34-{:05d}", n);
  s.CurrencyCode = "EUR";
  s.ExchangeRate = dec("1");
  s.OccurredAt = systemClock().now();
  s.CatalogSyncedAt = systemClock().now();
  Decimal subtotal, tax, discount;
  for (int i = 0; i < kLines; ++i) {
    SaleLine l;
    l.VariantId = Uuid::random();
    l.ProductId = Uuid::random();
    l.InventoryId = Uuid::random();
    l.TaxId = Uuid::random();
    l.Sku = fmt::format("SKU-{:06}", n * kLines + i);
    l.Title = fmt::format("Product {} of the shop", i);
    l.TaxName = "VAT";
    l.VariantTitle = "Default";
    l.Kind = "GOODS";
    l.Quantity = quantity::Quantity(Decimal::fromInt(1 + i));
    l.UnitPrice = l.Rate = dec("4.99");
    l.TaxRate = dec("20");
    l.Subtotal = l.UnitPrice * l.Quantity.decimal();
    // Only the first line is discounted, which matches the single promotion allocation attached to
    // it below.
    l.Discount = i == 0 ? dec("0.5") : Decimal();
    l.UndiscountedTax = (l.Subtotal * dec("0.2")).round(4);
    l.Tax = ((l.Subtotal - l.Discount) * dec("0.2")).round(4);
    l.Total = l.Subtotal - l.Discount + l.Tax;
    if (i == 0) {
      models::LineDiscountAllocation a;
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
    models::TransactionItem item;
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
    // An item amount is the gross figure before the discount, so the items sum to 74.85 + 14.97 =
    // 89.82.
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
  models::TransactionAdjustment promotion;
  promotion.Name = "Spring";
  promotion.Type = "FLAT_RATE";
  promotion.Operation = "SUBTRACTION";
  promotion.PromotionId = s.Discounts[0].PromotionId;
  // The adjustment is whatever separates the items from the sale total, 89.82 − 89.22 = 0.60,
  // which is the discount plus its tax.
  promotion.Value = promotion.Amount = items - s.Total;
  s.Adjustments.push_back(promotion);
  s.Tenders.push_back({"CARD", dec("20"), std::string("auth 0042")});
  s.Tenders.push_back({"CASH", s.Total, std::nullopt});
  return s;
}

// Exits the process, because the fixture is built outside any benchmark state that could report a
// skip.
[[noreturn]] void die(const char* what, const Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message().c_str());
  std::exit(1);
}

struct Fixture {
  Key32 officePrivate{};
  Key32 tillSeed{};
  Payload payload;
  WriteArgs args;
  std::vector<uint8_t> file;
};

const Fixture& fixture() {
  // Built once on first use by either benchmark and never freed. Because both benchmarks call it
  // before their timed loop, building 10,000 sales and the first write is not timed.
  static const Fixture* made = [] {
    auto* f = new Fixture;
    secureRandomBytes(f->officePrivate);
    secureRandomBytes(f->tillSeed);
    const Uuid registerId = Uuid::random(), cashierId = Uuid::random(), shiftId = Uuid::random();
    Section outbox{"outbox", {}};
    for (int n = 0; n < kSales; ++n) {
      const Sale s = sale(n, registerId, cashierId, shiftId);
      // Each sale must validate before it is packed, so a change to sale() that breaks validation
      // stops the run.
      if (Status v = s.Validate(); !v.ok()) die("sale", v.error());
      // The sale's JSON travels as a string inside the outbox record, which is then dumped to text
      // as the section record.
      OutboxRecord r{s.Id.toString(), std::string(kKindSale), dumpJson(s.toJson()), s.OccurredAt};
      outbox.Records.emplace_back(dumpJson(r.toJson()));
    }
    f->payload.Sections.push_back(std::move(outbox));
    f->args.senderId = "7618-85B3-B334-5204";
    f->args.senderSigningSeed = f->tillSeed;
    f->args.recipientId = std::string(kBackOfficeId);
    // The recipient key is derived from officePrivate, which lets Read open the file with that
    // same private key.
    f->args.recipientEncryptionPublic = X25519Public(f->officePrivate);
    f->args.authorityKeyId = "5E1A-0C77-93B2-D4F0";
    // The fixture file is written once here so the read benchmark has input.
    auto file = WriteToMemory(f->args, f->payload, FreshSealInputs(systemClock().now()));
    if (!file.ok()) die("write", file.error());
    f->file = std::move(file).value();
    return f;
  }();
  return *made;
}

void BM_WriteTenThousandSales(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto file = WriteToMemory(f.args, f.payload, FreshSealInputs(systemClock().now()));
    if (!file.ok()) {
      state.SkipWithError(file.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(file->data());
  }
  // Both counters are computed after the loop. file_MB reports the fixture's file size, not the
  // size from this run.
  state.counters["payload_MB"] = static_cast<double>(f.payload.toText().size()) / 1e6;
  state.counters["file_MB"] = static_cast<double>(f.file.size()) / 1e6;
}
BENCHMARK(BM_WriteTenThousandSales)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReadTenThousandSales(benchmark::State& state) {
  const Fixture& f = fixture();
  // The sender is trusted under the public half of tillSeed, the same seed the file was signed
  // with.
  const std::map<std::string, Key32, std::less<>> trusted{{f.args.senderId, Ed25519Public(f.tillSeed)}};
  for (auto _ : state) {
    auto r = Read(f.file, kBackOfficeId, f.officePrivate, trusted);
    // A read counts only if every record comes back.
    if (!r.payload.ok() || r.payload->RecordCount() != kSales) {
      state.SkipWithError(r.payload.ok() ? "records lost" : r.payload.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(r.payload->Sections.data());
  }
}
BENCHMARK(BM_ReadTenThousandSales)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace ledgerfoil::orm::offline
