/*
 * Pins the cart view's JSON shape by building a cart with two contrasting lines and comparing its
 * compact text to a hand-written record, so key order and every null count. One line is sold by
 * weight with a manual discount; the other is a pack line with a promotion and a price override.
 * Further tests cover keys that are dropped rather than written as null, the held-cart and
 * promotion-issue fields, and reading the back office's record with extra keys and decimals as
 * text. A table of mistyped members checks the error path each one produces.
 */
#include "pos/gateway/cart_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ledgerfoil::testing::HasErrorStartingWith;
using ledgerfoil::testing::HasKind;
using ledgerfoil::testing::IsOk;

Json json(std::string_view s) { return parseJson(s).value(); }
// Compact text: compares key order as well as values.
std::string text(const Json& j) { return dumpJson(j); }

// A pack line with a price override but no reason, so its written form carries override_reason as
// null.
CartItem packItem() {
  CartItem i;
  i.Id = "line-2";
  i.VariantId = "var-cola";
  i.ProductId = "prod-cola";
  i.Sku = "COLA-6";
  i.Title = "Cola";
  i.VariantTitle = "330 ml";
  i.Unit = "EACH";
  i.Quantity = 2;
  i.UnitPrice = 5.4;
  i.TaxName = "VAT";
  i.TaxRate = 21;
  i.Subtotal = 10.8;
  i.Discount = 1.08;
  i.Tax = 1.7;
  // 2 × 5.4 gives the 10.8 subtotal; less the 1.08 promotion (10%), that is 9.72.
  i.Total = 9.72;
  i.AvailableQuantity = 4;
  i.Allocations = {{"PROMOTION", "LINE", "Spring 10%", 1.08, std::nullopt}};
  i.ListPrice = 5.4;
  i.PriceOverride = 4.5;
  i.Kind = "GOODS";
  i.PackId = "pack-6";
  i.PackName = "Six-pack";
  i.UnitFactor = 6;
  return i;
}

// A bare line with no tax, override or pack, so its written form has no override_reason key at
// all.
CartItem looseItem() {
  CartItem i;
  i.Id = "line-1";
  i.VariantId = "var-apple";
  i.ProductId = "prod-apple";
  i.Sku = "APL";
  i.Title = "Apples";
  i.Unit = "KG";
  i.Quantity = 1.235;
  i.UnitPrice = 2;
  // 1.235 kg at 2 gives 2.47.
  i.Subtotal = 2.47;
  i.Total = 2.47;
  i.Note = "ripe ones";
  i.ListPrice = 2;
  i.Kind = "GOODS";
  // 10% of the 2.47 base is 0.247, stored as 0.25; approved_by is unset and writes as null.
  i.ManualDiscount = CartManualDiscount{"PERCENTAGE_RATE", 10, 0.25, 2.47, "bruised", "user-1", std::nullopt};
  return i;
}

Cart smallCart() {
  Cart c;
  c.Id = "cart-1";
  c.CustomerId = "walk-in";
  c.RegisterId = "reg-1";
  c.CurrencyCode = "EUR";
  c.SalesPersonnelId = "sp-1";
  c.SalesPersonnelName = "Ada";
  c.PromotionCode = "SPRING";
  // 13.27 is the two subtotals, 2.47 + 10.8. The 1.33 discount total is the 1.08 promotion plus
  // the 0.25 manual discount.
  c.Subtotal = 13.27;
  c.DiscountTotal = 1.33;
  c.TaxTotal = 1.7;
  c.Total = 13.3;
  c.Items = {looseItem(), packItem()};
  c.Discounts = {{"7e7e7e7e-7e7e-47e7-87e7-7e7e7e7e7e7e", "Spring 10%", "SPRING", 1.08}};
  c.Adjustments = {{"Bag fee", "FLAT_RATE", "ADDITION", 0.2, 0.2, false}};
  c.AdjustmentTotal = 0.2;
  c.CreatedAt = "2024-05-01T09:00:00Z";
  c.UpdatedAt = "2024-05-01T09:05:01Z";
  return c;
}

