/*
 * Tests the product records' single JSON form. A full product, whose text lists every key in
 * toJson's order, must round-trip to identical text. An empty product writes null optionals, an
 * empty packs list and no conditions key. Reading accepts added keys, decimal text for numbers and
 * a null list. Bad members fail with the key path as the message prefix, and look-ups, pages and
 * categories also round-trip exactly.
 */
#include "pos/gateway/products.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "testing/result_matchers.h"

namespace ledgerfoil::gateway {
namespace {

using ::ledgerfoil::testing::HasErrorStartingWith;
using ::ledgerfoil::testing::IsOk;

// Every member in the order toJson writes it; what the front-end receives.
constexpr std::string_view kFullProduct =
    R"({"variant_id":"v1","product_id":"p1","sku":"S1","barcode":"4006381333931","ean":null,"title":"Coffee",)"
    R"("variant_title":"1 kg","category_id":"c1","category_name":"Drinks","image":null,"has_price":true,)"
    R"("currency_code":"EUR","price":12.5,"compare_at_price":0.0,"track_inventory":true,"backorder":false,)"
    R"("available_quantity":3.25,"selling_unit":"KG","quantity_step":0.25,"plu":null,"scanned_quantity":1.5,)"
    R"("scanned_pack_id":null,"kind":"GOODS","open_price":false,"duration_minutes":null,"condition":"USED",)"
    R"("condition_label":"Used","condition_note":"scratched",)"
    R"("packs":[{"id":"pk1","name":"Case","quantity":6.0,"price":70.0,"barcode":null}],)"
    R"("conditions":[{"variant_id":"v2","product_id":"p1","sku":"S2","barcode":null,"ean":null,"title":"Coffee",)"
    R"("variant_title":"1 kg","category_id":null,"category_name":null,"image":null,"has_price":true,)"
    R"("currency_code":"EUR","price":14.0,"compare_at_price":0.0,"track_inventory":false,"backorder":false,)"
    R"("available_quantity":null,"selling_unit":"KG","quantity_step":1.0,"plu":null,"scanned_quantity":null,)"
    R"("scanned_pack_id":null,"kind":"GOODS","open_price":false,"duration_minutes":30,"condition":"NEW",)"
    R"("condition_label":"New","condition_note":null,"packs":[]}]})";

// The comparison is of exact text, so the dump's number form matters too: whole doubles print with
// ".0", as in 6.0 and 0.0, while duration_minutes stays an integer, 30.
TEST(ProductTest, FullProductRoundTripsExactly) {
  auto product = Product::fromJson(Json::parse(kFullProduct));
  ASSERT_THAT(product, IsOk());
  // The nested condition variant is read as a full Product; its empty conditions list is left out
  // on writing, which is why its text ends at "packs":[].
  ASSERT_EQ(product->Conditions.size(), 1u);
  EXPECT_EQ(dumpJson(product->toJson()), kFullProduct);
}

TEST(ProductTest, EmptyProductWritesNullsAndLeavesOutConditions) {
  // Every optional member of a default Product must be present and null, not left out.
  const Json j = Product{}.toJson();
  for (const char* key : {"barcode", "ean", "category_id", "category_name", "image", "available_quantity", "plu",
                          "scanned_quantity", "scanned_pack_id", "duration_minutes", "condition_note"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_null()) << key;
  }
  EXPECT_EQ(j["packs"], Json::array());
  EXPECT_FALSE(j.contains("conditions"));
}

// "19.99" and "2" are decimal text read into double members, "packs":null gives an empty list, and
// the unknown new_field is ignored.
TEST(ProductTest, ReadingToleratesAddedKeysAndDecimalText) {
  auto product = Product::fromJson(Json::parse(
      R"({"variant_id":"v1","price":"19.99","available_quantity":"2","new_field":{"a":1},"packs":null})"));
  ASSERT_THAT(product, IsOk());
  EXPECT_DOUBLE_EQ(product->Price, 19.99);
  EXPECT_EQ(product->AvailableQuantity, 2.0);
  EXPECT_TRUE(product->Packs.empty());
}

TEST(ProductRecordsTest, BadMembersFailNamingTheKey) {
  struct Case {
    const char* label;
    std::function<Status(const Json&)> read;
    const char* json;
    const char* prefix;
  };
  // Each reader turns its typed Result into a Status so cases of different record types fit one
  // table.
  auto product = [](const Json& j) -> Status {
    auto r = Product::fromJson(j);
    return r.ok() ? okStatus() : Status(r.error());
  };
  auto page = [](const Json& j) -> Status {
    auto r = ProductPage::fromJson(j);
    return r.ok() ? okStatus() : Status(r.error());
  };
  auto lookup = [](const Json& j) -> Status {
    auto r = CatalogueLookup::fromJson(j);
    return r.ok() ? okStatus() : Status(r.error());
  };
  auto category = [](const Json& j) -> Status {
    auto r = Category::fromJson(j);
    return r.ok() ? okStatus() : Status(r.error());
  };
  // Only the prefix is checked, so nested failures are pinned by their key path, such as packs[0]
  // then quantity. The category case fails because 1.5 does not read as an integer count.
  const Case cases[] = {
      {"price as words", product, R"({"price":"cheap"})", R"(field "price")"},
      {"pack quantity", product, R"({"packs":[{"quantity":true}]})", R"(field "packs[0]": field "quantity")"},
      {"nested condition", product, R"({"conditions":[{"title":5}]})", R"(field "conditions[0]": field "title")"},
      {"page products", page, R"({"products":{"a":1}})", R"(field "products")"},
      {"lookup item", lookup, R"({"item":{"net_content":"half a litre"}})",
       R"(field "item": field "net_content")"},
      {"category count", category, R"({"product_count":1.5})", R"(field "product_count")"},
  };
  for (const Case& c : cases) EXPECT_THAT(c.read(Json::parse(c.json)), HasErrorStartingWith(c.prefix)) << c.label;
}

// Returns an empty string when reading fails, so the caller's text comparison fails as well as the
// IsOk check.
template <class T>
std::string roundTrip(std::string_view text) {
  auto v = T::fromJson(Json::parse(text));
  EXPECT_THAT(v, IsOk());
  return v.ok() ? dumpJson(v->toJson()) : std::string();
}

TEST(ProductRecordsTest, LookupsPagesAndCategoriesRoundTrip) {
  constexpr std::string_view kNoItem = R"({"item":null,"existing":true})";
  // The gtin keeps its leading zero because it is text, and net_content 0.5 stays a number.
  constexpr std::string_view kItem =
      R"({"item":{"id":"ci1","gtin":"04006381333931","code":"4006381333931","title":"Pen","brand":null,)"
      R"("net_content":0.5,"net_content_unit":"L","weight":null,"weight_unit":null,"image":null},"existing":false})";
  constexpr std::string_view kPage = R"({"products":[],"has_more":true})";
  constexpr std::string_view kCategory = R"({"id":"c1","name":"Drinks","image":"https://img/c1.png","product_count":4})";
  EXPECT_EQ(roundTrip<CatalogueLookup>(kNoItem), kNoItem);
  EXPECT_EQ(roundTrip<CatalogueLookup>(kItem), kItem);
  EXPECT_EQ(roundTrip<ProductPage>(kPage), kPage);
  EXPECT_EQ(roundTrip<Category>(kCategory), kCategory);
}

}  // namespace
}  // namespace ledgerfoil::gateway
