// Whole tills selling offline against the demo back office as a program: each till has its own data
// folder and database and runs its own housekeeping (key, configuration, uploads) over loopback.
// One demo serves the suite; every test uses a till of its own, so tills and shifts never collide.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "pos/app/app_test_util.h"
#include "pos/app/till.h"
#include "pos/session/registration.h"
#include "pos/store/outbox.h"
#include "testing/demo.h"
#include "testing/integration/demo_testing.h"
#include "testing/memory_shell.h"

namespace ledgerfoil::testing {
namespace {

using namespace std::chrono_literals;
using app::testing::AppFixture;
using app::testing::IsOk;
using ::testing::Each;
using ::testing::SizeIs;

constexpr std::string_view kCashierName = "Sam Lee";
constexpr std::string_view kCashierPin = "333333";

class DemoOfflineTest : public AppFixture {
 protected:
  static void SetUpTestSuite() {
    DemoOptions options;
    options.products = 100;
    demo_ = new DemoBackOffice(options);
  }
  static void TearDownTestSuite() {
    delete demo_;
    demo_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(demo_ && demo_->running());
    ASSERT_THAT(demo_->setVerdict("accept"), IsOk());
  }

  // A till with its own housekeeping that trusts only the demo's authority key.
  std::unique_ptr<app::Till> startTill() {
    app::TillEnv e = env();
    e.baseUrl = demo_->baseUrl();
    e.housekeepingWork = nullptr;
    e.builtInAuthority = Error(std::string(session::kNoAuthorityKey));
    auto till = std::make_unique<app::Till>(app::TillSlot{"1", root()}, std::move(e));
    bridge::WindowOptions options;
    options.name = "till-1";
    window_ = *shell_.createWindow(options);
    till->setWindow(&shell_, window_);
    till->start();
    monitor("1")->record("online");
    return till;
  }

