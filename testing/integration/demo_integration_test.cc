// The till's own back-office client and catalogue syncer against the demo back office: sign-in
// with a one-time code, the workspace, registers, a shift, a full catalogue sync, an online cart
// (barcode, pack barcode, scale label, a promotion code and its rejection), checkout, payment and
// the shift report that counts the sale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <stop_token>

#include "base/clock.h"
#include "orm/domain/inventory/scan_code.h"
#include "pos/catalog/syncer.h"
#include "pos/gateway/offline_pricing.h"
#include "pos/store/store_testing.h"
#include "testing/demo.h"
#include "testing/integration/demo_testing.h"
#include "testing/till_context.h"

namespace ledgerfoil::testing {
namespace {

using ::testing::SizeIs;

std::optional<int> statusOf(const Error& e) { return gateway::apiStatus(e); }

gateway::ClientOptions optionsFor(const DemoBackOffice& demo) {
  gateway::ClientOptions o;
  o.baseUrl = demo.baseUrl();
  return o;
}

gateway::Client clientFor(const DemoBackOffice& demo) { return gateway::Client(optionsFor(demo)); }

TEST(DemoBackOfficeTest, SignsInEachKindOfAccount) {
  DemoBackOffice demo;
  ASSERT_TRUE(demo.running());
  EXPECT_EQ(demo.email(), "manager@ledgerfoil.demo");

  gateway::Client manager(optionsFor(demo));
  auto login = manager.Login({demo.email(), demo.password(), ""});
  ASSERT_TRUE(login.ok()) << login.error().message();
  EXPECT_TRUE((*login)["otp_required"].get<bool>());
  EXPECT_EQ((*login)["access"], "");
  auto wrong = manager.VerifyOtp({"000000", (*login)["token"].get<std::string>()});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "that code is not correct");
  const DemoSignIn session = signInToDemo(manager, demo, demo.email());
  ASSERT_FALSE(session.token.empty());

  auto billing = manager.GetBilling(session.entity);
  ASSERT_TRUE(billing.ok()) << billing.error().message();
  EXPECT_TRUE(billing->Value.contains("subscription_plan"));
  auto access = manager.GetPosAccess();
  ASSERT_TRUE(access.ok());
  EXPECT_THAT((*access)["managed_register_ids"], SizeIs(3));
  auto orgs = manager.GetOrganisations();
  ASSERT_TRUE(orgs.ok());
  EXPECT_THAT(orgs->front()["projects"], SizeIs(2));  // a manager of both workspaces

  // A cashier needs no code, manages nothing and cannot open the second workspace.
  gateway::Client cashier(optionsFor(demo));
  const DemoSignIn cashierSession = signInToDemo(cashier, demo, "cashier@ledgerfoil.demo");
  ASSERT_FALSE(cashierSession.token.empty());
  auto none = cashier.GetPosAccess();
  ASSERT_TRUE(none.ok());
  EXPECT_THAT((*none)["managed_register_ids"], SizeIs(0));
  auto outlet = cashier.GetPosAccessIn({session.entity, "outlet"});
  ASSERT_FALSE(outlet.ok());
  EXPECT_EQ(statusOf(outlet.error()), 403);

  // The authenticator account is asked for its app's code; the unverified one gets no token.
  gateway::Client other(optionsFor(demo));
  auto totp = other.Login({"authenticator@ledgerfoil.demo", demo.password(), ""});
  ASSERT_TRUE(totp.ok());
  EXPECT_TRUE((*totp)["totp_required"].get<bool>());
  auto unverified = other.Login({"unverified@ledgerfoil.demo", demo.password(), ""});
  ASSERT_TRUE(unverified.ok());
  EXPECT_FALSE((*unverified)["verified"].get<bool>());
  EXPECT_EQ((*unverified)["access"], "");
  auto badPassword = other.Login({demo.email(), "not-the-password", ""});
  ASSERT_FALSE(badPassword.ok());
  EXPECT_EQ(statusOf(badPassword.error()), 401);

