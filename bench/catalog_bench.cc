// The offline catalogue at shop size: a full sync of 200,000 products served by the fake back
// office in pages of 500 (JSON decoding, conversion and the one-transaction replace included), then
// code lookups by barcode and two-word searches on the stored catalogue; and one page's record
// decoding and encoding on their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <unistd.h>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "orm/domain/offline/catalog.h"
#include "pos/catalog/syncer.h"
#include "pos/gateway/client.h"
#include "pos/store/store.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::catalog {
namespace {

constexpr int kProducts = 200000;
// The fake's handler turns an "after" cursor into a page index by dividing by this, so 200,000
// products make 400 pages.
constexpr int kPage = 500;
const std::string kRegister = "5b0e9a52-6c1f-4d2a-9a51-2f7e0c3d4b10";

// Each title holds three of these words drawn at random, and the search benchmarks build their
// queries from the same list.
const char* const kWords[] = {"organic", "red",    "cotton", "shirt",  "steel", "mug",   "green", "tea",
                              "large",   "small",  "wool",   "socks",  "dark",  "roast", "coffee", "linen",
                              "classic", "bamboo", "glass",  "bottle", "spicy", "sauce", "fresh", "bread"};

// The format fixes the version digit 4 and the variant digit 8. The last group is n itself in
// twelve hex digits, so different n never give the same id. The salt in the third group keeps the
// different kinds of id apart for the same n.
std::string uuidOf(uint64_t n, uint64_t salt) {
  return fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", static_cast<uint32_t>(n * 2654435761u + salt),
                     (n >> 3) & 0xffff, salt & 0xfff, n & 0xfff, n);
}

