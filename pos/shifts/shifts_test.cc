/*
 * Exercises Shifts against a FakeBackOffice and a till store in a temporary directory, with a
 * manual clock so every stamp is predictable. Each test starts from a ShiftsTest fixture signed in
 * as kAnn with EUR prices saved for kRegister. Tests switch the network between online and offline
 * and script back-office replies per route, then check the results, the stored shift rows and the
 * queued outbox entries. Table-driven tests run their cases in order on shared state, so each
 * case's arrange step and the cases before it decide what the next one sees. Helpers write
 * mirrored shifts and offline sales straight into the store without going through Shifts.
 */
#include "pos/shifts/shifts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <fmt/format.h>

#include "orm/domain/offline/records.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/store/store_testing.h"
#include "testing/fake_backoffice.h"
#include "testing/till_context.h"

namespace ledgerfoil::shifts {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using store::testing::HasError;
using store::testing::IsOk;
using store::testing::TempDir;
using ledgerfoil::testing::FakeBackOffice;
using ledgerfoil::testing::TestTill;

// The fixed reading the manual clock starts at. The offline OpenedAt, the outbox created_at and
// closed_at are compared against it, and mirroredShift uses it as the last mirror time.
const TimePoint kT0 = TimePoint(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1)) + 9h;
constexpr std::string_view kRegister = "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e01";
constexpr std::string_view kOtherRegister = "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e02";
constexpr std::string_view kAnn = "a1111111-1111-4111-8111-111111111111";
constexpr std::string_view kBob = "b2222222-2222-4222-8222-222222222222";
constexpr std::string_view kShift = "c3333333-3333-4333-8333-333333333333";
constexpr std::string_view kWorkspace = "w4444444-4444-4444-8444-444444444444";
// Route prefix that every scripted back-office endpoint is built on, e.g. kApi +
// "/shifts/current".
const std::string kApi = "/commerce-service/commerce/pos";

// Parses a decimal literal and takes value() without a check, so only well-formed literals belong
// here.
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

// Records a failure if the lookup errored. Returns true only for a successful lookup that found no
// shift, so callers can wrap it in EXPECT_TRUE.
bool noShift(const Result<std::optional<gateway::Shift>>& r) {
  EXPECT_THAT(r, store::testing::IsOk());
  return r.ok() && !r->has_value();
}

// A back-office shift of kAnn on kRegister.
Json remoteShift(std::string_view id = kShift, double expectedCash = 150) {
  // The figures fit together: a float of 100 plus cash sales of 50 gives the default expected cash
  // of 150. sales_total is a double so a test can check how it becomes a Decimal when mirrored.
  return Json{{"id", id},           {"register_id", kRegister}, {"cashier_id", kAnn},
              {"cashier_name", "Ann"}, {"status", "OPEN"},       {"currency_code", "EUR"},
              {"opening_float", 100}, {"cash_sales", 50},        {"expected_cash", expectedCash},
              {"sales_count", 3},     {"sales_total", 80.1},     {"notes", nullptr},
              {"opened_at", "2024-05-01T08:00:00Z"}};
}

// A listed back-office register. Passing active false lets the registers test see an inactive
// register dropped from the online list but still cached. currentShift is passed through
// unchanged.
Json registerJson(std::string_view id, bool active, Json currentShift = nullptr) {
  return Json{{"id", id},         {"code", "R1"},       {"name", "Front"},
              {"is_active", active}, {"current_shift", currentShift}, {"quotes_ready", true}};
}

// Each test gets a fresh till with its own temp directory, fake back office and clock, so no
// stored rows or scripted routes carry over between tests.
class ShiftsTest : public ::testing::Test {
 protected:
  // till_ needs the directory, the back-office URL and the clock, and shifts_ needs till_; the
  // member declarations below follow that order.
  ShiftsTest() : clock_(kT0), till_("1", dir_.path(), backOffice_.baseUrl(), clock_), shifts_(till_) {
    // The token and the workspace scope let online calls reach the fake. The scope's workspace is
    // the same one signIn puts in the session's Project.
    till_.gateway().setToken("token");
    till_.gateway().setScope("org", std::string(kWorkspace));
    // Every test starts as kAnn with kRegister's EUR prices saved, which is what an offline open
    // on kRegister needs.
    signIn(kAnn);
    savePricing("EUR");
  }

