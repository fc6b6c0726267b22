/*
 * Tests the list and object column helpers end to end: the empty forms on both sides, round trips
 * through writeList/readList and writeObjectColumn/readObject, and the error texts for wrong
 * column kinds and bad JSON.
 */
#include "orm/models/column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/models/approval.h"
#include "orm/models/promotion.h"
#include "orm/models/transaction.h"
#include "testing/result_matchers.h"

namespace ledgerfoil::orm::models {
namespace {

using ::ledgerfoil::testing::HasError;
using ::ledgerfoil::testing::IsOk;

TEST(ListColumn, NullAndEmptyReadAsEmptyAndEmptyWritesBrackets) {
  // Covers the three empty inputs, SQL null, stored [] and stored JSON null, for both record lists
  // and id lists.
  const ColumnValue empties[] = {ColumnValue{}, ColumnValue{ColumnBytes{"[]"}}, ColumnValue{ColumnBytes{"null"}}};
  for (const auto& v : empties) {
    auto items = readList<TransactionItem>(v);
    ASSERT_THAT(items, IsOk());
    EXPECT_TRUE(items->empty());
    auto ids = readList<Uuid>(v);
    ASSERT_THAT(ids, IsOk());
    EXPECT_TRUE(ids->empty());
  }
  EXPECT_EQ(writeList(TransactionItems{}).data, "[]");
  EXPECT_EQ(writeList(std::vector<Uuid>{}).data, "[]");
  EXPECT_EQ(writeList(std::vector<std::string>{}).data, "[]");
  EXPECT_EQ(writeList(PromotionTiers{}).data, "[]");
}

TEST(ListColumn, RoundTripsItsItems) {
  PromotionTiers tiers{{Decimal::fromInt(50), Decimal::fromInt(10)}, {Decimal::fromInt(100), Decimal::fromInt(15)}};
  ColumnBytes bytes = writeList(tiers);
  // The expected bytes pin both the key order of the tier description and decimals written as JSON
  // strings.
  EXPECT_EQ(bytes.data, R"([{"threshold":"50","value":"10"},{"threshold":"100","value":"15"}])");
  auto back = readList<PromotionTier>(ColumnValue{bytes});
  ASSERT_THAT(back, IsOk());
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].Value, Decimal::fromInt(15));

  std::vector<Uuid> ids{*Uuid::parse("5c5c5c5c-5c5c-45c5-85c5-5c5c5c5c5c5c")};
  auto idsBack = readList<Uuid>(ColumnValue{writeList(ids)});
  ASSERT_THAT(idsBack, IsOk());
  EXPECT_EQ(*idsBack, ids);
}

TEST(Column, AnythingButBytesFails) {
  // A string column holding valid list text still fails, because only ColumnBytes counts as bytes.
  const ColumnValue others[] = {ColumnValue{int64_t{1}}, ColumnValue{1.5}, ColumnValue{std::string("[]")}};
  for (const auto& v : others) {
    EXPECT_THAT(readList<Uuid>(v), HasError("type assertion .([]byte) failed"));
    EXPECT_THAT(readObject<UnitPriceMeasure>(v), HasError("type assertion .([]byte) failed"));
  }
  // Object columns are read only from bytes: SQL null is not an empty object.
  EXPECT_THAT(readObject<UnitPriceMeasure>(ColumnValue{}), HasError("type assertion .([]byte) failed"));
}

TEST(Column, ObjectRoundTripAndBadBytes) {
  UnitPriceMeasure m{Decimal::fromInt(500), "ML", Decimal::fromInt(1), "L"};
  ColumnBytes bytes = writeObjectColumn(m.toJson());
  auto back = readObject<UnitPriceMeasure>(ColumnValue{bytes});
  ASSERT_THAT(back, IsOk());
  EXPECT_EQ(back->QuantityValue, Decimal::fromInt(500));
  EXPECT_EQ(back->ReferenceUnit, "L");

  // Three failure points: truncated JSON fails at parsing, an object fails the array check, and a
  // bad item fails in FieldReader with its key shown as list[0], the wrapper key that readList
  // adds.
  EXPECT_FALSE(readList<Uuid>(ColumnValue{ColumnBytes{"[\"x\""}}).ok());
  EXPECT_THAT(readList<Uuid>(ColumnValue{ColumnBytes{"{}"}}), HasError("expected an array, got an object"));
  EXPECT_THAT(readList<Uuid>(ColumnValue{ColumnBytes{R"(["x"])"}}), HasError(R"(field "list[0]": invalid UUID "x")"));
}

}  // namespace
}  // namespace ledgerfoil::orm::models
