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
#include "orm/domain/offline/ingest.h"
#include "orm/domain/offline/sync_file.h"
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

// About 6 KB of sale-shaped JSON, ids fresh for every record.
std::string salePayload() {
  std::string lines;
  for (int i = 0; i < 5; ++i) {
    lines += fmt::format(
        R"({}{{"variant_id":"{}","product_id":"{}","inventory_id":"{}","tax_id":"{}","sku":"SKU-{:06}",)"
        R"("title":"Product {} of the shop","variant_title":"Default","quantity":{},"unit_price":"4.99",)"
        R"("rate":"4.99","tax_rate":"20","subtotal":"9.98","discount":"0.5","tax":"1.8960","total":"11.3760",)"
        R"("promotion_id":"{}","allocations":[{{"id":"{}","amount":"0.5"}}]}})",
        i == 0 ? "" : ",", Uuid::random().toString(), Uuid::random().toString(), Uuid::random().toString(),
        Uuid::random().toString(), i, i, i + 1, Uuid::random().toString(), Uuid::random().toString());
  }
  return fmt::format(
      R"({{"id":"{}","register_id":"{}","cashier_id":"{}","shift_id":"{}","customer_id":"{}",)"
      R"("receipt_number":"OFF-AB12-CD34-00001","currency_code":"EUR","exchange_rate":"1","subtotal":"99.80",)"
      R"("tax":"18.96","total":"113.76","lines":[{}],"tenders":[{{"method":"CASH","amount":"100"}},)"
      R"({{"method":"CARD","amount":"13.76","reference":"{}"}}],"occurred_at":"2024-05-01T09:30:00Z"}})",
      Uuid::random().toString(), Uuid::random().toString(), Uuid::random().toString(), Uuid::random().toString(),
      Uuid::random().toString(), lines, Uuid::random().toString());
}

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
      const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
      auto read = offline::Read(bytes, offline::kBackOfficeId, filled(43), trusted);
      offline::IngestResult result;
      if (read.payload.ok()) {
        for (const auto& section : read.payload->Sections) {
          for (const RawJson& raw : section.Records) {
            auto record = offline::OutboxRecord::fromJson(*raw.toJson());
            offline::SaleOutcome o;
            o.ClientSaleId = record->Id;
            o.Status = "accepted";
            result.Outcomes.push_back(std::move(o));
          }
        }
      }
      return answer(200, ledgerfoil::testing::envelope(result.toJson()).dump());
    });
    for (int i = 0; i < kRecords; ++i) {
      store::OutboxEntry e;
      e.id = Uuid::random().toString();
      e.kind = "sale";
      e.shift_id = "shift-1";
      e.payload = salePayload();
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
