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
#include "pos/session/records.h"
#include "pos/session/sign_in.h"
#include "pos/store/store_testing.h"
#include "testing/demo.h"
#include "testing/integration/demo_testing.h"
#include "testing/till_context.h"

namespace ledgerfoil::testing {
namespace {

using ::testing::SizeIs;

// Returns the error's HTTP status as an optional, so comparing it with a number fails when the
// error carries no status.
std::optional<int> statusOf(const Error& e) { return gateway::apiStatus(e); }

// Only the base URL is set, and every other client option keeps its default.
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
  // The login sends an empty code. The manager account then answers with otp_required, an empty
  // access token and an interim token.
  auto login = manager.Login({demo.email(), demo.password(), ""});
  ASSERT_TRUE(login.ok()) << login.error().message();
  EXPECT_TRUE((*login)["otp_required"].get<bool>());
  EXPECT_EQ((*login)["access"], "");
  // A wrong code sent with the interim token is refused with the demo's own message. signInToDemo
  // then completes the sign-in for the test.
  auto wrong = manager.VerifyOtp({"000000", (*login)["token"].get<std::string>()});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message(), "that code is not correct");
  const DemoSignIn session = signInToDemo(manager, demo, demo.email());
  ASSERT_FALSE(session.token.empty());

  // The till's own sign-in records read every identity answer.
  auto otpStep = ledgerfoil::session::LoginResult::fromJson(*login);
  ASSERT_TRUE(otpStep.ok()) << otpStep.error().message();
  EXPECT_TRUE(otpStep->OtpRequired);
  EXPECT_FALSE(otpStep->completes());
  auto profile = manager.GetProfile();
  ASSERT_TRUE(profile.ok());
  auto person = ledgerfoil::session::Profile::fromJson(*profile);
  ASSERT_TRUE(person.ok()) << person.error().message();
  EXPECT_EQ(person->Email, demo.email());
  auto organisations = manager.GetOrganisations();
  ASSERT_TRUE(organisations.ok());
  // The organisation record is parsed from the raw text of the first element. This checks that it
  // reads the wire form and that its reference matches the session's entity.
  auto organisation = ledgerfoil::session::Organisation::fromText(organisations->front().text());
  ASSERT_TRUE(organisation.ok()) << organisation.error().message();
  EXPECT_EQ(organisation->Reference, session.entity);
  // registerManager asks the back office, through the client's current scope, whether the
  // signed-in person manages registers.
  auto manages = ledgerfoil::session::registerManager(manager);
  ASSERT_TRUE(manages.ok()) << manages.error().message();
  EXPECT_TRUE(*manages);

  auto billing = manager.GetBilling(session.entity);
  ASSERT_TRUE(billing.ok()) << billing.error().message();
  EXPECT_TRUE(billing->toJson().value_or(Json()).contains("subscription_plan"));
  auto access = manager.GetPosAccess();
  ASSERT_TRUE(access.ok());
  EXPECT_THAT((*access)["managed_register_ids"], SizeIs(3));
  auto orgs = manager.GetOrganisations();
  ASSERT_TRUE(orgs.ok());
  EXPECT_THAT(orgs->front().toJson().value_or(Json::object())["projects"], SizeIs(2));  // a manager of both workspaces

  // A cashier needs no code, manages nothing and cannot open the second workspace.
  gateway::Client cashier(optionsFor(demo));
  const DemoSignIn cashierSession = signInToDemo(cashier, demo, "cashier@ledgerfoil.demo");
  ASSERT_FALSE(cashierSession.token.empty());
  auto cashierManages = ledgerfoil::session::registerManager(cashier);
  ASSERT_TRUE(cashierManages.ok());
  EXPECT_FALSE(*cashierManages);
  auto none = cashier.GetPosAccess();
  ASSERT_TRUE(none.ok());
  EXPECT_THAT((*none)["managed_register_ids"], SizeIs(0));
  // The scope names the same entity and a workspace called "outlet", which the cashier cannot
  // open, so the answer is 403.
  auto outlet = cashier.GetPosAccessIn({session.entity, "outlet"});
  ASSERT_FALSE(outlet.ok());
  EXPECT_EQ(statusOf(outlet.error()), 403);