  // Replaces the till session. An empty or non-UUID user is how the tests simulate a cashier who
  // has to sign in again.
  void signIn(std::string_view user, bool offline = false) {
    context::TillSession s;
    s.ProfileId = std::string(user);
    s.Project = std::string(kWorkspace);
    s.Offline = offline;
    till_.setSession(s);
  }

  // Writes the offline pricing record under "pricing:" plus the register id, with rate 1. A blank
  // currency is saved as given so that opening a shift can reject it.
  void savePricing(std::string currency, std::string_view registerId = kRegister) {
    gateway::OfflinePricing p;
    p.RegisterId = std::string(registerId);
    p.CurrencyCode = std::move(currency);
    p.ExchangeRate = Decimal::fromInt(1);
    ASSERT_THAT(db().SaveValue("pricing:" + std::string(registerId), dumpJson(p.toJson())), IsOk());
  }

  store::Store& db() { return *till_.store(); }

  // A mirrored open shift of kAnn with the back office's expected cash.
  store::Shift mirroredShift(std::string_view expectedCash = "150") {
    // Base figures: a float of 100 plus cash sales of 50 gives the default expected cash of 150.
    // Offline sales are added on top of these.
    store::Shift s;
    s.id = std::string(kShift);
    s.register_id = std::string(kRegister);
    s.cashier_id = std::string(kAnn);
    s.currency_code = "EUR";
    s.status = std::string(store::kShiftOpen);
    s.opening_float = dec("100");
    s.base_cash_sales = dec("50");
    s.base_expected_cash = dec(expectedCash);
    s.base_sales_count = 3;
    s.base_sales_total = dec("80");
    s.open_synced = true;
    // Sales whose outbox entry was synced before this instant count as already inside the base
    // figures. The tally cases at kT0 − 1min and kT0 + 1min depend on this.
    s.mirrored_at = kT0;
    s.opened_at = kT0 - 1h;
    // Saved as well as returned, so a test that changes the returned copy must save it again, as
    // the local-report test does.
    EXPECT_THAT(db().SaveShift(s), IsOk());
    return s;
  }

  // Queues an offline sale of the shift with these tenders, accepted at `syncedAt` when given.
  void queueSale(std::string_view shiftId, std::string_view total,
                 std::vector<std::pair<std::string, std::string>> tenders,
                 std::optional<TimePoint> syncedAt = std::nullopt) {
    orm::offline::Sale sale;
    // A random id keeps repeated sales in one test apart, because the outbox entry reuses it as
    // its own id.
    sale.Id = Uuid::random();
    sale.Total = dec(total);
    for (auto& [method, amount] : tenders) sale.Tenders.push_back({method, dec(amount), std::nullopt});
    store::OutboxEntry e;
    e.id = sale.Id.toString();
    e.kind = "sale";
    e.shift_id = std::string(shiftId);
    e.payload = dumpJson(sale.toJson());
    // Stamped with the clock as it stands now, which an earlier synced sale may have moved away
    // from kT0.
    e.created_at = clock_.now();
    ASSERT_THAT(db().CreateOutbox(e), IsOk());
    if (syncedAt) {
      // The clock is moved before marking so that the synced mark carries syncedAt. The clock
      // stays there for whatever the test does next.
      clock_.set(*syncedAt);
      ASSERT_THAT(db().MarkOutboxSynced({e.id}), IsOk());
    }
  }

  std::vector<store::OutboxEntry> outbox() {
    // Reads the outbox straight from the directory rather than through the till, so tests see what
    // is actually stored. A read error fails the test and yields an empty list.
    auto rows = store::ReadOutbox(dir_.path());
    EXPECT_THAT(rows, IsOk());
    return rows.ok() ? *rows : std::vector<store::OutboxEntry>();
  }

  // Members are built in declaration order, and the constructor's initializer list depends on that
  // order.
  FakeBackOffice backOffice_;
  TempDir dir_;
  ManualClock clock_;
  TestTill till_;
  Shifts shifts_;
};

