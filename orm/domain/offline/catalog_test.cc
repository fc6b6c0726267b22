/*
 * Checks the JSON form of the offline catalogue records. A full product must survive a read and
 * write unchanged, and member order or unknown keys must not change what is read. Decimals and
 * quantities given as either numbers or text come out in one canonical form. Some members are
 * dropped when empty, and a bad member's error names its path of keys.
 */
#include "orm/domain/offline/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "testing/result_matchers.h"

namespace ledgerfoil::orm::offline {
namespace {

using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::IsOk;

// A parse failure is recorded without stopping the test, and an empty Json is returned so the
// caller can go on.
Json parse(std::string_view text) {
  auto j = parseJson(text);
  EXPECT_THAT(j, IsOk());
  return j.ok() ? *j : Json();
}

// Every member given, in the order toJson writes them, decimals as the text toJson gives.
constexpr std::string_view kFullProduct = R"({
  "register_id": "r1", "variant_id": "v1", "product_id": "p1", "tax_name": "VAT", "sku": "SKU-1",
  "title": "Coffee", "variant_title": "1 kg", "currency_code": "EUR", "inventory_id": "i1",
  "barcode": "4006381333931", "ean": null, "condition_note": "dented box",
  "category_id": "c1", "category_name": "Drinks", "image": null, "price_book_id": "pb1",
  "plu": "4011", "tax_id": "t1", "has_price": true, "track_inventory": true, "is_taxable": true,
  "backorder": false, "tax_inclusive": true, "open_price": true, "duration_minutes": 45,
  "collection_ids": ["col1", "col2"],
  "packs": [{"id": "pk1", "name": "Case of 6", "quantity": 6, "price": "54.5", "barcode": null}],
  "selling_unit": "KG", "condition": "USED", "kind": "GOODS",
  "price": "12345678901234567890.1234", "tax_rate": "21", "compare_at_price": "0.0001",
  "quantity_step": 0.25, "available_quantity": 12.5,
  "unit_price_measure": {"quantity_value": "1", "quantity_unit": "KG", "reference_value": "100",
                         "reference_unit": "G"},
  "updated_at": "2026-12-14T08:30:15.123456789Z"
})";

TEST(CatalogProductTest, FullRecordRoundTripsExactly) {
  const Json fixture = parse(kFullProduct);
  auto product = CatalogProduct::fromJson(fixture);
  ASSERT_THAT(product, IsOk());
  // A price beyond a double's precision stays exact.
  EXPECT_EQ(product->Price.toString(), "12345678901234567890.1234");
  // Comparing dumped text checks every member at once, including the nulls and the decimal text
  // toJson chooses, so any key dropped, added or reformatted on the way fails here.
  EXPECT_EQ(dumpJson(product->toJson()), dumpJson(fixture));
}

// Members are read in the order senders usually write them; any other order, with unknown keys
// in between, must decode to the same record.
TEST(CatalogProductTest, MemberOrderDoesNotMatter) {
  const Json fixture = parse(kFullProduct);
  Json reversed = Json::object();
  const auto& members = fixture.get_ref<const Json::object_t&>();
  // Members are copied in reverse iteration order, each after a decoy key that begins with the
  // real key's name, so a read that matched keys by prefix or by position would give a different
  // record.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    reversed[it->first + "_x"] = "unknown";  // a longer key sharing the real one's start
    reversed[it->first] = it->second;
  }
  auto want = CatalogProduct::fromJson(fixture);
  auto got = CatalogProduct::fromJson(reversed);
  ASSERT_THAT(want, IsOk());
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(dumpJson(got->toJson()), dumpJson(want->toJson()));
}

// Price 0.1 as a JSON number must come back as the text "0.1", not a binary double's expansion,
// and "2.50" is normalised to "2.5". The quantity "3" given as text is written back as the bare
// number 3, and the unknown added_key is ignored.
TEST(CatalogProductTest, NumbersAreReadAsExactDecimals) {
  auto product = CatalogProduct::fromJson(
      parse(R"({"price": 0.1, "tax_rate": 7.25, "compare_at_price": "2.50", "available_quantity": "3",
                "packs": [{"id": "a", "quantity": "12", "price": 9.99}], "added_key": {"x": 1}})"));
  ASSERT_THAT(product, IsOk());
  const Json j = product->toJson();
  EXPECT_EQ(j["price"], "0.1");
  EXPECT_EQ(j["tax_rate"], "7.25");
  EXPECT_EQ(j["compare_at_price"], "2.5");
  EXPECT_EQ(dumpJson(j["available_quantity"]), "3");
  EXPECT_EQ(dumpJson(j["packs"][0]["quantity"]), "12");
  EXPECT_EQ(j["packs"][0]["price"], "9.99");
}

