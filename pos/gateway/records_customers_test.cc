// Customer, contact, loyalty and store-credit records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pos/gateway/records_customers.h"
#include "pos/gateway/records_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using records_testing::parse;
using records_testing::roundTrip;

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

// Records without a view are read and written through one list, so the output must equal the input
// key for key, nulls included.
TEST(CustomerRecords, PassedOnRecordsRoundTrip) {
  struct Case {
    const char* label;
    Result<Json> (*roundTrip)(const Json&);
    const char* json;
  };
  // The cases include nulls for optional text and a list for channel_ids, so the null writer and
  // the array writer are both exercised.
  const Case cases[] = {
      {"customer", roundTrip<Customer>,
       R"({"id":"cu-1","display_name":"Ann Lee","first_name":"Ann","last_name":"Lee","company_name":null,)"
       R"("email":"ann@example.com","phone":null})"},
      {"loyalty program", roundTrip<LoyaltyProgram>,
       R"({"id":"lp-1","name":"Points","redemption_rate":0.01,"min_redeemable_points":100.0,"is_active":true,)"
       R"("channel_ids":["ch-1","ch-2"]})"},
      {"loyalty account", roundTrip<LoyaltyAccount>,
       R"({"id":"la-1","customer_id":"cu-1","balance":250.0,"lifetime_points":1250.5,"current_tier":null,)"
       R"("status":"ACTIVE"})"},
      {"contact", roundTrip<Contact>,
       R"({"display_name":"Ann Lee","customer_id":"cu-1","email":null,"phone":"+33 6 12 34 56 78"})"},
  };
  for (const auto& c : cases) {
    Json in = parse(c.json);
    auto out = c.roundTrip(in);
    ASSERT_THAT(out, IsOk()) << c.label;
    EXPECT_EQ(*out, in) << c.label;
  }
}

// Only a non-empty customer id turns a contact into a customer. The extra first_name key is
// ignored and is not copied into the customer.
TEST(CustomerRecords, OnlyContactsWithACustomerIdBecomeCustomers) {
  auto linked = Contact::fromJson(parse(R"({"display_name":"Ann Lee","customer_id":"cu-1","email":"ann@example.com",
                                            "phone":"0612345678","first_name":"ignored"})"));
  ASSERT_THAT(linked, IsOk());
  auto c = customerFromContact(*linked);
  ASSERT_TRUE(c.has_value());
  // A contact carries no first, last or company name, so these three are written as null.
  EXPECT_EQ(dumpJson(c->toJson()),
            R"({"id":"cu-1","display_name":"Ann Lee","first_name":null,"last_name":null,"company_name":null,)"
            R"("email":"ann@example.com","phone":"0612345678"})");

  // Each of these yields nullopt: customer_id absent, customer_id null, and customer_id set to the
  // empty string.
  for (const char* text : {R"({"display_name":"Supplier"})", R"({"display_name":"Supplier","customer_id":null})",
                           R"({"display_name":"Supplier","customer_id":""})"}) {
    auto contact = Contact::fromJson(parse(text));
    ASSERT_THAT(contact, IsOk()) << text;
    EXPECT_FALSE(customerFromContact(*contact).has_value()) << text;
  }
}

// The wire record keeps "10.005" exact, and the view rounds it half away from zero to 10.01.
TEST(CustomerRecords, StoreCreditRoundsTheAvailableAmount) {
  auto w = StoreCreditWire::fromJson(parse(R"({"customer_id":"cu-1","currency_code":"EUR","available":"10.005",
                                               "eligible":false,"message":"credit is held"})"));
  ASSERT_THAT(w, IsOk());
  EXPECT_EQ(dumpJson(toView(*w).toJson()),
            R"({"customer_id":"cu-1","currency_code":"EUR","available":10.01,"eligible":false,)"
            R"("message":"credit is held"})");
  // An object is neither a JSON number nor decimal text, so reading the decimal fails and the
  // error names the key.
  EXPECT_THAT(StoreCreditWire::fromJson(parse(R"({"available":{}})")), 
              HasError(R"(field "available": expected a decimal number, got an object)"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