TEST_F(ShiftsTest, OpeningOfflineWritesTheRowAndItsRecordTogether) {
  // Offline, so OpenShift must not call the back office; requestCount checks this below.
  till_.setNetwork("offline");
  // The float keeps four decimals, so 100.123456 rounds to 100.1235. The notes are trimmed of
  // surrounding spaces.
  auto opened = shifts_.OpenShift(kRegister, 100.123456, "  morning  ");
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ(opened->Status, "OPEN");
  EXPECT_EQ(opened->OpeningFloat, 100.1235);
  EXPECT_EQ(opened->ExpectedCash, 100.1235);
  EXPECT_EQ(opened->Notes, "morning");
  // OpenedAt is the clock reading, kT0, written as UTC text.
  EXPECT_EQ(opened->OpenedAt, "2024-05-01T09:00:00Z");
  EXPECT_EQ(backOffice_.requestCount(), 0u);

  auto row = db().Shift(opened->Id);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_EQ((*row)->opening_float, dec("100.1235"));
  // opened_offline set and open_synced clear mark the row as still to be sent.
  EXPECT_TRUE((*row)->opened_offline);
  EXPECT_FALSE((*row)->open_synced);

  auto rows = outbox();
  ASSERT_THAT(rows, SizeIs(1));
  EXPECT_EQ(rows[0].kind, "shift.open");
  EXPECT_EQ(rows[0].shift_id, opened->Id);
  EXPECT_EQ(rows[0].created_at, kT0);
  auto record = orm::offline::ShiftOpen::fromText(rows[0].payload);
  ASSERT_THAT(record, IsOk());
  EXPECT_EQ(record->Id.toString(), opened->Id);
  EXPECT_EQ(record->OpeningFloat, dec("100.1235"));
  EXPECT_EQ(record->Notes, "morning");
  EXPECT_THAT(record->Validate(), IsOk());
  // Queuing the open record wakes housekeeping once.
  EXPECT_EQ(till_.housekeepingWakes(), 1);

  // The cashier's current shift is the one opened here, without asking the back office.
  till_.setNetwork("online");
  auto current = shifts_.CurrentShift();
  ASSERT_THAT(current, IsOk());
  ASSERT_TRUE(current->has_value());
  EXPECT_EQ((*current)->Id, opened->Id);
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ShiftsTest, OpeningOfflineRefusesWhatItCannotRecord) {
  till_.setNetwork("offline");
  // Ann's open shift on kRegister is the state every refusal below is checked against.
  ASSERT_THAT(shifts_.OpenShift(kRegister, 50, ""), IsOk());

  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::string_view registerId;
    double openingFloat;
    std::string want;
  };
  // Cases run in order and keep their sign-ins and saved prices, so each case starts from the
  // cashier and pricing the cases before it left.
  const Case cases[] = {
      {"same cashier again", [] {}, kOtherRegister, 10, "you already have an open shift on this till"},
      {"another cashier on the same register", [this] { signIn(kBob); }, kRegister, 10,
       "this register already has an open shift on this till"},
      {"no session", [this] { signIn(""); }, kOtherRegister, 10, "sign in again before opening an offline shift"},
      {"session id not a UUID", [this] { signIn("ann"); }, kOtherRegister, 10,
       "sign in again before opening an offline shift"},
      {"register id not a UUID", [this] { signIn(kBob); }, "{3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e02}", 10,
       "this register is not valid"},
      {"no saved prices", [this] { signIn(kBob); }, "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e09", 10,
       "this register's prices haven't been saved on this till yet, so it can't sell offline; sync the catalog "
       "while online first"},
      {"no currency",
       [this] {
         signIn(kBob);
         // Pricing exists, but its currency is a single space, which is refused like a missing
         // price book.
         savePricing(" ", kOtherRegister);
       },
       kOtherRegister, 10,
       "a price book is required to open a shift; add one to this register's sales channel in Ledgerfoil"},
      {"negative float",
       [this] {
         // Valid prices and another cashier leave the negative float as the only reason to refuse.
         signIn(kBob);
         savePricing("EUR", kOtherRegister);
       },
       kOtherRegister, -5, "shift has a negative opening float"},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_THAT(shifts_.OpenShift(c.registerId, c.openingFloat, ""), HasError(c.want)) << c.label;
  }
  // Only the first open was queued; none of the refusals wrote a record.
  EXPECT_THAT(outbox(), SizeIs(1));

  // A float of 0 opens.
  EXPECT_THAT(shifts_.OpenShift(kOtherRegister, 0, ""), IsOk());
}

