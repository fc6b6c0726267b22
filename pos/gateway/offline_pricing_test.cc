/*
 * Tests OfflinePricing against kPricing, a full back-office answer that also carries the unknown
 * key tax_mode. The tests check the decoded values, down to nested promotions and scale rules.
 * They check that the stored toJson form parses back to the same text. They check that each bad
 * member fails with kInvalidInput and a message naming the key path, with "[index]" for list
 * elements.
 */
#include "pos/gateway/offline_pricing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ledgerfoil::testing::HasErrorStartingWith;
using ledgerfoil::testing::HasKind;
using ledgerfoil::testing::IsOk;

// A register's pricing context as the back office answers it, with a key this build does not know.
constexpr std::string_view kPricing = R"({
  "register_id": "3b3b3b3b-3b3b-43b3-83b3-3b3b3b3b3b3b",
  "channel_id": "6c6c6c6c-6c6c-46c6-86c6-6c6c6c6c6c6c",
  "currency_code": "EUR",
  "exchange_rate": "1.0825",
  "default_customer_id": "9d9d9d9d-9d9d-49d9-89d9-9d9d9d9d9d9d",
  "promotions": [
    {"id": "7e7e7e7e-7e7e-47e7-87e7-7e7e7e7e7e7e", "project_id": "proj-7", "reference": "PRM-0001",
     "title": "Summer 10%", "code": "SUMMER", "usage_limit": 500, "usage_limit_per_customer": 1,
     "usage_count": 12, "method": "CODE", "type": "PERCENTAGE", "status": "ACTIVE",
     "applies_to": "ENTIRE_ORDER", "value": "10", "applies_on_each_item": false, "unique_codes": false,
     "tiers": [], "currency_values": [{"currency_code": "EUR", "value": "5"}],
     "requirement": {"type": "MIN_PURCHASE_AMOUNT", "value": "20"},
     "combines_with": {"product_discounts": true, "order_discounts": false, "shipping_discounts": false},
     "customer_eligibility": {"type": "ALL", "customer_ids": [], "segment_ids": []},
     "buy_x_get_y": null, "channel_ids": [], "eligible_product_ids": [], "eligible_collection_ids": [],
     "starts_at": "2024-06-01T00:00:00Z", "ends_at": "2024-09-01T00:00:00Z",
     "created_at": "2024-05-20T08:00:00Z", "updated_at": "2024-05-21T08:00:00Z", "deleted_at": null},
    {"id": "7e7e7e7e-7e7e-47e7-87e7-7e7e7e7e7e7f", "title": "Two for one", "method": "AUTOMATIC",
     "type": "BUY_X_GET_Y", "status": "ACTIVE", "value": 0,
     "buy_x_get_y": {"buy_quantity": 2, "get_quantity": 1, "get_discount_type": "PERCENTAGE_RATE",
                     "get_discount_value": "100"},
     "starts_at": "2024-01-01T00:00:00Z"}
  ],
  "generated_at": "2024-06-02T10:15:30.5Z",
  "service_adjustments": [
    {"name": "Service charge", "account_id": "8a8a8a8a-8a8a-48a8-88a8-8a8a8a8a8a8d", "value": "12.5",
     "type": "PERCENTAGE_RATE", "operation": "ADDITION"},
    {"name": "Bag fee", "account_id": "8a8a8a8a-8a8a-48a8-88a8-8a8a8a8a8a8e", "value": 0.2,
     "type": "FLAT_RATE", "operation": "ADDITION"}
  ],
  "scale_rules": [
    {"id": "4a4a4a4a-4a4a-44a4-84a4-4a4a4a4a4a4a", "project_id": "5b5b5b5b-5b5b-45b5-85b5-5b5b5b5b5b5b",
     "name": "Deli weight", "prefix": "21", "layout": "PPIIIIIVVVVVC", "value_type": "WEIGHT",
     "decimals": 3, "unit": "KG", "is_active": true,
     "created_at": "2024-01-01T00:00:00Z", "updated_at": "2024-01-01T00:00:00Z", "deleted_at": null}
  ],
  "sales_personnel": [
    {"id": "sp-1", "name": "Ada Lovelace", "type": "EMPLOYEE", "user_id": "1f1f1f1f-1f1f-41f1-81f1-1f1f1f1f1f1f"},
    {"id": "sp-2", "name": "Guest stylist", "type": "CONTRACTOR", "user_id": null}
  ],
  "tax_mode": "inclusive"
})";

