// The bridge table: arguments decoded by the bound member's parameter types, answers encoded by its
// return type, and the plain answers of a window without a till.
#include "pos/app/operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pos/app/app_test_util.h"
#include "pos/selling/scanning_testing.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::app {
namespace {

using ::ledgerfoil::testing::FakeBackOffice;
using namespace selling::testing;  // the scanning test data
using testing::AppFixture;
using testing::HasError;
using testing::IsOk;

// The fake is a fixture member, so it outlives the App each test builds in its own body.
class OperationsTest : public AppFixture {
 protected:
  FakeBackOffice backOffice_;
};

TEST_F(OperationsTest, ScanningChecksArgumentsAndAnswersTheRecords) {
  // The items route answers with a cart holding tea, so the scan below is served by the fake.
  backOffice_.onEnvelope("POST", kItemsPath, cartJson({{kTea, std::nullopt}}));
  ledgerfoil::testing::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell);
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  // The context names the till window, so every call made with it reaches till 1.
  bridge::CallContext ctx{w->id};
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  (*till)->gateway().setToken("tok");
  (*till)->gateway().setScope("org", "ws");

  // Arguments are positional: cart id, scanned code, quantity. A found product answers not_found
  // false, with measure, price and conditions left null.
  auto scanned = app.call(ctx, "ScanItem", Json::array({kCartId, "4006381333931", 1}));
  ASSERT_THAT(scanned, IsOk());
  EXPECT_EQ((*scanned)["cart"]["id"], kCartId);
  EXPECT_EQ((*scanned)["not_found"], false);
  EXPECT_TRUE((*scanned)["measure"].is_null());
  EXPECT_TRUE((*scanned)["price"].is_null());
  EXPECT_TRUE((*scanned)["conditions"].is_null());

  // Each case pairs a call with the exact error expected. The argument count is checked first,
  // then each argument in order against its parameter's type. Errors from the operation itself,
  // such as the zero selling price, pass through unchanged.
  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // 1.5 fails as a whole number, while 0.0 is accepted as one further down. A null is not text,
  // and a string where an object belongs is named in the message.
  const Case cases[] = {
      {"ScanItem", Json::array({kCartId, "1"}), "ScanItem takes 3 arguments, got 2"},
      {"ScanItem", Json::array({kCartId, "1", "2"}), "argument 3 of ScanItem: expected a number"},
      {"LookupProduct", Json::array({7, "1"}), "argument 1 of LookupProduct: expected text"},
      {"SearchProducts", Json::array({"r", "", "", "", 1.5}), "argument 5 of SearchProducts: expected a whole number"},
      {"SearchProducts", Json::array({"r", "", nullptr, "", 0}), "argument 3 of SearchProducts: expected text"},
      {"AddFromCatalogue", Json::array({"r", "code"}),
       "argument 2 of AddFromCatalogue: expected an object, got a string"},
      {"AddFromCatalogue", Json::array({"r", {{"code", "1"}, {"price", 0}, {"quantity", 1}}}),
       "enter the selling price"},
      {"LookupCatalogue", Json::array({"r", " "}), "scan or enter a code"},
  };
  // The operation name goes into the failure message so a failing case can be told apart.
  for (const Case& c : cases) EXPECT_THAT(app.call(ctx, c.op, c.args), HasError(c.error)) << c.op;

  // The till's local store is filled directly, so the catalogue reads below have data without any
  // sync.
  auto db = (*till)->store();
  ASSERT_TRUE(db);
  std::vector<store::Category> seeded = {
      {kReg, "cat-2", "Drinks", std::nullopt, 2},
      {kReg, "cat-1", "Fruit", std::string("fruit.png"), 1},
  };
  ASSERT_THAT(db->ReplaceCatalog(kReg, seedRows(), std::move(seeded), db->now(), std::nullopt), IsOk());
  ASSERT_THAT(db->SaveValue("pricing:reg-1", dumpJson(pricingJson())), IsOk());
  auto kinds = app.call(ctx, "CatalogKinds", Json::array({kReg}));
  ASSERT_THAT(kinds, IsOk());
  EXPECT_EQ(*kinds, Json::array({"SERVICE", "GOODS"}));
  auto categories = app.call(ctx, "Categories", Json::array({kReg}));
  ASSERT_THAT(categories, IsOk());
  // The second category is Fruit, with its image and its product count carried into the answer.
  EXPECT_EQ((*categories)[1], Json({{"id", "cat-1"}, {"name", "Fruit"}, {"image", "fruit.png"}, {"product_count", 1}}));
  // A fifth argument of 0.0 decodes as a whole number. Two seeded products match "phone" and
  // nothing is left for a further page.
  auto page = app.call(ctx, "SearchProducts", Json::array({kReg, "phone", "", "", 0.0}));
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ((*page)["products"].size(), 2u);
  EXPECT_EQ((*page)["has_more"], false);
  auto product = app.call(ctx, "LookupProduct", Json::array({kReg, kApplesLabel}));
  ASSERT_THAT(product, IsOk());
  // The label's quantity comes back as 1.25 on the looked-up product.
  EXPECT_EQ((*product)["scanned_quantity"], 1.25);
  (void)app.shutdown();
}