// A default product splits its keys three ways: kOmitEmpty members vanish, other optional members
// appear as null, and lists, flags and decimals keep their defaults of [], false and "0".
TEST(CatalogProductTest, EmptyRecordLeavesOutWhatIsAbsentAndWritesNulls) {
  const Json j = CatalogProduct{}.toJson();
  for (const char* key : {"condition_note", "plu", "open_price", "duration_minutes", "packs", "selling_unit",
                          "condition", "kind", "quantity_step", "available_quantity", "unit_price_measure"}) {
    EXPECT_FALSE(j.contains(key)) << key;
  }
  for (const char* key : {"register_id", "variant_id", "barcode", "ean", "category_id", "image", "price_book_id",
                          "tax_id"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["collection_ids"], Json::array());
  EXPECT_EQ(j["has_price"], false);
  EXPECT_EQ(j["price"], "0");
}

// Setting any omit-empty member, even to an empty string, zero or a default pack, makes its key
// appear; each case checks the exact JSON text written.
TEST(CatalogProductTest, OptionalMembersAppearOnceGiven) {
  struct Case {
    const char* key;
    std::function<void(CatalogProduct&)> set;
    const char* json;
  };
  const Case cases[] = {
      {"condition_note", [](CatalogProduct& p) { p.ConditionNote = ""; }, R"("")"},
      {"plu", [](CatalogProduct& p) { p.Plu = "4011"; }, R"("4011")"},
      {"open_price", [](CatalogProduct& p) { p.OpenPrice = true; }, "true"},
      {"duration_minutes", [](CatalogProduct& p) { p.DurationMinutes = 0; }, "0"},
      {"packs", [](CatalogProduct& p) { p.Packs.push_back(CatalogPack{}); },
       R"([{"id":"","name":"","quantity":0,"price":"0","barcode":null}])"},
      {"selling_unit", [](CatalogProduct& p) { p.SellingUnit = "KG"; }, R"("KG")"},
      {"condition", [](CatalogProduct& p) { p.Condition = "USED"; }, R"("USED")"},
      {"kind", [](CatalogProduct& p) { p.Kind = "SERVICE"; }, R"("SERVICE")"},
      // Zero is a value, not absence.
      {"quantity_step", [](CatalogProduct& p) { p.QuantityStep = Quantity(); }, "0"},
      {"available_quantity", [](CatalogProduct& p) { p.AvailableQuantity = Quantity::fromInt(-2); }, "-2"},
  };
  for (const Case& c : cases) {
    CatalogProduct p;
    c.set(p);
    const Json j = p.toJson();
    ASSERT_TRUE(j.contains(c.key)) << c.key;
    EXPECT_EQ(dumpJson(j[c.key]), c.json) << c.key;
  }
}

// Every case expects the error to begin with the chain of field names leading to the bad member,
// with array positions in brackets. The non-object case has an empty prefix, so any error passes.
TEST(CatalogRecordsTest, BadMembersFailNamingTheKey) {
  struct Case {
    const char* label;
    const char* json;
    const char* prefix;
  };
  const Case cases[] = {
      {"not an object", R"([1])", ""},
      {"bad decimal", R"({"products": [{"price": "twelve"}]})", R"(field "products[0]": field "price")"},
      {"quantity of wrong type", R"({"products": [{"packs": [{"quantity": true}]}]})",
       R"(field "products[0]": field "packs[0]": field "quantity")"},
      {"bad time", R"({"cursor": "yesterday"})", R"(field "cursor")"},
      {"list of wrong type", R"({"removed_variant_ids": "v1"})", R"(field "removed_variant_ids")"},
      {"text of wrong type", R"({"categories": [{"id": 7}]})", R"(field "categories[0]": field "id")"},
      {"unit price measure", R"({"products": [{"unit_price_measure": 3}]})",
       R"(field "products[0]": field "unit_price_measure")"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(OfflineCatalogPage::fromJson(parse(c.json)), HasErrorStartingWith(c.prefix)) << c.label;
  }
}

// A page read and written again must match its source text. Then nulls for the lists and next must
// read as empty, and an empty list is written back as [] rather than null.
TEST(OfflineCatalogPageTest, PageRoundTripsAndNullsReadAsEmpty) {
  const Json fixture = parse(R"({
    "products": [],
    "categories": [{"register_id": "r1", "id": "c1", "name": "Drinks", "image": null, "product_count": 3}],
    "removed_variant_ids": ["v9"], "cursor": "2026-12-14T08:00:00Z", "next": "v1", "has_more": true,
    "full": false})");
  auto page = OfflineCatalogPage::fromJson(fixture);
  ASSERT_THAT(page, IsOk());
  EXPECT_EQ(dumpJson(page->toJson()), dumpJson(fixture));

  auto sparse = OfflineCatalogPage::fromJson(
      parse(R"({"products": null, "categories": null, "removed_variant_ids": null, "next": null})"));
  ASSERT_THAT(sparse, IsOk());
  EXPECT_TRUE(sparse->Products.empty());
  EXPECT_FALSE(sparse->Next.has_value());
  EXPECT_EQ(sparse->toJson()["removed_variant_ids"], Json::array());
}

}  // namespace
}  // namespace ledgerfoil::orm::offline
