#include "orm/models/request_answer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "orm/models/json_fields.h"

namespace ledgerfoil::orm::models {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

Json RequestMeasurementValue::toJson() const {
  Json j = Json::object();
  j["label"] = Label;
  j["value"] = decimalToJson(Value);
  return j;
}

Result<RequestMeasurementValue> RequestMeasurementValue::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  RequestMeasurementValue m;
  FieldReader r(j);
  r.text("label", m.Label);
  r.decimal("value", m.Value);
  LF_RETURN_IF_ERROR(r.status());
  return m;
}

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

Json RequestAnswer::toJson() const {
  Json j = Json::object();
  j["key"] = Key;
  j["label"] = Label;
  if (!Text.empty()) j["text"] = Text;
  if (!Unit.empty()) j["unit"] = Unit;
  if (!Choices.empty()) j["choices"] = textsJson(Choices);
  if (Yes) j["yes"] = *Yes;
  j["type"] = Type;
  if (Number) j["number"] = decimalToJson(*Number);
  if (!Measurements.empty()) j["measurements"] = recordsJson(Measurements);
  if (!Files.empty()) j["files"] = uuidsJson(Files);
  return j;
}

Result<RequestAnswer> RequestAnswer::fromJson(const Json& j) {
  LF_RETURN_IF_ERROR(expectObject(j));
  RequestAnswer a;
  FieldReader r(j);
  r.text("key", a.Key);
  r.text("label", a.Label);
  r.text("text", a.Text);
  r.text("unit", a.Unit);
  r.texts("choices", a.Choices);
  r.optBoolean("yes", a.Yes);
  r.text("type", a.Type);
  r.optDecimal("number", a.Number);
  r.records("measurements", a.Measurements);
  r.uuids("files", a.Files);
  LF_RETURN_IF_ERROR(r.status());
  return a;
}

}  // namespace ledgerfoil::orm::models
