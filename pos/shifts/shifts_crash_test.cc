// Kills a till at random points while it sells offline the way checkout does (a receipt number, then
// the sale queued as its saved cart goes) and opens and closes offline shifts, and checks after each
// kill that everything it reported is there and nothing is half written.
//
// LEDGERFOIL_CRASH_POINTS sets the number of kills (README: the long run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "orm/domain/offline/records.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/shifts/shifts.h"
#include "pos/store/store.h"
#include "pos/store/store_testing.h"
#include "testing/crash_harness.h"
#include "testing/till_context.h"

namespace ledgerfoil::shifts {
namespace {

using ledgerfoil::testing::CrashHarness;
using ledgerfoil::testing::CrashReporter;

// Fixed ids for the one register and cashier of every child run, so every run reopens the same
// shifts.
constexpr std::string_view kRegister = "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e01";
constexpr std::string_view kCashier = "a1111111-1111-4111-8111-111111111111";
// The number of kills when LEDGERFOIL_CRASH_POINTS is not set.
constexpr int kDefaultPoints = 200;

// The test strings are well-formed, so value() is taken directly.
Decimal dec(std::string_view s) { return Decimal::parse(s).value(); }

// A sale of one line of 10 paid in cash, as checkout builds it.
orm::offline::Sale saleRecord(const Uuid& id, const std::string& shiftId, int64_t receipt, TimePoint at) {
  // Paid exactly with cash, so there is no change, and each sale adds 10 to the shift's cash net.
  orm::offline::Sale s;
  s.Id = id;
  s.RegisterId = Uuid::parse(kRegister).value();
  s.CashierId = Uuid::parse(kCashier).value();
  s.ShiftId = Uuid::parse(shiftId).value();
  s.ReceiptNumber = fmt::format("OFF-TEST-{:05d}", receipt);
  s.CurrencyCode = "EUR";
  s.ExchangeRate = dec("1");
  s.Subtotal = s.Total = dec("10");
  s.OccurredAt = at;
  orm::offline::SaleLine line;
  line.VariantId = Uuid::random();
  line.ProductId = Uuid::random();
  line.Quantity = orm::quantity::Quantity(dec("1"));
  line.UnitPrice = line.Rate = line.Subtotal = line.Total = dec("10");
  s.Lines = {line};
  orm::models::TransactionItem item;
  item.Amount = dec("10");
  s.Items = {item};
  s.Tenders = {{"CASH", dec("10"), std::nullopt}};
  return s;
}

// _exit ends the child at once with status 3, skipping destructors. The parent then sees an exit
// instead of a kill and fails on run->killed.
[[noreturn]] void childFails(std::string_view what, const Error& e) {
  fmt::print(stderr, "crash child: {}: {}\n", what, e.message());
  ::_exit(3);
}

// The child's loop, until it is killed.
void sellAndShift(const std::filesystem::path& dir, CrashReporter& report) {
  // The network is set offline below, so Shifts always takes its offline open and close paths.
  ledgerfoil::testing::TestTill till("1", dir, "http://127.0.0.1:9", systemClock());
  auto db = till.store();
  if (!db) ::_exit(3);
  till.setNetwork("offline");
  context::TillSession session;
  session.ProfileId = std::string(kCashier);
  session.Project = "crash";
  till.setSession(session);
  gateway::OfflinePricing pricing;
  pricing.RegisterId = std::string(kRegister);
  pricing.CurrencyCode = "EUR";
  pricing.ExchangeRate = dec("1");
  // openOffline refuses without saved prices carrying a currency, so they are saved before any
  // shift is opened.
  if (Status s = db->SaveValue("pricing:" + std::string(kRegister), dumpJson(pricing.toJson())); !s.ok()) {
    childFails("save prices", s.error());
  }
  Shifts shifts(till);
  std::mt19937 rng(std::random_device{}());
  // The secure random source starts slowly on first use; that is start-up, not a kill point.
  (void)Uuid::random();
  // A first store read also happens before "ready", keeping start-up cost out of the kill window.
  if (auto warm = db->OpenShiftFor("cashier_id", kCashier); !warm.ok()) childFails("read shift", warm.error());
  // "ready" is reported before the loop, so every child that started leaves at least one line.
  report.committed("ready");

  // The loop is meant to be cut short by a kill; if it ever ends, the parent's killed check fails.
  for (int step = 0; step < 1'000'000; ++step) {
    auto open = db->OpenShiftFor("cashier_id", kCashier);
    if (!open.ok()) childFails("read shift", open.error());
    if (!*open) {
      auto opened = shifts.OpenShift(kRegister, 100, "");
      if (!opened.ok()) childFails("open shift", opened.error());
      // An open is reported only after OpenShift returns, so the parent may demand that its row
      // exists.
      report.committed("open " + opened->Id);
      continue;
    }
    const std::string shiftId = (*open)->id;
    // About one step in eight with an open shift closes it; the next step then opens a new one.
    if (rng() % 8 == 0) {
      auto closed = shifts.CloseShift(shiftId, 100, "");
      if (!closed.ok()) childFails("close shift", closed.error());
      report.committed("close " + shiftId);
      continue;
    }
    store::Cart cart;
    cart.Id = Uuid::random().toString();
    cart.RegisterId = std::string(kRegister);
    const Uuid saleId = Uuid::random();
    // The cart is announced before it is saved, so the parent knows every cart that might exist,
    // even one killed mid-save.
    report.committed("cart " + cart.Id + " " + saleId.toString());
    if (Status s = db->SaveCart(cart); !s.ok()) childFails("save cart", s.error());
    auto receipt = db->NextReceiptNumber();
    if (!receipt.ok()) childFails("receipt number", receipt.error());
    // The receipt number is reported once issued, so the parent can check that none is ever issued
    // twice.
    report.committed(fmt::format("receipt {}", *receipt));
    const TimePoint now = systemClock().now();
    orm::offline::Sale sale = saleRecord(saleId, shiftId, *receipt, now);
    if (Status v = sale.Validate(); !v.ok()) childFails("validate sale", v.error());
    store::OutboxEntry entry;
    entry.id = saleId.toString();
    entry.kind = "sale";
    entry.shift_id = shiftId;
    entry.payload = dumpJson(sale.toJson());
    entry.created_at = now;
    // RecordSale takes the cart id with the entry; the check expects the cart gone and the sale
    // queued together.
    if (Status s = db->RecordSale(cart.Id, entry); !s.ok()) childFails("record sale", s.error());
    // A sale is reported only after RecordSale returns, so every reported sale must be found
    // queued.
    report.committed("sale " + saleId.toString());
  }
}

// What the child reported over every run so far.
struct Reported {
  std::map<std::string, std::string> cartOfSale;  // every cart announced, by the sale it was for
  std::set<std::string> sold;
  std::vector<int64_t> receipts;
  std::set<std::string> opened;
  std::set<std::string> closed;

