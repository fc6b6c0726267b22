/*
 * Runs the price command on a full cart and on broken inputs and compares its output byte for
 * byte. One input priced from a file, from standard input and after -- must give the same exact
 * line. A pricing failure must come back as an error object on stdout with status 1. Unreadable or
 * ill-typed input must go to stderr with status 2 and a prefix naming its source. Argument
 * mistakes must print the command's usage.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "tools/ledgerfoil/cli.h"
#include "tools/ledgerfoil/command_testing.h"

namespace ledgerfoil::cli {
namespace {

using testing::Outcome;

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// price forwards to invoke unchanged, so its args still begin with the command name.
class PriceCommand : public testing::CommandTest {
 protected:
  static Outcome price(std::vector<std::string> args, const std::string& stdinText = "") {
    return invoke(args, stdinText);
  }
};

// One tax-inclusive line with a line discount, a 10 % code promotion, a shipping code that
// cannot apply, a service charge and a cart discount, at an exchange rate of 2.
constexpr const char* kInput = R"({
  "project_id": "proj",
  "currency_code": "EUR",
  "exchange_rate": "2",
  "now": "2026-06-15T12:00:00Z",
  "lines": [{
    "id": "00000000-0000-0000-0000-0000000000a1",
    "variant_id": "00000000-0000-0000-0000-0000000000b1",
    "product_id": "00000000-0000-0000-0000-0000000000c1",
    "title": "Tea", "sku": "TEA", "unit": "EACH", "kind": "GOODS",
    "unit_price": "11.50", "tax_rate": "15", "is_tax_inclusive": true, "quantity": 2,
    "manual_discount": {"type": "FLAT_RATE", "value": "1", "reason": "dent"}
  }],
  "promotions": [
    {"id": "00000000-0000-0000-0000-0000000000d1", "title": "Ten off", "code": "TEN", "method": "CODE",
     "type": "PERCENTAGE", "status": "ACTIVE", "applies_to": "ORDER", "value": "10",
     "starts_at": "2026-01-01T00:00:00Z"},
    {"id": "00000000-0000-0000-0000-0000000000d2", "title": "Ship free", "code": "SHIP", "method": "CODE",
     "type": "FREE_SHIPPING", "status": "ACTIVE", "starts_at": "2026-01-01T00:00:00Z"}
  ],
  "adjustments": [{"name": "Service", "account_id": "00000000-0000-0000-0000-0000000000e1",
                   "type": "PERCENTAGE_RATE", "operation": "ADDITION", "value": "10"}],
  "manual_discount": {"type": "PERCENTAGE_RATE", "value": "5", "reason": "regular"}
})";

// Net 20 (10 each), tax 3. The promotion takes 10 % of 40 reference = 4 → 2; the line discount 1
// of the 18 left; the cart discount 5 % of 17 = 0.85. Tax on 16.15 net is 2.4225; the service
// charge is 10 % of 18.5725.
constexpr const char* kOutput =
    R"({"lines":[{"id":"00000000-0000-0000-0000-0000000000a1","cart_id":"00000000-0000-0000-0000-000000000000",)"
    R"("variant_id":"00000000-0000-0000-0000-0000000000b1","product_id":"00000000-0000-0000-0000-0000000000c1",)"
    R"("pack_id":null,"inventory_id":null,"account_id":null,"tax_id":null,"form_id":null,"price_book_id":null,)"
    R"("override_approved_by":null,"project_id":"","sku":"TEA","title":"Tea","variant_title":"","tax_name":"",)"
    R"("note":null,"override_reason":null,"pack_name":null,"position":0,"is_tax_inclusive":true,)"
    R"("track_inventory":false,"open_price":false,"unit_price":"11.5","list_price":"0","compare_at_price":"0",)"
    R"("rate":"10","tax_rate":"15","subtotal":"20","discount":"3.85","undiscounted_tax":"3","tax":"2.4225",)"
    R"("total":"18.5725","add_on":"0","price_override":null,"unit_factor":null,"quantity":2,"available":null,)"
    R"("kind":"GOODS","unit":"EACH","answers":[],"collection_ids":[],)"
    R"("discount_allocations":[)"
    R"({"source":"PROMOTION","level":"ORDER","promotion_id":"00000000-0000-0000-0000-0000000000d1","name":"Ten off","amount":"2"},)"
    R"({"source":"MANUAL","level":"LINE","name":"Discount: dent","reason":"dent","amount":"1"},)"
    R"({"source":"MANUAL","level":"ORDER","name":"Discount: regular","reason":"regular","amount":"0.85"}],)"
    R"("manual_discount":{"type":"FLAT_RATE","value":"1","amount":"1","base":"18","reason":"dent"},)"
    R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z","needed_by":null,)"
    R"("cart":null,"variant":null}],)"
    R"("items":[{"detail":"Tea","sku":"","tax_name":"","unit":"EACH","kind":"GOODS","quantity":2,)"
    R"("inventory_id":null,"account_id":null,"tax_id":null,"location_id":null,"vat":"2.4225","rate":"10",)"
    R"("amount":"22.4225","discount":"3.85","undiscounted_vat":"3","cost_price":null,)"
    R"("discount_allocations":[)"
    R"({"source":"PROMOTION","level":"ORDER","promotion_id":"00000000-0000-0000-0000-0000000000d1","name":"Ten off","amount":"2"},)"
    R"({"source":"MANUAL","level":"LINE","name":"Discount: dent","reason":"dent","amount":"1"},)"
    R"({"source":"MANUAL","level":"ORDER","name":"Discount: regular","reason":"regular","amount":"0.85"}],)"
    R"("manual_discount":{"type":"FLAT_RATE","value":"1","reason":"dent"},"dynamic_fields":null}],)"
    R"("adjustments":[)"
    R"({"name":"Ten off","account_id":"00000000-0000-0000-0000-000000000000","value":"2","type":"FLAT_RATE",)"
    R"("operation":"SUBTRACTION","promotion_id":"00000000-0000-0000-0000-0000000000d1","code_used":"TEN",)"
    R"("amount":"2","loyalty_points":null},)"
    R"({"name":"Discount: dent","account_id":"00000000-0000-0000-0000-000000000000","value":"1",)"
    R"("type":"FLAT_RATE","operation":"SUBTRACTION","promotion_id":null,"code_used":null,"amount":"1",)"
    R"("loyalty_points":null,"manual":{"reason":"dent","level":"LINE","type":"FLAT_RATE","value":"1",)"
    R"("line_amounts":["1"]}},)"
    R"({"name":"Discount: regular","account_id":"00000000-0000-0000-0000-000000000000","value":"0.85",)"
    R"("type":"FLAT_RATE","operation":"SUBTRACTION","promotion_id":null,"code_used":null,"amount":"0.85",)"
    R"("loyalty_points":null,"manual":{"reason":"regular","level":"ORDER","type":"PERCENTAGE_RATE",)"
    R"("value":"5","line_amounts":["0.85"]}},)"
    R"({"name":"Service","account_id":"00000000-0000-0000-0000-0000000000e1","value":"10",)"
    R"("type":"PERCENTAGE_RATE","operation":"ADDITION","promotion_id":null,"code_used":null,)"
    R"("amount":"1.8573","loyalty_points":null}],)"
    R"("discounts":[{"promotion_id":"00000000-0000-0000-0000-0000000000d1","title":"Ten off","code":"TEN",)"
    R"("type":"PERCENTAGE","applies_to":"ORDER","amount":"2"}],)"
    R"("exchange_rate":"2","subtotal":"20","discount_total":"3.85","tax_total":"2.4225","total":"20.4298",)"
    R"("loyalty_amount":"0",)"
    R"("cart_adjustments":[{"name":"Service","account_id":"00000000-0000-0000-0000-0000000000e1",)"
    R"("type":"PERCENTAGE_RATE","operation":"ADDITION","value":"10","amount":"1.8573"}],)"
    R"("adjustment_total":"1.8573",)"
    R"("manual_discount":{"type":"PERCENTAGE_RATE","value":"5","amount":"0.85","base":"17","reason":"regular"},)"
    R"("code_rejections":[{"promotion_id":"00000000-0000-0000-0000-0000000000d2","code":"SHIP",)"
    R"("reason":"shipping discounts cannot be applied to this cart","reason_code":"SHIPPING_NOT_SUPPORTED",)"
    R"("message":"Shipping discounts cannot be applied to this cart","shortfall":"0"}]})"
    "\n";

// In kOutput the line discount 3.85 is 2 + 1 + 0.85, and the line total 18.5725 is 16.15 plus
// 2.4225 tax. The service charge of 1.85725 appears as 1.8573, and the cart total 20.4298 is
// 18.5725 + 1.8573. The bases 18 and 17 show the discounts applied in turn: the promotion, then
// the line discount, then the cart discount. Members absent from kInput come back as zero ids,
// empty strings, nulls or the time 0001-01-01, so the expected text pins those defaults as well.
TEST_F(PriceCommand, PricesAFileOrStandardInputExactly) {
  const std::string path = write("cart.json", kInput);
  // The same expected text for all three forms shows the source changes nothing, and a path after
  // -- is still the file. The SHIP code does not fail the pass: it appears under code_rejections
  // while pricing succeeds.
  for (const auto& [args, stdinText] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"price", path}, ""},
           {{"price", "-"}, kInput},
           {{"price", "--", path}, ""},
       }) {
    const Outcome o = price(args, stdinText);
    EXPECT_EQ(o.status, kExitOk) << args.back();
    EXPECT_EQ(o.out, kOutput) << args.back();
    EXPECT_THAT(o.err, IsEmpty()) << args.back();
  }
}

// loyalty_amount 40.02 at exchange rate 2 is a redemption of 20.01, just above the single line of
// 20, so Compute fails. Its sentence goes to stdout as JSON and stderr stays empty.
TEST_F(PriceCommand, AFailedPassPrintsItsSentenceAsJson) {
  const std::string path =
      write("loyalty.json", R"({"exchange_rate":"2","loyalty_points":"100","loyalty_amount":"40.02",
        "lines":[{"unit_price":"20","quantity":1,"title":"Tea"}]})");
  const Outcome o = price({"price", path});
  EXPECT_EQ(o.status, kExitFailed);
  EXPECT_EQ(o.out, R"({"error":"loyalty redemption of 20.01 exceeds the remaining cart value"})"
                   "\n");
  EXPECT_THAT(o.err, IsEmpty());
}

// Each fault comes from a different stage: reading the file, parsing JSON, the top-level shape,
// unknown keys and typed fields. Field errors nest their path, e.g. field "lines[0]": field
// "quantity".
TEST_F(PriceCommand, UnreadableInputNamesWhatIsWrong) {
  struct Case {
    const char* label;
    std::string content;  // empty: the file does not exist
    std::string wantAfterSource;
  };
  const Case cases[] = {
      {"missing file", "", "cannot read the file: no such file or directory"},
      {"malformed JSON", R"({"lines":[)", "invalid JSON at byte"},
      {"not an object", "[]", "expected a JSON object, got an array"},
      {"misspelt key", R"({"exchange_rat":"2"})", "unknown key \"exchange_rat\""},
      {"bad line field", R"({"lines":[{"quantity":"two"}]})", "field \"lines[0]\": field \"quantity\": "},
      {"bad rate", R"({"exchange_rate":true})", "field \"exchange_rate\": "},
      {"bad moment", R"({"now":"tomorrow"})", "field \"now\": "},
  };
  for (const Case& c : cases) {
    // The missing-file case points at a name never written in the test's folder; every other case
    // overwrites in.json.
    const std::string path = c.content.empty() ? (dir_ / "absent.json").string() : write("in.json", c.content);
    const Outcome o = price({"price", path});
    EXPECT_EQ(o.status, kExitUsage) << c.label;
    EXPECT_THAT(o.out, IsEmpty()) << c.label;
    // The message begins with the path exactly as given, and out stays empty because nothing was
    // priced.
    EXPECT_THAT(o.err, StartsWith("ledgerfoil: price: " + path + ": " + c.wantAfterSource)) << c.label;
  }
  // Input read from "-" is named "standard input" in the message, not "-".
  const Outcome fromStdin = price({"price", "-"}, "{");
  EXPECT_EQ(fromStdin.status, kExitUsage);
  EXPECT_THAT(fromStdin.err, StartsWith("ledgerfoil: price: standard input: invalid JSON at byte"));
}

TEST_F(PriceCommand, BadUsage) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string wantMessage;
  };
  // "--fast" is refused even though a file follows it, because options are checked as they are
  // met.
  const Case cases[] = {
      {"no file", {"price"}, "missing FILE"},
      {"two files", {"price", "a.json", "b.json"}, "expected one FILE"},
      {"unknown option", {"price", "--fast", "a.json"}, "unknown option \"--fast\""},
  };
  // Every mistake prints its own message and the usage line on err, and nothing on out.
  for (const Case& c : cases) {
    const Outcome o = price(c.args);
    EXPECT_EQ(o.status, kExitUsage) << c.label;
    EXPECT_THAT(o.out, IsEmpty()) << c.label;
    EXPECT_THAT(o.err, HasSubstr("ledgerfoil: price: " + c.wantMessage)) << c.label;
    EXPECT_THAT(o.err, HasSubstr("usage: ledgerfoil price FILE|-")) << c.label;
  }
}

}  // namespace
}  // namespace ledgerfoil::cli
