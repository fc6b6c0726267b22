// Checkout on a till: local sales priced, numbered, queued and their carts deleted in a real
// database; back-office sales checked out, paid and voided through the fake back office over
// loopback.
#include "pos/selling/checkout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "orm/domain/offline/records.h"
#include "pos/selling/checkout_testing.h"
#include "pos/store/outbox.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::selling {
namespace {

using namespace testing;  // the selling fixture and its data
using ::ledgerfoil::testing::HasErrorStartingWith;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the local and back-office checkout paths of a till, together with the pure helpers they
// use. Local sales are priced, numbered, queued in the outbox and have their carts deleted, in a
// real database. Back-office sales are checked out, paid and voided through the fake back office.
// Every case starts from a CheckoutFixture till and reads results back through salesQueued, the
// store and the cart service. Most cases also expect till.paying to be back at 0, whether the call
// succeeded or not. The constants are the exact error texts and the checkout route for the remote
// cart.
constexpr std::string_view kNotPaid = "sale was not fully paid";
constexpr std::string_view kEmptyTender = "sale has an empty tender";
const std::string kCheckoutPath = fmt::format("/commerce-service/commerce/carts/{}/checkout", kRemoteCart);

class CheckoutTest : public CheckoutFixture {
 protected:
  // The first group of the till's fingerprint.
  static std::string group(CheckoutTill& till) {
    // Takes the fingerprint up to its first dash: "A1B2-C3D4-E5F6" gives "A1B2". Without a dash,
    // find gives npos and substr keeps the whole string.
    const std::string fp = till.identity()->Fingerprint();
    return fp.substr(0, fp.find('-'));
  }

  // Nothing was sold: the cart is stored as it was and no sale is queued.
  static void expectUnsold(CheckoutTill& till, const store::Cart& cart) {
    auto kept = till.carts.localCart(cart.Id);
    ASSERT_TRUE(kept.has_value()) << "the cart is gone";
    // Lines are compared as their JSON, so any changed field in any line counts as the cart being
    // altered.
    EXPECT_EQ(store::cartLinesToJson(kept->Lines), store::cartLinesToJson(cart.Lines));
    EXPECT_THAT(salesQueued(till), IsEmpty());
  }
};

// ---- pure pieces ---------------------------------------------------------------------------------

TEST(OfflineReceiptNumberTest, FirstFingerprintGroupAndAtLeastFiveDigits) {
  // The sequence number is zero-padded to five digits; numbers with more digits are written in
  // full rather than cut.
  EXPECT_EQ(offlineReceiptNumber("A1B2-C3D4-E5F6", 1), "OFF-A1B2-00001");
  EXPECT_EQ(offlineReceiptNumber("A1B2-C3D4-E5F6", 99999), "OFF-A1B2-99999");
  EXPECT_EQ(offlineReceiptNumber("A1B2-C3D4-E5F6", 123456), "OFF-A1B2-123456");
}

TEST(StockWarningsTest, OneWarningPerVariantOverItsStockLeftInOrderOfFirstAppearance) {
  store::Product tea = productRow(1, "TEA", "Tea", "1");
  tea.variant_title = "Green";
  store::Product rice = productRow(2, "RICE", "Rice", "1");
  rice.selling_unit = "KG";
  const store::Product milk = productRow(3, "MILK", "Milk", "1");
  const store::Product free = productRow(4, "FREE", "Untracked", "1");
  const std::string more = " Ledgerfoil will check stock when this sale syncs.";
  struct Case {
    const char* label;
    std::vector<store::Product> products;
    std::vector<const char*> quantities;
    // Stock left is keyed by variant id, and a variant missing from the map is untracked and never
    // warned about.
    std::map<std::string, store::Quantity> left;
    std::vector<std::string> want;
  };
  // Quantities of one variant are summed over all its lines before the comparison. 1 + 1 against 1
  // left warns, 1 + 1 against 2 does not, and a negative amount left reads as none.
  const Case cases[] = {
      {"two lines of one variant over it", {tea, tea}, {"1", "1"}, {{variantId(1), qty("1")}},
       {"Tea · Green showed only 1 left on this till." + more}},
      {"exactly what is left", {tea, tea}, {"1", "1"}, {{variantId(1), qty("2")}}, {}},
      {"none left", {milk}, {"1"}, {{variantId(3), qty("0")}}, {"Milk showed no stock left on this till." + more}},
      {"below zero reads as none", {milk}, {"1"}, {{variantId(3), qty("-2")}},
       {"Milk showed no stock left on this till." + more}},
      {"left labelled in the selling unit", {rice}, {"0.75"}, {{variantId(2), qty("0.5")}},
       {"Rice showed only 0.5 kg left on this till." + more}},
      {"not tracked", {free}, {"100"}, {}, {}},
      {"first appearance decides the order", {milk, tea, milk}, {"1", "3", "1"},
       {{variantId(1), qty("2")}, {variantId(3), qty("1")}},
       {"Milk showed only 1 left on this till." + more, "Tea · Green showed only 2 left on this till." + more}},
  };
  for (const Case& c : cases) {
    std::vector<store::Quantity> quantities;
    // The cases give quantities as text; they are turned into store quantities with the same
    // helper the products use.
    for (const char* q : c.quantities) quantities.push_back(qty(q));
    EXPECT_EQ(stockWarnings(c.products, quantities, c.left), c.want) << c.label;
  }
}

TEST(SaleRecordTest, KeysInOrderAndNullConfirmation) {
  Sale s;
  s.Quote = {"q-1", "QT-1", std::string(kWalkIn), "EUR", "PENDING", 12.5};
  s.PaymentError = "card declined";
  // The keys must come out in this order, with a missing confirmation written as null and offline
  // false for a back-office sale.
  EXPECT_EQ(dumpJson(s.toJson()),
            R"({"quote":{"id":"q-1","quote_reference":"QT-1","customer_id":")" + std::string(kWalkIn) +
                R"(","currency_code":"EUR","status":"PENDING","amount":12.5},"confirmation":null,)"
                R"("payment_error":"card declined","offline":false})");
  auto back = Sale::fromJson(s.toJson());
  ASSERT_THAT(back, IsOk());
  // Reading the JSON back and writing it again must give the same text, so nothing is lost or
  // reordered on the way.
  EXPECT_EQ(dumpJson(back->toJson()), dumpJson(s.toJson()));
}

