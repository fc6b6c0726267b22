// The small rules on the records: pack factors, stock quantities, adjustments, answer descriptions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "orm/models/adjustment.h"
#include "orm/models/cart_line.h"
#include "orm/models/request_answer.h"
#include "orm/models/transaction.h"

namespace ledgerfoil::orm::models {
namespace {

// Parses decimal text for test inputs; a bad literal is recorded as a non-fatal failure and
// replaced by a default Decimal.
Decimal dec(std::string_view text) {
  auto d = Decimal::parse(text);
  EXPECT_TRUE(d.ok()) << text;
  return d.ok() ? *d : Decimal();
}

quantity::Quantity qty(std::string_view text) { return quantity::Quantity(dec(text)); }

// Any well-formed id will do; the factor rules below only look at whether a pack id is present.
const Uuid kPack = *Uuid::parse("0a0b0c0d-0e0f-4a1b-8c2d-3e4f5a6b7c8d");

// A cart line needs a pack id for its factor to count; a transaction item does not.
TEST(PackFactor, CartLinesAndTransactionItems) {
  // Expected results are text, for a cart line and a transaction item built from the same factor
  // and quantity.
  struct Case {
    const char* label;
    bool hasPack;
    std::optional<std::string> unitFactor;
    std::string quantity;
    std::string lineFactor, lineStock;
    std::string itemFactor, itemStock;
  };
  // Stock quantity is quantity times factor, rounded half away from zero to four places: 2.5 ×
  // 0.333333 = 0.8333325 gives 0.8333, 1 × 0.00005 gives 0.0001 and -1 gives -0.0001. A zero,
  // negative or missing factor counts as 1, and a cart line with no pack id uses 1 where the item
  // uses 6 (2 × 6 = 12).
  const Case cases[] = {
      {"no pack id, factor 6", false, "6", "2", "1", "2", "6", "12"},
      {"pack of 6", true, "6", "2", "6", "12", "6", "12"},
      {"factor 0 counts as 1", true, "0", "3", "1", "3", "1", "3"},
      {"negative factor counts as 1", true, "-2", "3", "1", "3", "1", "3"},
      {"no factor", true, std::nullopt, "3", "1", "3", "1", "3"},
      {"rounded half away from zero to 4 places", true, "0.333333", "2.5", "0.333333", "0.8333", "0.333333",
       "0.8333"},
      {"half rounds up", true, "0.00005", "1", "0.00005", "0.0001", "0.00005", "0.0001"},
      {"returns are negative", true, "0.00005", "-1", "0.00005", "-0.0001", "0.00005", "-0.0001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CartLine line;
    if (c.hasPack) line.PackId = kPack;
    TransactionItem item;
    if (c.unitFactor) {
      line.UnitFactor = dec(*c.unitFactor);
      item.UnitFactor = dec(*c.unitFactor);
    }
    line.Quantity = qty(c.quantity);
    item.Quantity = qty(c.quantity);
    // Factor itself is printed unrounded (0.333333, 0.00005); only the stock quantity is rounded.
    EXPECT_EQ(line.Factor().toString(), c.lineFactor);
    EXPECT_EQ(line.StockQuantity().toString(), c.lineStock);
    EXPECT_EQ(item.Factor().toString(), c.itemFactor);
    EXPECT_EQ(item.StockQuantity().toString(), c.itemStock);
  }
}

TEST(CartAdjustment, ServiceKeepsTheDefinitionAndDropsTheCartState) {
  // Amount and Removed are given non-default values on the source; the checks cover the five
  // definition members that must carry over.
  CartAdjustment a;
  a.Name = "Service charge";
  a.AccountId = *Uuid::parse("8a8a8a8a-8a8a-48a8-88a8-8a8a8a8a8a8d");
  a.Type = std::string(enums::kRatePercentage);
  a.Operation = std::string(enums::kOperationAddition);
  a.Value = dec("12.5");
  a.Amount = dec("3.125");
  a.Removed = true;
  ServiceAdjustment s = a.Service();
  EXPECT_EQ(s.Name, a.Name);
  EXPECT_EQ(s.AccountId, a.AccountId);
  EXPECT_EQ(s.Type, a.Type);
  EXPECT_EQ(s.Operation, a.Operation);
  EXPECT_EQ(s.Value, a.Value);
}

// Label defaults to "L" because Describe output leaves the label out; only DescribeAnswers adds
// it.
RequestAnswer answer(std::string type, std::string label = "L") {
  RequestAnswer a;
  a.Type = std::move(type);
  a.Label = std::move(label);
  return a;
}

// Describe picks its format by Type: text types give the text, PHOTO counts files, CHOICE joins
// with ", ", NUMBER trims the number and adds the unit, YES_NO gives Yes only when Yes is true,
// MEASUREMENTS lists name and value with the unit lower-cased, and any other type gives "".
TEST(RequestAnswerDescribe, ByType) {
  struct Case {
    const char* label;
    RequestAnswer answer;
    std::string want;
  };
  // A vector, because each push_back copies the answer as it is, and the answer is then changed
  // for the next case.
  std::vector<Case> cases;
  {
    auto a = answer("TEXT");
    a.Text = "For Sam";
    cases.push_back({"text", a, "For Sam"});
    cases.push_back({"empty text", answer("TEXT"), ""});
    a.Type = "LONG_TEXT";
    cases.push_back({"long text", a, "For Sam"});
  }
  {
    auto a = answer("PHOTO");
    a.Files = {Uuid::random(), Uuid::random()};
    cases.push_back({"photo", a, "2 picture(s)"});
    cases.push_back({"no photo", answer("PHOTO"), "0 picture(s)"});
  }
  {
    auto a = answer("CHOICE");
    a.Choices = {"Red", "Blue"};
    cases.push_back({"choices", a, "Red, Blue"});
  }
  {
    auto a = answer("NUMBER");
    a.Number = dec("12.50");
    cases.push_back({"number without unit", a, "12.5"});
    a.Unit = "cm";
    cases.push_back({"number with unit", a, "12.5 cm"});
    a.Number.reset();
    cases.push_back({"no number", a, ""});
  }
  {
    auto a = answer("YES_NO");
    // An unset Yes is described as "No", the same as false.
    cases.push_back({"yes-no without a value", a, "No"});
    a.Yes = false;
    cases.push_back({"no", a, "No"});
    a.Yes = true;
    cases.push_back({"yes", a, "Yes"});
  }
  {
    auto a = answer("MEASUREMENTS");
    a.Measurements = {{"Chest", dec("96")}, {"Waist", dec("81.50")}};
    cases.push_back({"measurements without unit", a, "Chest 96, Waist 81.5"});
    a.Unit = "CM";
    cases.push_back({"measurement unit in lower case", a, "Chest 96 cm, Waist 81.5 cm"});
  }
  {
    auto a = answer("SIGNATURE");
    a.Text = "x";
    // An unknown type gives "" even with Text filled.
    cases.push_back({"unknown type", a, ""});
  }
  for (const auto& c : cases) EXPECT_EQ(c.answer.Describe(), c.want) << c.label;
}

// DescribeAnswers keeps the input order, writes each as "Label: description" and joins with "; ",
// skipping PHOTO answers and answers whose description is empty; with nothing left the result is
// "".
TEST(DescribeAnswers, JoinsLabelledDescriptionsSkippingPhotosAndEmptyOnes) {
  auto width = answer("NUMBER", "Width");
  width.Number = dec("12.50");
  width.Unit = "cm";
  auto gift = answer("YES_NO", "Gift wrap");
  auto photo = answer("PHOTO", "Photo");
  photo.Files = {Uuid::random()};
  auto blank = answer("TEXT", "Engraving");

  EXPECT_EQ(DescribeAnswers({width, gift}), "Width: 12.5 cm; Gift wrap: No");
  EXPECT_EQ(DescribeAnswers({photo, width, blank, gift}), "Width: 12.5 cm; Gift wrap: No");
  EXPECT_EQ(DescribeAnswers({photo, blank}), "");
  EXPECT_EQ(DescribeAnswers({}), "");
}

}  // namespace
}  // namespace ledgerfoil::orm::models