TEST_F(OperationsTest, CartOperationsThroughTheBridge) {
  const std::string cart = "c2222222-2222-4222-8222-222222222222";
  const std::string path = "/commerce-service/commerce/carts/" + cart;
  const std::string manager = "a1111111-1111-4111-8111-111111111111";
  const std::string reg = "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e01";
  const Json remote = {{"id", cart},
                       {"register_id", reg},
                       {"items", Json::array({Json{{"id", "L1"}, {"list_price", 3.0}, {"total", 3.0}}})}};
  backOffice_.onEnvelope("GET", path, remote);
  backOffice_.onEnvelope("PATCH", path + "/items/L1", remote);
  backOffice_.onEnvelope("DELETE", path, nullptr);
  ledgerfoil::testing::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell);
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  (*till)->gateway().setToken("tok");
  (*till)->gateway().setScope("org", "ws");
  // The session is a manager's, and her profile id is what the override below sends as
  // approved_by.
  TillSession session;
  session.ProfileId = manager;
  session.Manager = true;
  (*till)->setSession(session);

  // The front-end sends the price before the reason.
  auto overridden = app.call(ctx, "OverridePrice", Json::array({cart, "L1", 2.5, "dented"}));
  ASSERT_THAT(overridden, IsOk());
  EXPECT_EQ((*overridden)["id"], cart);
  // Exactly one PATCH reached the fake, its body holding the price, the reason and the approver.
  auto sent = backOffice_.requests("PATCH", path + "/items/L1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json().value(),
            Json({{"price_override", 2.5}, {"override_reason", "dented"}, {"approved_by", manager}}));
  // The DELETE route answers null, and DeleteCart hands that null back unchanged.
  EXPECT_EQ(*app.call(ctx, "DeleteCart", Json::array({cart})), Json(nullptr));

  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // Swapping price and reason fails at argument 3, the first one whose type does not fit, and
  // "yes" is not a boolean. The customer and pack cases decode, but the operations themselves turn
  // them down.
  const Case cases[] = {
      {"OverridePrice", Json::array({cart, "L1", "dented", 2.5}), "argument 3 of OverridePrice: expected a number"},
      {"HoldCart", Json::array({cart, "yes"}), "argument 2 of HoldCart: expected true or false"},
      {"SetAdjustmentApplied", Json::array({cart, "Service"}), "SetAdjustmentApplied takes 3 arguments, got 2"},
      {"SetCartCustomer", Json::array({cart, "someone"}), "choose a customer for this cart"},
      {"AddPack", Json::array({cart, "v", " ", 1}), "choose a pack"},
  };
  for (const Case& c : cases) EXPECT_THAT(app.call(ctx, c.op, c.args), HasError(c.error)) << c.op;
  (void)app.shutdown();
}

