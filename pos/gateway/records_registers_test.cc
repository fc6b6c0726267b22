// Register, till and billing records.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "pos/gateway/records_registers.h"
#include "pos/gateway/records_testing.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using records_testing::parse;
using records_testing::roundTrip;

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

// Each case reads a record from JSON and writes it back, and the output must equal the input. The
// cases include an unknown nested key in the open shift and, in billing, a number too long for a
// double, both of which must come back unchanged.
TEST(RegisterRecords, PassedOnRecordsRoundTrip) {
  struct Case {
    const char* label;
    // A function pointer, so one table can test several record types.
    Result<Json> (*roundTrip)(const Json&);
    const char* json;
  };
  const Case cases[] = {
      {"register with open shift", roundTrip<Register>,
       R"({"id":"r-1","channel_id":"ch-1","channel_name":"Shop","location_id":"l-1","location_name":null,)"
       R"("default_customer_id":"walk-in","code":"F1","name":"Front","is_active":true,)"
       R"("tender_accounts":[{"method":"CASH","account_id":"acc-1"},{"method":"CARD","account_id":"acc-2"}],)"
       R"("current_shift":{"id":"s-1","status":"OPEN","opening_float":100.0,"future_key":[1,2]},)"
       R"("quotes_ready":false,"quotes_issue":"no price book","max_discount_percent":12.5,)"
       R"("discount_reasons":["damaged","loyal customer"]})"},
      {"register without shift", roundTrip<Register>,
       R"({"id":"r-2","channel_id":"ch-1","channel_name":null,"location_id":"l-1","location_name":"Main",)"
       R"("default_customer_id":null,"code":"B2","name":"Back","is_active":false,"tender_accounts":[],)"
       R"("current_shift":null,"quotes_ready":true,"quotes_issue":null,"max_discount_percent":0.0,)"
       R"("discount_reasons":[]})"},
      {"till", roundTrip<Till>, R"({"id":"t-1","name":"Till 1","fingerprint":"AB12-CD34-EF56-7890","status":"ACTIVE"})"},
      {"billing as sent", roundTrip<Billing>,
       R"({"id":"b-1","account_id":"a","account_name":"Shop Ltd","change_plan":null,"billing_method":"card",)"
       R"("created_at":"2025-01-01T00:00:00Z","usage":{"tills":2},"health":"ok","subscription_plan":{"n":"pro"},)"
       R"("promotional_credits":[],"cycle":"monthly","unknown":12345678901234567890.123})"},
  };
  for (const auto& c : cases) {
    Json in = parse(c.json);
    auto out = c.roundTrip(in);
    ASSERT_THAT(out, IsOk()) << c.label;
    EXPECT_EQ(*out, in) << c.label;
  }
}

// Only the id is given; the lists still come out as empty arrays and the shift as null instead of
// being left out.
TEST(RegisterRecords, SparseRegisterGetsEmptyListsAndNoShift) {
  auto r = Register::fromJson(parse(R"({"id":"r-1"})"));
  ASSERT_THAT(r, IsOk());
  Json j = r->toJson();
  EXPECT_EQ(j["tender_accounts"], Json::array());
  EXPECT_EQ(j["discount_reasons"], Json::array());
  EXPECT_TRUE(j["current_shift"].is_null());
}

// Each whole message is matched: the key path, as in "tender_accounts[0]", then what was expected
// and what was found.
TEST(RegisterRecords, BadAnswersFailNamingTheKey) {
  EXPECT_THAT(Register::fromJson(parse(R"({"current_shift":"s-1"})")),
              HasError(R"(field "current_shift": expected an object, got a string)"));
  EXPECT_THAT(Register::fromJson(parse(R"({"tender_accounts":[{"method":1}]})")),
              HasError(R"(field "tender_accounts[0]": field "method": expected a string, got a number)"));
  EXPECT_THAT(Register::fromJson(parse(R"({"max_discount_percent":"ten"})")),
              HasError(R"(field "max_discount_percent": invalid decimal number: "ten")"));
  // The value itself is the top level, so the message has no field prefix.
  EXPECT_THAT(Billing::fromJson(parse(R"("billing")")), HasError("expected an object, got a string"));
}

}  // namespace
}  // namespace ledgerfoil::gateway
