// Cart operations on a till: local carts in a real database, back-office carts through the fake back
// office over loopback (method, path, escaping and the exact body keys), and the manager approval
// that guards taking goods out or changing money.
#include "pos/selling/cart_operations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pos/selling/cart_operations_testing.h"
#include "pos/selling/conversions.h"
#include "testing/fake_backoffice.h"

namespace ledgerfoil::selling {
namespace {

using namespace std::chrono_literals;
using namespace testing;  // the selling fixture and its data
using ::ledgerfoil::testing::FakeRequest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The error a guarded operation returns when no grant covers it.
constexpr std::string_view kNeedsManager = "a register manager needs to approve this";
const std::string kCartsPath = "/commerce-service/commerce/carts";

std::vector<std::string> idsOf(const std::vector<gateway::Cart>& carts) {
  std::vector<std::string> out;
  for (const auto& c : carts) out.push_back(c.Id);
  return out;
}

class CartOperationsTest : public CartFixture {};

// ---- conversions ---------------------------------------------------------------------------------

TEST(CartConversionsTest, PricesRoundToCentsHalfAwayFromZeroAndQuantitiesToFourPlaces) {
  struct Case {
    double price;
    const char* exact;
    const char* text;
  };
  // 12.499 rounds to 12.50, written exactly as "12.5". 0.1 + 0.2, a double just above 0.3, gives
  // "0.3". 0.004 rounds to "0". priceText always shows two decimals.
  const Case prices[] = {
      {12.5, "12.5", "12.50"},   {12.499, "12.5", "12.50"}, {2.005, "2.01", "2.01"}, {0.004, "0", "0.00"},
      {13, "13", "13.00"},       {0.1 + 0.2, "0.3", "0.30"}, {1e6, "1000000", "1000000.00"},
  };
  for (const Case& c : prices) {
    auto d = exactPrice(c.price);
    ASSERT_THAT(d, IsOk()) << c.price;
    EXPECT_EQ(d->toString(), c.exact) << c.price;
    EXPECT_EQ(priceText(*d), c.text) << c.price;
  }
  // Non-finite prices are refused instead of being rounded.
  EXPECT_THAT(exactPrice(std::numeric_limits<double>::quiet_NaN()), HasError("the price must be a number"));
  EXPECT_THAT(exactPrice(std::numeric_limits<double>::infinity()), HasError("the price must be a number"));

  EXPECT_EQ(orderQuantity(2.5).toString(), "2.5");
  EXPECT_EQ(orderQuantity(1.23456).toString(), "1.2346");
  // 0.00004 rounds to 0 at four places, so like NaN it counts as not positive and becomes 1.
  for (double notPositive : {0.0, -2.0, 0.00004, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(orderQuantity(notPositive).toString(), "1") << notPositive;
  }
  // exactQuantity keeps a negative value, which SetItemQuantity turns into a removal.
  EXPECT_EQ(exactQuantity(-0.5)->toString(), "-0.5");
  EXPECT_THAT(exactQuantity(std::numeric_limits<double>::infinity()), HasError("the quantity must be a number"));
}

// ---- register-level ------------------------------------------------------------------------------

TEST_F(CartOperationsTest, ARegisterWithoutCartsGetsOneWhereItSells) {
  CartTill& till = startCartTill();
  backOffice_.onEnvelope("GET", kCartsPath, Json::array());
  backOffice_.onEnvelope("POST", kCartsPath, Json{{"id", "new-bo-cart"}, {"register_id", kRegister}});

  // Online, the back office lists no carts, so one back-office cart is opened with a POST.
  till.setNetwork("online");
  auto online = till.ops.RegisterCarts(kRegister);
  ASSERT_THAT(online, IsOk());
  EXPECT_THAT(idsOf(*online), ElementsAre("new-bo-cart"));
  auto listed = backOffice_.requests("GET", kCartsPath);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].param("register_id"), kRegister);
  // The listing is paged, asking for 50 carts.
  EXPECT_EQ(listed[0].param("size"), "50");
  auto opened = backOffice_.requests("POST", kCartsPath);
  ASSERT_EQ(opened.size(), 1u);
  // Opening a cart sends only the register id.
  EXPECT_EQ(opened[0].json().value(), Json({{"register_id", kRegister}}));
  EXPECT_EQ(till.syncer->Active(), kRegister);
  EXPECT_THAT(till.store()->Carts(kRegister).value(), IsEmpty()) << "a back-office cart is never copied here";

