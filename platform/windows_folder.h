#pragma once

#include <string>

namespace z5::platform {

// The folder that holds the system-wide INI files (hosts file, logging levels, registry file).
// Taken from the environment variable `windir`, else /etc/corvidsoft/; always ends with '/'.
std::string WindowsFolder();

}  // namespace z5::platform