  // The authenticator account is asked for its app's code; the unverified one gets no token.
  gateway::Client other(optionsFor(demo));
  // Every demo account here uses the manager's password, so only the account changes the answer:
  // this one asks for totp_required rather than otp_required.
  auto totp = other.Login({"authenticator@ledgerfoil.demo", demo.password(), ""});
  ASSERT_TRUE(totp.ok());
  EXPECT_TRUE((*totp)["totp_required"].get<bool>());
  auto unverified = other.Login({"unverified@ledgerfoil.demo", demo.password(), ""});
  ASSERT_TRUE(unverified.ok());
  EXPECT_FALSE((*unverified)["verified"].get<bool>());
  EXPECT_EQ((*unverified)["access"], "");
  // A wrong password comes back as an error with status 401, not as a body with verified false.
  auto badPassword = other.Login({demo.email(), "not-the-password", ""});
  ASSERT_FALSE(badPassword.ok());
  EXPECT_EQ(statusOf(badPassword.error()), 401);

  // An unknown token ends the session: the client's own profile check confirms it.
  gateway::Client stranger(optionsFor(demo));
  bool ended = false;
  // The callback records the end of the session. Because the scope is set, the register request is
  // turned away on the token alone.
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
  // The till keeps its store in a temporary directory and points at the demo. Its own gateway
  // client is signed in, so the syncer below uses the same token and scope.
  TestTill till("1", dir.path(), demo.baseUrl(), systemClock());
  gateway::Client& client = till.gateway();
  const DemoSignIn session = signInToDemo(client, demo, demo.email());
  ASSERT_FALSE(session.token.empty());

  // Registers: two take sales, one says why it cannot.
  auto registers = client.GetRegisters();
  ASSERT_TRUE(registers.ok()) << registers.error().message();
  ASSERT_THAT(*registers, SizeIs(3));
  // The first register carries the whole sale. The third cannot produce quotes and gives its
  // reason in QuotesIssue.
  const gateway::Register& front = (*registers)[0];
  EXPECT_TRUE(front.QuotesReady);
  EXPECT_THAT(front.TenderAccounts, SizeIs(3));
  EXPECT_FALSE((*registers)[2].QuotesReady);
  EXPECT_TRUE((*registers)[2].QuotesIssue.has_value());

  // A shift: none at first, then one; a second on the same register is refused.
  auto noShift = client.GetCurrentShift();
  ASSERT_FALSE(noShift.ok());
  EXPECT_EQ(statusOf(noShift.error()), 404);
  // Opens with a float of 100 and a note. The report later expects cash of 100 plus the sale
  // total.
  auto opened = client.OpenShift(front.Id, {100, std::string("morning")});
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const std::string shiftId = (*opened)["id"];
  auto current = client.GetCurrentShift();
  ASSERT_TRUE(current.ok());
  EXPECT_EQ((*current)["id"], shiftId);
  // A second open on a register that already has an open shift gives 409.
  auto again = client.OpenShift(front.Id, {50, std::nullopt});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(statusOf(again.error()), 409);
  auto withShift = client.GetRegister(front.Id);
  ASSERT_TRUE(withShift.ok());
  EXPECT_EQ(withShift->CurrentShift["id"], shiftId);

