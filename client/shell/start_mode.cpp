#include "client/shell/start_mode.h"

#include <strings.h>

namespace z5 {
namespace {

bool IsSwitch(const std::string& parameter, const char* name) {
  return parameter.size() > 1 && (parameter[0] == '/' || parameter[0] == '-') &&
         ::strcasecmp(parameter.c_str() + 1, name) == 0;
}

}  // namespace

TStartMode ParseStartMode(const std::vector<std::string>& parameters) {
  for (const auto& parameter : parameters) {
    if (IsSwitch(parameter, "regserver")) return {TStartMode::Kind::Register, {}};
    if (IsSwitch(parameter, "unregserver")) return {TStartMode::Kind::Unregister, {}};
  }
  if (parameters.empty()) return {TStartMode::Kind::Normal, {}};
  if (parameters[0] == "-Embedding") return {TStartMode::Kind::Embedding, {}};
  return {TStartMode::Kind::RunNext, parameters[0]};
}

}  // namespace z5