  // Runs passes until `done` holds: the loop may be in a pass of its own, which a direct call skips.
  template <typename Done>
  static bool passUntil(app::Till& till, Done done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      till.housekeeping();
      if (!done()) std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  // The manager signs in online and binds the till to the first workspace; the next passes
  // register it, fetch the authority key and pull the cashiers. The front register's catalogue is
  // synced, as the till does while it is open, so the till can sell it offline.
  void setUpOnline(app::Till& till) {
    auto first = till.signIn().Login(demo_->email(), demo_->password());
    ASSERT_THAT(first, IsOk());
    ASSERT_THAT(till.signIn().VerifyOtp(first->Token, demo_->code()), IsOk());
    auto setup = till.signIn().Bootstrap();
    ASSERT_THAT(setup, IsOk());
    ASSERT_TRUE(setup->Setup.has_value() && !setup->Setup->empty());
    const session::WorkspaceChoice choice = setup->Setup->front();
    ASSERT_THAT(till.workspace().ChooseWorkspace(choice.Organisation, choice.Project), IsOk());
    ASSERT_THAT(till.signIn().Bootstrap(), IsOk());

    ASSERT_TRUE(passUntil(till, [&] { return !till.LocalData()->LastConfigPullAt.empty(); }));
    auto data = till.LocalData();
    ASSERT_THAT(data, IsOk());
    ASSERT_TRUE(data->AuthorityReady) << data->AuthorityIssue;

    auto registers = till.shifts().Registers();
    ASSERT_THAT(registers, IsOk());
    ASSERT_FALSE(registers->empty());
    register_ = registers->front().Id;
    till.catalog()->Activate(register_);
    ASSERT_THAT(till.SyncCatalog(), IsOk());

    // A plain product with stock to spare, scanned by its barcode.
    for (const auto& p : demoCatalogue(till.gateway(), register_)) {
      const bool stocked = !p.TrackInventory || (p.AvailableQuantity && p.AvailableQuantity->Float() >= 20);
      if (stocked && p.HasPrice && p.Packs.empty() && p.SellingUnit.empty() && p.Kind == "GOODS" && p.Barcode) {
        barcode_ = *p.Barcode;
        break;
      }
    }
    ASSERT_FALSE(barcode_.empty());
  }

  // Sam Lee by PIN, as the till lists its offline cashiers.
  void signInCashier(app::Till& till) {
    auto cashiers = till.signIn().OfflineCashiers();
    ASSERT_THAT(cashiers, IsOk());
    std::string id;
    for (const auto& c : *cashiers)
      if (c.Name == kCashierName) id = c.Id;
    ASSERT_FALSE(id.empty());
    auto signedIn = till.signIn().SignInWithPin(id, kCashierPin);
    ASSERT_THAT(signedIn, IsOk());
    ASSERT_TRUE(signedIn->Offline);
  }

  // A local cart with `count` of the product, paid in cash with a note over the total.
  selling::Sale sell(app::Till& till, double count) {
    auto cart = till.cartOperations().OpenCart(register_);
    EXPECT_THAT(cart, IsOk());
    if (!cart.ok()) return {};
    auto scanned = till.scanning().ScanItem(cart->Id, barcode_, count);
    EXPECT_THAT(scanned, IsOk());
    if (!scanned.ok() || !scanned->Cart) {
      ADD_FAILURE() << "the scan added nothing: " << (scanned.ok() ? scanned->Message : "");
      return {};
    }
    const double total = scanned->Cart->Total;
    auto sale = till.checkout().Charge(cart->Id, {{"CASH", std::ceil(total) + 5, std::nullopt}});
    EXPECT_THAT(sale, IsOk());
    if (!sale.ok()) return {};
    EXPECT_TRUE(sale->Offline);
    EXPECT_DOUBLE_EQ(sale->Quote.Amount, total);
    return *sale;
  }

  // The till's outbox rows by state.
  std::vector<std::string> outboxStates() {
    auto rows = store::ReadOutbox(root());
    EXPECT_THAT(rows, IsOk());
    std::vector<std::string> states;
    if (rows.ok())
      for (const auto& r : *rows) states.emplace_back(r.state());
    return states;
  }

  // The demo's records from this till by status, keyed by record id.
  std::map<std::string, std::string> ingestedFrom(const std::vector<std::string>& recordIds) {
    std::map<std::string, std::string> out;
    auto list = demo_->ingested();
    EXPECT_THAT(list, IsOk());
    if (!list.ok()) return out;
    for (const Json& r : *list) {
      const std::string id = r.value("record_id", "");
      if (std::find(recordIds.begin(), recordIds.end(), id) != recordIds.end()) out[id] = r.value("status", "");
    }
    return out;
  }

  std::vector<std::string> outboxIds() {
    auto rows = store::ReadOutbox(root());
    std::vector<std::string> ids;
    if (rows.ok())
      for (const auto& r : *rows) ids.push_back(r.id);
    return ids;
  }

  // A manager's own client on the demo, for reading what it holds.
  std::unique_ptr<gateway::Client> observer() {
    gateway::ClientOptions options;
    options.baseUrl = demo_->baseUrl();
    auto client = std::make_unique<gateway::Client>(options);
    signInToDemo(*client, *demo_, demo_->email());
    return client;
  }

  static DemoBackOffice* demo_;
  MemoryShell shell_;
  bridge::WindowId window_ = 0;
  std::string register_;
  std::string barcode_;
};

DemoBackOffice* DemoOfflineTest::demo_ = nullptr;

TEST_F(DemoOfflineTest, ACashierSellsThroughAnOutageAndTheSalesReachTheShiftOnceItEnds) {
  auto till = startTill();
  setUpOnline(*till);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(session::tillRegistered(*till, till->session().Project, till->identity()->Fingerprint()));

  // The outage: nothing answers on the demo's port.
  demo_->stop();
  monitor("1")->record("offline");
  signInCashier(*till);
  if (HasFatalFailure()) return;
  auto shift = till->shifts().OpenShift(register_, 50, "");
  ASSERT_THAT(shift, IsOk());
  const selling::Sale first = sell(*till, 1);
  const selling::Sale second = sell(*till, 2);
  if (HasFailure()) return;
  EXPECT_THAT(outboxStates(), ::testing::ElementsAre("waiting", "waiting", "waiting"));
  // A pass while it is down changes nothing.
  till->housekeeping();
  EXPECT_EQ(till->LocalData()->PendingRecords, 3);

  // Back again: the PIN session's pass signs with the till key and uploads.
  ASSERT_THAT(demo_->start(), IsOk());
  monitor("1")->record("online");
  ASSERT_TRUE(passUntil(*till, [&] { return till->LocalData()->PendingRecords == 0; }));
  EXPECT_THAT(outboxStates(), ::testing::AllOf(SizeIs(3), Each("synced")));
  const auto ids = outboxIds();
  const auto ingested = ingestedFrom(ids);
  EXPECT_THAT(ingested, SizeIs(3));
  for (const auto& [id, status] : ingested) EXPECT_EQ(status, "accepted") << id;

  auto client = observer();
  auto report = client->GetShiftReport(shift->Id);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ((*report)["shift"]["sales_count"], 2);
  const double total = first.Quote.Amount + second.Quote.Amount;
  EXPECT_NEAR((*report)["shift"]["sales_total"].get<double>(), total, 1e-9);
  EXPECT_NEAR((*report)["shift"]["expected_cash"].get<double>(), 50 + total, 1e-9);
  EXPECT_EQ((*report)["shift"]["status"], "OPEN");
  ASSERT_THAT(till->shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::testing
