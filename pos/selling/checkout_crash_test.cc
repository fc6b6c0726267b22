// Kills a till at random points while it sells offline: a local cart opened, an item scanned into
// it, the cart charged. After each kill the reopened folder must hold every sale that was answered,
// exactly once, with its cart gone; no cart both sold and still open; receipt numbers never
// repeated and never behind the counter; every stored sale valid.
//
// LEDGERFOIL_CRASH_POINTS sets the number of kills (README: the long run).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "orm/domain/offline/records.h"
#include "pos/selling/checkout.h"
#include "pos/selling/selling_testing.h"
#include "pos/store/outbox.h"
#include "testing/crash_harness.h"
#include "testing/till_context.h"

namespace ledgerfoil::selling {
namespace {

using ledgerfoil::testing::CrashHarness;
using ledgerfoil::testing::CrashReporter;
using testing::kRegister;

constexpr std::string_view kCashier = "a1111111-1111-4111-8111-111111111111";
constexpr std::string_view kShift = "5a000000-0000-4000-8000-000000000001";
constexpr int kDefaultPoints = 200;

[[noreturn]] void childFails(std::string_view what, const Error& e) {
  fmt::print(stderr, "crash child: {}: {}\n", what, e.message());
  ::_exit(3);
}

// The child's loop, until it is killed. Each cart holds a quantity of its own (the product costs
// 1.00 each), so a stored sale names its cart.
void sellOffline(const std::filesystem::path& dir, CrashReporter& report) {
  ledgerfoil::testing::TestTill till("1", dir, "http://127.0.0.1:9", systemClock());
  auto db = till.store();
  if (!db) ::_exit(3);
  till.setNetwork("offline");
  till.setSession(context::TillSession{std::string(kCashier), "Carl", "crash", false, true});
  if (Status s = db->SaveValue("pricing:" + std::string(kRegister), dumpJson(testing::pricingFor().toJson()));
      !s.ok()) {
    childFails("save prices", s.error());
  }
  auto shift = db->Shift(kShift);
  if (!shift.ok()) childFails("read shift", shift.error());
  if (!*shift) {
    if (Status s = db->ReplaceCatalog(kRegister, {testing::productRow(1, "ONE", "One", "1.00")}, {}, db->now(),
                                      std::nullopt);
        !s.ok()) {
      childFails("seed catalogue", s.error());
    }
    store::Shift s;
    s.id = std::string(kShift);
    s.register_id = std::string(kRegister);
    s.cashier_id = std::string(kCashier);
    s.currency_code = "EUR";
    s.status = std::string(store::kShiftOpen);
    s.opened_at = db->now();
    if (Status st = db->SaveShift(s); !st.ok()) childFails("open shift", st.error());
  }
  LocalCarts carts(till);
  std::atomic<int32_t> paying{0};
  Checkout checkout(till, carts, paying);
  std::mt19937_64 rng(std::random_device{}());
  // The secure random source starts slowly on first use; that is start-up, not a kill point.
  (void)Uuid::random();
  report.committed("ready");

  for (int step = 0; step < 1'000'000; ++step) {
    auto opened = carts.openLocalCart(kRegister);
    if (!opened.ok()) childFails("open cart", opened.error());
    const auto quantity = static_cast<int64_t>(rng() % 1'000'000'000 + 1);
    report.committed(fmt::format("cart {} {}", opened->Id, quantity));
    auto cart = carts.localCart(opened->Id);
    if (!cart) ::_exit(3);
    auto scanned = carts.addLocalVariant(*cart, testing::variantId(1), "",
                                         orm::quantity::Quantity(Decimal::fromInt(quantity)), std::nullopt);
    if (!scanned.ok()) childFails("scan", scanned.error());
    auto sale = checkout.Charge(opened->Id, {{"CASH", static_cast<double>(quantity), std::nullopt}});
    if (!sale.ok()) childFails("charge", sale.error());
    report.committed(fmt::format("sale {} {} {}", sale->Quote.Id, sale->Quote.QuoteReference, opened->Id));
  }
}

// The sequence number of an "OFF-XXXX-n" receipt.
int64_t sequenceOf(const std::string& receipt) { return std::stoll(receipt.substr(receipt.rfind('-') + 1)); }

// What the child reported over every run so far.
struct Reported {
  std::map<std::string, std::string> cartOfQuantity;  // every cart announced, by its quantity
  std::map<std::string, std::string> cartOfSale;      // every sale answered, with its cart
  std::vector<std::string> receipts;

  void add(const std::string& line) {
    std::istringstream in(line);
    std::string what, a, b, c;
    in >> what >> a >> b >> c;
    if (what == "cart") cartOfQuantity[b] = a;
    if (what == "sale") {
      cartOfSale[a] = c;
      receipts.push_back(b);
    }
  }
};

// Every invariant of the reopened folder; the first breach names itself.
void checkFolder(const std::filesystem::path& dir, const Reported& reported, int point) {
  SCOPED_TRACE(fmt::format("after kill {}", point));
  auto opened = store::Open(dir);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  std::shared_ptr<store::Store> db = *opened;

  auto integrity = db->withConnection([](store::Connection& c) { return c.queryText("PRAGMA integrity_check"); });
  ASSERT_TRUE(integrity.ok());
  EXPECT_EQ(integrity->value_or(""), "ok");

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

  auto rows = store::ReadOutbox(dir);
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  std::map<std::string, int> saleRows;
  std::set<std::string> receipts;
  int64_t highest = 0;
  for (const store::OutboxEntry& e : *rows) {
    if (e.kind != "sale") continue;
    ++saleRows[e.id];
    auto sale = orm::offline::Sale::fromText(e.payload);
    ASSERT_TRUE(sale.ok()) << e.payload;
    EXPECT_TRUE(sale->Validate().ok()) << e.payload;
    EXPECT_TRUE(receipts.insert(sale->ReceiptNumber).second) << "receipt " << sale->ReceiptNumber << " stored twice";
    highest = std::max(highest, sequenceOf(sale->ReceiptNumber));
    ASSERT_EQ(sale->Lines.size(), 1u);
    const std::string quantity = sale->Lines[0].Quantity.toString();
    ASSERT_TRUE(reported.cartOfQuantity.contains(quantity)) << "a sale of a cart never announced";
    EXPECT_FALSE(carts->contains(reported.cartOfQuantity.at(quantity))) << "a cart both sold and still open";
  }
  for (const auto& [sale, cart] : reported.cartOfSale) {
    EXPECT_EQ(saleRows[sale], 1) << "answered sale " << sale << " is not queued once";
    EXPECT_FALSE(carts->contains(cart)) << "the cart of answered sale " << sale << " is still open";
  }
  for (const auto& [id, n] : saleRows) EXPECT_EQ(n, 1) << id;

  std::set<std::string> answered(reported.receipts.begin(), reported.receipts.end());
  EXPECT_EQ(answered.size(), reported.receipts.size()) << "a receipt number was answered twice";
  for (const std::string& r : reported.receipts) highest = std::max(highest, sequenceOf(r));
  auto next = db->NextReceiptNumber();
  ASSERT_TRUE(next.ok());
  EXPECT_GT(*next, highest);
  EXPECT_TRUE(db->Close().ok());
}

TEST(CheckoutCrash, EveryKillLeavesTheTillWhole) {
  store::testing::TempDir dir;
  const int points = static_cast<int>(ledgerfoil::testing::envNumber("LEDGERFOIL_CRASH_POINTS", kDefaultPoints));
  CrashHarness harness;
  std::mt19937 rng(20240615);
  std::uniform_int_distribution<int> delayUs(0, 100'000);
  Reported reported;
  for (int point = 1; point <= points; ++point) {
    auto run = harness.runAndKill([&](CrashReporter& report) { sellOffline(dir.path(), report); },
                                  std::chrono::microseconds(delayUs(rng)));
    ASSERT_TRUE(run.ok()) << run.error().message();
    ASSERT_TRUE(run->killed) << "the child ended on its own with status " << run->exitCode;
    ASSERT_FALSE(run->lines.empty()) << "the child never started";
    for (const std::string& line : run->lines) reported.add(line);
    checkFolder(dir.path(), reported, point);
    if (::testing::Test::HasFailure()) return;
  }
  // The kills landed while sales were going on, not only before they started: some sales were
  // answered, and some carts were cut off before theirs was. (How many of each depends on the
  // machine's speed, which the test does not assume.)
  EXPECT_GT(reported.cartOfSale.size(), 0u);
  EXPECT_GT(reported.cartOfQuantity.size(), reported.cartOfSale.size());
}

}  // namespace
}  // namespace ledgerfoil::selling
