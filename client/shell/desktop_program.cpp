/*
 * Resolves the running program's file through /proc/self/exe and answers the desktop program
 * beside it. The result is empty when the link cannot be read or that file is not executable.
 */
#include "client/shell/desktop_program.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace z5 {

std::string DesktopProgram() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::string program = (self.parent_path() / kDesktopProgramName).string();
  return ::access(program.c_str(), X_OK) == 0 ? program : std::string();
}

}  // namespace z5