// ---- local checkout ------------------------------------------------------------------------------

TEST_F(CheckoutTest, ALocalSaleIsQueuedWithItsCartGoneAndAnsweredAsAnOfflineConfirmation) {
  CheckoutTill& till = startCheckoutTill();
  // Products 10 and 11 cost 10.00 and 12.50, so two of 10 and one of 11 total 32.50.
  const store::Cart cart = cartWith(till, {storeLine(10, "2"), storeLine(11, "1")});
  // The wake count is taken before the sale so that the later check proves the sale itself woke
  // housekeeping.
  const int wakes = till.housekeepingWakes();

  auto sale = till.checkout.Charge(cart.Id, {{"CASH", 20, std::nullopt}, {"CARD", 15, std::string("auth-7")}});
  ASSERT_THAT(sale, IsOk());

  const std::vector<orm::offline::Sale> queued = salesQueued(till);
  ASSERT_EQ(queued.size(), 1u);
  const orm::offline::Sale& stored = queued[0];
  EXPECT_THAT(stored.Validate(), IsOk());
  const std::string id = stored.Id.toString();
  // The first sale on a fresh till is numbered 1, padded to 00001.
  const std::string receipt = "OFF-" + group(till) + "-00001";
  EXPECT_EQ(stored.ReceiptNumber, receipt);
  EXPECT_EQ(stored.RegisterId.toString(), kRegister);
  EXPECT_EQ(stored.ShiftId->toString(), kShift);
  EXPECT_EQ(stored.CashierId.toString(), kCashier);
  EXPECT_EQ(stored.CustomerId->toString(), kWalkIn);
  EXPECT_FALSE(stored.SalesPersonnelId.has_value());
  EXPECT_EQ(stored.Total, dec("32.5"));
  EXPECT_EQ(stored.OccurredAt, clock_.now());
  // The sale records when the catalogue it was priced from was last synced.
  EXPECT_EQ(stored.CatalogSyncedAt, till.store()->CatalogState(kRegister).value()->synced_at);
  ASSERT_EQ(stored.Tenders.size(), 2u);
  EXPECT_EQ(stored.Tenders[1].Method, "CARD");
  EXPECT_EQ(stored.Tenders[1].Reference, "auth-7");

  const std::vector<store::OutboxEntry> rows = till.store()->PendingOutbox().value();
  ASSERT_EQ(rows.size(), 1u);
  // The outbox row shares the sale's id, carries kind "sale" and the shift, and is stamped at the
  // fixture clock.
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].kind, "sale");
  EXPECT_EQ(rows[0].shift_id, kShift);
  EXPECT_EQ(rows[0].created_at, clock_.now());

  EXPECT_FALSE(till.carts.localCart(cart.Id).has_value());
  auto listed = till.carts.localCarts(kRegister);
  ASSERT_THAT(listed, IsOk());
  // The sold cart must be gone both when looked up by id and from the register's listing.
  for (const gateway::Cart& c : *listed) EXPECT_NE(c.Id, cart.Id);
  EXPECT_GT(till.housekeepingWakes(), wakes);
  EXPECT_EQ(till.paying.load(), 0);

  // A local sale answers like a back-office one, with status OFFLINE and the receipt id equal to
  // the sale id. The amount is a number in the quote and two-place text in the confirmation.
  // Change is 20 + 15 − 32.50 = 2.5, and payment_error is empty.
  EXPECT_EQ(dumpJson(sale->toJson()),
            dumpJson(Json{{"quote",
                           {{"id", id},
                            {"quote_reference", receipt},
                            {"customer_id", kWalkIn},
                            {"currency_code", "EUR"},
                            {"status", "OFFLINE"},
                            {"amount", 32.5}}},
                          {"confirmation",
                           {{"quote",
                             {{"id", id},
                              {"quote_reference", receipt},
                              {"amount", "32.50"},
                              {"currency_code", "EUR"},
                              {"status", "OFFLINE"}}},
                            {"receipt", {{"id", id}, {"receipt_reference", receipt}}},
                            {"change_due", 2.5},
                            {"stock_warnings", Json::array()}}},
                          {"payment_error", ""},
                          {"offline", true}}));

  // The next sale takes the next number.
  const store::Cart second = cartWith(till, {storeLine(10, "1")});
  auto next = till.checkout.Charge(second.Id, cash(10));
  ASSERT_THAT(next, IsOk());
  // The sequence moves on by one per sale on the same till.
  EXPECT_EQ(next->Quote.QuoteReference, "OFF-" + group(till) + "-00002");
}