// The prefix 40 and n padded to ten digits, then the check digit, with weights 1 and 3 alternating
// from the left. For n = 0 the sum is 4, so the check digit is (10 - 4) % 10 = 6, giving
// "4000000000006".
std::string ean13(uint64_t n) {
  std::string d = fmt::format("40{:010}", n);
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (d[i] - '0') * (i % 2 == 0 ? 1 : 3);
  return d + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Realistic sizes: titles of three or four words, UUID ids, EAN-13 barcodes on every product, packs
// on one product in twenty.
orm::offline::CatalogProduct makeProduct(int i, std::mt19937& rng) {
  // Every call draws from the shared generator, so one seed always yields the same catalogue when
  // products are made in order.
  auto word = [&] { return std::string(kWords[rng() % std::size(kWords)]); };
  orm::offline::CatalogProduct p;
  p.RegisterId = kRegister;
  p.VariantId = uuidOf(i, 1);
  // Three consecutive variants share one product id.
  p.ProductId = uuidOf(i / 3, 2);
  p.InventoryId = uuidOf(i, 3);
  p.Sku = fmt::format("SKU-{:06}", i);
  p.Title = fmt::format("{} {} {} {}", word(), word(), word(), i);
  p.VariantTitle = i % 3 == 0 ? "Large" : "Default";
  p.Barcode = ean13(static_cast<uint64_t>(i));
  // Forty categories, the same forty the first page lists.
  p.CategoryId = uuidOf(i % 40, 4);
  p.CategoryName = "Category " + std::to_string(i % 40);
  p.TaxName = "VAT";
  p.TaxId = uuidOf(1, 5);
  p.CurrencyCode = "EUR";
  p.PriceBookId = uuidOf(1, 6);
  p.HasPrice = true;
  p.TrackInventory = true;
  p.IsTaxable = true;
  p.Price = Decimal::fromUnscaled(100 + (i % 5000), 2);
  p.TaxRate = Decimal::fromInt(19);
  p.CompareAtPrice = Decimal();
  // Stock cycles through 0 to 49, so one product in fifty has none.
  p.AvailableQuantity = store::Quantity::fromInt(i % 50);
  p.Image = fmt::format("https://cdn.example.com/p/{}.jpg", i);
  if (i % 20 == 0) {
    // The pack barcode starts with "P" and uses n + 900000000, so it cannot clash with the product
    // barcodes, whose n stays below 200,000.
    p.Packs.push_back({uuidOf(i, 7), "Six pack", store::Quantity::fromInt(6), Decimal::fromUnscaled(899, 2),
                       "P" + ean13(static_cast<uint64_t>(i) + 900000000)});
  }
  return p;
}

// Builds all 400 pages once as serialized envelopes and serves them from the fake back office, so
// the sync benchmarks time only the till's side.
struct Catalogue {
  Catalogue() {
    std::mt19937 rng(42);
    for (int first = 0; first < kProducts; first += kPage) {
      orm::offline::OfflineCatalogPage page;
      for (int i = first; i < std::min(kProducts, first + kPage); ++i) page.Products.push_back(makeProduct(i, rng));
      page.Cursor = TimePoint(std::chrono::seconds(1714554000));
      // Only the last page has HasMore false. Next is the index of the next page's first product,
      // which the handler divides back into a page number.
      page.HasMore = first + kPage < kProducts;
      if (page.HasMore) page.Next = std::to_string(first + kPage);
      // Categories travel on the first page only.
      if (first == 0) {
        for (int c = 0; c < 40; ++c) {
          orm::offline::CatalogCategory cat;
          cat.Id = uuidOf(c, 4);
          cat.Name = "Category " + std::to_string(c);
          page.Categories.push_back(cat);
        }
      }
      pages.push_back(dumpJson(ledgerfoil::testing::envelope(page.toJson())));
    }
    fake.onPattern("GET", "/commerce-service/commerce/pos/registers/*/catalog")
        .handle([this](const ledgerfoil::testing::FakeRequest& req) {
          const std::string after = req.param("after");
          ledgerfoil::testing::FakeResponse r;
          // An empty "after" means page 0. Otherwise "500" gives page 1, "1000" gives page 2, and
          // so on. A cursor past the end makes pages.at throw.
          r.body = pages.at(after.empty() ? 0 : static_cast<size_t>(std::stoi(after) / kPage));
          return r;
        });
    // The pricing request is answered with an empty object in the envelope.
    fake.onEnvelope("GET", "/commerce-service/commerce/pos/registers/" + kRegister + "/pricing", Json::object());
  }
  std::vector<std::string> pages;
  ledgerfoil::testing::FakeBackOffice fake;
};

Catalogue& catalogue() {
  // Never deleted, so the fake back office stays up for every benchmark that points a client at
  // it.
  static Catalogue* c = new Catalogue();
  return *c;
}

struct Till {
  Till() {
    // The directory is named after the process id. Removing it first clears anything left under
    // that name before the store opens.
    dir = std::filesystem::temp_directory_path() / fmt::format("ledgerfoil-catalog-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    store = store::Open(dir).value();
    gateway::ClientOptions o;
    o.baseUrl = catalogue().fake.baseUrl();
    client = std::make_unique<gateway::Client>(o);
    client->setToken("bench");
    client->setScope("org", "ws");
    syncer = std::make_unique<Syncer>(*client, store, systemClock());
  }
  ~Till() {
    // The syncer goes first, so nothing that uses the store remains when the store is closed and
    // its directory removed.
    syncer.reset();
    (void)store->Close();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::shared_ptr<store::Store> store;
  std::unique_ptr<gateway::Client> client;
  std::unique_ptr<Syncer> syncer;
};

Till& synced() {
  // One synced till, made once and shared by the lookup and search benchmarks. A failed sync is
  // only printed, so those benchmarks then fail on their own checks.
  static Till* t = [] {
    auto* till = new Till();
    SyncResult r = till->syncer->Sync({}, kRegister, true);
    if (r.Err) std::fprintf(stderr, "sync failed: %s\n", r.Err->message().c_str());
    return till;
  }();
  return *t;
}

// Every iteration syncs the full catalogue again into the same store. The count check does not end
// the loop.
void BM_FullSync(benchmark::State& state) {
  catalogue();
  Till till;
  for (auto _ : state) {
    SyncResult r = till.syncer->Sync({}, kRegister, true);
    if (r.Err) {
      state.SkipWithError(r.Err->message().c_str());
      break;
    }
    if (r.Status.products != kProducts) state.SkipWithError("wrong product count");
  }
  // Throughput is reported in products, 200,000 for each sync.
  state.SetItemsProcessed(state.iterations() * kProducts);
}
BENCHMARK(BM_FullSync)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// One page of 500 products as the sync receives it: the record decoder alone (the JSON text already
// parsed), then the writer that produced it.
Json samplePage() {
  // The same seed and order as Catalogue, so these are the products of its first page, without the
  // categories.
  std::mt19937 rng(42);
  orm::offline::OfflineCatalogPage page;
  for (int i = 0; i < kPage; ++i) page.Products.push_back(makeProduct(i, rng));
  page.Cursor = TimePoint(std::chrono::seconds(1714554000));
  page.HasMore = true;
  page.Next = std::to_string(kPage);
  return page.toJson();
}

void BM_DecodePage(benchmark::State& state) {
  const Json j = samplePage();
  for (auto _ : state) {
    auto page = orm::offline::OfflineCatalogPage::fromJson(j);
    if (!page.ok()) state.SkipWithError(page.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_DecodePage)->Unit(benchmark::kMicrosecond);

void BM_EncodePage(benchmark::State& state) {
  // Decoded once from the sample page, so the encoder is timed on the same records the decoder
  // yields.
  auto page = orm::offline::OfflineCatalogPage::fromJson(samplePage()).value();
  for (auto _ : state) {
    Json j = page.toJson();
    benchmark::DoNotOptimize(j);
  }
  state.SetItemsProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_EncodePage)->Unit(benchmark::kMicrosecond);

void BM_MatchCodeByBarcode(benchmark::State& state) {
  Till& till = synced();
  std::mt19937 rng(7);
  for (auto _ : state) {
    // The index is below kProducts, so every barcode asked for exists. A missing match ends the
    // run.
    auto m = till.store->MatchCode(kRegister, ean13(rng() % kProducts), {});
    if (!m.ok() || !m->has_value()) {
      state.SkipWithError("no match");
      break;
    }
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MatchCodeByBarcode)->Unit(benchmark::kMicrosecond);

// The budget is on the 95th percentile: each repetition times one query, and the aggregates over
// the repetitions include "p95". The generator is shared so that every repetition asks anew.
double percentile95(const std::vector<double>& v) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  // Rounds 0.95 * (n - 1) to the nearest index. With 200 repetitions that is 189.05 + 0.5, which
  // truncates to 189, the 190th smallest time.
  return sorted[static_cast<size_t>(0.95 * static_cast<double>(sorted.size() - 1) + 0.5)];
}

void BM_SearchTwoWords(benchmark::State& state) {
  Till& till = synced();
  static std::mt19937 rng(9);
  for (auto _ : state) {
    // The two words are drawn independently and can be the same word.
    std::string query = fmt::format("{} {}", kWords[rng() % std::size(kWords)], kWords[rng() % std::size(kWords)]);
    auto page = till.store->SearchProducts(kRegister, query, "", "", 50, 0);
    if (!page.ok()) {
      state.SkipWithError(page.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchTwoWords)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(200)
    ->ComputeStatistics("p95", percentile95)
    ->ReportAggregatesOnly(true);

void BM_SearchRareTwoWords(benchmark::State& state) {
  Till& till = synced();
  std::mt19937 rng(11);
  for (auto _ : state) {
    // A word and a number that only a few titles hold: the whole register is scanned.
    std::string query = fmt::format("{} {}", kWords[rng() % std::size(kWords)], 100000 + rng() % 90000);
    auto page = till.store->SearchProducts(kRegister, query, "", "", 50, 0);
    if (!page.ok()) {
      state.SkipWithError(page.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_SearchRareTwoWords)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ledgerfoil::catalog