  backOffice_.clearRequests();
  // Offline, the register sells locally, so a local cart is opened with the walk-in customer.
  till.setNetwork("offline");
  auto offline = till.ops.RegisterCarts(kRegister);
  ASSERT_THAT(offline, IsOk());
  ASSERT_EQ(offline->size(), 1u);
  EXPECT_TRUE(till.carts.localCart((*offline)[0].Id).has_value());
  EXPECT_EQ((*offline)[0].CustomerId, kWalkIn);
  auto again = till.ops.RegisterCarts(kRegister);
  ASSERT_THAT(again, IsOk());
  // The second call lists the cart opened by the first instead of opening another.
  EXPECT_EQ(idsOf(*again), idsOf(*offline)) << "the open local cart is listed, no second one made";
  EXPECT_TRUE(backOffice_.requests().empty());
}

TEST_F(CartOperationsTest, BackOfficeCartsComeSortedByCreationWithLocalCartsAfter) {
  CartTill& till = startCartTill();
  // Two local carts a minute apart, so their order is known.
  const store::Cart older = openCart(till);
  clock_.advance(1min);
  const store::Cart newer = openCart(till);
  till.setNetwork("online");

  // Listed in the back office's order; fetched in full, each with its creation time.
  const std::vector<std::pair<std::string, Json>> remote = {
      {"c-late", "2024-05-02T10:00:00Z"}, {"c-none", nullptr}, {"c-tie-1", "2024-05-01T09:00:00Z"},
      {"c-early", "2024-04-30T23:59:59Z"}, {"c-tie-2", "2024-05-01T09:00:00Z"},
  };
  Json summaries = Json::array();
  for (const auto& [id, created] : remote) {
    summaries.push_back(Json{{"id", id}});
    backOffice_.onEnvelope("GET", kCartsPath + "/" + id, Json{{"id", id}, {"created_at", created}});
  }
  backOffice_.onEnvelope("GET", kCartsPath, summaries);

  auto carts = till.ops.RegisterCarts(kRegister);
  ASSERT_THAT(carts, IsOk());
  // Back-office carts sorted by created_at: no time first, then earliest, the tie in listed order,
  // then latest; local carts follow, oldest first.
  EXPECT_THAT(idsOf(*carts), ElementsAre("c-none", "c-early", "c-tie-1", "c-tie-2", "c-late", older.Id, newer.Id));
  EXPECT_EQ(backOffice_.requests("POST", kCartsPath).size(), 0u);

  // No back-office carts: the local ones are the answer, and no back-office cart is opened.
  backOffice_.onEnvelope("GET", kCartsPath, Json::array());
  auto local = till.ops.RegisterCarts(kRegister);
  ASSERT_THAT(local, IsOk());
  EXPECT_THAT(idsOf(*local), ElementsAre(older.Id, newer.Id));
  EXPECT_EQ(backOffice_.requests("POST", kCartsPath).size(), 0u);
}

TEST_F(CartOperationsTest, ACartThatCannotBeFetchedFailsTheList) {
  CartTill& till = startCartTill();
  till.setNetwork("online");
  backOffice_.onEnvelope("GET", kCartsPath, Json::array({Json{{"id", "c1"}}, Json{{"id", "c2"}}, Json{{"id", "c3"}}}));
  for (const char* id : {"c1", "c2", "c3"}) backOffice_.onEnvelope("GET", kCartsPath + "/" + id, Json{{"id", id}});
  backOffice_.on("GET", kCartsPath + "/c2").fail(409, "cart c2 is being paid");
  // A single failed fetch is returned with its own message.
  EXPECT_THAT(till.ops.RegisterCarts(kRegister), HasError("cart c2 is being paid"));

  backOffice_.on("GET", kCartsPath + "/c3").fail(422, "cart c3 is damaged");
  auto both = till.ops.RegisterCarts(kRegister);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().message(), "cart c2 is being paid\ncart c3 is damaged") << "every failure, in list order";

  // A failed listing is the answer before any cart is fetched.
  backOffice_.on("GET", kCartsPath).fail(429, "carts are resting");
  EXPECT_THAT(till.ops.RegisterCarts(kRegister), HasError("carts are resting"));
}

TEST_F(CartOperationsTest, OpenCartFallsBackToALocalCartOnlyWhenTheBackOfficeIsUnreachable) {
  CartTill& till = startCartTill();
  till.setNetwork("online");  // the monitor has not noticed the network is down
  // A dropped connection is reported as unreachable, which allows the local fallback.
  backOffice_.on("POST", kCartsPath).drop();
  auto fallback = till.ops.OpenCart(kRegister);
  ASSERT_THAT(fallback, IsOk());
  EXPECT_TRUE(till.carts.localCart(fallback->Id).has_value());

  // A refusal is not unreachable, so there is no fallback.
  backOffice_.on("POST", kCartsPath).fail(403, "this register is closed");
  EXPECT_THAT(till.ops.OpenCart(kRegister), HasError("this register is closed"));
  backOffice_.onEnvelope("POST", kCartsPath, Json{{"id", "bo-1"}});
  auto remote = till.ops.OpenCart(kRegister);
  ASSERT_THAT(remote, IsOk());
  EXPECT_EQ(remote->Id, "bo-1");
  EXPECT_EQ(till.store()->Carts(kRegister).value().size(), 1u) << "only the fallback cart is local";

  backOffice_.clearRequests();
  till.setNetwork("offline");
  auto local = till.ops.OpenCart(kRegister);
  ASSERT_THAT(local, IsOk());
  EXPECT_TRUE(till.carts.localCart(local->Id).has_value());
  EXPECT_TRUE(backOffice_.requests().empty());
}

// ---- per-cart operations on a back-office cart ---------------------------------------------------