TEST_F(OperationsTest, CheckoutThroughTheBridge) {
  const std::string quote = "9a000000-0000-4000-8000-000000000001";
  const std::string quotePath = "/finance-service/quotes/" + quote;
  const Json paidQuote = {{"id", quote}, {"quote_reference", "QT-1"}, {"amount", "5.00"},
                          {"currency_code", "EUR"}, {"status", "PAID"}};
  backOffice_.onEnvelope("POST", quotePath + "/confirm", Json{{"quote", paidQuote}, {"receipt", nullptr},
                                                              {"change_due", 0.5}, {"stock_warnings", Json::array()}});
  backOffice_.onEnvelope("PATCH", quotePath + "/void", paidQuote);
  ledgerfoil::testing::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell);
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  (*till)->gateway().setToken("tok");
  (*till)->gateway().setScope("org", "ws");
  // In offline mode Charge records the sale on the till, which the offline flag and the outbox
  // count below show.
  TillSettings offline;
  offline.Mode = "offline";
  (*till)->applySettings(offline);
  TillSession session;
  session.ProfileId = "a1111111-1111-4111-8111-111111111111";
  (*till)->setSession(session);
  const std::string reg(kRegister);
  auto db = (*till)->store();
  // Pricing and a single tea product at 4.50 are stored for the register, and a shift is opened
  // with a float of 10, so that a cart can be opened and charged.
  ASSERT_THAT(db->SaveValue("pricing:" + reg, dumpJson(selling::testing::pricingFor().toJson())), IsOk());
  ASSERT_THAT(db->ReplaceCatalog(reg, {selling::testing::productRow(1, "TEA", "Tea", "4.50")}, {}, db->now(),
                                 std::nullopt),
              IsOk());
  ASSERT_THAT(app.call(ctx, "OpenShift", Json::array({reg, 10, ""})), IsOk());
  auto cart = app.call(ctx, "OpenCart", Json::array({reg}));
  ASSERT_THAT(cart, IsOk());
  const std::string cartId = (*cart)["id"];
  ASSERT_THAT(app.call(ctx, "AddVariant", Json::array({cartId, selling::testing::variantId(1), 1})), IsOk());

  // Tenders are a list of objects. Cash of 5 against the 4.50 tea leaves 0.50 change, and both the
  // shift's opening and the sale wait in the outbox.
  auto sale = app.call(ctx, "Charge", Json::array({cartId, Json::array({{{"method", "CASH"}, {"amount", 5}}})}));
  ASSERT_THAT(sale, IsOk());
  EXPECT_EQ((*sale)["offline"], true);
  EXPECT_EQ((*sale)["confirmation"]["quote"]["amount"], "4.50");
  EXPECT_EQ((*sale)["confirmation"]["change_due"], 0.5);
  EXPECT_EQ(db->PendingOutbox().value().size(), 2u);  // the shift's opening, the sale

  // PayQuote and VoidQuote go to the fake's confirm and void routes. The void reason is trimmed,
  // so " wrong card " is sent as "wrong card".
  auto paid = app.call(ctx, "PayQuote",
                       Json::array({quote, Json::array({{{"method", "CARD"}, {"amount", 5}, {"reference", "r"}}})}));
  ASSERT_THAT(paid, IsOk());
  EXPECT_EQ((*paid)["quote"]["status"], "PAID");
  auto voided = app.call(ctx, "VoidQuote", Json::array({quote, " wrong card "}));
  ASSERT_THAT(voided, IsOk());
  EXPECT_EQ(backOffice_.requests("PATCH", quotePath + "/void").at(0).json().value(), Json({{"reason", "wrong card"}}));

  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // A bare string is not a tender list, and a bad amount is reported with the field's name inside
  // the argument. An empty tender list decodes but PayQuote refuses it.
  const Case cases[] = {
      {"Charge", Json::array({cartId, "CASH"}), "argument 2 of Charge: expected a list"},
      {"Charge", Json::array({cartId, Json::array({{{"method", "CASH"}, {"amount", "five"}}})}),
       "argument 2 of Charge: field \"amount\": invalid decimal number: \"five\""},
      {"PayQuote", Json::array({quote, Json::array()}), "add the tenders taken for this sale"},
      {"VoidQuote", Json::array({quote}), "VoidQuote takes 2 arguments, got 1"},
  };
  for (const Case& c : cases) EXPECT_THAT(app.call(ctx, c.op, c.args), HasError(c.error)) << c.op;
  (void)app.shutdown();
}

