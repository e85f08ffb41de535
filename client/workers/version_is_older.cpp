#include "client/workers/version_is_older.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <vector>

#include "client/service/xml_errors.h"

namespace z5 {
namespace {

constexpr std::size_t kVersionParts = 4;

// Every text before a dot is a part, empty ones too; what follows the last dot is one more part
// when it is not empty.
std::vector<std::string_view> SplitVersion(std::string_view version) {
  std::vector<std::string_view> parts;
  std::size_t dot;
  while ((dot = version.find('.')) != std::string_view::npos) {
    parts.push_back(version.substr(0, dot));
    version.remove_prefix(dot + 1);
  }
  if (!version.empty()) parts.push_back(version);
  return parts;
}

// Digits after the first "-" (a part holds no dot, so the one dot a number may have never occurs).
bool LooksNumeric(std::string_view part) {
  if (const auto dash = part.find('-'); dash != std::string_view::npos) part.remove_prefix(dash + 1);
  return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int32_t PartValue(std::string_view part) {
  std::int32_t value = 0;
  const char* end = part.data() + part.size();
  const auto [stop, error] = std::from_chars(part.data(), end, value);
  if (error != std::errc() || stop != end) {
    throw EConvertError("'" + std::string(part) + "' is not a valid integer value");
  }
  return value;
}

}  // namespace

bool VersionIsOlder(const std::string& a, const std::string& b) {
  const auto partsA = SplitVersion(a);
  const auto partsB = SplitVersion(b);
  if (partsA.size() != kVersionParts || partsB.size() != kVersionParts) return false;
  for (std::size_t i = 0; i < kVersionParts; ++i) {
    if (!LooksNumeric(partsA[i]) || !LooksNumeric(partsB[i])) continue;
    const std::int32_t valueA = PartValue(partsA[i]);
    const std::int32_t valueB = PartValue(partsB[i]);
    if (valueA != valueB) return valueA < valueB;
  }
  return false;
}

}  // namespace z5
