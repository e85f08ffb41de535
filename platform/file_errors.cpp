/*
 * Builds the two file-failure messages from a file name and an errno value, ending each with the
 * system's text from strerror.
 */
#include "platform/file_errors.h"

#include <cstring>

namespace z5::platform {

std::string OpenErrorText(const std::string& fileName, int error) {
  return "Cannot open file \"" + fileName + "\". " + std::strerror(error);
}

std::string CreateErrorText(const std::string& fileName, int error) {
  return "Cannot create file \"" + fileName + "\". " + std::strerror(error);
}

}  // namespace z5::platform
