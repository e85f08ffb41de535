#include "client/service/server_result.h"

#include <array>

namespace z5 {
namespace {

struct ResultNames {
  TServerResult result;
  const char* name;
  const char* word;
};

constexpr std::array<ResultNames, 6> kResults{{
    {srOk, "srOk", ""},
    {srError, "srError", "Error"},
    {srInvalid, "srInvalid", "Invalid"},
    {srUnknown, "srUnknown", "Unknown"},
    {srUnexpected, "srUnexpected", "Unexpected"},
    {srNotConnected, "srNotConnected", "NotConnected"},
}};

}  // namespace

std::string ServerResultName(TServerResult result) {
  for (const auto& r : kResults) {
    if (r.result == result) return r.name;
  }
  return {};
}

TServerResult ServerResultFromName(std::string_view name) {
  for (const auto& r : kResults) {
    if (name == r.name) return r.result;
  }
  return srNotRecognised;
}

std::string ServerResultWord(TServerResult result) {
  for (const auto& r : kResults) {
    if (r.result == result) return r.word;
  }
  return "Response not recognised";
}

}  // namespace z5