TEST_F(ShiftsTest, OpeningOnlineMirrorsAndFallsBackWhenUnreachable) {
  till_.setNetwork("online");
  // The scripted reply is remoteShift, so the mirrored row takes its id, kShift, and its figures
  // rather than anything generated locally.
  backOffice_.on("POST", kApi + "/registers/" + std::string(kRegister) + "/shifts").replyEnvelope(remoteShift());
  auto opened = shifts_.OpenShift(kRegister, 100, " ");
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ(opened->CashierName, "Ann");
  auto sent = backOffice_.requests("POST", kApi + "/registers/" + std::string(kRegister) + "/shifts");
  ASSERT_THAT(sent, SizeIs(1));
  // Notes that are only whitespace are left out of the request; only the float is sent.
  EXPECT_EQ(sent[0].body, R"({"opening_float":100.0})");
  auto row = db().Shift(kShift);
  ASSERT_TRUE(row.ok() && row->has_value());
  EXPECT_TRUE((*row)->open_synced);
  EXPECT_EQ((*row)->base_sales_total, dec("80.1"));  // the shortest decimal of the double
  // opened_at comes from the back office's reply, one hour before the local clock.
  EXPECT_EQ((*row)->opened_at, kT0 - 1h);
  // A shift the back office opened needs no outbox record.
  EXPECT_THAT(outbox(), IsEmpty());

  // Unreachable: opened here instead. Another error: passed through.
  signIn(kBob);
  savePricing("EUR", kOtherRegister);
  // A 422 means the back office answered, so its error is returned and nothing opens locally.
  backOffice_.on("POST", kApi + "/registers/" + std::string(kOtherRegister) + "/shifts").fail(422, "register closed");
  EXPECT_THAT(shifts_.OpenShift(kOtherRegister, 20, ""), HasError("register closed"));
  // drop simulates an unreachable back office. Only then does the open fall back to a local shift
  // and queue it.
  backOffice_.on("POST", kApi + "/registers/" + std::string(kOtherRegister) + "/shifts").drop();
  auto local = shifts_.OpenShift(kOtherRegister, 20, "");
  ASSERT_THAT(local, IsOk());
  EXPECT_THAT(outbox(), SizeIs(1));
}

