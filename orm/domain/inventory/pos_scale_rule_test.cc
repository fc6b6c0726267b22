/*
 * Tests the scale-rule record's JSON handling and the list helpers built on it. A full record must
 * decode into every field and encode back to the identical text. Missing and explicit null members
 * must fall back to the same defaults. project_id accepts any text but not a number. Wrong member
 * types must fail with messages that start by naming the member. List errors carry the item's
 * position counted from 1. activeScaleRules must keep only active records, in the order given.
 */
#include "orm/domain/inventory/pos_scale_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace ledgerfoil::orm::inventory {
namespace {

using ::testing::StartsWith;

// A parse failure is recorded as a test failure, but an empty Json is still returned so the test
// carries on. Decoding that empty value then fails visibly instead of the test crashing.
Json parse(std::string_view text) {
  auto j = parseJson(text);
  EXPECT_TRUE(j.ok()) << text;
  return j.ok() ? *j : Json();
}

// Keys appear in the order toJson writes them, with no spaces, so the dumped output can be
// compared as text. The times are chosen so nanosecond formatting reproduces them exactly: a
// fraction of .25, and whole seconds with no fraction.
constexpr std::string_view kFullRecord =
    R"({"id":"3f2b1c4e-8a5d-4b6f-9c1e-2d3a4b5c6d7e","project_id":"a1b2c3d4-e5f6-4789-8abc-def012345678",)"
    R"("name":"Deli weights","prefix":"21","layout":"PPIIIIVVVVVVC","value_type":"WEIGHT","decimals":2,)"
    R"("unit":"LB","is_active":false,"created_at":"2024-05-01T09:30:15.25Z",)"
    R"("updated_at":"2024-05-02T10:00:00Z","deleted_at":"2024-06-01T00:00:00Z"})";

TEST(PosScaleRuleJson, ReadsEveryFieldAndWritesThemBackInOrder) {
  auto rule = PosScaleRule::fromJson(parse(kFullRecord));
  ASSERT_TRUE(rule.ok()) << rule.error().message();
  EXPECT_EQ(rule->Id.toString(), "3f2b1c4e-8a5d-4b6f-9c1e-2d3a4b5c6d7e");
  EXPECT_EQ(rule->ProjectId, "a1b2c3d4-e5f6-4789-8abc-def012345678");
  EXPECT_EQ(rule->Name, "Deli weights");
  EXPECT_EQ(rule->Prefix, "21");
  EXPECT_EQ(rule->Layout, "PPIIIIVVVVVVC");
  EXPECT_EQ(rule->ValueType, "WEIGHT");
  EXPECT_EQ(rule->Decimals, 2);
  EXPECT_EQ(rule->Unit, "LB");
  EXPECT_FALSE(rule->IsActive);
  EXPECT_EQ(formatRfc3339Nano(rule->CreatedAt), "2024-05-01T09:30:15.25Z");
  EXPECT_EQ(formatRfc3339Nano(rule->UpdatedAt), "2024-05-02T10:00:00Z");
  ASSERT_TRUE(rule->DeletedAt.has_value());
  EXPECT_EQ(formatRfc3339Nano(*rule->DeletedAt), "2024-06-01T00:00:00Z");

  // Comparing the whole text checks member order and value forms as well as the values themselves.
  EXPECT_EQ(dumpJson(rule->toJson()), kFullRecord);
}

// Both the empty object and the object of explicit nulls must give identical defaults.
TEST(PosScaleRuleJson, MissingAndNullMembersTakeTheDefaults) {
  for (const char* text :
       {"{}", R"({"id":null,"decimals":null,"unit":null,"is_active":null,"deleted_at":null,"prefix":null})"}) {
    auto rule = PosScaleRule::fromJson(parse(text));
    ASSERT_TRUE(rule.ok()) << text << ": " << rule.error().message();
    EXPECT_TRUE(rule->Id.isNil()) << text;
    EXPECT_EQ(rule->Prefix, "") << text;
    EXPECT_EQ(rule->Decimals, 3) << text;
    EXPECT_EQ(rule->Unit, "KG") << text;
    EXPECT_TRUE(rule->IsActive) << text;
    EXPECT_TRUE(isZeroTime(rule->CreatedAt)) << text;
    EXPECT_FALSE(rule->DeletedAt.has_value()) << text;
  }
}

// "proj-7" is not a UUID yet is accepted, because the project id is plain text. The number 7 is
// refused, and the error names the field.
TEST(PosScaleRuleJson, ProjectIdIsTextLikeEveryProjectId) {
  auto rule = PosScaleRule::fromJson(parse(R"({"project_id":"proj-7","prefix":"2"})"));
  ASSERT_TRUE(rule.ok()) << rule.error().message();
  EXPECT_EQ(rule->ProjectId, "proj-7");
  EXPECT_EQ(rule->toJson()["project_id"], "proj-7");

  auto wrong = PosScaleRule::fromJson(parse(R"({"project_id":7})"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_THAT(wrong.error().message(), StartsWith(R"(field "project_id": )"));
}

// A default-constructed record writes the zero time as the first instant of year 1. It must also
// survive a decode and re-encode unchanged.
TEST(PosScaleRuleJson, NotDeletedWritesNullAndZeroTimes) {
  PosScaleRule rule;
  rule.Prefix = "2";
  const Json j = rule.toJson();
  EXPECT_TRUE(j["deleted_at"].is_null());
  EXPECT_EQ(j["decimals"], 3);
  EXPECT_EQ(j["unit"], "KG");
  EXPECT_EQ(j["is_active"], true);
  EXPECT_EQ(j["created_at"], "0001-01-01T00:00:00Z");
  auto back = PosScaleRule::fromJson(j);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(dumpJson(back->toJson()), dumpJson(j));
}

// Only the start of each message is checked, so the reason after the field name may vary. The
// layout case is the exception: it pins the full wording.
TEST(PosScaleRuleJson, WrongMemberTypesNameTheMember) {
  struct Case {
    const char* label;
    std::string text;
    std::string wantPrefix;
  };
  const Case cases[] = {
      {"layout as a number", R"({"layout":5})", R"(field "layout": expected a string)"},
      {"prefix as a number", R"({"prefix":21})", R"(field "prefix": )"},
      {"value type as a list", R"({"value_type":["WEIGHT"]})", R"(field "value_type": )"},
      {"decimals as text", R"({"decimals":"3"})", R"(field "decimals": )"},
      {"decimals with a fraction", R"({"decimals":2.5})", R"(field "decimals": )"},
      {"active as text", R"({"is_active":"yes"})", R"(field "is_active": )"},
      {"id not a UUID", R"({"id":"42"})", R"(field "id": )"},
      {"created_at not a time", R"({"created_at":"yesterday"})", R"(field "created_at": )"},
      {"deleted_at as a number", R"({"deleted_at":0})", R"(field "deleted_at": )"},
      {"not an object", R"("rule")", "expected an object"},
  };
  for (const Case& c : cases) {
    auto rule = PosScaleRule::fromJson(parse(c.text));
    ASSERT_FALSE(rule.ok()) << c.label;
    EXPECT_THAT(rule.error().message(), StartsWith(c.wantPrefix)) << c.label;
  }
}

// The first item decodes, so the error must name item 2.
TEST(PosScaleRuleList, ErrorsNameTheItemCountedFromOne) {
  auto bad = posScaleRulesFromJson(parse(R"([{"prefix":"2"},{"layout":7}])"));
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().message(), StartsWith(R"(item 2: field "layout": expected a string)"));

  auto notList = posScaleRulesFromJson(parse(R"({"prefix":"2"})"));
  ASSERT_FALSE(notList.ok());
  EXPECT_EQ(notList.error().message(), "expected a list of scale rules");

  // The item-level "expected an object" is wrapped with the item's position.
  auto notObject = posScaleRulesFromJson(parse("[1]"));
  ASSERT_FALSE(notObject.ok());
  EXPECT_EQ(notObject.error().message(), "item 1: expected an object");
}

// The second record is inactive and dropped. The third sets no decimals or unit, so it carries the
// defaults 3 and KG through toScaleRule.
TEST(PosScaleRuleList, OnlyActiveRulesInTheOrderReceived) {
  auto records = posScaleRulesFromJson(parse(R"([
      {"prefix":"21","layout":"PPIIIIVVVVVVC","value_type":"PRICE","decimals":2},
      {"prefix":"22","layout":"PPIIIIVVVVVVC","value_type":"WEIGHT","is_active":false},
      {"prefix":"2","layout":"PIIIIIVVVVVVC","value_type":"WEIGHT"}])"));
  ASSERT_TRUE(records.ok()) << records.error().message();
  const auto rules = activeScaleRules(*records);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].Prefix, "21");
  EXPECT_EQ(rules[0].ValueType, "PRICE");
  EXPECT_EQ(rules[0].Decimals, 2);
  EXPECT_EQ(rules[1].Prefix, "2");
  EXPECT_EQ(rules[1].Decimals, 3);
  EXPECT_EQ(rules[1].Unit, "KG");
}

}  // namespace
}  // namespace ledgerfoil::orm::inventory