  // The whole catalogue and the pricing context through the till's own syncer.
  catalog::Syncer syncer(client, till.store(), till.clock());
  // A default stop_token never asks for a stop, so the sync runs to the end. Failures show in Err
  // rather than in the return type. The default demo catalogue has 2000 products in 8 categories.
  const catalog::SyncResult synced = syncer.Sync(std::stop_token(), front.Id, true);
  ASSERT_FALSE(synced.Err.has_value()) << synced.Err->message();
  EXPECT_EQ(synced.Status.products, 2000);
  EXPECT_EQ(synced.Status.categories, 8);
  // The syncer stores the pricing context under "pricing:" plus the register id, and
  // OfflinePricing parses it back.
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
  // Picks the first product of each kind that has a price and either tracks no stock or has at
  // least 20 on hand, so the quantities added below stay within stock.
  for (const auto& p : catalogue) {
    const bool stocked = !p.TrackInventory || (p.AvailableQuantity && p.AvailableQuantity->Float() >= 20);
    if (!stocked || !p.HasPrice) continue;
    // plain needs a barcode and has neither packs nor a selling unit, so scanning it adds one
    // line, by variant, with quantity 2.
    if (!plain && p.Packs.empty() && p.SellingUnit.empty() && p.Kind == "GOODS" && p.Barcode) plain = &p;
    if (!packed && !p.Packs.empty() && p.Packs[0].Barcode) packed = &p;
    if (!weighed && p.Plu) weighed = &p;
    if (!service && p.Kind == "SERVICE") service = &p;
  }
  ASSERT_TRUE(plain && packed && weighed && service);
  // Exactly 100 products in the default catalogue have packs.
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

  // Scanning a pack barcode adds a line that names the pack, with a unit factor of 6.
  auto pack = client.AddCartItem(cartId, {std::nullopt, std::nullopt, *packed->Packs[0].Barcode, 1, std::nullopt});
  ASSERT_TRUE(pack.ok()) << pack.error().message();
  ASSERT_THAT(pack->Items, SizeIs(2));
  EXPECT_EQ(pack->Items[1].PackId, packed->Packs[0].Id);
  EXPECT_EQ(pack->Items[1].UnitFactor, 6);

  const orm::inventory::PosScaleRule& rule = pricing->ScaleRules[0];
  // Builds a scale label from four parts: the rule's prefix, the PLU left-padded with zeros to
  // five digits, the weight field 001250, and the EAN-13 check digit. For example, PLU "42" gives
  // prefix + "00042" + "001250" + check. The demo reads 001250 as 1.25 kg. The PLU must be at most
  // five digits.
  std::string label = rule.Prefix + std::string(5 - weighed->Plu->size(), '0') + *weighed->Plu + "001250";
  label += orm::inventory::ean13CheckDigit(label);
  auto weight = client.AddCartItem(cartId, {std::nullopt, std::nullopt, label, 1, std::nullopt});
  ASSERT_TRUE(weight.ok()) << weight.error().message();
  ASSERT_THAT(weight->Items, SizeIs(3));
  EXPECT_EQ(weight->Items[2].Unit, "KG");
  EXPECT_DOUBLE_EQ(weight->Items[2].Quantity, 1.25);

  // Thirteen zeros match no product, so the demo answers 404 with its own message.
  auto unknown = client.AddCartItem(cartId, {std::nullopt, std::nullopt, std::string("0000000000000"), 1, std::nullopt});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(statusOf(unknown.error()), 404);
  EXPECT_EQ(unknown.error().message(), "No product matches that code.");