TEST_F(ShiftsTest, TheTallyAddsOfflineSalesToTheMirroredFigures) {
  // Starts from expected cash 150 and cash sales 50, mirrored at kT0.
  store::Shift s = mirroredShift("150");
  struct Case {
    const char* label;
    std::function<void()> arrange;
    double expectedCash, cashSales;
    std::vector<gateway::TenderSummary> tenders;
    int64_t pendingCount;
  };
  // Each case adds to the sales of the cases before it.
  const Case cases[] = {
      {"nothing sold offline", [] {}, 150, 50, {}, 0},
      {"a sale of 20 paid with 50 in cash", [&] { queueSale(kShift, "20", {{"CASH", "50"}}); }, 170, 70,
       {{"CASH", 1, 50, 30, 20}}, 1},
      {"a sale of 25 paid with two cash tenders of 20 and 10",
       [&] { queueSale(kShift, "25", {{"CASH", "20"}, {"CASH", "10"}}); }, 195, 95,
       {{"CASH", 3, 80, 35, 45}}, 2},
      {"a card sale counts in full and leaves the drawer alone",
       [&] { queueSale(kShift, "12.5", {{"CARD", "12.5"}}); }, 195, 95,
       {{"CARD", 1, 12.5, 0, 12.5}, {"CASH", 3, 80, 35, 45}}, 3},
      {"a sale accepted before the last mirror is not added again",
       [&] { queueSale(kShift, "40", {{"CASH", "40"}}, kT0 - 1min); }, 195, 95,
       {{"CARD", 1, 12.5, 0, 12.5}, {"CASH", 3, 80, 35, 45}}, 3},
      {"a sale accepted after it counts but is not pending",
       [&] { queueSale(kShift, "10", {{"CASH", "10"}}, kT0 + 1min); }, 205, 105,
       {{"CARD", 1, 12.5, 0, 12.5}, {"CASH", 4, 90, 35, 55}}, 3},
      {"a payload that is not a sale is skipped",
       [&] {
         // Written by hand with a payload that does not decode as a sale; created_at is left
         // unset.
         store::OutboxEntry e;
         e.id = "broken";
         e.kind = "sale";
         e.shift_id = std::string(kShift);
         e.payload = R"({"total":"x"})";
         ASSERT_THAT(db().CreateOutbox(e), IsOk());
       },
       205, 105, {{"CARD", 1, 12.5, 0, 12.5}, {"CASH", 4, 90, 35, 55}}, 3},
      {"a sale only the full decoder reads still counts",
       [&] {
         // The total is a number and there is an extra note field, which the full decoder accepts.
         // It counts as a fourth pending sale and a second card tender.
         store::OutboxEntry e;
         e.id = "by-hand";
         e.kind = "sale";
         e.shift_id = std::string(kShift);
         e.payload = R"({"total":7,"tenders":[{"method":"CARD","amount":"7"}],"note":"typed by hand"})";
         ASSERT_THAT(db().CreateOutbox(e), IsOk());
       },
       205, 105, {{"CARD", 2, 19.5, 0, 19.5}, {"CASH", 4, 90, 35, 55}}, 4},
  };
  // Worked example: a sale of 20 paid with 50 in cash keeps 20 in the drawer (50 taken, 30 back),
  // so expected cash goes from 150 to 170. The next sale of 25, paid with cash tenders of 20 and
  // 10, keeps 25 (5 back), giving 195 and a CASH summary of 3 tenders, 80 taken, 35 back and 45
  // kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    // viewShift gives the drawer figures, and tally gives the per-method summaries and the pending
    // count; both are checked after every case.
    auto view = shifts_.viewShift(s);
    ASSERT_THAT(view, IsOk());
    EXPECT_EQ(view->ExpectedCash, c.expectedCash);
    EXPECT_EQ(view->CashSales, c.cashSales);
    auto t = shifts_.tally(s);
    ASSERT_THAT(t, IsOk());
    std::vector<Json> got, want;
    // Summaries are compared as JSON in the order returned, which puts CARD before CASH.
    for (const auto& x : t->summaries()) got.push_back(x.toJson());
    for (const auto& x : c.tenders) want.push_back(x.toJson());
    EXPECT_EQ(got, want);
    // Only entries not yet synced are pending: the sale synced after kT0 adds to the figures but
    // not to this count.
    EXPECT_EQ(t->pendingCount, c.pendingCount);
  }
}

TEST_F(ShiftsTest, TheLocalReportShowsPendingSalesAsOfflineQuotes) {
  // Mirrored with expected cash 100. The base sale figures are zeroed just below so the report
  // reflects only pending sales.
  store::Shift s = mirroredShift("100");
  s.base_sales_count = 0;
  s.base_sales_total = Decimal();
  ASSERT_THAT(db().SaveShift(s), IsOk());
  queueSale(kShift, "20", {{"CASH", "20"}});
  queueSale(kShift, "15", {{"CARD", "15"}});
  // With pending sales of 20 in cash and 15 by card, the average is 35 / 2 = 17.5, and the single
  // quote summary is OFFLINE with 2 sales and 35.
  auto report = shifts_.localReport(s);
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(report->PendingCount, 2);
  EXPECT_EQ(report->PendingTotal, 35);
  ASSERT_THAT(report->Quotes, SizeIs(1));
  EXPECT_EQ(report->Quotes[0].toJson(), (gateway::QuoteSummary{"OFFLINE", 2, 35}).toJson());
  EXPECT_EQ(report->Shift.SalesCount, 2);
  EXPECT_EQ(report->AverageSale, 17.5);
  EXPECT_EQ(report->TenderedTotal, 35);
  EXPECT_EQ(report->NetTotal, 35);
  ASSERT_THAT(report->Tenders, SizeIs(2));
  EXPECT_EQ(report->Tenders[0].Method, "CARD");

  // A back-office report gets the same pending sales added.
  gateway::ShiftReport remote;
  remote.PendingCount = 1;
  remote.PendingTotal = 5;
  // The pending figures add to the back office's own: 1 + 2 = 3 sales and 5 + 35 = 40.
  auto merged = shifts_.withPendingSales(remote, s);
  EXPECT_EQ(merged.PendingCount, 3);
  EXPECT_EQ(merged.PendingTotal, 40);
  ASSERT_THAT(merged.Quotes, SizeIs(1));
  EXPECT_EQ(merged.Quotes[0].Status, "OFFLINE");

  // No pending sales: unchanged.
  ASSERT_THAT(db().MarkOutboxSynced({outbox()[0].id, outbox()[1].id}), IsOk());
  // With both entries marked synced, nothing is pending, so no OFFLINE quote is added to the
  // back-office report.
  EXPECT_THAT(shifts_.withPendingSales(remote, s).Quotes, IsEmpty());
}

