/*
 * Turns the program's parameters into one action plus the silent flag. Each parameter is reduced
 * to an upper-case switch word and matched, and the flags are resolved afterwards, with help
 * taking precedence over install and uninstall.
 */
#include "winservice/service_command_line.h"

#include <cctype>

namespace z5 {
namespace {

// "--" is tested before the single dash, so "--help" becomes "HELP", not "-HELP". "/Install" gives
// "INSTALL". A parameter with no prefix, or a lone "-", gives an empty word, which the caller
// rejects as unknown.
std::string SwitchWord(const std::string& parameter) {
  std::size_t start = 0;
  if (parameter.rfind("--", 0) == 0) {
    start = 2;
  } else if (!parameter.empty() && (parameter[0] == '/' || parameter[0] == '-')) {
    start = 1;
  } else {
    return {};
  }
  std::string word = parameter.substr(start);
  for (auto& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& parameters) {
  TServiceCommandLine line;
  bool install = false, uninstall = false, help = false;
  // A repeated switch just sets its flag again. With no parameters the action stays Serve.
  for (const auto& parameter : parameters) {
    const std::string word = SwitchWord(parameter);
    if (word == "INSTALL") {
      install = true;
    } else if (word == "UNINSTALL") {
      uninstall = true;
    } else if (word == "SILENT") {
      line.silent = true;
    } else if (word == "?" || word == "H" || word == "HELP") {
      help = true;
    } else {
      throw EServiceCommandLine("Unknown parameter \"" + parameter + "\"");
    }
  }
  // This is checked before help, so "/INSTALL /UNINSTALL /?" still throws.
  if (install && uninstall) throw EServiceCommandLine("/INSTALL and /UNINSTALL cannot be given together");
  if (help) {
    line.action = TServiceCommandLine::Action::Help;
  } else if (install) {
    line.action = TServiceCommandLine::Action::Install;
  } else if (uninstall) {
    line.action = TServiceCommandLine::Action::Uninstall;
  }
  return line;
}

std::string ServiceUsage() {
  return "Z5 Data Client Service: keeps the Z5 data client and its sibling client running.\n"
         "\n"
         "Usage: Z5DataClientWinService [/INSTALL | /UNINSTALL] [/SILENT]\n"
         "\n"
         "  /INSTALL    write the systemd user unit Z5Client.service and enable it\n"
         "  /UNINSTALL  disable the unit and remove it\n"
         "  /SILENT     no confirmation text\n"
         "\n"
         "Without a switch the program runs the service in the foreground, as the unit starts it.\n"
         "Switches begin with / or - and are read in any case.\n";
}

}  // namespace z5