TEST_F(CartOperationsTest, BackOfficeCartEditsSendExactlyTheirKeys) {
  CartTill& till = startCartTill();
  signInManager(till);
  // The cart's home decides, so edits to a back-office cart are still sent while offline.
  till.setNetwork("offline");  // a cart never changes home: the selling mode does not matter here
  serveRemoteCart();
  const std::string items = kRemotePath + "/items";
  const std::string id(kRemoteCart);
  using Call = std::function<Status(CartOperations&)>;
  // Wraps a call that answers a cart into a Status, so every case shares one signature.
  auto cartCall = [](auto f) -> Call {
    return [f](CartOperations& ops) -> Status {
      auto r = f(ops);
      return r.ok() ? okStatus() : Status(r.error());
    };
  };
  struct Case {
    const char* label;
    Call call;
    const char* method;
    std::string path;
    Json body;  // null: no body
  };
  const Case cases[] = {
      {"hold", cartCall([&](auto& o) { return o.HoldCart(id, true); }), "PATCH", kRemotePath, {{"held", true}}},
      {"unhold", cartCall([&](auto& o) { return o.HoldCart(id, false); }), "PATCH", kRemotePath, {{"held", false}}},
      {"rename", cartCall([&](auto& o) { return o.RenameCart(id, "  Table 4 "); }), "PATCH", kRemotePath,
       {{"label", "Table 4"}}},
      {"rename to nothing", cartCall([&](auto& o) { return o.RenameCart(id, "   "); }), "PATCH", kRemotePath,
       {{"label", ""}}},
      {"code", cartCall([&](auto& o) { return o.ApplyPromotionCode(id, " Save10 "); }), "PATCH", kRemotePath,
       {{"promotion_code", "Save10"}}},
      {"no code", cartCall([&](auto& o) { return o.ApplyPromotionCode(id, " "); }), "PATCH", kRemotePath,
       {{"clear_promotion_code", true}}},
      {"customer", cartCall([&](auto& o) { return o.SetCartCustomer(id, std::string(" ") + std::string(kWalkIn)); }),
       "PATCH", kRemotePath, {{"customer_id", kWalkIn}}},
      {"sales person", cartCall([&](auto& o) { return o.SetSalesPerson(id, " sp-1 "); }), "PATCH", kRemotePath,
       {{"sales_personnel_id", "sp-1"}}},
      {"no sales person", cartCall([&](auto& o) { return o.SetSalesPerson(id, ""); }), "PATCH", kRemotePath,
       {{"clear_sales_personnel", true}}},
      {"add", cartCall([&](auto& o) { return o.AddVariant(id, variantId(1), 2.5); }), "POST", items,
       {{"variant_id", variantId(1)}, {"quantity", 2.5}}},
      {"add nothing", cartCall([&](auto& o) { return o.AddVariant(id, variantId(1), 0); }), "POST", items,
       {{"variant_id", variantId(1)}, {"quantity", 1}}},
      {"add a pack", cartCall([&](auto& o) { return o.AddPack(id, variantId(2), " pk-6 ", 2); }), "POST", items,
       {{"variant_id", variantId(2)}, {"pack_id", "pk-6"}, {"quantity", 2}}},
      {"add a fixed-price item at a price (the back office decides)",
       cartCall([&](auto& o) { return o.AddPricedVariant(id, variantId(1), -1, 2.005); }), "POST", items,
       {{"variant_id", variantId(1)}, {"quantity", 1}, {"price", 2.01}}},
      {"quantity", cartCall([&](auto& o) { return o.SetItemQuantity(id, "L2", 1.23456); }), "PATCH", items + "/L2",
       {{"quantity", 1.2346}}},
      {"open price", cartCall([&](auto& o) { return o.SetItemPrice(id, "L1", 4.999); }), "PATCH", items + "/L1",
       {{"price_override", 5.0}}},
      {"no override", cartCall([&](auto& o) { return o.ClearPriceOverride(id, "L2"); }), "PATCH", items + "/L2",
       {{"clear_price_override", true}}},
      {"override", cartCall([&](auto& o) { return o.OverridePrice(id, "L2", 2.499, " damaged box "); }), "PATCH",
       items + "/L2", {{"price_override", 2.5}, {"override_reason", "damaged box"}, {"approved_by", kManager}}},
      {"remove", cartCall([&](auto& o) { return o.RemoveItem(id, "L2"); }), "DELETE", items + "/L2", nullptr},
      {"quantity zero removes", cartCall([&](auto& o) { return o.SetItemQuantity(id, "L1", 0); }), "DELETE",
       items + "/L1", nullptr},
      {"clear", cartCall([&](auto& o) { return o.ClearCart(id); }), "DELETE", items, nullptr},
      {"delete", [&](CartOperations& o) { return o.DeleteCart(id); }, "DELETE", kRemotePath, nullptr},
      {"remove the charge", cartCall([&](auto& o) { return o.SetAdjustmentApplied(id, " Service charge ", false); }),
       "PATCH", kRemotePath, {{"remove_adjustment", kService}, {"approved_by", kManager}}},
  };
  // Each case must send exactly one edit with the expected method, path and body keys.
  for (const Case& c : cases) {
    backOffice_.clearRequests();
    ASSERT_THAT(c.call(till.ops), IsOk()) << c.label;
    auto sent = edits();
    ASSERT_EQ(sent.size(), 1u) << c.label;
    EXPECT_EQ(sent[0].method, c.method) << c.label;
    EXPECT_EQ(sent[0].path, c.path) << c.label;
    // A null expected body means the request went out with an empty body.
    if (c.body.is_null()) {
      EXPECT_TRUE(sent[0].body.empty()) << c.label << ": " << sent[0].body;
    } else {
      EXPECT_EQ(sent[0].json().value_or(Json()), c.body) << c.label;
    }
  }

  // Restoring is sent without an approver; ids are escaped as path segments.
  serveRemoteCart(remoteCartJson(true, true));
  backOffice_.clearRequests();
  // Restoring the charge needs no grant and sends no approver.
  ASSERT_THAT(till.ops.SetAdjustmentApplied(id, kService, true), IsOk());
  ASSERT_EQ(edits().size(), 1u);
  EXPECT_EQ(edits()[0].json().value(), Json({{"restore_adjustment", kService}}));

  // Every cart path answers with the remote cart, so an unusual id can be used.
  backOffice_.onPattern("POST", kCartsPath + "/**").replyEnvelope(remoteCartJson());
  backOffice_.clearRequests();
  ASSERT_THAT(till.ops.AddVariant("odd cart/1?x", variantId(1), 1), IsOk());
  ASSERT_EQ(edits().size(), 1u);
  // The space, slash and question mark are each escaped inside one path segment, and nothing
  // reaches the query.
  EXPECT_EQ(edits()[0].path, kCartsPath + "/odd%20cart%2F1%3Fx/items");
  EXPECT_EQ(edits()[0].query, "");
}