TEST_F(ShiftsTest, CurrentShiftOnline) {
  till_.setNetwork("online");
  const std::string current = kApi + "/shifts/current";
  struct Case {
    const char* label;
    std::function<void()> arrange;
    std::optional<double> expectedCash;  // none: no shift
    std::string wantError;
  };
  const Case cases[] = {
      {"the back office's shift, mirrored, with this till's pending sale",
       [&] {
         // The sale of 20 paid with 50 is queued for kShift, so the mirrored expected cash of 150
         // shows as 170.
         backOffice_.on("GET", current).replyEnvelope(remoteShift());
         queueSale(kShift, "20", {{"CASH", "50"}});
       },
       170, ""},
      {"unreachable: the local shift", [&] { backOffice_.on("GET", current).drop(); }, 170, ""},
      {"another error passes through", [&] { backOffice_.on("GET", current).fail(409, "boom"); }, std::nullopt,
       "boom"},
      {"gone: none, and the local shift is closed", [&] { backOffice_.on("GET", current).fail(404, "no shift"); },
       std::nullopt, ""},
  };
  // Cases share the kShift row: the first mirrors it, the second falls back to it, and the 404
  // case closes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.arrange();
    auto got = shifts_.CurrentShift();
    if (!c.wantError.empty()) {
      EXPECT_THAT(got, HasError(c.wantError));
      continue;
    }
    ASSERT_THAT(got, IsOk());
    ASSERT_EQ(got->has_value(), c.expectedCash.has_value());
    if (c.expectedCash) {
      EXPECT_EQ((*got)->ExpectedCash, *c.expectedCash);
    }
  }
  // The 404 case closed the stored row and stamped it with the clock, which is still at kT0.
  auto row = db().Shift(kShift);
  EXPECT_EQ((*row)->status, "CLOSED");
  EXPECT_EQ((*row)->closed_at, kT0);

  // A shift closed here stays closed whatever the back office still says.
  store::Shift s = mirroredShift();
  ASSERT_THAT(db().SaveShift(s), IsOk());
  ASSERT_THAT(shifts_.CloseShift(kShift, 150, ""), IsOk());  // local: it has a pending sale
  backOffice_.on("GET", current).replyEnvelope(remoteShift());
  // The back office still reports kShift as open, but the locally closed row takes precedence and
  // no shift is returned.
  EXPECT_TRUE(noShift(shifts_.CurrentShift()));

  // Selling offline: the local shift without asking.
  backOffice_.clearRequests();
  // Offline, the lookup reads only the till's rows, and the closed kShift means there is no
  // current shift.
  till_.setNetwork("offline");
  EXPECT_TRUE(noShift(shifts_.CurrentShift()));
  EXPECT_EQ(backOffice_.requestCount(), 0u);
}

