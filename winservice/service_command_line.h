#pragma once

#include <string>
#include <vector>

#include "platform/exception.h"

namespace z5 {

// A parameter the program does not know, or two that exclude each other; the message says which.
Z5_DECLARE_EXCEPTION(EServiceCommandLine, platform::Exception);

// What the program was asked to do, read from its parameters (without the program name). Switches
// begin with "/" or "-" and are matched in any case.
struct TServiceCommandLine {
  enum class Action {
    Serve,      // no switch (or /SILENT alone): run the service in the foreground
    Install,    // /INSTALL: write the user unit and enable it
    Uninstall,  // /UNINSTALL: disable the user unit and remove it
    Help,       // /?, /HELP, -h, --help
  };
  Action action = Action::Serve;
  bool silent = false;  // /SILENT: no confirmation text
};

// Throws EServiceCommandLine for anything but the switches above, and for /INSTALL with /UNINSTALL.
TServiceCommandLine ParseServiceCommandLine(const std::vector<std::string>& parameters);

// The text that explains the switches.
std::string ServiceUsage();

}  // namespace z5
