// Answers a customer gave to a product's request form, and their one-line description for
// receipts and transaction items.
//
// Thread safety: value types and pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/decimal.h"
#include "base/json.h"
#include "base/result.h"
#include "base/uuid.h"
#include "orm/enums/enums.h"

namespace ledgerfoil::orm::models {

struct RequestMeasurementValue {
  std::string Label;
  Decimal Value;

  Json toJson() const;
  static Result<RequestMeasurementValue> fromJson(const Json& j);
};

struct RequestAnswer {
  std::string Key;
  std::string Label;
  std::string Text;
  std::string Unit;
  std::vector<std::string> Choices;
  std::optional<bool> Yes;
  enums::RequestFieldType Type;
  std::optional<Decimal> Number;
  std::vector<RequestMeasurementValue> Measurements;
  std::vector<Uuid> Files;

  // The answer in words, by Type; empty when there is nothing to say or the type is unknown.
  std::string Describe() const;

  Json toJson() const;
  static Result<RequestAnswer> fromJson(const Json& j);
};

// "Label: description" of each answer joined with "; ", leaving out photos and answers with
// nothing to describe.
std::string DescribeAnswers(const std::vector<RequestAnswer>& answers);

}  // namespace ledgerfoil::orm::models