TEST_F(ShiftsTest, ClosingLocallyAndOnline) {
  till_.setNetwork("online");
  mirroredShift("150");
  // This pending sale of 20 paid with 50 raises expected cash from 150 to 170.
  queueSale(kShift, "20", {{"CASH", "50"}});
  clock_.advance(1min);
  // A pending sale of the shift closes it here even though the back office answers.
  auto closed = shifts_.CloseShift(kShift, 165.55555, " short ");
  ASSERT_THAT(closed, IsOk());
  EXPECT_EQ(backOffice_.requestCount(), 0u);
  EXPECT_EQ(closed->Shift.Status, "CLOSED");
  // Counted cash rounds to 165.5556, and the variance is 165.5556 − 170 = −4.4444.
  EXPECT_EQ(closed->Shift.CountedCash, 165.5556);
  EXPECT_EQ(closed->Shift.Variance, -4.4444);
  // ClosedBy comes from the signed-in session, not from an argument.
  EXPECT_EQ(closed->Shift.ClosedBy, std::string(kAnn));
  EXPECT_EQ(closed->Shift.Notes, "short");
  ASSERT_TRUE(closed->Report.has_value());
  EXPECT_EQ(closed->Report->PendingCount, 1);
  auto rows = outbox();
  ASSERT_THAT(rows, SizeIs(2));
  // Index 1, because the queued sale is entry 0.
  EXPECT_EQ(rows[1].kind, "shift.close");
  auto record = orm::offline::ShiftClose::fromText(rows[1].payload);
  ASSERT_THAT(record, IsOk());
  EXPECT_EQ(record->CountedCash, dec("165.5556"));
  EXPECT_EQ(record->Notes, "short");
  // Saved so the test can show that the refused close below does not wake housekeeping.
  const int wakes = till_.housekeepingWakes();

  // Again: refused, nothing queued.
  EXPECT_THAT(shifts_.CloseShift(kShift, 10, ""), HasError("this shift is already closed"));
  EXPECT_THAT(outbox(), SizeIs(2));
  EXPECT_EQ(till_.housekeepingWakes(), wakes);

  // Online with nothing pending: the back office closes it; the result is mirrored with its report.
  const std::string other = "d5555555-5555-4555-8555-555555555555";
  // A second shift with no pending sales, so its close goes to the back office.
  Json remote = remoteShift(other);
  remote["status"] = "CLOSED";
  remote["counted_cash"] = 150;
  remote["closed_at"] = "2024-05-01T09:00:00Z";
  // mirroredShift saves a kShift row; this copy gets the new id and is saved as the second shift.
  store::Shift mirrored = mirroredShift();
  mirrored.id = other;
  ASSERT_THAT(db().SaveShift(mirrored), IsOk());
  backOffice_.on("POST", kApi + "/shifts/" + other + "/close").replyEnvelope(remote);
  backOffice_.on("GET", kApi + "/shifts/" + other + "/report")
      .replyEnvelope(Json{{"shift", remote}, {"net_total", 42}, {"register_name", "Front"}});
  auto online = shifts_.CloseShift(other, 150, "");
  ASSERT_THAT(online, IsOk());
  EXPECT_EQ(online->Shift.CountedCash, 150);
  ASSERT_TRUE(online->Report.has_value());
  EXPECT_EQ(online->Report->NetTotal, 42);
  EXPECT_EQ(online->Report->RegisterName, "Front");
  // Only counted_cash is sent; empty notes are left out.
  EXPECT_EQ(backOffice_.requests("POST", kApi + "/shifts/" + other + "/close")[0].body, R"({"counted_cash":150.0})");
  EXPECT_EQ((*db().Shift(other))->status, "CLOSED");
  // Still two entries, because a close done by the back office queues nothing.
  EXPECT_THAT(outbox(), SizeIs(2));
}

TEST_F(ShiftsTest, ClosingFallsBackOrRefuses) {
  const std::string unknown = "e6666666-6666-4666-8666-666666666666";
  struct Case {
    const char* label;
    std::string network;
    std::function<void()> arrange;
    std::string shiftId;
    std::string want;  // "" for a local close
  };
  const Case cases[] = {
      {"not stored while offline", "offline", [] {}, unknown,
       "this shift isn't saved on this till, so it can only be closed online"},
      {"not stored and unreachable", "online",
       [&] { backOffice_.on("POST", kApi + "/shifts/" + unknown + "/close").drop(); }, unknown,
       std::string(gateway::kUnreachableMessage)},
      {"stored, another back-office error", "online",
       [&] {
         // Stores kShift, and the row stays stored for the cases after this one.
         mirroredShift();
         backOffice_.on("POST", kApi + "/shifts/" + std::string(kShift) + "/close").fail(409, "count first");
       },
       std::string(kShift), "count first"},
      {"stored and signed out", "offline", [&] { signIn(""); }, std::string(kShift),
       "sign in again before closing the shift"},
      {"stored and unreachable", "online",
       [&] {
         signIn(kAnn);
         backOffice_.on("POST", kApi + "/shifts/" + std::string(kShift) + "/close").drop();
       },
       std::string(kShift), ""},
  };
  // Cases run in order on shared state: the signed-out case relies on the row stored by the case
  // before it, and the last case signs Ann back in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    till_.setNetwork(c.network);
    c.arrange();
    auto got = shifts_.CloseShift(c.shiftId, 100, "");
    if (c.want.empty()) {
      ASSERT_THAT(got, IsOk());
      EXPECT_EQ(got->Shift.Status, "CLOSED");
      // closed_offline marks the case that fell back to a local close.
      EXPECT_TRUE((*db().Shift(c.shiftId))->closed_offline);
    } else {
      EXPECT_THAT(got, HasError(c.want));
    }
  }
}