  // An unknown token ends the session: the client's own profile check confirms it.
  gateway::Client stranger(optionsFor(demo));
  bool ended = false;
  stranger.onUnauthorized([&] { ended = true; });
  stranger.setToken("not-a-token");
  stranger.setScope(session.entity, session.project);
  auto registers = stranger.GetRegisters();
  ASSERT_FALSE(registers.ok());
  EXPECT_TRUE(ended);
}

TEST(DemoBackOfficeTest, SellsOnlineThroughAShiftAndReportsTheSale) {
  DemoBackOffice demo;
  store::testing::TempDir dir;
  TestTill till("1", dir.path(), demo.baseUrl(), systemClock());
  gateway::Client& client = till.gateway();
  const DemoSignIn session = signInToDemo(client, demo, demo.email());
  ASSERT_FALSE(session.token.empty());

  // Registers: two take sales, one says why it cannot.
  auto registers = client.GetRegisters();
  ASSERT_TRUE(registers.ok()) << registers.error().message();
  ASSERT_THAT(*registers, SizeIs(3));
  const gateway::Register& front = (*registers)[0];
  EXPECT_TRUE(front.QuotesReady);
  EXPECT_THAT(front.TenderAccounts, SizeIs(3));
  EXPECT_FALSE((*registers)[2].QuotesReady);
  EXPECT_TRUE((*registers)[2].QuotesIssue.has_value());

  // A shift: none at first, then one; a second on the same register is refused.
  auto noShift = client.GetCurrentShift();
  ASSERT_FALSE(noShift.ok());
  EXPECT_EQ(statusOf(noShift.error()), 404);
  auto opened = client.OpenShift(front.Id, {100, std::string("morning")});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const std::string shiftId = (*opened)["id"];
  auto current = client.GetCurrentShift();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ((*current)["id"], shiftId);
  auto again = client.OpenShift(front.Id, {50, std::nullopt});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(statusOf(again.error()), 409);
  auto withShift = client.GetRegister(front.Id);
  ASSERT_TRUE(withShift.ok());
  EXPECT_EQ(withShift->CurrentShift["id"], shiftId);

  // The whole catalogue and the pricing context through the till's own syncer.
  catalog::Syncer syncer(client, till.store(), till.clock());
  const catalog::SyncResult synced = syncer.Sync(std::stop_token(), front.Id, true);
  ASSERT_FALSE(synced.Err.has_value()) << synced.Err->message();
  EXPECT_EQ(synced.Status.products, 2000);
  EXPECT_EQ(synced.Status.categories, 8);
  auto stored = till.store()->Value("pricing:" + front.Id);
  ASSERT_TRUE(stored.ok());
  auto pricing = gateway::OfflinePricing::parse(*stored);
  ASSERT_TRUE(pricing.ok()) << pricing.error().message();
  EXPECT_THAT(pricing->Promotions, SizeIs(3));
  ASSERT_THAT(pricing->ScaleRules, SizeIs(1));
  EXPECT_THAT(pricing->ServiceAdjustments, SizeIs(1));
  EXPECT_EQ(pricing->DefaultCustomerId, front.DefaultCustomerId);

  // Products to scan, found in the catalogue the syncer read.
  const std::vector<orm::offline::CatalogProduct> catalogue = demoCatalogue(client, front.Id);
  ASSERT_THAT(catalogue, SizeIs(2000));
  const orm::offline::CatalogProduct *plain = nullptr, *packed = nullptr, *weighed = nullptr, *service = nullptr;
  for (const auto& p : catalogue) {
    const bool stocked = !p.TrackInventory || (p.AvailableQuantity && p.AvailableQuantity->Float() >= 20);
    if (!stocked || !p.HasPrice) continue;
    if (!plain && p.Packs.empty() && p.SellingUnit.empty() && p.Kind == "GOODS" && p.Barcode) plain = &p;
    if (!packed && !p.Packs.empty() && p.Packs[0].Barcode) packed = &p;
    if (!weighed && p.Plu) weighed = &p;
    if (!service && p.Kind == "SERVICE") service = &p;
  }
  ASSERT_TRUE(plain && packed && weighed && service);
  EXPECT_EQ(std::count_if(catalogue.begin(), catalogue.end(), [](const auto& p) { return !p.Packs.empty(); }), 100);

  auto cart = client.OpenRegisterCart(front.Id);
  ASSERT_TRUE(cart.ok()) << cart.error().message();
  const std::string cartId = cart->Id;
  EXPECT_EQ(cart->CustomerId, front.DefaultCustomerId.value_or(""));

  auto scanned = client.AddCartItem(cartId, {std::nullopt, std::nullopt, *plain->Barcode, 2, std::nullopt});
  ASSERT_TRUE(scanned.ok()) << scanned.error().message();
  ASSERT_THAT(scanned->Items, SizeIs(1));
  EXPECT_EQ(scanned->Items[0].VariantId, *plain->VariantId);
  EXPECT_EQ(scanned->Items[0].Quantity, 2);

  auto pack = client.AddCartItem(cartId, {std::nullopt, std::nullopt, *packed->Packs[0].Barcode, 1, std::nullopt});
  ASSERT_TRUE(pack.ok()) << pack.error().message();
  ASSERT_THAT(pack->Items, SizeIs(2));
  EXPECT_EQ(pack->Items[1].PackId, packed->Packs[0].Id);
  EXPECT_EQ(pack->Items[1].UnitFactor, 6);

  const orm::inventory::PosScaleRule& rule = pricing->ScaleRules[0];
  std::string label = rule.Prefix + std::string(5 - weighed->Plu->size(), '0') + *weighed->Plu + "001250";
  label += orm::inventory::ean13CheckDigit(label);
  auto weight = client.AddCartItem(cartId, {std::nullopt, std::nullopt, label, 1, std::nullopt});
  ASSERT_TRUE(weight.ok()) << weight.error().message();
  ASSERT_THAT(weight->Items, SizeIs(3));
  EXPECT_EQ(weight->Items[2].Unit, "KG");
  EXPECT_DOUBLE_EQ(weight->Items[2].Quantity, 1.25);

  auto unknown = client.AddCartItem(cartId, {std::nullopt, std::nullopt, std::string("0000000000000"), 1, std::nullopt});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(statusOf(unknown.error()), 404);
  EXPECT_EQ(unknown.error().message(), "No product matches that code.");

  // The code needs a larger order: first its rejection with the shortfall, then its discount.
  gateway::CartUpdateInput code;
  code.PromotionCode = "save5";
  auto small = client.UpdateCart(cartId, code);
  ASSERT_TRUE(small.ok()) << small.error().message();
  const bool underMinimum = small->Subtotal < 50;
  if (underMinimum) {
    ASSERT_TRUE(small->PromotionIssue.has_value());
    EXPECT_EQ(small->PromotionIssue->Code, "save5");
    EXPECT_TRUE(small->PromotionIssue->Shortfall.has_value());
  }
  const double servicePrice = service->Price.toDouble();
  const double more = std::ceil(60 / servicePrice);
  auto large = client.AddCartItem(cartId, {*service->VariantId, std::nullopt, std::nullopt, more, std::nullopt});
  ASSERT_TRUE(large.ok()) << large.error().message();
  EXPECT_FALSE(large->PromotionIssue.has_value());
  EXPECT_TRUE(std::any_of(large->Discounts.begin(), large->Discounts.end(),
                          [](const gateway::CartDiscount& d) { return d.Code == std::optional<std::string>("SAVE5"); }));
  gateway::CartUpdateInput unknownCode;
  unknownCode.PromotionCode = "NOPE";
  auto refused = client.UpdateCart(cartId, unknownCode);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(statusOf(refused.error()), 404);

  // Checkout into a quote, paid in cash with change.
  auto checkout = client.CheckoutCart(cartId);
  ASSERT_TRUE(checkout.ok()) << checkout.error().message();
  const std::string quoteId = (*checkout)["quote"]["id"];
  const double total = (*checkout)["quote"]["amount"];
  EXPECT_EQ((*checkout)["shift_quote"]["shift_id"], shiftId);
  const double tendered = std::ceil(total) + 20;
  auto paid = client.PayQuote(quoteId, {{"CASH", tendered, std::nullopt}});
  ASSERT_TRUE(paid.ok()) << paid.error().message();
  EXPECT_EQ((*paid)["quote"]["status"], "PAID");
  EXPECT_NEAR((*paid)["change_due"].get<double>(), tendered - total, 1e-9);
  EXPECT_FALSE((*paid)["receipt"]["receipt_reference"].get<std::string>().empty());
  auto twice = client.PayQuote(quoteId, {{"CASH", tendered, std::nullopt}});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(statusOf(twice.error()), 409);
  auto gone = client.GetCart(cartId);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(statusOf(gone.error()), 404);

  // The report counts the sale; closing with a counted amount shows the variance.
  auto report = client.GetShiftReport(shiftId);
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ((*report)["shift"]["sales_count"], 1);
  EXPECT_NEAR((*report)["shift"]["sales_total"].get<double>(), total, 1e-9);
  EXPECT_NEAR((*report)["shift"]["expected_cash"].get<double>(), 100 + total, 1e-9);
  ASSERT_THAT((*report)["tenders"], SizeIs(1));
  EXPECT_EQ((*report)["tenders"][0]["method"], "CASH");
  EXPECT_NEAR((*report)["change_total"].get<double>(), tendered - total, 1e-9);
  auto closed = client.CloseShift(shiftId, {100 + total + 1, std::nullopt});
  ASSERT_TRUE(closed.ok()) << closed.error().message();
  EXPECT_EQ((*closed)["status"], "CLOSED");
  EXPECT_NEAR((*closed)["variance"].get<double>(), 1, 1e-6);
  auto closeAgain = client.CloseShift(shiftId, {0, std::nullopt});
  ASSERT_FALSE(closeAgain.ok());
  EXPECT_EQ(statusOf(closeAgain.error()), 409);
}

TEST(DemoBackOfficeTest, KeepsItsStateAcrossARestartAndObeysItsControls) {
  DemoOptions small;
  small.products = 100;
  DemoBackOffice demo(small);
  gateway::Client client = clientFor(demo);
  const DemoSignIn session = signInToDemo(client, demo, "cashier@ledgerfoil.demo");
  auto registers = client.GetRegisters();
  ASSERT_TRUE(registers.ok());
  auto opened = client.OpenShift((*registers)[1].Id, {20, std::nullopt});
  ASSERT_TRUE(opened.ok()) << opened.error().message();

  // An outage: unreachable while stopped, the same shift and session after the restart.
  demo.stop();
  auto during = client.GetCurrentShift();
  ASSERT_FALSE(during.ok());
  EXPECT_TRUE(gateway::isUnreachable(during.error()));
  ASSERT_TRUE(demo.start().ok());
  auto after = client.GetCurrentShift();
  ASSERT_TRUE(after.ok()) << after.error().message();
  EXPECT_EQ((*after)["id"], (*opened)["id"]);

  // A failed confirmation, then the same quote paid.
  auto cart = client.OpenRegisterCart((*registers)[1].Id);
  ASSERT_TRUE(cart.ok());
  const auto catalogue = demoCatalogue(client, (*registers)[1].Id);
  ASSERT_THAT(catalogue, SizeIs(100));
  auto service = std::find_if(catalogue.begin(), catalogue.end(), [](const auto& p) { return p.Kind == "SERVICE"; });
  ASSERT_NE(service, catalogue.end());
  ASSERT_TRUE(client.AddCartItem(cart->Id, {*service->VariantId, std::nullopt, std::nullopt, 1, std::nullopt}).ok());
  auto checkout = client.CheckoutCart(cart->Id);
  ASSERT_TRUE(checkout.ok());
  const std::string quoteId = (*checkout)["quote"]["id"];
  ASSERT_TRUE(demo.failNextConfirmation().ok());
  auto failed = client.PayQuote(quoteId, {{"CARD", 1000, std::nullopt}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(statusOf(failed.error()), 500);
  auto paid = client.PayQuote(quoteId, {{"CARD", (*checkout)["quote"]["amount"].get<double>(), std::nullopt}});
  ASSERT_TRUE(paid.ok()) << paid.error().message();

  // Expired sessions answer 401 everywhere.
  ASSERT_TRUE(demo.expireSessions().ok());
  bool ended = false;
  client.onUnauthorized([&] { ended = true; });
  EXPECT_FALSE(client.GetRegisters().ok());
  EXPECT_TRUE(ended);

  // A reset brings the seed back: the shift is gone.
  ASSERT_TRUE(demo.reset().ok());
  gateway::Client fresh = clientFor(demo);
  signInToDemo(fresh, demo, "cashier@ledgerfoil.demo");
  auto none = fresh.GetCurrentShift();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(statusOf(none.error()), 404);
  (void)session;
}

}  // namespace
}  // namespace ledgerfoil::testing