// Also checks the nested record types read through the outer one, including absent optional
// members reading as nullopt.
TEST(OfflinePricingTest, DecodesTheBackOfficesAnswer) {
  auto p = OfflinePricing::parse(kPricing);
  ASSERT_THAT(p, IsOk());
  EXPECT_EQ(p->RegisterId, "3b3b3b3b-3b3b-43b3-83b3-3b3b3b3b3b3b");
  EXPECT_EQ(p->ChannelId, "6c6c6c6c-6c6c-46c6-86c6-6c6c6c6c6c6c");
  EXPECT_EQ(p->CurrencyCode, "EUR");
  // Compared as decimal text so the check sees the exact digits, with no rounding through a
  // double.
  EXPECT_EQ(p->ExchangeRate.toString(), "1.0825");
  EXPECT_EQ(p->DefaultCustomerId, "9d9d9d9d-9d9d-49d9-89d9-9d9d9d9d9d9d");
  // The half-second fraction survives reading and prints back as ".5".
  EXPECT_EQ(formatRfc3339Nano(p->GeneratedAt), "2024-06-02T10:15:30.5Z");

  ASSERT_EQ(p->Promotions.size(), 2u);
  EXPECT_EQ(p->Promotions[0].Code, "SUMMER");
  EXPECT_EQ(p->Promotions[0].Method, "CODE");
  EXPECT_EQ(p->Promotions[0].Requirement.Value.toString(), "20");
  ASSERT_TRUE(p->Promotions[1].BuyXGetY.has_value());
  EXPECT_EQ(p->Promotions[1].BuyXGetY->BuyQuantity, 2);
  // The second promotion's JSON has no "code" key at all, so Code stays empty rather than an empty
  // string.
  EXPECT_EQ(p->Promotions[1].Code, std::nullopt);

  ASSERT_EQ(p->ServiceAdjustments.size(), 2u);
  EXPECT_EQ(p->ServiceAdjustments[0].Value.toString(), "12.5");
  // The bag fee is a JSON number (0.2), not text, yet reads to the same decimal "0.2" as the text
  // form does.
  EXPECT_EQ(p->ServiceAdjustments[1].Value.toString(), "0.2");
  EXPECT_EQ(p->ServiceAdjustments[1].Type, "FLAT_RATE");

  ASSERT_EQ(p->ScaleRules.size(), 1u);
  EXPECT_EQ(p->ScaleRules[0].Prefix, "21");
  EXPECT_EQ(p->ScaleRules[0].Unit, "KG");

  ASSERT_EQ(p->SalesPersonnel.size(), 2u);
  EXPECT_EQ(p->SalesPersonnel[0].UserId, "1f1f1f1f-1f1f-41f1-81f1-1f1f1f1f1f1f");
  EXPECT_EQ(p->SalesPersonnel[1].Name, "Guest stylist");
  EXPECT_EQ(p->SalesPersonnel[1].Type, "CONTRACTOR");
  EXPECT_EQ(p->SalesPersonnel[1].UserId, std::nullopt);
}

// Parsing, writing, then parsing and writing again must give identical dumped text, so the stored
// form is stable after one pass.
TEST(OfflinePricingTest, StoredFormReadsBackUnchanged) {
  auto p = OfflinePricing::parse(kPricing);
  ASSERT_THAT(p, IsOk());
  Json stored = p->toJson();
  EXPECT_EQ(stored["exchange_rate"], "1.0825");
  EXPECT_EQ(stored["generated_at"], "2024-06-02T10:15:30.5Z");
  // An unknown key is accepted on reading but dropped, never carried into the stored form.
  EXPECT_FALSE(stored.contains("tax_mode"));

  auto again = OfflinePricing::parse(dumpJson(stored));
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(dumpJson(again->toJson()), dumpJson(stored));

  // A context without a walk-in customer keeps that visible as null.
  OfflinePricing bare;
  // A default-constructed context: DefaultCustomerId is unset and the lists are empty, so toJson
  // writes null and [] rather than leaving the keys out.
  Json j = bare.toJson();
  EXPECT_TRUE(j["default_customer_id"].is_null());
  EXPECT_EQ(j["promotions"], Json::array());
  EXPECT_EQ(j["sales_personnel"], Json::array());
}

TEST(OfflinePricingTest, BadValuesFailNamingTheKey) {
  struct Case {
    const char* label;
    const char* key;
    const char* value;  // JSON text replacing the member
    const char* message;
  };
  // Each case replaces one top-level member of a fresh copy of kPricing with the given JSON. The
  // expected message is a prefix, so only the key path and any fixed lead text are pinned.
  const Case cases[] = {
      {"rate not a decimal", "exchange_rate", R"("1,08")", "field \"exchange_rate\": "},
      {"rate a boolean", "exchange_rate", "true", "field \"exchange_rate\": "},
      {"register id a number", "register_id", "12", "field \"register_id\": "},
      {"walk-in customer an object", "default_customer_id", "{}", "field \"default_customer_id\": "},
      {"promotions an object", "promotions", "{}", "field \"promotions\": expected an array"},
      {"promotion value", "promotions", R"([{"title":"ok"},{"value":"ten"}])",
       "field \"promotions[1]\": field \"value\": "},
      {"promotion start", "promotions", R"([{"starts_at":"next week"}])", "field \"promotions[0]\": field \"starts_at\": "},
      {"generated_at not a time", "generated_at", R"("2024-13-01T00:00:00Z")", "field \"generated_at\": "},
      {"adjustment value", "service_adjustments", R"([{"value":"x"}])",
       "field \"service_adjustments[0]\": field \"value\": "},
      {"scale rule layout", "scale_rules", R"([{"layout":7}])", "field \"scale_rules[0]\": field \"layout\": "},
      {"sales person user", "sales_personnel", R"([{"id":"sp","user_id":5}])",
       "field \"sales_personnel[0]\": field \"user_id\": "},
      {"sales person not an object", "sales_personnel", R"(["sp-1"])", "field \"sales_personnel[0]\": "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.label);
    // Parsed anew on every pass so one case's replacement never leaks into the next.
    Json j = parseJson(kPricing).value();
    j[tc.key] = parseJson(tc.value).value();
    auto p = OfflinePricing::fromJson(j);
    EXPECT_THAT(p, HasErrorStartingWith(tc.message));
    EXPECT_THAT(p, HasKind(ErrorKind::kInvalidInput));
  }

  // Cut-off text fails in parseJson itself. "[]" is valid JSON but not an object, and an empty
  // string still fails with kInvalidInput.
  EXPECT_THAT(OfflinePricing::parse(R"({"register_id":)"), HasErrorStartingWith("invalid JSON"));
  EXPECT_THAT(OfflinePricing::parse("[]"), HasErrorStartingWith("expected an object"));
  EXPECT_THAT(OfflinePricing::parse(""), HasKind(ErrorKind::kInvalidInput));
}

}  // namespace
}  // namespace ledgerfoil::gateway