TEST_F(CartOperationsTest, BadInputFailsBeforeAnythingIsSentOrChanged) {
  CartTill& till = startCartTill();
  signInManager(till);
  serveRemoteCart();
  const store::Cart local = filledCart(till);
  const std::string lineId = local.Lines.at(0).Id;
  const std::string before = till.carts.viewCart(*till.carts.localCart(local.Id))->toJson().dump();
  // Exactly 255 bytes, the longest reason accepted.
  const std::string reason255(255, 'r');
  std::string accents;
  // 128 two-byte letters make 128 characters but 256 bytes, one over the byte limit.
  for (int i = 0; i < 128; ++i) accents += "\u00e9";
  const double nan = std::numeric_limits<double>::quiet_NaN();

  using Call = std::function<Status(CartOperations&, const std::string& cart, const std::string& line)>;
  auto cartCall = [](auto f) -> Call {
    return [f](CartOperations& ops, const std::string& cart, const std::string& line) -> Status {
      auto r = f(ops, cart, line);
      return r.ok() ? okStatus() : Status(r.error());
    };
  };
  struct Case {
    const char* label;
    Call call;
    const char* error;
  };
  // Each case runs against the local cart and the back-office cart, and both must fail with the
  // same message.
  const Case cases[] = {
      {"no pack", cartCall([](auto& o, auto& c, auto&) { return o.AddPack(c, variantId(1), "  ", 1); }),
       "choose a pack"},
      {"negative keyed price", cartCall([](auto& o, auto& c, auto&) { return o.AddPricedVariant(c, variantId(3), 1, -0.01); }),
       "the price cannot be negative"},
      {"keyed price not a number", cartCall([&](auto& o, auto& c, auto&) { return o.AddPricedVariant(c, variantId(3), 1, nan); }),
       "the price must be a number"},
      {"negative line price", cartCall([](auto& o, auto& c, auto& l) { return o.SetItemPrice(c, l, -3); }),
       "the price cannot be negative"},
      {"quantity not a number", cartCall([&](auto& o, auto& c, auto& l) { return o.SetItemQuantity(c, l, nan); }),
       "the quantity must be a number"},
      {"customer not a UUID", cartCall([](auto& o, auto& c, auto&) { return o.SetCartCustomer(c, "walk-in"); }),
       "choose a customer for this cart"},
      {"no customer", cartCall([](auto& o, auto& c, auto&) { return o.SetCartCustomer(c, " "); }),
       "choose a customer for this cart"},
      {"all-zero customer",
       cartCall([](auto& o, auto& c, auto&) { return o.SetCartCustomer(c, "00000000-0000-0000-0000-000000000000"); }),
       "choose a customer for this cart"},
      {"negative override", cartCall([](auto& o, auto& c, auto& l) { return o.OverridePrice(c, l, -1, "why"); }),
       "the new price cannot be negative"},
      {"no reason", cartCall([](auto& o, auto& c, auto& l) { return o.OverridePrice(c, l, 1, " \t "); }),
       "give a reason for the price override"},
      {"256-byte reason", cartCall([&](auto& o, auto& c, auto& l) { return o.OverridePrice(c, l, 1, reason255 + "r"); }),
       "keep the reason under 255 characters"},
      {"128 two-byte letters are 256 bytes", cartCall([&](auto& o, auto& c, auto& l) { return o.OverridePrice(c, l, 1, accents); }),
       "keep the reason under 255 characters"},
      {"no adjustment", cartCall([](auto& o, auto& c, auto&) { return o.SetAdjustmentApplied(c, "  ", false); }),
       "choose an adjustment"},
  };
  for (const Case& c : cases) {
    for (const std::string& cart : {local.Id, std::string(kRemoteCart)}) {
      backOffice_.clearRequests();
      // Uses the local cart's real line, or L2 on the back-office cart.
      EXPECT_THAT(c.call(till.ops, cart, cart == local.Id ? lineId : "L2"), HasError(c.error)) << c.label << " on " << cart;
      // No request reached the back office.
      EXPECT_THAT(edits(), IsEmpty()) << c.label;
    }
  }
  // The local view is unchanged after every refusal, and no approval was queued.
  EXPECT_EQ(till.carts.viewCart(*till.carts.localCart(local.Id))->toJson().dump(), before);
  EXPECT_THAT(approvalsQueued(till), IsEmpty());

  // 255 bytes pass, counted in bytes after trimming.
  ASSERT_THAT(till.ops.OverridePrice(local.Id, lineId, 1, "  " + reason255 + "  "), IsOk());
  EXPECT_EQ(till.carts.localCart(local.Id)->Lines.at(0).OverrideReason, reason255);
  // The trailing space is trimmed before the remote request too.
  ASSERT_THAT(till.ops.OverridePrice(std::string(kRemoteCart), "L2", 1, reason255 + " "), IsOk());
  ASSERT_EQ(edits().size(), 1u);
  EXPECT_EQ(edits()[0].json().value()["override_reason"], reason255);
}

TEST_F(CartOperationsTest, ClearingALocalCartTakesItsLinesCodeAndDiscount) {
  CartTill& till = startCartTill();
  signInManager(till);
  store::Cart cart = filledCart(till);
  // A code and a 5 % manual discount are saved, so clearing has both to remove.
  cart.PromotionCode = "SAVE10";
  orm::models::CartManualDiscount off;
  off.Type = std::string(orm::enums::kRatePercentage);
  off.Value = dec("5");
  off.Reason = "regular";
  cart.ManualDiscount = off;
  ASSERT_THAT(till.store()->SaveCart(cart), IsOk());

  auto cleared = till.ops.ClearCart(cart.Id);
  ASSERT_THAT(cleared, IsOk());
  EXPECT_THAT(cleared->Items, IsEmpty());
  EXPECT_FALSE(cleared->PromotionCode);
  EXPECT_FALSE(cleared->ManualDiscount);
  const store::Cart stored = *till.carts.localCart(cart.Id);
  EXPECT_THAT(stored.Lines, IsEmpty());
  EXPECT_FALSE(stored.PromotionCode);
  EXPECT_FALSE(stored.ManualDiscount);
  // Label and customer survive a clear.
  EXPECT_EQ(stored.Label, cart.Label);
  EXPECT_EQ(stored.CustomerId, cart.CustomerId);
}