TEST_F(ShiftsTest, RegistersAreCachedForUseOffline) {
  const std::string list = kApi + "/registers";
  const std::string saved = "registers haven't been saved on this till yet; open the register list once while online";
  till_.setNetwork("online");
  // Both routes are unreachable and nothing is cached yet, so the list and the single register
  // give the same error.
  backOffice_.on("GET", list).drop();
  backOffice_.on("GET", list + "/" + std::string(kRegister)).drop();
  EXPECT_THAT(shifts_.Registers(), HasError(saved));
  EXPECT_THAT(shifts_.Register(kRegister), HasError(saved));

  backOffice_.on("GET", list).replyEnvelope(
      Json::array({registerJson(kRegister, true, remoteShift()), registerJson(kOtherRegister, false)}));
  // Two registers come back, but only the active one is listed; the inactive one is still found in
  // the cache later.
  auto online = shifts_.Registers();
  ASSERT_THAT(online, IsOk());
  ASSERT_THAT(*online, SizeIs(1));
  EXPECT_EQ((*online)[0].CurrentShift["cashier_name"], "Ann");  // nothing stored: as it came
  // The list is requested with a page size of 50.
  EXPECT_EQ(backOffice_.requests("GET", list)[0].param("size"), "50");

  // Offline: the cached list, with the shift as the till sees it (none here).
  till_.setNetwork("offline");
  // The cached copy replaces the back office's current shift with what the till stores, which is
  // nothing yet.
  auto cached = shifts_.Registers();
  ASSERT_THAT(cached, IsOk());
  ASSERT_THAT(*cached, SizeIs(1));
  EXPECT_TRUE((*cached)[0].CurrentShift.is_null());
  // A shift opened here shows on its register.
  ASSERT_THAT(shifts_.OpenShift(kRegister, 30, ""), IsOk());
  // The shift opened offline on kRegister is reported on that register with its float and cashier.
  auto withShift = shifts_.Register(kRegister);
  ASSERT_THAT(withShift, IsOk());
  EXPECT_EQ(withShift->CurrentShift["opening_float"], 30.0);
  EXPECT_EQ(withShift->CurrentShift["cashier_id"], kAnn);
  EXPECT_THAT(shifts_.Register("f7777777-7777-4777-8777-777777777777"),
              HasError("this register isn't saved on this till"));
  // The inactive register is kept in the cache and found by id.
  EXPECT_THAT(shifts_.Register(kOtherRegister), IsOk());

  // Online, one register: the back office's, or its error; unreachable falls back to the cache.
  till_.setNetwork("online");
  // Online, a 403 answer is returned rather than the cached register.
  backOffice_.on("GET", list + "/" + std::string(kOtherRegister)).fail(403, "not yours");
  EXPECT_THAT(shifts_.Register(kOtherRegister), HasError("not yours"));
  backOffice_.on("GET", list + "/" + std::string(kOtherRegister)).drop();
  EXPECT_THAT(shifts_.Register(kOtherRegister), IsOk());

  // Corrupt text under registersKey(kWorkspace) makes the offline list fail with an "unreadable"
  // error instead of returning an empty list.
  ASSERT_THAT(db().SaveValue(registersKey(kWorkspace), "{not json"), IsOk());
  till_.setNetwork("offline");
  EXPECT_THAT(shifts_.Registers(),
              HasError("saved registers are unreadable; open the register list once while online"));
}

}  // namespace
}  // namespace ledgerfoil::shifts
