// A scan at the till while it uploads: the scanning shop (200,000 products, ten automatic
// promotions that all combine, six on products and four on the order) with a 100-line local cart,
// and 5,000 offline sales waiting. A second thread runs upload passes back to back over loopback —
// read the outbox, seal every record, send, file the verdicts — each making every row waiting
// again first, so a pass is always under way while the scans are timed: the worst a scan meets
// from the upload. Making the rows waiting again rewrites all 5,000 of them, which no real pass does,
// so scans wait for it outside the timing.
//
// Each repetition is one scan (median and 99th percentile over the repetitions).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_sales.h"
#include "bench/bench_shop.h"
#include "bench/bench_till.h"
#include "pos/app/till.h"
#include "pos/sync/sync_testing.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app {
namespace {

namespace fs = std::filesystem;

using bench::die;
using namespace bench::shop;

constexpr int kWaiting = 5000;
constexpr int kCartLines = 100;

struct UploadingShop {
  ledgerfoil::testing::FakeBackOffice fake;
  fs::path root;
  std::unique_ptr<Till> till;
  std::string cartId;
  std::vector<std::string> barcodes;
  size_t next = 0;
  std::atomic<int> passes{0};
  std::mutex resetting;  // held while the rows are made waiting again, and around each timed scan
  std::jthread uploads;

  ~UploadingShop() {
    uploads = {};  // stopped and joined before the till goes
    if (till) (void)till->shutdown();
    till.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

UploadingShop& shop() {
  static UploadingShop* made = nullptr;
  if (made) return *made;
  auto* s = new UploadingShop;
  s->till = openShopTill(Promotions::kMixed, s->root, [&](TillEnv& env) {
    env.baseUrl = s->fake.baseUrl();
    env.builtInAuthority = sync::testing::authorityKey();
  });
  Till& till = *s->till;
  till.gateway().setToken("tok");
  till.gateway().setScope("org", "ws");
  const std::map<std::string, orm::offline::Key32, std::less<>> trusted{
      {till.identity()->Fingerprint(), till.identity()->SigningPublic()}};
  s->fake.on("POST", "/commerce-service/commerce/pos/sales/offline")
      .handle([trusted](const ledgerfoil::testing::FakeRequest& r) { return sync::testing::acceptAll(r, trusted); });

  auto opened = till.carts().openLocalCart(kRegister);
  if (!opened.ok()) die("open cart", opened.error());
  s->cartId = opened->Id;
  for (int i = 0; i < kCartLines; ++i) {
    const std::string code = ean13(static_cast<uint64_t>(cartProduct(i)));
    auto added = till.scanning().ScanItem(s->cartId, code, 1);
    if (!added.ok()) die("fill cart", added.error());
    s->barcodes.push_back(code);
  }
  for (int i = 0; i < kWaiting; ++i) {
    store::OutboxEntry e;
    e.id = Uuid::random().toString();
    e.kind = "sale";
    e.shift_id = "shift-1";
    e.payload = ledgerfoil::bench::salePayload();
    if (Status st = till.store()->CreateOutbox(e); !st.ok()) die("queue a sale", st.error());
  }
  (void)till.store()->withConnection([](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });

  s->uploads = std::jthread([s](std::stop_token stop) {
    while (!stop.stop_requested()) {
      {
        std::lock_guard lock(s->resetting);
        (void)s->till->store()->withConnection(
            [](store::Connection& c) { return c.exec("UPDATE outbox_entries SET synced_at = NULL"); });
      }
      auto more = s->till->uploader().uploadPass();
      if (!more.ok()) die("upload pass", more.error());
      s->passes.fetch_add(1);
    }
  });
  made = s;
  return *s;
}

void BM_ScanWhileUploading(benchmark::State& state) {
  UploadingShop& s = shop();
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_lock between(s.resetting);
    state.ResumeTiming();
    auto result = s.till->scanning().ScanItem(s.cartId, s.barcodes[s.next++ % s.barcodes.size()], 1);
    if (!result.ok() || !result->Cart || result->Cart->Items.size() != static_cast<size_t>(kCartLines)) {
      state.SkipWithError(result.ok() ? "the scan did not keep the cart's lines" : result.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
  state.counters["passes"] = s.passes.load();
}
BENCHMARK(BM_ScanWhileUploading)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(300)
    ->ComputeStatistics("p99", p99);

}  // namespace
}  // namespace ledgerfoil::app