TEST_F(CartOperationsTest, AnOpenPriceIsSetOnlyOnAnOpenPriceLine) {
  CartTill& till = startCartTill();
  serveRemoteCart();
  // L2 on the served remote cart is fixed-price and L9 is missing; neither sends an edit.
  EXPECT_THAT(till.ops.SetItemPrice(std::string(kRemoteCart), "L2", 3),
              HasError("this item has a fixed price; use a price override to change it"));
  EXPECT_THAT(till.ops.SetItemPrice(std::string(kRemoteCart), "L9", 3), HasError("that line is no longer in the cart"));
  EXPECT_THAT(edits(), IsEmpty());

  store::Cart cart = openCart(till);
  // 4.995 rounds to 5.00, which is stored as the override and shown as the unit price.
  auto keyed = till.ops.AddPricedVariant(cart.Id, variantId(3), 2, 4.995);
  ASSERT_THAT(keyed, IsOk());
  ASSERT_EQ(keyed->Items.size(), 1u);
  EXPECT_EQ(keyed->Items[0].UnitPrice, 5.0);
  EXPECT_EQ(keyed->Items[0].PriceOverride, 5.0);
  // A fixed-price variant cannot be added to a local cart at a keyed price.
  EXPECT_THAT(till.ops.AddPricedVariant(cart.Id, variantId(1), 1, 2),
              HasError("TEA has a fixed price; use a price override to change it"));
  ASSERT_THAT(till.ops.AddVariant(cart.Id, variantId(1), 1), IsOk());
  cart = *till.carts.localCart(cart.Id);
  // Lines are in the order they were added: flowers first, then tea.
  const std::string flowers = cart.Lines.at(0).Id;
  const std::string tea = cart.Lines.at(1).Id;

  // 6.125 rounds half away from zero to 6.13.
  auto repriced = till.ops.SetItemPrice(cart.Id, flowers, 6.125);
  ASSERT_THAT(repriced, IsOk());
  EXPECT_EQ(repriced->Items[0].UnitPrice, 6.13);
  // 2 × 6.13 + 3.2 = 15.46, and adding 10 % gives 17.006.
  EXPECT_DOUBLE_EQ(repriced->Total, 17.006) << "15.46 and the 10 % service charge";
  EXPECT_THAT(till.ops.SetItemPrice(cart.Id, tea, 1),
              HasError("this item has a fixed price; use a price override to change it"));
  EXPECT_THAT(till.ops.SetItemPrice(cart.Id, "gone", 1), HasError("that line is no longer in the cart"));
  // A local cart's check reads the store, so nothing is fetched.
  EXPECT_THAT(backOffice_.requests("GET", kCartsPath + "/" + cart.Id), IsEmpty());
}

// ---- per-cart operations on a local cart ---------------------------------------------------------

TEST_F(CartOperationsTest, ALocalCartIsChangedOnTheTillEvenWhileOnline) {
  CartTill& till = startCartTill();
  const store::Cart cart = filledCart(till);
  const std::string tea = cart.Lines.at(0).Id;
  // Online, yet every change below stays on the till.
  till.setNetwork("online");

  auto held = till.ops.HoldCart(cart.Id, true);
  ASSERT_THAT(held, IsOk());
  EXPECT_TRUE(held->IsHeld);
  // The held time is the clock's now, at second precision.
  EXPECT_EQ(held->HeldAt, formatRfc3339Seconds(clock_.now()));
  auto unheld = till.ops.HoldCart(cart.Id, false);
  ASSERT_THAT(unheld, IsOk());
  EXPECT_FALSE(unheld->IsHeld);
  EXPECT_FALSE(unheld->HeldAt);

  EXPECT_EQ(till.ops.RenameCart(cart.Id, "  Table 4 ")->Label, "Table 4");
  EXPECT_FALSE(till.ops.RenameCart(cart.Id, "  ")->Label) << "an empty label clears it";

  const std::string customer = "d0000000-0000-4000-8000-000000000001";
  EXPECT_EQ(till.ops.SetCartCustomer(cart.Id, customer)->CustomerId, customer);

  auto credited = till.ops.SetSalesPerson(cart.Id, " sp-1 ");
  ASSERT_THAT(credited, IsOk());
  EXPECT_EQ(credited->SalesPersonnelId, "sp-1");
  EXPECT_EQ(credited->SalesPersonnelName, "Sam Seller");
  EXPECT_THAT(till.ops.SetSalesPerson(cart.Id, "sp-9"),
              HasError("that salesperson isn't available on this till yet; sync and try again"));
  EXPECT_FALSE(till.ops.SetSalesPerson(cart.Id, "")->SalesPersonnelId);

  // An offline till refuses a code on a local cart, while a blank code still clears.
  EXPECT_THAT(till.ops.ApplyPromotionCode(cart.Id, "SAVE10"), HasError("that code can't be used while offline"));
  EXPECT_FALSE(till.ops.ApplyPromotionCode(cart.Id, "  ")->PromotionCode);

  // -1 becomes 1, so the 2 teas become 3.
  auto more = till.ops.AddVariant(cart.Id, variantId(1), -1);
  ASSERT_THAT(more, IsOk());
  EXPECT_EQ(more->Items.at(0).Quantity, 3) << "a quantity that is not positive adds one";
  // Half a unit is refused for an item sold each.
  EXPECT_THAT(till.ops.AddVariant(cart.Id, variantId(1), 0.5),
              HasError("TEA: quantity must be a whole number for items sold each"));
  EXPECT_THAT(till.ops.AddPack(cart.Id, variantId(1), "pk-6", 1),
              HasError("TEA isn't sold in that pack on this till; sync the catalog and try again"));
  auto set = till.ops.SetItemQuantity(cart.Id, tea, 5);
  ASSERT_THAT(set, IsOk());
  EXPECT_EQ(set->Items.at(0).Quantity, 5);

  // The override needs a manager; signed in as one, the session supplies the grant.
  signInManager(till);
  ASSERT_THAT(till.ops.OverridePrice(cart.Id, tea, 2.5, "dented"), IsOk());
  auto cleared = till.ops.ClearPriceOverride(cart.Id, tea);
  ASSERT_THAT(cleared, IsOk());
  EXPECT_FALSE(cleared->Items.at(0).PriceOverride);
  // With the override cleared, the unit price falls back to the list price of 3.2.
  EXPECT_EQ(cleared->Items.at(0).UnitPrice, 3.2);
  const store::CartLine stored = till.carts.localCart(cart.Id)->Lines.at(0);
  EXPECT_FALSE(stored.PriceOverride);
  EXPECT_EQ(stored.OverrideReason, "");
  EXPECT_EQ(stored.OverrideBy, "");
  EXPECT_THAT(till.ops.ClearPriceOverride(cart.Id, "gone"), HasError("that line is no longer in the cart"));

  EXPECT_TRUE(backOffice_.requests().empty()) << "a local cart stays local";
}

