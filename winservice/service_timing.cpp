/*
 * Reads the test timing option from the environment, or keeps the defaults. The text is split at
 * its first comma, and each half must parse wholly as a positive number of milliseconds.
 */
#include "winservice/service_timing.h"

#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace z5 {
namespace {

std::chrono::milliseconds Milliseconds(std::string_view text, const char* option) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) {
    throw std::invalid_argument(std::string(option) + " must be \"<guardian ms>,<stop wait ms>\"");
  }
  return std::chrono::milliseconds(value);
}

}  // namespace

TServiceTiming ReadServiceTiming() {
  TServiceTiming timing;
  const char* option = std::getenv(kServiceTestTiming);
  if (option == nullptr) return timing;
  const std::string_view text(option);
  const auto comma = text.find(',');
  // An empty text never parses, so a missing comma throws the same format message.
  if (comma == std::string_view::npos) Milliseconds({}, kServiceTestTiming);
  timing.guardianInterval = Milliseconds(text.substr(0, comma), kServiceTestTiming);
  // With "500,100,7" this half is "100,7", which is not consumed to its end and throws.
  timing.stopWait = Milliseconds(text.substr(comma + 1), kServiceTestTiming);
  return timing;
}

}  // namespace z5