// The whole record as the front-end receives it: every key, in order.
constexpr std::string_view kSmallCartJson = R"({
  "id": "cart-1", "customer_id": "walk-in", "register_id": "reg-1", "currency_code": "EUR",
  "label": null, "is_held": false, "sales_personnel_id": "sp-1", "sales_personnel_name": "Ada",
  "held_at": null, "promotion_code": "SPRING",
  "subtotal": 13.27, "discount_total": 1.33, "tax_total": 1.7, "total": 13.3,
  "loyalty_points": 0.0, "loyalty_amount": 0.0,
  "items": [
    {"id": "line-1", "variant_id": "var-apple", "product_id": "prod-apple", "sku": "APL", "title": "Apples",
     "variant_title": "", "unit": "KG", "quantity": 1.235, "unit_price": 2.0, "tax_name": null, "tax_rate": 0.0,
     "subtotal": 2.47, "discount": 0.0, "tax": 0.0, "total": 2.47, "available_quantity": null,
     "note": "ripe ones", "allocations": [], "list_price": 2.0, "price_override": null,
     "kind": "GOODS", "open_price": false, "pack_id": null, "pack_name": null, "unit_factor": null,
     "manual_discount": {"type": "PERCENTAGE_RATE", "value": 10.0, "amount": 0.25, "base": 2.47,
                         "reason": "bruised", "applied_by": "user-1", "approved_by": null}},
    {"id": "line-2", "variant_id": "var-cola", "product_id": "prod-cola", "sku": "COLA-6", "title": "Cola",
     "variant_title": "330 ml", "unit": "EACH", "quantity": 2.0, "unit_price": 5.4, "tax_name": "VAT",
     "tax_rate": 21.0, "subtotal": 10.8, "discount": 1.08, "tax": 1.7, "total": 9.72,
     "available_quantity": 4.0, "note": null,
     "allocations": [{"source": "PROMOTION", "level": "LINE", "name": "Spring 10%", "amount": 1.08,
                      "reason": null}],
     "list_price": 5.4, "price_override": 4.5, "override_reason": null, "kind": "GOODS",
     "open_price": false, "pack_id": "pack-6", "pack_name": "Six-pack", "unit_factor": 6.0,
     "manual_discount": null}
  ],
  "discounts": [{"promotion_id": "7e7e7e7e-7e7e-47e7-87e7-7e7e7e7e7e7e", "title": "Spring 10%",
                 "code": "SPRING", "amount": 1.08}],
  "promotion_issue": null,
  "adjustments": [{"name": "Bag fee", "type": "FLAT_RATE", "operation": "ADDITION", "value": 0.2,
                   "amount": 0.2, "removed": false}],
  "adjustment_total": 0.2, "manual_discount": null,
  "created_at": "2024-05-01T09:00:00Z", "updated_at": "2024-05-01T09:05:01Z"
})";

TEST(CartViewTest, WritesEveryKeyInOrder) {
  // Both sides are dumped to compact text, so a key out of order fails the test, as a wrong value
  // would.
  EXPECT_EQ(text(smallCart().toJson()), text(json(kSmallCartJson)));
}

