#include "launcher/option_value.h"

#include <limits>
#include <optional>
#include <string>

#include "launcher/help_text.h"
#include "launcher/launcher_error.h"

namespace corvid {
namespace {

constexpr std::size_t kMaxValueLength = 255;

// An optional sign and at least one decimal digit, within the 32-bit signed range.
std::optional<std::int32_t> ToInt32(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  // Accumulate the magnitude; the negative side holds one more than the positive side.
  const std::int64_t limit =
      negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
               : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

std::int32_t OptionValue(std::string_view argument) {
  const auto colon = argument.find(':');
  if (colon == std::string_view::npos) return 0;
  const auto value = argument.substr(colon + 1, kMaxValueLength);
  if (value.empty()) return 0;

  if (const auto number = ToInt32(value)) return *number;
  throw ELauncherError("Error: Invalid argument " + std::string(argument) + "\n\r\n\r" +
                       std::string(kHelpText));
}

}  // namespace corvid
