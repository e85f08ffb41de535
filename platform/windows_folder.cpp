/*
 * Takes the INI folder from `windir` when it is set and non-empty, else the fixed default, and
 * adds a missing trailing '/'.
 */
#include "platform/windows_folder.h"

#include <cstdlib>

namespace z5::platform {

std::string WindowsFolder() {
  const char* env = std::getenv("windir");
  std::string folder = (env != nullptr && *env != '\0') ? env : "/etc/corvidsoft/";
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace z5::platform