TEST_F(CartOperationsTest, AManagersOverrideKeepsTheListPriceAndNamesTheManager) {
  CartTill& till = startCartTill();
  signInManager(till);
  const store::Cart cart = filledCart(till);
  const std::string tea = cart.Lines.at(0).Id;
  auto overridden = till.ops.OverridePrice(cart.Id, tea, 2.499, "  dented tin ");
  ASSERT_THAT(overridden, IsOk());
  const gateway::CartItem& line = overridden->Items.at(0);
  // 2.499 rounds to 2.50, and the list price of 3.2 stays beside it.
  EXPECT_EQ(line.UnitPrice, 2.5);
  EXPECT_EQ(line.ListPrice, 3.2);
  EXPECT_EQ(line.OverrideReason, "dented tin");
  const store::CartLine stored = till.carts.localCart(cart.Id)->Lines.at(0);
  // The approving manager is stored on the line.
  EXPECT_EQ(stored.OverrideBy, kManager);
  EXPECT_EQ(stored.PriceOverride->toString(), "2.5");

  auto queued = approvalsQueued(till);
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Action, "price_override");
  EXPECT_EQ(queued[0].Detail.ListPrice->toString(), "3.2");
  EXPECT_EQ(queued[0].Detail.Price->toString(), "2.5");
  EXPECT_EQ(queued[0].Detail.Reason, "dented tin");
  EXPECT_EQ(queued[0].Detail.Sku, "TEA");
  EXPECT_EQ(queued[0].Detail.Quantity->toString(), "2");
  // 2 × 3.2, the line total before the override.
  EXPECT_EQ(queued[0].Detail.Amount->toString(), "6.4") << "the line total before the override";
}

// ---- guarded operations --------------------------------------------------------------------------

// Where a guarded operation runs: a local cart (2 tea, 1 milk, the service charge) or the back
// office's cart (L1 flowers, L2 tea, the service charge).
struct Place {
  std::string cart;
  std::string line;  // the line the operation touches
};

TEST_F(CartOperationsTest, GuardedOperationsNeedAManagerAndRecordTheApproval) {
  CartTill& till = startCartTill();
  serveRemoteCart();
  const store::Cart local = filledCart(till);
  // The local cart's first line (tea) and the remote cart's L2.
  const Place places[] = {{local.Id, local.Lines.at(0).Id}, {std::string(kRemoteCart), "L2"}};

  using Op = std::function<Status(CartOperations&, const Place&)>;
  auto cartOp = [](auto f) -> Op {
    return [f](CartOperations& ops, const Place& p) -> Status {
      auto r = f(ops, p);
      return r.ok() ? okStatus() : Status(r.error());
    };
  };
  struct Case {
    const char* label;
    const char* action;
    // Each action is approved on its own target: the line, the cart, line:price, or cart:name.
    std::function<std::string(const Place&)> target;
    Op op;
    // The detail recorded, on the local cart and on the back office's.
    std::function<void(const orm::models::PosApprovalDetail&, bool local)> detail;
  };
  const Case cases[] = {
      {"remove a line", "remove_item", [](const Place& p) { return p.line; },
       cartOp([](auto& o, const Place& p) { return o.RemoveItem(p.cart, p.line); }),
       [](const auto& d, bool local) {
         EXPECT_EQ(d.Sku, "TEA");
         EXPECT_EQ(d.Title, local ? "Tea" : "Tea \u00b7 Green");
         EXPECT_EQ(d.Quantity->toString(), local ? "2" : "1");
         EXPECT_EQ(d.Amount->toString(), local ? "6.4" : "3.2");
       }},
      {"set a quantity to zero", "remove_item", [](const Place& p) { return p.line; },
       cartOp([](auto& o, const Place& p) { return o.SetItemQuantity(p.cart, p.line, -0.00001); }),
       [](const auto& d, bool) { EXPECT_EQ(d.Sku, "TEA"); }},
      {"clear the cart", "clear_cart", [](const Place& p) { return p.cart; },
       cartOp([](auto& o, const Place& p) { return o.ClearCart(p.cart); }),
       [](const auto& d, bool local) {
         EXPECT_EQ(d.Lines, 2);
         // Local: 2 × 3.2 tea plus 1.05 milk is 7.45, and 10 % more is 8.195. Remote: 12.2 plus 10
         // % is 13.42.
         EXPECT_EQ(d.Amount->toString(), local ? "8.195" : "13.42");  // 7.45 and the 10 % charge
       }},
      {"delete the cart", "delete_cart", [](const Place& p) { return p.cart; },
       [](CartOperations& o, const Place& p) { return o.DeleteCart(p.cart); },
       [](const auto& d, bool) { EXPECT_EQ(d.Lines, 2); }},
      {"override a price", "price_override", [](const Place& p) { return p.line + ":12.50"; },
       cartOp([](auto& o, const Place& p) { return o.OverridePrice(p.cart, p.line, 12.5, "regular's price"); }),
       [](const auto& d, bool) {
         EXPECT_EQ(d.ListPrice->toString(), "3.2");
         EXPECT_EQ(d.Price->toString(), "12.5");
         EXPECT_EQ(d.Reason, "regular's price");
       }},
      {"remove the service charge", "remove_adjustment", [](const Place& p) { return p.cart + ":Service charge"; },
       cartOp([](auto& o, const Place& p) { return o.SetAdjustmentApplied(p.cart, "Service charge", false); }),
       [](const auto& d, bool local) {
         EXPECT_EQ(d.Title, "Service charge");
         // The charge alone: 10 % of 7.45 locally and of 12.2 remotely.
         EXPECT_EQ(d.Amount->toString(), local ? "0.745" : "1.22");
       }},
  };

  for (const Case& c : cases) {
    for (const Place& p : places) {
      const bool isLocal = p.cart == local.Id;
      const std::string where = std::string(c.label) + (isLocal ? " on a local cart" : " on a back-office cart");
      auto restore = [&] {
        // Re-saves the filled cart, so every run starts from the same local state.
        store::Cart row = local;
        ASSERT_THAT(till.store()->SaveCart(row), IsOk());
      };
      auto localView = [&] {
        auto stored = till.carts.localCart(local.Id);
        return stored ? till.carts.viewCart(*stored)->toJson().dump() : std::string("deleted");
      };
      auto outbox = [&] { return approvalsQueued(till); };
      // The one record queued since `earlier` (records made at one instant come in no set order).
      auto added = [&](const std::vector<orm::offline::Approval>& earlier) {
        std::vector<orm::offline::Approval> fresh;
        for (const auto& a : outbox()) {
          if (std::none_of(earlier.begin(), earlier.end(), [&](const auto& e) { return e.Id == a.Id; })) {
            fresh.push_back(a);
          }
        }
        EXPECT_EQ(fresh.size(), 1u);
        // Answers an empty Approval when no record was found, after the failed expectation above.
        return fresh.empty() ? orm::offline::Approval{} : fresh.front();
      };
      restore();
      const std::string before = localView();
      const size_t queuedBefore = outbox().size();

      // A cashier without a grant: nothing changes, nothing is queued.
      signInCashier(till);
      backOffice_.clearRequests();
      // A cashier without a grant is refused, and nothing changes or is sent.
      EXPECT_THAT(c.op(till.ops, p), HasError(std::string(kNeedsManager))) << where;
      EXPECT_EQ(localView(), before) << where;
      EXPECT_THAT(edits(), IsEmpty()) << where;
      EXPECT_EQ(outbox().size(), queuedBefore) << where;

      // A manager in their own session: done, recorded with the manager on both sides.
      signInManager(till);
      const auto earlier = outbox();
      ASSERT_THAT(c.op(till.ops, p), IsOk()) << where;
      if (isLocal) {
        // A local run changes the view, while a remote run sends exactly one edit.
        EXPECT_NE(localView(), before) << where;
      } else {
        EXPECT_EQ(edits().size(), 1u) << where;
      }
      const orm::offline::Approval mine = added(earlier);
      EXPECT_EQ(mine.Action, c.action) << where;
      // In a manager's own session, the manager is both cashier and manager.
      EXPECT_EQ(mine.CashierId.toString(), kManager) << where;
      EXPECT_EQ(mine.ManagerId.toString(), kManager) << where;
      EXPECT_EQ(mine.RegisterId->toString(), kRegister) << where;
      EXPECT_EQ(mine.CartId->toString(), p.cart) << where;
      SCOPED_TRACE(where);
      c.detail(mine.Detail, isLocal);

      // A cashier under a manager's PIN: done once; the same action again needs a new approval.
      restore();
      signInCashier(till);
      backOffice_.clearRequests();
      // The manager's PIN grants one use of this action on this target.
      ASSERT_THAT(till.approvals.ApproveAction(c.action, c.target(p), kManager, kManagerPin), IsOk()) << where;
      const auto beforePin = outbox();
      ASSERT_THAT(c.op(till.ops, p), IsOk()) << where;
      const orm::offline::Approval pinned = added(beforePin);
      EXPECT_EQ(pinned.Action, c.action) << where;
      EXPECT_EQ(pinned.CashierId.toString(), kCashier) << where;
      EXPECT_EQ(pinned.ManagerId.toString(), kManager) << where;
      restore();
      const std::string again = localView();
      backOffice_.clearRequests();
      // The grant was used up, so the same action is refused.
      EXPECT_THAT(c.op(till.ops, p), HasError(std::string(kNeedsManager))) << where;
      EXPECT_EQ(localView(), again) << where;
      EXPECT_THAT(edits(), IsEmpty()) << where;
      // Two records in all: the manager's own and the one under the PIN.
      EXPECT_EQ(outbox().size(), queuedBefore + 2) << where;
    }
  }
}