// The default context names no window, so only operations with a fallback answer: IsAuthenticated
// false and LockTill null. Every other listed sign-in operation fails with App::kNoTill.
TEST_F(OperationsTest, SignInOperationsOfAWindowWithoutATill) {
  ledgerfoil::testing::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell);
  const bridge::CallContext nowhere{};
  EXPECT_EQ(*app.call(nowhere, "IsAuthenticated", Json::array()), Json(false));
  EXPECT_EQ(*app.call(nowhere, "LockTill", Json::array()), Json(nullptr));
  const std::pair<const char*, Json> refused[] = {
      {"Login", Json::array({"a@example.com", "pw"})},
      {"VerifyOtp", Json::array({"t", "1"})},
      {"VerifyTotp", Json::array({"t", "1"})},
      {"VerifyCurrentPassword", Json::array({"pw"})},
      {"VerifyCurrentTotp", Json::array({"1"})},
      {"Bootstrap", Json::array()},
      {"Logout", Json::array()},
      {"ChooseWorkspace", Json::array({"org", "ws"})},
      {"TillWorkspace", Json::array()},
  };
  for (const auto& [op, args] : refused) EXPECT_THAT(app.call(nowhere, op, args), HasError(App::kNoTill)) << op;
  // Arguments are checked by the member's types.
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  // With a till window the argument count and types are checked: Login is one argument short, and
  // ChooseWorkspace gets a number where it takes text.
  EXPECT_THAT(app.call(bridge::CallContext{w->id}, "Login", Json::array({"a@example.com"})),
              HasError("Login takes 2 arguments, got 1"));
  EXPECT_THAT(app.call(bridge::CallContext{w->id}, "ChooseWorkspace", Json::array({"org", 7})),
              HasError("argument 2 of ChooseWorkspace: expected text"));
  (void)app.shutdown();
}

TEST_F(OperationsTest, ShiftsThroughTheBridge) {
  ledgerfoil::testing::MemoryShell shell;
  AppOptions o;
  o.dataRoot = root();
  o.tillEnv = env();
  o.tillEnv.baseUrl = backOffice_.baseUrl();
  App app(std::move(o));
  app.startup(shell);
  auto w = shell.openWindowNamed("till-1");
  ASSERT_TRUE(w);
  bridge::CallContext ctx{w->id};
  auto till = app.till(ctx);
  ASSERT_THAT(till, IsOk());
  TillSettings offline;
  offline.Mode = "offline";
  (*till)->applySettings(offline);
  const std::string cashier = "a1111111-1111-4111-8111-111111111111";
  const std::string reg = "3f1d6a52-8c1e-4b7a-9f0e-2d5c8b1a7e01";
  TillSession session;
  session.ProfileId = cashier;
  (*till)->setSession(session);
  // Only a register id and a currency code are saved as pricing, and the offline shift opening
  // below succeeds with that.
  ASSERT_THAT((*till)->store()->SaveValue("pricing:" + reg, R"({"register_id":")" + reg + R"(","currency_code":"EUR"})"),
              IsOk());

  // With no shift open, CurrentShift answers null rather than an error.
  auto none = app.call(ctx, "CurrentShift", Json::array());
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->is_null());
  auto opened = app.call(ctx, "OpenShift", Json::array({reg, 50.5, "float"}));
  ASSERT_THAT(opened, IsOk());
  EXPECT_EQ((*opened)["opening_float"], 50.5);
  EXPECT_EQ((*opened)["status"], "OPEN");
  auto current = app.call(ctx, "CurrentShift", Json::array());
  ASSERT_THAT(current, IsOk());
  EXPECT_EQ((*current)["id"], (*opened)["id"]);
  // Closing with a count equal to the 50.5 float gives a variance of 0.0 in the report.
  auto closed = app.call(ctx, "CloseShift", Json::array({(*opened)["id"], 50.5, ""}));
  ASSERT_THAT(closed, IsOk());
  EXPECT_EQ((*closed)["shift"]["status"], "CLOSED");
  EXPECT_EQ((*closed)["report"]["shift"]["variance"], 0.0);

  struct Case {
    const char* op;
    Json args;
    const char* error;
  };
  // Registers fails here because nothing was ever saved for it on this offline till.
  const Case cases[] = {
      {"OpenShift", Json::array({reg, "50", ""}), "argument 2 of OpenShift: expected a number"},
      {"CloseShift", Json::array({"s"}), "CloseShift takes 3 arguments, got 1"},
      {"Register", Json::array({nullptr}), "argument 1 of Register: expected text"},
      {"Registers", Json::array(),
       "registers haven't been saved on this till yet; open the register list once while online"},
  };
  for (const Case& c : cases) EXPECT_THAT(app.call(ctx, c.op, c.args), HasError(c.error)) << c.op;
}

}  // namespace
}  // namespace ledgerfoil::app
