// One upload pass of 5,000 waiting offline sales over loopback: read the outbox, seal every record
// into one file, send it, and file the back office's verdict on each. The fake back office opens
// the file with the authority's key and answers "accepted" for every record, so its own reading is
// part of each pass, as a real round trip would be.
//
// Each record carries a sale of the size a five-line sale has, full of fresh random ids (which do
// not compress): the worst case for sealing. Before each pass every row is made pending again.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/clock.h"
#include "base/uuid.h"
#include "bench/bench_sales.h"
#include "pos/store/store.h"
#include "pos/sync/upload.h"
#include "pos/sync/sync_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::sync {
namespace {

constexpr int kRecords = 5000;
namespace offline = orm::offline;
using namespace sync::testing;  // the test authority key

void BM_UploadPass(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("ledgerfoil-upload-bench-{}", ::getpid());
  std::filesystem::remove_all(dir);
  ledgerfoil::testing::FakeBackOffice fake;
  ManualClock clock(systemClock().now());
  {
    ledgerfoil::testing::TestTill till("1", dir, fake.baseUrl(), clock);
    offline::AuthorityKey key;
    key.Keys = {offline::X25519Public(filled(43)), offline::Ed25519Public(filled(42))};
    key.Id = offline::Fingerprint(key.Keys);
    session::Authority authority(till, key);
    authority.load();
    Exchange exchange(till, authority);
    Uploader uploader(till, authority, exchange);
    till.gateway().setToken("tok");
    till.gateway().setScope("org", "ws");
    const std::map<std::string, offline::Key32, std::less<>> trusted{
        {till.identity()->Fingerprint(), till.identity()->SigningPublic()}};
    fake.on("POST", "/commerce-service/commerce/pos/sales/offline").handle([&](const ledgerfoil::testing::FakeRequest& r) {
      return acceptAll(r, trusted);
    });
    for (int i = 0; i < kRecords; ++i) {
      store::OutboxEntry e;
      e.id = Uuid::random().toString();
      e.kind = "sale";
      e.shift_id = "shift-1";
      e.payload = bench::salePayload();
      if (!till.store()->CreateOutbox(e).ok()) state.SkipWithError("queue a record");
    }
    for (auto _ : state) {
      state.PauseTiming();
      (void)till.store()->withConnection(
          [](store::Connection& c) { return c.exec("UPDATE outbox_entries SET synced_at = NULL"); });
      state.ResumeTiming();
      auto more = uploader.uploadPass();
      if (!more.ok()) state.SkipWithError(more.error().message().c_str());
    }
    auto pending = till.store()->PendingOutbox();
    if (!pending.ok() || !pending->empty()) state.SkipWithError("records were left waiting");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_UploadPass)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->UseRealTime();

}  // namespace
}  // namespace ledgerfoil::sync
