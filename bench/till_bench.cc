// How fast a till opens on a full catalogue, and what one bridge call costs over loopback.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/uuid.h"
#include "pos/app/app.h"
#include "pos/frontend/embedded_assets.h"
#include "pos/shell/browser_shell.h"
#include "pos/store/store.h"
#include "testing/memory_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace ledgerfoil;

fs::path makeTempDir() {
  std::string pattern = (fs::temp_directory_path() / "ledgerfoil-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// A data root whose main till already holds `products` catalogue rows.
fs::path catalogueRoot(int products) {
  fs::path root = makeTempDir();
  auto db = store::Open(root);
  if (!db.ok()) std::abort();
  store::Rows rows;
  rows.columns = {"register_id", "variant_id", "product_id", "sku", "barcode", "ean", "plu", "title", "category_id", "price"};
  const std::string reg = Uuid::random().toString();
  for (int i = 0; i < products; ++i) {
    std::string n = std::to_string(i);
    rows.values.push_back({reg, Uuid::random().toString(), Uuid::random().toString(), "SKU-" + n,
                           std::to_string(4000000000000LL + i), std::to_string(5000000000000LL + i), n, "Product " + n,
                           "cat-" + std::to_string(i % 50), "9.99"});
  }
  if (Status st = (*db)->insert("products", rows); !st.ok()) {
    fprintf(stderr, "seed catalogue: %s\n", st.error().message().c_str());
    std::abort();
  }
  (void)(*db)->Close();
  return root;
}

// Cold start to the first answered bridge call: the App lists the slots, opens the main till (its
// database opened and its schema checked on 200,000 products), and answers a call from its window.
void BM_OpenTillToFirstCall(benchmark::State& state) {
  const fs::path root = catalogueRoot(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    testing::MemoryShell shell;
    app::AppOptions options;
    options.dataRoot = root;
    app::App app(std::move(options));
    app.startup(shell);
    auto answer = app.call(bridge::CallContext{1}, "NetworkStatus", Json::array());
    if (!answer.ok()) state.SkipWithError(answer.error().message().c_str());
    benchmark::DoNotOptimize(answer);
    state.PauseTiming();
    (void)app.shutdown();
    state.ResumeTiming();
  }
  fs::remove_all(root);
}
BENCHMARK(BM_OpenTillToFirstCall)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One trivial bridge call through the browser shell over loopback, keep-alive.
void BM_BridgeRoundTrip(benchmark::State& state) {
  const fs::path root = makeTempDir();
  app::AppOptions options;
  options.dataRoot = root;
  app::App app(std::move(options));
  std::ostringstream announced;
  shell::BrowserShellOptions shellOptions;
  shellOptions.announce = &announced;
  shellOptions.handleSignals = false;
  shell::BrowserShell browser(frontend::embeddedAssets(), shellOptions);
  if (!browser.start(app).ok()) std::abort();
  app.startup(browser);
  const std::string line = announced.str();
  const std::string token = line.substr(line.find("token=") + 6, 43);

  httplib::Client client("127.0.0.1", browser.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);  // as browsers do
  httplib::Headers headers{{"Authorization", "Bearer " + token}};
  for (auto _ : state) {
    auto res = client.Post("/api/call/NetworkStatus", headers, "[]", "application/json");
    if (!res || res->status != 200) state.SkipWithError("call failed");
  }
  browser.stop();
  (void)app.shutdown();
  fs::remove_all(root);
}
BENCHMARK(BM_BridgeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
