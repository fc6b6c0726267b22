/*
 * Encodes request answers and their measurements to and from JSON through the field tables below,
 * and renders answers as the short text used on receipts and transaction items. `Describe` picks a
 * rendering from the answer's Type alone, so members that belong to other types are ignored.
 * `DescribeAnswers` prefixes each rendering with its label and joins them, dropping photos and
 * empty renderings.
 */
#include "orm/models/request_answer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

namespace {

// The cast to unsigned char keeps std::tolower defined for bytes above 127; in the default C
// locale only ASCII letters change.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The separator goes only between parts: {"a", "b"} with ", " gives "a, b", and an empty list
// gives "".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

constexpr auto kMeasurementFields =
    describe(field<&RequestMeasurementValue::Label>("label"), field<&RequestMeasurementValue::Value>("value"));

using A = RequestAnswer;
constexpr auto kAnswerFields = describe(
    field<&A::Key>("key"), field<&A::Label>("label"), field<&A::Text, kOmitEmpty>("text"),
    field<&A::Unit, kOmitEmpty>("unit"), field<&A::Choices, kOmitEmpty>("choices"), field<&A::Yes, kOmitEmpty>("yes"),
    field<&A::Type>("type"), field<&A::Number, kOmitEmpty>("number"),
    field<&A::Measurements, kOmitEmpty>("measurements"), field<&A::Files, kOmitEmpty>("files"));

}  // namespace

Json RequestMeasurementValue::toJson() const { return writeFields(*this, kMeasurementFields); }
Result<RequestMeasurementValue> RequestMeasurementValue::fromJson(const Json& j) {
  return readRecord<RequestMeasurementValue>(j, kMeasurementFields);
}

// A number answer with no Number gives "", so DescribeAnswers drops it; Number 2.5 with Unit "cm"
// gives "2.5 cm". Measurements share the answer's Unit, lower-cased: {Width 30, Height 40} with
// Unit "CM" gives "Width 30 cm, Height 40 cm".
std::string RequestAnswer::Describe() const {
  if (Type == enums::kFieldText || Type == enums::kFieldLongText) return Text;
  if (Type == enums::kFieldPhoto) return fmt::format("{} picture(s)", Files.size());
  if (Type == enums::kFieldChoice) return join(Choices, ", ");
  if (Type == enums::kFieldNumber) {
    if (!Number) return "";
    std::string s = Number->toString();
    if (!Unit.empty()) s += " " + Unit;
    return s;
  }
  // An unanswered yes/no reads "No" rather than being left out.
  if (Type == enums::kFieldYesNo) return Yes.value_or(false) ? "Yes" : "No";
  if (Type == enums::kFieldMeasurements) {
    std::vector<std::string> parts;
    for (const auto& m : Measurements) {
      std::string s = m.Label + " " + m.Value.toString();
      if (!Unit.empty()) s += " " + lower(Unit);
      parts.push_back(std::move(s));
    }
    return join(parts, ", ");
  }
  return "";
}

// Photos are skipped here even though Describe counts them. Answers Size "M" and Notes with empty
// Text give "Size: M".
std::string DescribeAnswers(const std::vector<RequestAnswer>& answers) {
  std::vector<std::string> parts;
  for (const auto& a : answers) {
    if (a.Type == enums::kFieldPhoto) continue;
    std::string d = a.Describe();
    if (d.empty()) continue;
    parts.push_back(a.Label + ": " + d);
  }
  return join(parts, "; ");
}

Json RequestAnswer::toJson() const { return writeFields(*this, kAnswerFields); }
Result<RequestAnswer> RequestAnswer::fromJson(const Json& j) { return readRecord<RequestAnswer>(j, kAnswerFields); }

}  // namespace ledgerfoil::orm::models