TEST_F(CartOperationsTest, WhatNeedsNoApprovalIsDoneWithoutOne) {
  CartTill& till = startCartTill();
  // Empty carts, a charge already removed, restoring it, and asking for the state it has.
  serveRemoteCart(remoteCartJson(false, true));
  const store::Cart empty = openCart(till);
  const std::string remote(kRemoteCart);

  for (const std::string& cart : {empty.Id, remote}) {
    backOffice_.clearRequests();
    // Clearing an empty cart needs no approval; only the remote cart sends a request.
    EXPECT_THAT(till.ops.ClearCart(cart), IsOk()) << cart;
    EXPECT_EQ(edits().size(), cart == remote ? 1u : 0u) << cart;
  }

  // The local charge is removed by a manager first, so both carts start with it removed.
  signInManager(till);
  // A manager removes the local charge, so both carts start with it removed.
  ASSERT_THAT(till.ops.SetAdjustmentApplied(empty.Id, kService, false), IsOk());
  signInCashier(till);
  const size_t queued = approvalsQueued(till).size();
  for (const std::string& cart : {empty.Id, remote}) {
    const std::string before = till.carts.localCart(empty.Id) ? till.carts.viewCart(*till.carts.localCart(empty.Id))->toJson().dump() : "";
    backOffice_.clearRequests();
    // Asking to remove a charge already removed answers unchanged, with no grant and no request.
    auto same = till.ops.SetAdjustmentApplied(cart, kService, false);
    ASSERT_THAT(same, IsOk()) << cart;
    EXPECT_TRUE(same->Adjustments.at(0).Removed) << cart;
    EXPECT_THAT(edits(), IsEmpty()) << cart << ": asking for the state it has changes nothing";
    EXPECT_EQ(till.carts.viewCart(*till.carts.localCart(empty.Id))->toJson().dump(), before) << cart;
    // A name that is not among the cart's adjustments is refused.
    EXPECT_THAT(till.ops.SetAdjustmentApplied(cart, "Delivery", true), HasError("that adjustment is not on this cart"));
  }
  auto restored = till.ops.SetAdjustmentApplied(empty.Id, kService, true);
  ASSERT_THAT(restored, IsOk());
  EXPECT_FALSE(restored->Adjustments.at(0).Removed);
  backOffice_.clearRequests();
  ASSERT_THAT(till.ops.SetAdjustmentApplied(remote, kService, true), IsOk());
  EXPECT_EQ(edits().size(), 1u);
  // Restoring a charge queues no approval on either cart.
  EXPECT_EQ(approvalsQueued(till).size(), queued) << "restoring records nothing";

  for (const std::string& cart : {empty.Id, remote}) {
    backOffice_.clearRequests();
    // Deleting an empty cart needs no approval.
    EXPECT_THAT(till.ops.DeleteCart(cart), IsOk()) << cart;
    EXPECT_EQ(edits().size(), cart == remote ? 1u : 0u) << cart;
  }
  EXPECT_FALSE(till.carts.localCart(empty.Id).has_value());
  EXPECT_EQ(approvalsQueued(till).size(), queued);
  // Once deleted, the id is no longer local, so the back office is asked.
  EXPECT_THAT(till.ops.DeleteCart(empty.Id), HasError("this cart is no longer available"))
      << "no longer on the till, so the back office is asked, and does not know it";
}

