#pragma once

#include <string>
#include <vector>

namespace z5 {

// How the data client was started, read from its parameters (without the program name).
struct TStartMode {
  enum class Kind {
    Normal,      // no parameter: a person or the logon
    Embedding,   // exactly "-Embedding": started to serve its automation object
    Register,    // "/regserver" or "-regserver", any case: write the registry entries and end
    Unregister,  // "/unregserver" or "-unregserver", any case: remove them and end
    RunNext,     // anything else: a practice code whose next job is to run (enterprise mode)
    Help,        // "--help": print the usage and end
    Version,     // "--version": print the version and end
    ShowWindow,  // "--show-window": open the running client's window, or start one (as Normal) with it open
    BadOption,   // any other parameter that starts with "--" (no practice code does)
  };
  Kind kind = Kind::Normal;
  std::string practiceCode;  // RunNext only: the first parameter; BadOption: the option
};

inline constexpr char kShowWindowOption[] = "--show-window";

// "--help", "--version", "--show-window" and other "--" options are matched anywhere on the line, before the
// registration switches, which are matched anywhere as the server framework reads them; everything
// else looks at the first parameter only. "-embedding" in another case is a practice code.
TStartMode ParseStartMode(const std::vector<std::string>& parameters);

// What --help prints: how the program is started.
std::string StartModeUsage();

}  // namespace z5
