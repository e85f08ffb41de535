#pragma once
// Where the headless program finds the desktop program that it hands a display to: beside its own
// program file, as the package corvidsoft-z5-desktop installs it. Empty when that package is not
// installed (the data client then stays headless, with or without a display).
//
//   const std::string desktop = DesktopProgram();
//   if (!desktop.empty()) execv(desktop.c_str(), argv);

#include <string>

namespace z5 {

inline constexpr char kDesktopProgramName[] = "Z5DataClientDesktop";

std::string DesktopProgram();

}  // namespace z5
