#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace corvid {

// Exit codes of the program.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// What the command line asked for.
struct TLauncherState {
  std::string TargetFile;
  bool Silent = false;
  std::int32_t KillWait = 0;
  std::int32_t QuitTimeout = 0;
};

// The console launcher: checks a command line of the form
//   filename [/SILENT] [/KILL:wait] [/QUIT:timeout]
// and that the named file exists, and reports what is wrong on its output. It starts, stops
// and waits for nothing; the switch values are only checked for form.
class TCorvidLauncher {
 public:
  // `arguments` are the program's arguments without the program name, as the platform split them.
  TCorvidLauncher(std::vector<std::string> arguments, std::ostream& output);

  // The main routine: parses, checks the file, reports a failure; returns the exit code.
  int Run();

  // Throws ELauncherError with the help text when there is no argument or help is asked for.
  void ParseCommandLine();
  // Reads the file name and the switches left to right; a later switch overrides an earlier one.
  void ParseOptions();
  // Writes `text` and CR LF, unless /SILENT has been read.
  void WriteMessage(std::string_view text);

  const TLauncherState& State() const { return FState; }

 private:
  std::vector<std::string> FArguments;
  std::ostream& FOutput;
  TLauncherState FState;
};

}  // namespace corvid
