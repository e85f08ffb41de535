/*
 * Turns the program's parameters into one start mode in three passes. First, any "--" option
 * decides. Next, a registration switch anywhere on the line decides. Otherwise the first parameter
 * alone decides. The usage text lists the same choices for --help.
 */
#include "client/shell/start_mode.h"

#include <strings.h>

namespace z5 {
namespace {

// True for "/name" or "-name" with the name in any case, compared whole, so "/regserverx" does not
// match; the size check keeps an empty parameter from being read past its end.
bool IsSwitch(const std::string& parameter, const char* name) {
  return parameter.size() > 1 && (parameter[0] == '/' || parameter[0] == '-') &&
         ::strcasecmp(parameter.c_str() + 1, name) == 0;
}

}  // namespace

TStartMode ParseStartMode(const std::vector<std::string>& parameters) {
  for (const auto& parameter : parameters) {
    // Only parameters starting with "--" count here, and the first of them decides: "--help
    // --bogus" gives Help, while "--bogus --help" gives BadOption.
    if (parameter.rfind("--", 0) != 0) continue;
    if (parameter == "--help") return {TStartMode::Kind::Help, {}};
    if (parameter == "--version") return {TStartMode::Kind::Version, {}};
    if (parameter == kShowWindowOption) return {TStartMode::Kind::ShowWindow, {}};
    return {TStartMode::Kind::BadOption, parameter};
  }
  for (const auto& parameter : parameters) {
    // Switches are found at any position, so {"ABC", "/RegServer"} registers instead of running
    // practice ABC's next job.
    if (IsSwitch(parameter, "regserver")) return {TStartMode::Kind::Register, {}};
    if (IsSwitch(parameter, "unregserver")) return {TStartMode::Kind::Unregister, {}};
  }
  if (parameters.empty()) return {TStartMode::Kind::Normal, {}};
  if (parameters[0] == "-Embedding") return {TStartMode::Kind::Embedding, {}};
  // Parameters after the first are ignored.
  return {TStartMode::Kind::RunNext, parameters[0]};
}

std::string StartModeUsage() {
  return "Usage: Z5DataClient [PRACTICECODE | -Embedding | /regserver | /unregserver | --show-window | --help | "
         "--version]\n"
         "The Z5 data client: polls the audit data service, carries out its work and sends the answers.\n"
         "\n"
         "  (no parameter)  run as the tray program (headless without a desktop); one per user\n"
         "  PRACTICECODE    enterprise mode: carry out that practice's next pending job, then end\n"
         "  -Embedding      started for the guardian service, which drives it over the session bus\n"
         "  /regserver      register the automation object in the registry file, then end\n"
         "  /unregserver    remove that registration, then end\n"
         "  --show-window   open the queue window of the client that runs (start it when none does)\n"
         "  --help          print this text\n"
         "  --version       print the program's version\n"
         "\n"
         "It needs a session bus: in a login session the user bus, elsewhere run it under dbus-run-session.\n"
         "z5ctl reaches the running client from the command line.\n";
}

}  // namespace z5