  // Lines read "cart <cartId> <saleId>", "sale <id>", "receipt <n>", "open <id>" or "close <id>".
  // Other lines, such as "ready", match nothing.
  void add(const std::string& line) {
    std::istringstream in(line);
    std::string what, a, b;
    in >> what >> a >> b;
    if (what == "cart") cartOfSale[b] = a;
    if (what == "sale") sold.insert(a);
    if (what == "receipt") receipts.push_back(std::stoll(a));
    if (what == "open") opened.insert(a);
    if (what == "close") closed.insert(a);
  }
};

// Every invariant of the reopened folder; the first breach names itself.
void checkFolder(const std::filesystem::path& dir, const Reported& reported, int point) {
  SCOPED_TRACE(fmt::format("after kill {}", point));
  auto opened = store::Open(dir);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::shared_ptr<store::Store> db = *opened;

  // SQLite's integrity check answers the single text "ok" when the file is sound.
  auto integrity = db->withConnection([](store::Connection& c) { return c.queryText("PRAGMA integrity_check"); });
  ASSERT_TRUE(integrity.ok());
  EXPECT_EQ(integrity->value_or(""), "ok");

  auto rows = store::ReadOutbox(dir);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::map<std::string, int> saleRows;
  std::map<std::pair<std::string, std::string>, int> shiftRecords;  // (shift, kind) → rows
  // Outbox rows are counted by sale id and by (shift, kind), so duplicates show up as counts above
  // one.
  for (const store::OutboxEntry& e : *rows) {
    if (e.kind == "sale") ++saleRows[e.id];
    if (e.kind == "shift.open" || e.kind == "shift.close") ++shiftRecords[{e.shift_id, e.kind}];
  }

  auto carts = db->withConnection([](store::Connection& c) -> Result<std::set<std::string>> {
    LF_ASSIGN_OR_RETURN(store::Statement st, c.prepare("SELECT id FROM carts"));
    std::set<std::string> out;
    for (;;) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) return out;
      out.insert(st.columnText(0));
    }
  });
  ASSERT_TRUE(carts.ok());
  // A cart killed before it was saved has neither a cart nor a queued row, which is allowed. A
  // cart and a queued sale at the same time is not allowed.
  for (const auto& [sale, cart] : reported.cartOfSale) {
    const bool cartKept = carts->contains(cart);
    const int queued = saleRows.contains(sale) ? saleRows.at(sale) : 0;
    EXPECT_LE(queued, 1) << sale;
    EXPECT_FALSE(cartKept && queued > 0) << "cart " << cart << " is both sold and still stored";
    // A sale reported as committed must be queued exactly once, and its cart must be gone.
    if (reported.sold.contains(sale)) {
      EXPECT_EQ(queued, 1) << "reported sale " << sale << " is not queued once";
      EXPECT_FALSE(cartKept) << "the cart of reported sale " << sale << " is still stored";
    }
  }