TEST_F(CartOperationsTest, AFailedChangeGivesTheGrantBack) {
  CartTill& till = startCartTill();
  serveRemoteCart();
  const std::string remote(kRemoteCart);
  backOffice_.on("DELETE", kRemotePath + "/items/L2").fail(409, "this cart is being paid");
  // One grant for removing L2.
  ASSERT_THAT(till.approvals.ApproveAction("remove_item", "L2", kManager, kManagerPin), IsOk());
  EXPECT_THAT(till.ops.RemoveItem(remote, "L2"), HasError("this cart is being paid"));
  // The second try still reaches the back office, which shows the failed change gave the grant
  // back.
  EXPECT_THAT(till.ops.RemoveItem(remote, "L2"), HasError("this cart is being paid")) << "the grant came back";
  // A failed change records nothing.
  EXPECT_THAT(approvalsQueued(till), IsEmpty());
  backOffice_.onEnvelope("DELETE", kRemotePath + "/items/L2", remoteCartJson());
  ASSERT_THAT(till.ops.RemoveItem(remote, "L2"), IsOk());
  // The approval is recorded once the change succeeds.
  EXPECT_EQ(approvalsQueued(till).size(), 1u);

  // A line that is gone fails after the grant was taken, and gives it back too.
  const store::Cart local = filledCart(till);
  ASSERT_THAT(till.approvals.ApproveAction("remove_item", "gone", kManager, kManagerPin), IsOk());
  EXPECT_THAT(till.ops.RemoveItem(local.Id, "gone"), HasError("that line is no longer in the cart"));
  // The local failure also leaves the grant active.
  EXPECT_TRUE(till.approvals.activeGrant("remove_item", "gone").has_value());
}

TEST_F(CartOperationsTest, AnOverrideGrantAllowsOnlyItsPrice) {
  CartTill& till = startCartTill();
  const store::Cart cart = filledCart(till);
  const std::string tea = cart.Lines.at(0).Id;
  struct Case {
    const char* label;
    double price;
    bool allowed;
  };
  // The grant is for 12.50: 13 gives 13.00 and 12.49 stays 12.49, both refused; 12.504 rounds to
  // 12.50 and matches.
  const Case cases[] = {
      {"a higher price", 13.0, false},
      {"a cent less", 12.49, false},
      {"the same price to the cent", 12.504, true},
  };
  for (const Case& c : cases) {
    // The grant is approved anew before each case.
    ASSERT_THAT(till.approvals.ApproveAction("price_override", tea + ":12.50", kManager, kManagerPin), IsOk());
    auto r = till.ops.OverridePrice(cart.Id, tea, c.price, "loyal customer");
    if (c.allowed) {
      EXPECT_THAT(r, IsOk()) << c.label;
    } else {
      EXPECT_THAT(r, HasError(std::string(kNeedsManager))) << c.label;
    }
  }
  // Only the matching price was applied.
  EXPECT_EQ(till.carts.localCart(cart.Id)->Lines.at(0).PriceOverride->toString(), "12.5");
}

// ---- sales people --------------------------------------------------------------------------------

TEST_F(CartOperationsTest, SalesPeopleComeFromTheBackOfficeOrTheSavedContext) {
  CartTill& till = startCartTill();
  const std::string path = "/commerce-service/commerce/pos/sales-personnel";
  auto names = [](const Result<std::vector<gateway::SalesPerson>>& r) {
    std::vector<std::string> out;
    if (r.ok()) {
      for (const auto& p : *r) out.push_back(p.Name);
    }
    return out;
  };

  till.setNetwork("offline");
  // The leading space is trimmed; offline, the answer comes from the saved context.
  EXPECT_THAT(names(till.ops.SalesPeople(std::string(" ") + std::string(kRegister))), ElementsAre("Sam Seller"));
  auto none = till.ops.SalesPeople("");
  ASSERT_THAT(none, IsOk());
  EXPECT_THAT(*none, IsEmpty()) << "no register given and none active";
  // A register without a saved context gives an empty list, not an error.
  EXPECT_THAT(*till.ops.SalesPeople("other-register"), IsEmpty());
  till.syncer->Activate(kRegister);
  // A blank register means the active one.
  EXPECT_THAT(names(till.ops.SalesPeople("")), ElementsAre("Sam Seller")) << "the active register";
  EXPECT_TRUE(backOffice_.requests().empty());

  till.setNetwork("online");
  backOffice_.onEnvelope("GET", path, Json::array({Json{{"id", "sp-2"}, {"name", "Ola"}, {"type", "STAFF"}}}));
  EXPECT_THAT(names(till.ops.SalesPeople("")), ElementsAre("Ola"));
  ASSERT_EQ(backOffice_.requests("GET", path).size(), 1u);
  // Online, a blank register asks the back office for the active one.
  EXPECT_EQ(backOffice_.requests("GET", path)[0].param("register_id"), kRegister);

  backOffice_.on("GET", path).fail(422, "people are elsewhere");
  // The failed call is covered by the saved list.
  EXPECT_THAT(names(till.ops.SalesPeople(kRegister)), ElementsAre("Sam Seller")) << "the saved list stands in";
  // With no saved list, the back office's error is the answer.
  EXPECT_THAT(till.ops.SalesPeople("other-register"), HasError("people are elsewhere"));
  // A numeric id cannot be read, so the whole answer fails and the saved list is used instead.
  backOffice_.onEnvelope("GET", path, Json::array({Json{{"id", 7}}}));
  EXPECT_THAT(names(till.ops.SalesPeople(kRegister)), ElementsAre("Sam Seller")) << "an answer that cannot be read";
}

}  // namespace
}  // namespace ledgerfoil::selling
