// Whole tills selling offline against the demo back office as a program: each till has its own data
// folder and database and runs its own housekeeping (key, configuration, uploads) over loopback.
// One demo serves the suite; every test uses a till of its own, so tills and shifts never collide.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/time.h"
#include "orm/domain/offline/ingest.h"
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
using app::testing::HasError;
using app::testing::IsOk;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

constexpr std::string_view kCashierName = "Sam Lee";
constexpr std::string_view kCashierPin = "333333";
constexpr std::string_view kManagerName = "Alex Morgan";
constexpr std::string_view kManagerPin = "111111";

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
    ASSERT_NE(demo_, nullptr);
    // A test that failed during its outage leaves it stopped.
    if (!demo_->running()) {
      ASSERT_THAT(demo_->start(), IsOk());
    }
    ASSERT_THAT(demo_->setVerdict("accept"), IsOk());
  }

  // A till with its own housekeeping that trusts only the demo's authority key.
  std::unique_ptr<app::Till> startTill(const std::string& id = "1") {
    app::TillEnv e = env();
    e.baseUrl = demo_->baseUrl();
    e.housekeepingWork = nullptr;
    e.builtInAuthority = Error(std::string(session::kNoAuthorityKey));
    auto till = std::make_unique<app::Till>(app::TillSlot{id, folderOf(id)}, std::move(e));
    bridge::WindowOptions options;
    options.name = "till-" + id;
    window_ = *shell_.createWindow(options);
    till->setWindow(&shell_, window_);
    till->start();
    monitor(id)->record("online");
    return till;
  }

  std::filesystem::path folderOf(const std::string& id) const { return id == "1" ? root() : root() / "tills" / id; }

  // Runs passes until `done` holds: the loop may be in a pass of its own, which a direct call skips.
  template <typename Done>
  static bool passUntil(app::Till& till, Done done) {
    for (int i = 0; i < 200 && !done(); ++i) {
      till.housekeeping();
      if (!done()) std::this_thread::sleep_for(50ms);
    }
    return done();
  }

  // Waits for `done` without running passes of its own: for a state only one pass leaves behind.
  template <typename Done>
  static bool waitFor(Done done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(25ms);
    return done();
  }

  // Waits until the loop has handled every wake-up so far (its turn count holds still).
  static void settleLoop(app::Till& till) {
    for (int i = 0; i < 100; ++i) {
      const int turns = till.housekeepingLoopTurns();
      std::this_thread::sleep_for(150ms);
      if (till.housekeepingLoopTurns() == turns) return;
    }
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

  // A seeded cashier (Sam Lee unless named) by PIN, as the till lists its offline cashiers.
  void signInCashier(app::Till& till, std::string_view name = kCashierName, std::string_view pin = kCashierPin) {
    auto cashiers = till.signIn().OfflineCashiers();
    ASSERT_THAT(cashiers, IsOk());
    std::string id;
    for (const auto& c : *cashiers)
      if (c.Name == name) id = c.Id;
    ASSERT_FALSE(id.empty()) << name;
    auto signedIn = till.signIn().SignInWithPin(id, pin);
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
  std::vector<std::string> outboxStates(const std::string& id = "1") {
    auto rows = store::ReadOutbox(folderOf(id));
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

  std::vector<std::string> outboxIds(const std::string& id = "1") {
    auto rows = store::ReadOutbox(folderOf(id));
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

  // The demo's paid quotes of a shift, as the manager sees them.
  std::vector<gateway::ShiftQuote> paidQuotes(gateway::Client& client, const std::string& shiftId) {
    auto page = client.GetShiftQuotes(shiftId, "", "");
    EXPECT_THAT(page, IsOk());
    return page.ok() ? page->Items : std::vector<gateway::ShiftQuote>{};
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
  EXPECT_THAT(outboxStates(), ElementsAre("waiting", "waiting", "waiting"));
  // A pass that tries while it is still down loses nothing and marks nothing.
  monitor("1")->record("degraded");
  settleLoop(*till);
  till->housekeeping();
  EXPECT_THAT(outboxStates(), ElementsAre("waiting", "waiting", "waiting"));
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

TEST_F(DemoOfflineTest, AQuotedSaleUnderAPinSessionWaitsAndIsFinishedByTheDemoWhenSentAgain) {
  auto till = startTill();
  setUpOnline(*till);
  if (HasFatalFailure()) return;
  ASSERT_THAT(demo_->setVerdict("quote"), IsOk());
  monitor("1")->record("offline");
  signInCashier(*till);
  if (HasFatalFailure()) return;
  auto shift = till->shifts().OpenShift(register_, 0, "");
  ASSERT_THAT(shift, IsOk());
  const selling::Sale sale = sell(*till, 1);
  if (HasFailure()) return;
  const TimePoint soldAt = clock_.now();

  // A till signing for itself cannot pay the quote: the sale waits for the demo's confirmation.
  // (Coming back wakes the idle loop for one pass.)
  settleLoop(*till);
  monitor("1")->record("degraded");
  ASSERT_TRUE(waitFor([&] { return till->LocalData()->AwaitingRecords == 1; }));
  EXPECT_THAT(outboxStates(), ElementsAre("synced", "awaiting"));
  const std::string saleId = outboxIds().at(1);
  EXPECT_EQ(ingestedFrom({saleId})[saleId], "quoted");
  auto client = observer();
  EXPECT_EQ((*client->GetShiftReport(shift->Id))["shift"]["sales_count"], 0);

  // Sent again, it is finished at the sale's own time and answered "accepted".
  ASSERT_TRUE(passUntil(*till, [&] {
    auto d = till->LocalData();
    return d->AwaitingRecords == 0 && d->PendingRecords == 0;
  }));
  EXPECT_THAT(outboxStates(), Each("synced"));
  EXPECT_EQ(ingestedFrom({saleId})[saleId], "accepted");
  EXPECT_EQ((*client->GetShiftReport(shift->Id))["shift"]["sales_count"], 1);
  const auto quotes = paidQuotes(*client, shift->Id);
  ASSERT_THAT(quotes, SizeIs(1));
  EXPECT_EQ(quotes[0].PaidAt, formatRfc3339Seconds(soldAt));
  EXPECT_DOUBLE_EQ(quotes[0].Amount, sale.Quote.Amount);
  ASSERT_THAT(till->shutdown(), IsOk());
}

TEST_F(DemoOfflineTest, AQuotedSaleUnderAUserSessionIsPaidByTheTillAtTheSalesTime) {
  auto till = startTill();
  setUpOnline(*till);
  if (HasFatalFailure()) return;
  ASSERT_THAT(demo_->setVerdict("quote"), IsOk());
  // The manager keeps her session through the outage and sells on the till.
  monitor("1")->record("offline");
  auto shift = till->shifts().OpenShift(register_, 0, "");
  ASSERT_THAT(shift, IsOk());
  const selling::Sale sale = sell(*till, 2);
  if (HasFailure()) return;
  const TimePoint soldAt = clock_.now();
  clock_.advance(std::chrono::minutes(7));

  monitor("1")->record("online");
  ASSERT_TRUE(passUntil(*till, [&] { return till->LocalData()->PendingRecords == 0; }));
  EXPECT_THAT(outboxStates(), ElementsAre("synced", "synced"));
  auto client = observer();
  EXPECT_EQ((*client->GetShiftReport(shift->Id))["shift"]["sales_count"], 1);
  const auto quotes = paidQuotes(*client, shift->Id);
  ASSERT_THAT(quotes, SizeIs(1));
  EXPECT_EQ(quotes[0].Status, "PAID");
  EXPECT_EQ(quotes[0].PaidAt, formatRfc3339Seconds(soldAt));
  EXPECT_DOUBLE_EQ(quotes[0].Amount, sale.Quote.Amount);
  ASSERT_THAT(till->shutdown(), IsOk());
}

TEST_F(DemoOfflineTest, ARevokedTillStopsUntilAManagerGivesItANewKeyAndSignsIn) {
  auto till = startTill();
  setUpOnline(*till);
  if (HasFatalFailure()) return;
  const std::string project = till->session().Project;
  const std::string old = till->identity()->Fingerprint();
  EXPECT_THAT(till->ReplaceTillKey(), HasError(std::string(app::kNotRevoked)));

  ASSERT_THAT(demo_->revokeTill(old), IsOk());
  ASSERT_TRUE(passUntil(*till, [&] { return till->LocalData()->TillRevoked; }));
  auto data = till->LocalData();
  ASSERT_THAT(data, IsOk());
  EXPECT_EQ(data->TillIssue, session::kRevokedIssue);
  const int passes = till->housekeepingPassesRun();
  till->housekeeping();
  EXPECT_EQ(till->housekeepingPassesRun(), passes);

  // The manager, at the till without the network, replaces the key with her PIN.
  ASSERT_THAT(till->signIn().Logout(), IsOk());
  monitor("1")->record("offline");
  signInCashier(*till, kManagerName, kManagerPin);
  if (HasFatalFailure()) return;
  const std::string pulled = till->LocalData()->LastConfigPullAt;
  clock_.advance(std::chrono::minutes(1));
  auto replaced = till->ReplaceTillKey();
  ASSERT_THAT(replaced, IsOk());
  EXPECT_FALSE(replaced->TillRevoked);
  EXPECT_NE(replaced->Fingerprint, old);
  EXPECT_EQ(till->identity()->Fingerprint(), replaced->Fingerprint);

  // Signing for itself, the till cannot register its new key; a manager's online sign-in does, and
  // the passes work again: its own configuration is pulled and the waiting record uploaded.
  monitor("1")->record("online");
  till->housekeeping();
  EXPECT_FALSE(session::tillRegistered(*till, project, replaced->Fingerprint));
  auto first = till->signIn().Login(demo_->email(), demo_->password());
  ASSERT_THAT(first, IsOk());
  ASSERT_THAT(till->signIn().VerifyOtp(first->Token, demo_->code()), IsOk());
  ASSERT_THAT(till->signIn().Bootstrap(), IsOk());
  ASSERT_TRUE(passUntil(*till, [&] { return till->LocalData()->LastConfigPullAt != pulled; }));
  EXPECT_TRUE(session::tillRegistered(*till, project, replaced->Fingerprint));
  data = till->LocalData();
  EXPECT_FALSE(data->TillRevoked);
  EXPECT_EQ(data->TillIssue, "");
  EXPECT_EQ(data->Cashiers, 4);
  // The replacement's own approval record goes up signed and sealed with the new key.
  ASSERT_TRUE(passUntil(*till, [&] { return till->LocalData()->PendingRecords == 0; }));
  const std::vector<std::string> ids = outboxIds();
  ASSERT_THAT(ids, SizeIs(1));
  EXPECT_THAT(outboxStates(), ElementsAre("synced"));
  EXPECT_EQ(ingestedFrom(ids)[ids[0]], "accepted");
  ASSERT_THAT(till->shutdown(), IsOk());
}

TEST_F(DemoOfflineTest, AFileSealedByAnotherTillIsRefusedWholeAndOneCarriedByHandIsIngestedOnce) {
  auto a = startTill("1");
  setUpOnline(*a);
  if (HasFatalFailure()) return;
  auto b = startTill("2");
  setUpOnline(*b);
  if (HasFatalFailure()) return;

  monitor("1")->record("offline");
  signInCashier(*a);
  if (HasFatalFailure()) return;
  auto shift = a->shifts().OpenShift(register_, 0, "");
  ASSERT_THAT(shift, IsOk());
  const selling::Sale sale = sell(*a, 1);
  if (HasFailure()) return;
  const auto file = root() / "carried.lfsync";
  shell_.answerSaveDialog(file.string());
  auto exported = a->ExportSyncFile();
  ASSERT_THAT(exported, IsOk());
  ASSERT_TRUE(exported->has_value());
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  const std::vector<std::string> ids = outboxIds("1");
  ASSERT_THAT(ids, SizeIs(2));

  // Till 2, signing its requests with its own key, cannot upload what till 1 sealed.
  monitor("2")->record("degraded");
  signInCashier(*b);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(b->gateway().tillSigned());
  auto foreign = b->gateway().UploadOfflineSales(bytes);
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(gateway::apiStatus(foreign.error()), 403);
  EXPECT_THAT(foreign.error().message(), HasSubstr("sealed itself"));
  EXPECT_THAT(ingestedFrom(ids), SizeIs(0));

  // Carried by hand it is ingested once, however often it comes.
  for (int round = 0; round < 2; ++round) {
    auto result = demo_->ingestFile(bytes);
    ASSERT_THAT(result, IsOk());
    auto ingest = orm::offline::IngestResult::fromJson(*result);
    ASSERT_THAT(ingest, IsOk());
    EXPECT_EQ(ingest->Accepted, 2) << "round " << round;
    EXPECT_EQ(ingest->Rejected, 0) << "round " << round;
  }
  auto client = observer();
  EXPECT_EQ((*client->GetShiftReport(shift->Id))["shift"]["sales_count"], 1);

  // Till 1's own next pass hears "accepted" for both records.
  monitor("1")->record("degraded");
  ASSERT_TRUE(passUntil(*a, [&] { return a->LocalData()->PendingRecords == 0; }));
  EXPECT_THAT(outboxStates("1"), ElementsAre("synced", "synced"));
  const auto ingested = ingestedFrom(ids);
  ASSERT_THAT(ingested, SizeIs(2));
  for (const auto& [id, status] : ingested) EXPECT_EQ(status, "accepted") << id;
  const auto quotes = paidQuotes(*client, shift->Id);
  ASSERT_THAT(quotes, SizeIs(1));
  EXPECT_DOUBLE_EQ(quotes[0].Amount, sale.Quote.Amount);
  ASSERT_THAT(a->shutdown(), IsOk());
  ASSERT_THAT(b->shutdown(), IsOk());
}

}  // namespace
}  // namespace ledgerfoil::testing