TEST(CartViewTest, KeysThatAreLeftOutRatherThanNull) {
  struct Case {
    const char* label;
    std::optional<std::string> salesPersonnelId;
    std::optional<std::string> salesPersonnelName;
    bool wantSalesKeys;
  };
  // The cases split the predicate's two checks. An absent id and an empty id both drop both keys,
  // even with a name set; a set id keeps both keys, and a missing name is then written as null.
  const Case cases[] = {
      {"no sales person", std::nullopt, std::nullopt, false},
      {"empty sales person id", "", "Ada", false},
      {"sales person without a name", "sp-1", std::nullopt, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    Cart c = smallCart();
    c.SalesPersonnelId = tc.salesPersonnelId;
    c.SalesPersonnelName = tc.salesPersonnelName;
    Json j = c.toJson();
    EXPECT_EQ(j.contains("sales_personnel_id"), tc.wantSalesKeys);
    EXPECT_EQ(j.contains("sales_personnel_name"), tc.wantSalesKeys);
    if (tc.wantSalesKeys) {
      EXPECT_TRUE(j["sales_personnel_name"].is_null());
    }
  }

  // override_reason comes only with a price override, as text or null.
  CartItem plain = looseItem();
  plain.OverrideReason = "stale";
  // looseItem has no PriceOverride, so a reason set on it is still not written.
  EXPECT_FALSE(plain.toJson().contains("override_reason"));
  CartItem overridden = packItem();
  overridden.OverrideReason = "chipped";
  EXPECT_EQ(overridden.toJson()["override_reason"], "chipped");
  overridden.OverrideReason.reset();
  // With an override but no reason, the key is still present, holding null.
  EXPECT_TRUE(overridden.toJson()["override_reason"].is_null());
}

TEST(CartViewTest, PromotionIssueAndHeldCart) {
  Cart c = smallCart();
  c.IsHeld = true;
  c.HeldAt = "2024-05-01T09:03:00Z";
  c.Label = "table 4";
  // The promotion id stays unset and writes as null, and the shortfall of 5 is written as 5.0.
  c.PromotionIssue = CartPromotionIssue{"SPRING", std::nullopt, "MIN_PURCHASE_NOT_MET",
                                        "Minimum purchase amount for this promotion has not been reached", 5};
  Json j = c.toJson();
  EXPECT_EQ(j["is_held"], true);
  EXPECT_EQ(j["held_at"], "2024-05-01T09:03:00Z");
  EXPECT_EQ(j["label"], "table 4");
  EXPECT_EQ(text(j["promotion_issue"]),
            text(json(R"({"code":"SPRING","promotion_id":null,"reason":"MIN_PURCHASE_NOT_MET",
                          "message":"Minimum purchase amount for this promotion has not been reached",
                          "shortfall":5.0})")));
}

TEST(CartViewTest, ReadsTheBackOfficesCart) {
  // The back office's answer, with keys this build does not know and decimals as text.
  Json wire = json(kSmallCartJson);
  wire["channel"] = "web";
  // A decimal given as text, here "2.000", reads as the number 2 and writes back as 2.0, so the
  // round trip still matches the expected record.
  wire["items"][1]["quantity"] = "2.000";
  // An unknown nested object on a line is skipped, like the unknown top-level key.
  wire["items"][1]["stock_location"] = {{"id", 7}};
  auto cart = Cart::fromJson(wire);
  ASSERT_THAT(cart, IsOk());
  EXPECT_EQ(text(cart->toJson()), text(json(kSmallCartJson)));

  // Absent and null members leave the fields empty.
  auto sparse = Cart::fromJson(json(R"({"id":"c","items":[{"id":"l","override_reason":null}],"label":null})"));
  ASSERT_THAT(sparse, IsOk());
  EXPECT_EQ(sparse->Label, std::nullopt);
  EXPECT_EQ(sparse->RegisterId, std::nullopt);
  ASSERT_EQ(sparse->Items.size(), 1u);
  EXPECT_EQ(sparse->Items[0].PriceOverride, std::nullopt);
  // An absent allocations key leaves an empty list rather than failing.
  EXPECT_TRUE(sparse->Items[0].Allocations.empty());
}

TEST(CartViewTest, WrongTypesFailNamingTheKey) {
  struct Case {
    const char* label;
    const char* json;
    const char* message;
  };
  // Each message is a prefix: the path of keys down to the bad member, with list positions in
  // brackets. The second item's quantity is therefore items[1], even though the first item is
  // valid.
  const Case cases[] = {
      {"not an object", "[]", "expected an object"},
      {"total as text", R"({"total":"lots"})", "field \"total\": "},
      {"item quantity", R"({"items":[{"id":"a"},{"quantity":true}]})", "field \"items[1]\": field \"quantity\": "},
      {"allocation amount", R"({"items":[{"allocations":[{"amount":"x"}]}]})",
       "field \"items[0]\": field \"allocations[0]\": field \"amount\": "},
      {"items not a list", R"({"items":{}})", "field \"items\": expected an array"},
      {"issue shortfall", R"({"promotion_issue":{"shortfall":[]}})", "field \"promotion_issue\": field \"shortfall\": "},
      {"held flag", R"({"is_held":"yes"})", "field \"is_held\": "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    auto c = Cart::fromJson(json(tc.json));
    EXPECT_THAT(c, HasErrorStartingWith(tc.message));
    // Every case, top level or nested, fails with the same kind, kInvalidInput.
    EXPECT_THAT(c, HasKind(ErrorKind::kInvalidInput));
  }
}

}  // namespace
}  // namespace ledgerfoil::gateway