TEST_F(CheckoutTest, TendersAreRoundedToFourPlacesAndMustCoverTheTotalWithinACent) {
  CheckoutTill& till = startCheckoutTill();
  struct Case {
    int product;  // 10 costs 10.00, 11 costs 12.50
    std::vector<gateway::QuoteTender> tenders;
    std::string error;  // empty when the sale goes through
    double change = 0;
  };
  // A sale goes through if the tenders are short by at most a cent, and negative change records
  // the shortfall. 9.99 passes with −0.01, while 9.98 fails. Rounding to four places comes first:
  // 9.99995 becomes 10.0000 with change 0, and 9.98994 becomes 9.9899, short by 0.0101. Any tender
  // of zero or less is refused as empty, even when the rest covers the total.
  const Case cases[] = {
      {10, cash(10), "", 0},
      {10, cash(9.995), "", -0.005},
      {10, cash(9.98), std::string(kNotPaid)},
      {10, cash(0), std::string(kEmptyTender)},
      {10, {{"CASH", 10, std::nullopt}, {"CARD", -1, std::nullopt}}, std::string(kEmptyTender)},
      {10, cash(9.99995), "", 0},  // 10.0000 at four places
      {10, cash(9.99), "", -0.01},
      {10, cash(9.98994), std::string(kNotPaid)},  // 9.9899 at four places
      {11, cash(20), "", 7.5},
      {11, {{"CASH", 5, std::nullopt}, {"CARD", 7.5, std::string("auth-1")}}, "", 0},
  };
  for (const Case& c : cases) {
    // The first tender's JSON labels each failure, since cases share a product but differ in
    // tenders.
    SCOPED_TRACE(dumpJson(c.tenders[0].toJson()));
    const store::Cart cart = cartWith(till, {storeLine(c.product, "1")});
    const size_t before = salesQueued(till).size();
    auto sale = till.checkout.Charge(cart.Id, c.tenders);
    if (!c.error.empty()) {
      EXPECT_THAT(sale, HasError(c.error));
      // A refused charge keeps the cart and queues nothing, so the same cart could be charged
      // again.
      EXPECT_TRUE(till.carts.localCart(cart.Id).has_value());
      EXPECT_EQ(salesQueued(till).size(), before);
      continue;
    }
    ASSERT_THAT(sale, IsOk());
    EXPECT_EQ(sale->Confirmation->ChangeDue, c.change);
    EXPECT_EQ(salesQueued(till).size(), before + 1);
  }
  EXPECT_EQ(till.paying.load(), 0);
}