  // The code needs a larger order: first its rejection with the shortfall, then its discount.
  gateway::CartUpdateInput code;
  code.PromotionCode = "save5";
  auto small = client.UpdateCart(cartId, code);
  ASSERT_TRUE(small.ok()) << small.error().message();
  // The rejection is checked only when the subtotal is under 50. The prices of the products
  // already chosen decide whether the code applies at this point.
  const bool underMinimum = small->Subtotal < 50;
  if (underMinimum) {
    ASSERT_TRUE(small->PromotionIssue.has_value());
    EXPECT_EQ(small->PromotionIssue->Code, "save5");
    EXPECT_TRUE(small->PromotionIssue->Shortfall.has_value());
  }
  const double servicePrice = service->Price.toDouble();
  // Adds enough of the service to pass 60 by itself. For example, a price of 7.5 gives ceil(60 /
  // 7.5) = 8 units, 60.00. The code then applies and shows as the discount SAVE5, in upper case
  // although it was sent as save5.
  const double more = std::ceil(60 / servicePrice);
  auto large = client.AddCartItem(cartId, {*service->VariantId, std::nullopt, std::nullopt, more, std::nullopt});
  ASSERT_TRUE(large.ok()) << large.error().message();
  EXPECT_FALSE(large->PromotionIssue.has_value());
  EXPECT_TRUE(std::any_of(large->Discounts.begin(), large->Discounts.end(),
                          [](const gateway::CartDiscount& d) { return d.Code == std::optional<std::string>("SAVE5"); }));
  gateway::CartUpdateInput unknownCode;
  unknownCode.PromotionCode = "NOPE";
  // An unknown code is refused outright with 404. A known code under its minimum instead returns
  // the cart with a PromotionIssue.
  auto refused = client.UpdateCart(cartId, unknownCode);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(statusOf(refused.error()), 404);

  // Checkout into a quote, paid in cash with change.
  auto checkout = client.CheckoutCart(cartId);
  ASSERT_TRUE(checkout.ok()) << checkout.error().message();
  // Checkout answers with the quote and its link to the open shift.
  const std::string quoteId = (*checkout)["quote"]["id"];
  const double total = (*checkout)["quote"]["amount"];
  EXPECT_EQ((*checkout)["shift_quote"]["shift_id"], shiftId);
  // Rounds the total up and adds 20 so there is always change. For a total of 61.40, the tender is
  // 82 and the change is 20.60.
  const double tendered = std::ceil(total) + 20;
  auto paid = client.PayQuote(quoteId, {{"CASH", tendered, std::nullopt}});
  ASSERT_TRUE(paid.ok()) << paid.error().message();
  EXPECT_EQ((*paid)["quote"]["status"], "PAID");
  EXPECT_NEAR((*paid)["change_due"].get<double>(), tendered - total, 1e-9);
  EXPECT_FALSE((*paid)["receipt"]["receipt_reference"].get<std::string>().empty());
  // Paying an already paid quote gives 409, and the cart no longer exists after payment, so it
  // gives 404.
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
  // expected_cash is the opening float of 100 plus the cash sale. The change handed back is
  // reported separately as change_total.
  EXPECT_NEAR((*report)["shift"]["expected_cash"].get<double>(), 100 + total, 1e-9);
  ASSERT_THAT((*report)["tenders"], SizeIs(1));
  EXPECT_EQ((*report)["tenders"][0]["method"], "CASH");
  EXPECT_NEAR((*report)["change_total"].get<double>(), tendered - total, 1e-9);
  // Counting one more than expected gives a variance of +1. Closing the same shift again gives
  // 409.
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
  // A catalogue of 100 products, which demoCatalogue confirms below.
  small.products = 100;
  DemoBackOffice demo(small);
  gateway::Client client = clientFor(demo);
  const DemoSignIn session = signInToDemo(client, demo, "cashier@ledgerfoil.demo");
  auto registers = client.GetRegisters();
  ASSERT_TRUE(registers.ok());
  // The cashier opens a shift on the second register with a float of 20.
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
  // After the restart the client's existing token still works, and the same shift is current.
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
  // The demo fails only the next confirmation. The card payment of 1000 gets 500, and the retry
  // with the exact quote amount succeeds on the same quote.
  ASSERT_TRUE(demo.failNextConfirmation().ok());
  auto failed = client.PayQuote(quoteId, {{"CARD", 1000, std::nullopt}});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(statusOf(failed.error()), 500);
  auto paid = client.PayQuote(quoteId, {{"CARD", (*checkout)["quote"]["amount"].get<double>(), std::nullopt}});
  ASSERT_TRUE(paid.ok()) << paid.error().message();

