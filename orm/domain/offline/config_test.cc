/*
 * Drives DecodeConfigSections with payloads built from hand-written record text. A mixed file
 * decodes into every list, and an empty cashier section still means replace. Each kind of bad
 * record or section gives its exact opening sentence, and product and cashier records survive a
 * trip through their JSON form.
 */
#include "orm/domain/offline/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/domain/offline/pin.h"

namespace ledgerfoil::orm::offline {
namespace {

using ::testing::HasSubstr;

// Hashed once and reused; the tiny memory and pass settings keep each hash cheap, and decoding
// only needs a hash ParsePinHash accepts.
std::string pinHash() {
  static const std::string hash = *HashPin("482913", {.MemoryKiB = 8, .Passes = 1, .Lanes = 1});
  return hash;
}

// Gives the text of a cashier record with a valid hash and a null expiry, so each case varies only
// id and role.
std::string cashier(std::string_view id, std::string_view role) {
  return Json{{"id", id}, {"first_name", "Ana"}, {"last_name", "Lind"}, {"email", "ana@example.com"},
              {"role", role}, {"pin_hash", pinHash()}, {"expires_at", nullptr}}
      .dump();
}

// Each string becomes one raw record of the section, left unparsed until decoding.
Section section(std::string kind, std::vector<std::string> records) {
  Section s{std::move(kind), {}};
  for (auto& r : records) s.Records.emplace_back(std::move(r));
  return s;
}

// A product with a pack, a list of collections and an arbitrary unit_price_measure object, which
// ConfigProduct keeps as raw Json.
const std::string kProduct =
    R"({"register_id":"r1","variant_id":"v1","product_id":"p1","sku":"TEA-1","title":"Tea","has_price":true,)"
    R"("currency_code":"EUR","price":"3.50","available_quantity":12.5,"packs":[{"id":"a3f1c2d4-0000-4000-8000-000000000001",)"
    R"("name":"Box","quantity":6,"price":"19.00","barcode":null}],"unit_price_measure":{"measure":"KG"},)"
    R"("collection_ids":["c1"],"position":4,"tax_rate":"21"})";
const std::string kCategory = R"({"register_id":"r1","id":"k1","name":"Drinks","product_count":3,"position":2})";

// Sections come out of kind order and products twice: products from both sections add up, and
// price "3.50" is read as 3.5.
TEST(ConfigSectionsTest, DecodesEverySectionAndAddsUpCatalogueSections) {
  Payload p{{section("catalog.products", {kProduct}), section("auth.cashiers", {cashier("u1", "manager")}),
             section("catalog.categories", {kCategory}), section("catalog.products", {kProduct})}};
  auto got = DecodeConfigSections(p);
  ASSERT_TRUE(got.ok()) << got.error().message();
  ASSERT_EQ(got->Products.size(), 2u);
  EXPECT_EQ(got->Products[0].Price.toString(), "3.5");
  EXPECT_EQ(got->Products[0].Packs.at(0).Name, "Box");
  EXPECT_EQ(got->Products[0].UnitPriceMeasure.dump(), R"({"measure":"KG"})");
  EXPECT_EQ(got->Products[0].Position, 4);
  ASSERT_EQ(got->Categories.size(), 1u);
  EXPECT_EQ(got->Categories[0].Name, "Drinks");
  ASSERT_EQ(got->Cashiers.size(), 1u);
  EXPECT_EQ(got->Cashiers[0].Role, "manager");
  EXPECT_TRUE(got->ReplaceCashiers);
}

// An empty cashier section sets ReplaceCashiers with no cashiers, while a file with no sections
// leaves it false.
TEST(ConfigSectionsTest, AnEmptyCashierSectionStillReplacesTheSet) {
  auto got = DecodeConfigSections(Payload{{section("auth.cashiers", {})}});
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(got->ReplaceCashiers);
  EXPECT_TRUE(got->Cashiers.empty());
  auto none = DecodeConfigSections(Payload{});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->ReplaceCashiers);
}

TEST(ConfigSectionsTest, TheFirstBadRecordOrSectionGivesItsSentence) {
  struct Case {
    const char* name;
    std::vector<Section> sections;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {"outbox", {section("outbox", {})},
       "this file is an export from a till; send it to Ledgerfoil instead of importing it"},
      {"cashiers twice", {section("auth.cashiers", {}), section("auth.cashiers", {})},
       "sync file lists offline cashiers more than once"},
      {"unreadable cashier", {section("auth.cashiers", {R"({"id":"u1","role":7})"})},
       "sync file has an unreadable auth.cashiers record: "},
      {"cashier not an object", {section("auth.cashiers", {"[1]"})},
       "sync file has an unreadable auth.cashiers record: "},
      {"no id", {section("auth.cashiers", {cashier("", "cashier")})}, "sync file contains a cashier without an id"},
      {"twice", {section("auth.cashiers", {cashier("u1", "cashier"), cashier("u1", "cashier")})},
       "sync file lists cashier u1 twice"},
      {"owner second", {section("auth.cashiers", {cashier("u1", "cashier"), cashier("u2", "owner")})},
       "cashier u2 has an unknown role \"owner\""},
      {"bad hash",
       {section("auth.cashiers", {R"({"id":"u3","role":"cashier","pin_hash":"$argon2id$v=19$m=8$x$y"})"})},
       "cashier u3 has an invalid PIN hash"},
      {"product without variant", {section("catalog.products", {R"({"register_id":"r1"})"})},
       "sync file contains a product without a register or variant"},
      {"unreadable product", {section("catalog.products", {R"({"register_id":"r1","variant_id":"v","price":"x"})"})},
       "sync file has an unreadable catalog.products record: "},
      {"category without id", {section("catalog.categories", {R"({"register_id":"r1","id":""})"})},
       "sync file contains a category without a register or id"},
      {"prices", {section("catalog.products", {kProduct}), section("catalog.prices", {})},
       "sync file contains unsupported data (catalog.prices); update the app and try again"},
  };
  // Each message must begin with its sentence, since rfind from position 0 finds it only at the
  // start. Unreadable cases end with ": " because the wrapped decode error follows.
  for (const Case& c : cases) {
    auto got = DecodeConfigSections(Payload{c.sections});
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_THAT(got.error().message(), HasSubstr(c.sentence)) << c.name;
    EXPECT_EQ(got.error().message().rfind(c.sentence, 0), 0u) << c.name << ": " << got.error().message();
  }
}

// The product is written, read again and its second JSON compared with the first; the cashier's
// JSON must equal the text it was read from.
TEST(ConfigSectionsTest, RecordsRoundTripThroughTheirJsonForm) {
  auto p = ConfigProduct::fromJson(*parseJson(kProduct));
  ASSERT_TRUE(p.ok());
  auto again = ConfigProduct::fromJson(p->toJson());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->toJson(), p->toJson());
  auto c = ConfigCashier::fromJson(*parseJson(cashier("u9", "cashier")));
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->toJson().dump(), parseJson(cashier("u9", "cashier"))->dump());
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
