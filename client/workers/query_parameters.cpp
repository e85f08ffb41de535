/*
 * Turns "name=value" lines into the runner's nine-field elements joined by "~". The two audit-date
 * names are converted through the regional date texts.
 */
#include "client/workers/query_parameters.h"

#include <array>

#include "client/service/date_texts.h"

namespace z5 {
namespace {

constexpr const char* kAuditDate = "Audit Date";
constexpr const char* kAuditDateInteger = "Audit Date Integer";

// Nine fields give eight separators, and empty fields still count, so every field keeps its
// position.
std::string JoinFields(const std::array<std::string, 9>& fields) {
  std::string element;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) element += '~';
    element += fields[i];
  }
  return element;
}

}  // namespace

// For "Region=North" the element is "Region~Text~North~~Region~=~~~".
std::string QueryParameterElement(const std::string& line) {
  const auto equals = line.find('=');
  const std::string name = line.substr(0, equals);
  // Without "=", find answers npos, so substr(0, npos) takes the whole line as the name.
  const std::string value = equals == std::string::npos ? std::string() : line.substr(equals + 1);

  std::array<std::string, 9> fields;
  fields[0] = name;
  fields[5] = "=";
  if (name == kAuditDate || name == kAuditDateInteger) {
    const TDateTime date = TextToDate(value);
    fields[1] = name == kAuditDate ? "Date" : "Date Integer";
    fields[2] = DateToYMD(date);
    fields[4] = DateToText(date);
  } else {
    fields[1] = "Text";
    fields[2] = value;
    fields[4] = name;
  }
  return JoinFields(fields);
}

platform::TVariant QueryParameterArray(const std::vector<std::string>& params) {
  // No lines give the null variant, not an empty array.
  if (params.empty()) return platform::TVariant::Null();
  try {
    std::vector<std::string> elements;
    elements.reserve(params.size());
    for (const auto& line : params) elements.push_back(QueryParameterElement(line));
    return platform::TVariant::StringArray(elements);
  } catch (...) {
    return platform::TVariant::Null();
  }
}

}  // namespace z5
