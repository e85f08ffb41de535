#pragma once

#include <string>

namespace corvid::test {

struct TCommandResult {
  std::string Output;  // standard output, byte for byte
  std::string Errors;  // standard error
  int ExitCode = -1;   // the exit code, or -(signal) when the program was killed
};

// Runs `command_line` through /bin/sh in `folder`, the way a user would type it, so the shell
// splits and unquotes the arguments. The command line may refer to the launcher program as
// "$CORVID_LAUNCHER".
TCommandResult RunShellCommand(const std::string& command_line, const std::string& folder);

}  // namespace corvid::test