  // Expired sessions answer 401 everywhere.
  ASSERT_TRUE(demo.expireSessions().ok());
  bool ended = false;
  // The callback is set after expiry, and the next request's 401 triggers it.
  client.onUnauthorized([&] { ended = true; });
  EXPECT_FALSE(client.GetRegisters().ok());
  EXPECT_TRUE(ended);

  // A reset brings the seed back: the shift is gone.
  ASSERT_TRUE(demo.reset().ok());
  gateway::Client fresh = clientFor(demo);
  // A new client signs in after the reset. The cashier then has no current shift, so the answer is
  // 404.
  signInToDemo(fresh, demo, "cashier@ledgerfoil.demo");
  auto none = fresh.GetCurrentShift();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(statusOf(none.error()), 404);
  (void)session;
}

TEST(DemoBackOfficeTest, LooksUpCodesAndEditsOnlineCartsByEveryKey) {
  DemoOptions small;
  small.products = 100;
  DemoBackOffice demo(small);
  gateway::Client client = clientFor(demo);
  const DemoSignIn session = signInToDemo(client, demo, demo.email());
  auto registers = client.GetRegisters();
  ASSERT_TRUE(registers.ok());
  const std::string reg = (*registers)[0].Id;
  const auto catalogue = demoCatalogue(client, reg);
  // Returns the first product that matches pred. A miss fails the test through EXPECT_NE.
  auto find = [&](auto pred) -> const orm::offline::CatalogProduct& {
    auto it = std::find_if(catalogue.begin(), catalogue.end(), pred);
    EXPECT_NE(it, catalogue.end());
    return *it;
  };
  // Each reference points into catalogue, which outlives all of them.
  const auto& used = find([](const auto& p) { return p.Condition == "USED"; });
  const auto& packed = find([](const auto& p) { return !p.Packs.empty(); });
  const auto& openPrice = find([](const auto& p) { return p.OpenPrice; });
  const auto& plain = find([](const auto& p) {
    return p.HasPrice && p.Packs.empty() && p.SellingUnit.empty() && !p.TrackInventory;
  });

  // Look-ups: a shared code lists both conditions, a pack barcode names its pack, the shared
  // catalogue offers what the shop lacks and adds it once.
  auto twins = client.LookupProduct(reg, *used.Barcode);
  ASSERT_TRUE(twins.ok()) << twins.error().message();
  ASSERT_THAT(twins->Conditions, SizeIs(2));
  EXPECT_EQ(twins->Condition, "NEW");
  EXPECT_EQ(twins->Conditions[1].ConditionLabel, "Used");
  auto pack = client.LookupProduct(reg, *packed.Packs[0].Barcode);
  ASSERT_TRUE(pack.ok());
  EXPECT_EQ(pack->ScannedPackId, packed.Packs[0].Id);
  EXPECT_EQ(pack->ScannedQuantity, 6);
  auto missing = client.LookupProduct(reg, "12345");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(statusOf(missing.error()), 404);
  // The code is in the shared catalogue but not in the shop, so Existing is false. Creating the
  // product at price 3.5 works once, and a second create gives 409.
  auto shared = client.LookupCatalogue(reg, "7612345678900");
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  ASSERT_TRUE(shared->Item.has_value());
  EXPECT_FALSE(shared->Existing);
  auto created = client.CreateFromCatalogue(reg, {shared->Item->Code, 3.5, 12});
  ASSERT_TRUE(created.ok()) << created.error().message();
  EXPECT_EQ(created->Price, 3.5);
  auto again = client.CreateFromCatalogue(reg, {shared->Item->Code, 3.5, 12});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(statusOf(again.error()), 409);
  auto page = client.SearchProducts(reg, "", "", "SERVICE", 50, 0);
  ASSERT_TRUE(page.ok());
  EXPECT_FALSE(page->Products.empty());
  // Every product returned for the SERVICE filter has that kind.
  for (const auto& p : page->Products) EXPECT_EQ(p.Kind, "SERVICE");

  // Cart edits.
  auto cart = client.OpenRegisterCart(reg);
  ASSERT_TRUE(cart.ok());
  // A new cart names the signed-in manager as sales person. It starts with one adjustment, which
  // is removed and restored below.
  EXPECT_EQ(cart->SalesPersonnelName, std::optional<std::string>("Alex Morgan"));  // the manager's own
  ASSERT_THAT(cart->Adjustments, SizeIs(1));
  const std::string id = cart->Id;
  // An open-price product needs a keyed price. Without one the answer is 422. With 7.25, that
  // value becomes both the override and the list price.
  auto noPrice = client.AddCartItem(id, {*openPrice.VariantId, std::nullopt, std::nullopt, 1, std::nullopt});
  ASSERT_FALSE(noPrice.ok());
  EXPECT_EQ(statusOf(noPrice.error()), 422);
  auto keyed = client.AddCartItem(id, {*openPrice.VariantId, std::nullopt, std::nullopt, 1, 7.25});
  ASSERT_TRUE(keyed.ok()) << keyed.error().message();
  EXPECT_EQ(keyed->Items[0].PriceOverride, 7.25);
  EXPECT_EQ(keyed->Items[0].ListPrice, 7.25);
  // A fixed-price product refuses a keyed price.
  auto fixed = client.AddCartItem(id, {*plain.VariantId, std::nullopt, std::nullopt, 2, 1.0});
  ASSERT_FALSE(fixed.ok());
  EXPECT_THAT(fixed.error().message(), ::testing::HasSubstr("has a fixed price"));
  auto two = client.AddCartItem(id, {*plain.VariantId, std::nullopt, std::nullopt, 2, std::nullopt});
  ASSERT_TRUE(two.ok());
  const std::string line = two->Items[1].Id;

  gateway::CartItemUpdateInput override;
  override.PriceOverride = 1;
  // An override needs a reason. The reason is stored trimmed, and the list price stays the
  // catalogue price.
  auto noReason = client.UpdateCartItem(id, line, override);
  ASSERT_FALSE(noReason.ok());
  EXPECT_EQ(noReason.error().message(), "a price override needs a reason");
  override.OverrideReason = "  price match  ";
  auto overridden = client.UpdateCartItem(id, line, override);
  ASSERT_TRUE(overridden.ok()) << overridden.error().message();
  EXPECT_EQ(overridden->Items[1].UnitPrice, 1);
  EXPECT_EQ(overridden->Items[1].OverrideReason, std::optional<std::string>("price match"));
  EXPECT_EQ(overridden->Items[1].ListPrice, plain.Price.toDouble());
  // A flat line discount of 0.5 with a reason shows up as the line's discount.
  gateway::CartItemUpdateInput lineDiscount;
  lineDiscount.DiscountType = "FLAT_RATE";
  lineDiscount.DiscountValue = 0.5;
  lineDiscount.DiscountReason = "Damaged packaging";
  auto discounted = client.UpdateCartItem(id, line, lineDiscount);
  ASSERT_TRUE(discounted.ok()) << discounted.error().message();
  ASSERT_TRUE(discounted->Items[1].ManualDiscount.has_value());
  EXPECT_EQ(discounted->Items[1].Discount, 0.5);

  // One update sets the label, the hold, the adjustment removal, a 10 percent cart discount, the
  // sales person and the customer together.
  gateway::CartUpdateInput edit;
  edit.Label = "Table 4";
  edit.Held = true;
  edit.RemoveAdjustment = "Carrier bag";
  edit.DiscountType = "PERCENTAGE_RATE";
  edit.DiscountValue = 10;
  edit.DiscountReason = "Loyal customer";
  // Takes the third sales person from the register's list, the one whose name the check below
  // expects.
  edit.SalesPersonnelId = (*client.SalesPeople(reg))[2]["id"].get<std::string>();
  edit.CustomerId = *(*registers)[0].DefaultCustomerId;
  auto edited = client.UpdateCart(id, edit);
  ASSERT_TRUE(edited.ok()) << edited.error().message();
  EXPECT_EQ(edited->Label, std::optional<std::string>("Table 4"));
  EXPECT_TRUE(edited->IsHeld);
  EXPECT_TRUE(edited->HeldAt.has_value());
  EXPECT_TRUE(edited->Adjustments[0].Removed);
  EXPECT_EQ(edited->AdjustmentTotal, 0);
  ASSERT_TRUE(edited->ManualDiscount.has_value());
  EXPECT_EQ(edited->SalesPersonnelName, std::optional<std::string>("Pat Floor"));
  // Reverses each edit. With the adjustment restored, the adjustment total is 0.1 again.
  gateway::CartUpdateInput undo;
  undo.Held = false;
  undo.RestoreAdjustment = "Carrier bag";
  undo.ClearDiscount = true;
  undo.ClearSalesPersonnel = true;
  auto undone = client.UpdateCart(id, undo);
  ASSERT_TRUE(undone.ok());
  EXPECT_FALSE(undone->IsHeld);
  EXPECT_FALSE(undone->Adjustments[0].Removed);
  EXPECT_NEAR(undone->AdjustmentTotal, 0.1, 1e-9);
  EXPECT_FALSE(undone->ManualDiscount.has_value());
  EXPECT_FALSE(undone->SalesPersonnelId.has_value());
  gateway::CartUpdateInput badAdjustment;
  badAdjustment.RemoveAdjustment = "Tip";
  // Removing an adjustment the cart does not have gives 404.
  EXPECT_EQ(statusOf(client.UpdateCart(id, badAdjustment).error()), 404);

  // Only this cart is open on the register, and its listed total matches the last update.
  auto listed = client.GetRegisterCarts(reg);
  ASSERT_TRUE(listed.ok());
  ASSERT_THAT(*listed, SizeIs(1));
  EXPECT_EQ(listed->front().Total, undone->Total);
  // Removing the same line a second time gives 404.
  auto removed = client.RemoveCartItem(id, line);
  ASSERT_TRUE(removed.ok());
  EXPECT_THAT(removed->Items, SizeIs(1));
  EXPECT_EQ(statusOf(client.RemoveCartItem(id, line).error()), 404);
  auto cleared = client.ClearCart(id);
  ASSERT_TRUE(cleared.ok());
  EXPECT_THAT(cleared->Items, SizeIs(0));
  // Checkout refuses an empty cart with its own message.
  auto empty = client.CheckoutCart(id);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "add items to the cart before checking out");

  // An unpaid quote is voided; a voided one cannot be paid.
  ASSERT_TRUE(client.OpenShift(reg, {0, std::nullopt}).ok());
  ASSERT_TRUE(client.AddCartItem(id, {*plain.VariantId, std::nullopt, std::nullopt, 1, std::nullopt}).ok());
  auto quote = client.CheckoutCart(id);
  ASSERT_TRUE(quote.ok()) << quote.error().message();
  // Voiding an unpaid quote sets it to VOIDED, and paying it afterwards gives 409.
  auto voided = client.VoidQuote((*quote)["quote"]["id"].get<std::string>(), "Payment not completed at register");
  ASSERT_TRUE(voided.ok()) << voided.error().message();
  EXPECT_EQ((*voided)["status"], "VOIDED");
  auto late = client.PayQuote((*quote)["quote"]["id"].get<std::string>(), {{"CASH", 100, std::nullopt}});
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(statusOf(late.error()), 409);
  // Opens the register's cart again and deletes it by its id.
  ASSERT_TRUE(client.DeleteCart(client.OpenRegisterCart(reg)->Id).ok());
  (void)session;
}

}  // namespace
}  // namespace ledgerfoil::testing