TEST_F(CheckoutTest, StoreCreditOnALocalCartIsRefusedBeforeAnythingIsPricedOrNumbered) {
  CheckoutTill& till = startCheckoutTill();
  // A line whose product is not in the catalogue: pricing would fail on it.
  const store::Cart cart = cartWith(till, {storeLine(10, "1"), storeLine(99, "1")});
  // Case and surrounding whitespace in the method name do not matter; each spelling is refused.
  for (const char* method : {"STORE_CREDIT", "store_credit", "  Store_Credit\t"}) {
    EXPECT_THAT(till.checkout.Charge(cart.Id, {{"CASH", 5, std::nullopt}, {method, 5, std::nullopt}}),
                HasError("store credit needs a connection, try again when this till is online"))
        << method;
  }
  expectUnsold(till, cart);
  // The receipt sequence was not touched, so the next number is still 1.
  EXPECT_EQ(till.store()->NextReceiptNumber().value(), 1);
  EXPECT_EQ(till.paying.load(), 0);
  // An empty tender list is refused with its own message.
  EXPECT_THAT(till.checkout.Charge(cart.Id, {}), HasError("add the tenders taken for this sale"));
}

TEST_F(CheckoutTest, ALocalCheckoutThatCannotGoThroughLeavesTheCartAndStoresNothing) {
  struct Case {
    const char* label;
    std::function<store::Cart(CheckoutTill&)> setup;
    std::string error;
  };
  auto plain = [](CheckoutTill& till) { return cartWith(till, {storeLine(10, "1")}); };
  auto closeShift = [](CheckoutTill& till) {
    store::Shift s = till.store()->Shift(kShift).value().value();
    s.status = std::string(store::kShiftClosed);
    EXPECT_TRUE(till.store()->SaveShift(s).ok());
  };
  // Each case builds one cause of refusal. The error is matched by prefix so that texts with extra
  // detail appended still match.
  const Case cases[] = {
      {"no lines", [](CheckoutTill& till) { return cartWith(till, {}); }, "add items to the cart before checking out"},
      {"nobody signed in",
       [&](CheckoutTill& till) {
         till.setSession({});
         return plain(till);
       },
       "sign in again before taking offline sales"},
      {"a cashier id that is no UUID",
       [&](CheckoutTill& till) {
         // A session whose cashier id is not a UUID is refused like having no session at all.
         till.setSession(context::TillSession{"cashier-1", "Carl", "ws", false, true});
         return plain(till);
       },
       "sign in again before taking offline sales"},
      {"no open shift",
       [&](CheckoutTill& till) {
         closeShift(till);
         return plain(till);
       },
       "open a shift on this register before checking out"},
      {"a shift id that is no UUID",
       [&](CheckoutTill& till) {
         closeShift(till);
         // Closing the fixture shift first leaves the shift with a non-UUID id as the only open
         // one.
         openShift(till, "shift-1");
         return plain(till);
       },
       "open a shift on this register before checking out"},
      {"a register id that is no UUID",
       [&](CheckoutTill& till) {
         openShift(till, std::string(kShift), false, true, "front-desk");
         store::Cart cart = plain(till);
         cart.RegisterId = "front-desk";
         // The cart's register is changed after it is built and saved again, so Charge reads the
         // invalid register from the store.
         EXPECT_TRUE(till.store()->SaveCart(cart).ok());
         return cart;
       },
       "this cart's register is not valid"},
      {"a product that left the catalogue",
       [](CheckoutTill& till) { return cartWith(till, {storeLine(10, "1"), storeLine(99, "1")}); },
       "a product in this cart is no longer in the offline catalog"},
      {"a damaged receipt sequence",
       [&](CheckoutTill& till) {
         // The sequence is stored as text, and a value that is not a number must stop the sale
         // before anything is queued.
         EXPECT_TRUE(till.store()->SaveValue(store::kReceiptSequenceKey, "many").ok());
         return plain(till);
       },
       "number the receipt: receipt sequence is damaged"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets its own till, so a closed shift or cleared session from one case cannot
    // affect the next.
    CheckoutTill& till = startCheckoutTill(std::to_string(++n));
    const store::Cart cart = c.setup(till);
    auto sale = till.checkout.Charge(cart.Id, cash(50));
    EXPECT_THAT(sale, HasErrorStartingWith(c.error));
    expectUnsold(till, cart);
    EXPECT_EQ(till.paying.load(), 0);
  }
}

TEST_F(CheckoutTest, AReceiptNumberTakenByAFailedCheckoutIsNeverReused) {
  CheckoutTill& till = startCheckoutTill();
  const store::Cart short1 = cartWith(till, {storeLine(10, "1")});
  // The short payment still used up number 1, so the number is taken before the tenders are
  // checked.
  EXPECT_THAT(till.checkout.Charge(short1.Id, cash(1)), HasError(std::string(kNotPaid)));
  auto sale = till.checkout.Charge(short1.Id, cash(10));
  ASSERT_THAT(sale, IsOk());
  EXPECT_EQ(sale->Quote.QuoteReference, "OFF-" + group(till) + "-00002");

  // The 123456th sale carries all six digits.
  ASSERT_THAT(till.store()->SaveValue(store::kReceiptSequenceKey, "123455"), IsOk());
  const store::Cart big = cartWith(till, {storeLine(10, "1")});
  auto later = till.checkout.Charge(big.Id, cash(10));
  ASSERT_THAT(later, IsOk());
  EXPECT_EQ(later->Quote.QuoteReference, "OFF-" + group(till) + "-123456");
  // The confirmation's receipt reference is the same number as the quote reference.
  EXPECT_EQ(later->Confirmation->Receipt->ReceiptReference, later->Quote.QuoteReference);
}

TEST_F(CheckoutTest, ASaleThatCannotBeSavedLeavesTheCartAndAGapInTheReceiptNumbers) {
  CheckoutTill& till = startCheckoutTill();
  auto exec = [&](const char* sql) {
    ASSERT_THAT(till.store()->withConnection([&](store::Connection& c) { return c.exec(sql); }), IsOk());
  };
  // The trigger makes every insert into the outbox fail, which is how a full disk is simulated
  // when the sale is saved.
  exec("CREATE TRIGGER refuse_sales BEFORE INSERT ON outbox_entries BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  const store::Cart cart = cartWith(till, {storeLine(10, "1")});
  EXPECT_THAT(till.checkout.Charge(cart.Id, cash(10)), HasErrorStartingWith("save offline sale: "));
  // The failed save leaves the cart and queues nothing.
  expectUnsold(till, cart);
  EXPECT_EQ(till.paying.load(), 0);

  exec("DROP TRIGGER refuse_sales");
  auto sale = till.checkout.Charge(cart.Id, cash(10));
  ASSERT_THAT(sale, IsOk());
  // Number 1 was used by the failed save, so the retried sale gets 00002 and leaves a gap.
  EXPECT_EQ(sale->Quote.QuoteReference, "OFF-" + group(till) + "-00002");
}

TEST_F(CheckoutTest, TwoLinesOfTheLastTrackedItemSellWithOneWarning) {
  CheckoutTill& till = startCheckoutTill();
  const store::Cart cart = cartWith(till, {storeLine(12, "1"), storeLine(10, "1"), storeLine(12, "1")});
  auto sale = till.checkout.Charge(cart.Id, cash(20));
  ASSERT_THAT(sale, IsOk());
  // Product 12 has one left. Two lines of it add up to 2, which gives a single warning, and the
  // sale still goes through.
  EXPECT_THAT(sale->Confirmation->StockWarnings,
              ElementsAre("Last one showed only 1 left on this till. Ledgerfoil will check stock when this sale syncs."));
  EXPECT_EQ(salesQueued(till).size(), 1u);
  // From now on both count against what is left.
  auto last = till.store()->Product(kRegister, variantId(12));
  ASSERT_THAT(last, IsOk());
  ASSERT_TRUE(last->has_value());
  const auto left = till.carts.stockLeft(kRegister, {**last});
  ASSERT_TRUE(left.contains(variantId(12)));
  // The queued sale now counts against stock: 1 − 2 = −1.
  EXPECT_EQ(left.at(variantId(12)), qty("-1"));
}

TEST_F(CheckoutTest, ACashiersDiscountOnTheWholeCartOrALinePassesValidation) {
  CheckoutTill& till = startCheckoutTill();
  orm::models::CartManualDiscount percent;
  percent.Type = "PERCENTAGE_RATE";
  percent.Value = dec("5");
  percent.Reason = "regular";
  orm::models::CartManualDiscount flat;
  flat.Type = "FLAT_RATE";
  flat.Value = dec("1");
  flat.Reason = "dented";
  store::Cart cart = cartWith(till, {storeLine(10, "1"), storeLine(11, "1")});
  cart.ManualDiscount = percent;
  cart.Lines[1].ManualDiscount = flat;
  ASSERT_THAT(till.store()->SaveCart(cart), IsOk());
  // 22.50 less 1.00 on the line, then 5 % of the 21.50 left: 20.425.
  auto sale = till.checkout.Charge(cart.Id, cash(20.43));
  ASSERT_THAT(sale, IsOk());
  const std::vector<orm::offline::Sale> queued = salesQueued(till);
  ASSERT_EQ(queued.size(), 1u);
  // 1.00 off the line plus 5 % of 21.50 (1.075) gives 2.075.
  EXPECT_EQ(queued[0].DiscountTotal, dec("2.075"));
  EXPECT_EQ(queued[0].Total, dec("20.425"));
  EXPECT_THAT(queued[0].Discounts, IsEmpty()) << "promotions only";
  // One adjustment for each manual discount, the line's and the cart's.
  EXPECT_EQ(queued[0].Adjustments.size(), 2u);
}

TEST_F(CheckoutTest, ACartSoldAlreadyIsNotSoldAgain) {
  CheckoutTill& till = startCheckoutTill();
  const store::Cart cart = cartWith(till, {storeLine(10, "1")});
  // chargeLocal is called directly with a cart read beforehand, the way a caller holding an old
  // copy would.
  ASSERT_THAT(till.checkout.chargeLocal(cash(10), cart), IsOk());
  // A caller still holding the cart it read before the sale.
  EXPECT_THAT(till.checkout.chargeLocal(cash(10), cart), HasError("this cart is no longer available"));
  EXPECT_EQ(salesQueued(till).size(), 1u);
  // Only one sale is queued and the refused call took no receipt number, so the next is 2.
  EXPECT_EQ(till.store()->NextReceiptNumber().value(), 2);
}

// ---- back-office checkout ------------------------------------------------------------------------

TEST_F(CheckoutTest, AnOnlinePaymentFailureKeepsTheQuoteAndPayingItAgainCompletesIt) {
  CheckoutTill& till = startCheckoutTill();
  till.setNetwork("online");
  // The checkout reply gives the amount as text "13.42"; the sale's quote reports it as the number
  // 13.42.
  const Json quote = {{"id", kQuoteId}, {"quote_reference", "QT-0042"}, {"customer_id", kWalkIn},
                      {"currency_code", "EUR"}, {"status", "PENDING"}, {"amount", "13.42"}};
  backOffice_.onEnvelope("POST", kCheckoutPath,
                         Json{{"cart", remoteCartJson()}, {"quote", quote}, {"shift_quote", nullptr}});
  std::atomic<int32_t> payingSeen{-1};
  // The gate notes the paying counter while the checkout request is in flight.
  backOffice_.setGate([&](const ledgerfoil::testing::FakeRequest& r) -> std::optional<ledgerfoil::testing::FakeResponse> {
    if (r.path == kCheckoutPath) payingSeen = till.paying.load();
    return std::nullopt;
  });
  // Confirmation fails with 402 the first time. Charge still succeeds, with the quote kept, no
  // confirmation and the failure text in PaymentError.
  backOffice_.on("POST", kQuotePath + "/confirm").fail(402, "card declined");

  const std::vector<gateway::QuoteTender> tenders = {{"CARD", 13.42, std::string("auth-9")}};
  auto sale = till.checkout.Charge(kRemoteCart, tenders);
  ASSERT_THAT(sale, IsOk());
  EXPECT_FALSE(sale->Offline);
  EXPECT_FALSE(sale->Confirmation.has_value());
  EXPECT_THAT(sale->PaymentError, ::testing::HasSubstr("card declined"));
  EXPECT_EQ(dumpJson(sale->Quote.toJson()), dumpJson(Json{{"id", kQuoteId}, {"quote_reference", "QT-0042"},
                                                          {"customer_id", kWalkIn}, {"currency_code", "EUR"},
                                                          {"status", "PENDING"}, {"amount", 13.42}}));
  // The counter was 1 while the back office was being called and is back to 0 afterwards.
  EXPECT_EQ(payingSeen.load(), 1);
  EXPECT_EQ(till.paying.load(), 0);

  const Json confirmation = {
      {"quote", {{"id", kQuoteId}, {"quote_reference", "QT-0042"}, {"amount", "13.42"}, {"currency_code", "EUR"},
                 {"status", "PAID"}}},
      {"receipt", {{"id", "r-1"}, {"receipt_reference", "RC-0042"}}},
      {"change_due", 0.0},
      {"stock_warnings", Json::array({"Tea is low"})}};
  // The confirm route now answers with a paid confirmation, so paying the same quote again
  // completes it.
  backOffice_.onEnvelope("POST", kQuotePath + "/confirm", confirmation);
  auto paid = till.checkout.PayQuote(kQuoteId, tenders);
  ASSERT_THAT(paid, IsOk());
  EXPECT_EQ(dumpJson(paid->toJson()), dumpJson(confirmation));
  EXPECT_EQ(till.paying.load(), 0);

  const auto confirms = backOffice_.requests("POST", kQuotePath + "/confirm");
  ASSERT_EQ(confirms.size(), 2u);
  // The failed and the successful confirm sent the same body: paid true and the tenders as given.
  for (const auto& r : confirms) {
    EXPECT_EQ(r.json().value(),
              (Json{{"paid", true}, {"tenders", Json::array({{{"method", "CARD"}, {"amount", 13.42},
                                                               {"reference", "auth-9"}}})}}));
  }
  // An online sale is never queued locally, whether its payment failed or not.
  EXPECT_THAT(salesQueued(till), IsEmpty());
  // Empty tenders are refused before any request, so the confirm count stays at 2.
  EXPECT_THAT(till.checkout.PayQuote(kQuoteId, {}), HasError("add the tenders taken for this sale"));
  EXPECT_EQ(backOffice_.requests("POST", kQuotePath + "/confirm").size(), 2u);
}

TEST_F(CheckoutTest, AFailedBackOfficeCheckoutIsTheError) {
  CheckoutTill& till = startCheckoutTill();
  till.setNetwork("online");
  backOffice_.on("POST", kCheckoutPath).fail(409, "cart is empty");
  // The back office's failure text becomes the start of Charge's error, and no confirmation is
  // attempted.
  EXPECT_THAT(till.checkout.Charge(kRemoteCart, cash(5)), HasErrorStartingWith("cart is empty"));
  EXPECT_THAT(backOffice_.requests("POST", kQuotePath + "/confirm"), IsEmpty());
  EXPECT_EQ(till.paying.load(), 0);
}

TEST_F(CheckoutTest, AVoidSendsTheTrimmedReasonOrNone) {
  CheckoutTill& till = startCheckoutTill();
  till.setNetwork("online");
  const Json voided = {{"id", kQuoteId}, {"quote_reference", "QT-0042"}, {"amount", "13.42"},
                       {"currency_code", "EUR"}, {"status", "VOIDED"}};
  backOffice_.onEnvelope("PATCH", kQuotePath + "/void", voided);
  struct Case {
    const char* reason;
    Json body;
  };
  // The reason is trimmed before sending; a reason that is blank or empty after trimming sends an
  // empty object with no reason key.
  const Case cases[] = {
      {"  Payment not completed at register ", Json{{"reason", "Payment not completed at register"}}},
      {"   ", Json::object()},
      {"", Json::object()},
  };
  for (const Case& c : cases) {
    // Requests are cleared for each case so that exactly one void request is checked each time.
    backOffice_.clearRequests();
    auto quote = till.checkout.VoidQuote(kQuoteId, c.reason);
    ASSERT_THAT(quote, IsOk());
    EXPECT_EQ(dumpJson(quote->toJson()), dumpJson(voided));
    const auto sent = backOffice_.requests("PATCH", kQuotePath + "/void");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json().value(), c.body) << c.reason;
  }
}

}  // namespace
}  // namespace ledgerfoil::selling