  std::set<int64_t> distinct(reported.receipts.begin(), reported.receipts.end());
  EXPECT_EQ(distinct.size(), reported.receipts.size()) << "a receipt number was issued twice";
  auto next = db->NextReceiptNumber();
  ASSERT_TRUE(next.ok());
  if (!distinct.empty()) {
    // The next number must be above every one reported, so a reopened till never reissues a
    // receipt.
    EXPECT_LT(*distinct.rbegin(), *next);
  }

  auto shifts = db->withConnection([](store::Connection& c) -> Result<std::map<std::string, std::string>> {
    // Only shifts opened offline are read, since only those have outbox open records.
    LF_ASSIGN_OR_RETURN(store::Statement st, c.prepare("SELECT id, status FROM shifts WHERE opened_offline = 1"));
    std::map<std::string, std::string> out;
    for (;;) {
      LF_ASSIGN_OR_RETURN(bool row, st.step());
      if (!row) return out;
      out[st.columnText(0)] = st.columnText(1);
    }
  });
  ASSERT_TRUE(shifts.ok());
  int openNow = 0;
  for (const auto& [id, status] : *shifts) {
    const bool closed = status == store::kShiftClosed;
    openNow += closed ? 0 : 1;
    // Each offline shift has one open record, and a close record exactly when its row is closed.
    EXPECT_EQ((shiftRecords[{id, "shift.open"}]), 1) << "shift " << id;
    EXPECT_EQ((shiftRecords[{id, "shift.close"}]), closed ? 1 : 0) << "shift " << id;
  }
  // The child's single cashier can have at most one open shift at a time.
  EXPECT_LE(openNow, 1);
  for (const auto& [key, n] : shiftRecords) {
    // An outbox record with no shift row would mean one half of an open or close write survived
    // without the other.
    EXPECT_TRUE(shifts->contains(key.first)) << key.second << " record of shift " << key.first << " has no row";
  }
  for (const std::string& id : reported.opened) EXPECT_TRUE(shifts->contains(id)) << "reported shift " << id;
  for (const std::string& id : reported.closed) {
    EXPECT_EQ(shifts->contains(id) ? shifts->at(id) : "", store::kShiftClosed) << "reported close " << id;
  }
  EXPECT_TRUE(db->Close().ok());
}

TEST(ShiftsCrash, EveryKillLeavesTheTillWhole) {
  store::testing::TempDir dir;
  // The long run raises the kill count through LEDGERFOIL_CRASH_POINTS.
  const int points = static_cast<int>(ledgerfoil::testing::envNumber("LEDGERFOIL_CRASH_POINTS", kDefaultPoints));
  CrashHarness harness;
  // The fixed seed makes the sequence of kill delays the same on every run.
  std::mt19937 rng(20240501);
  // Each child is killed between 0 and 100 ms after it starts.
  std::uniform_int_distribution<int> delayUs(0, 100'000);
  Reported reported;
  size_t sales = 0;
  for (int point = 1; point <= points; ++point) {
    auto run = harness.runAndKill([&](CrashReporter& report) { sellAndShift(dir.path(), report); },
                                  std::chrono::microseconds(delayUs(rng)));
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->killed) << "the child ended on its own with status " << run->exitCode;
    ASSERT_FALSE(run->lines.empty()) << "the child never started";
    for (const std::string& line : run->lines) reported.add(line);
    checkFolder(dir.path(), reported, point);
    // Stops at the first failing kill, so later kills do not pile more failures onto the same
    // broken folder.
    if (::testing::Test::HasFailure()) return;
    sales = reported.sold.size();
  }
  // The kills landed while work was going on, not only before it started.
  EXPECT_GT(sales, static_cast<size_t>(points));
  // At least one close must have been reported, so the offline close path was exercised and not
  // only opens and sales.
  EXPECT_GT(reported.closed.size(), 0u);
}

}  // namespace
}  // namespace ledgerfoil::shifts
