#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace z5::testing {

// A fresh Windows folder (registry file, hosts file, deployment file) for one test: `windir` points
// at it for the object's life and is put back as it was afterwards.
class ScopedWindowsFolder {
 public:
  ScopedWindowsFolder() : path_(folder_.path() + "/") {
    if (const char* old = std::getenv("windir")) previous_ = old;
    ::setenv("windir", path_.c_str(), 1);
  }
  ~ScopedWindowsFolder() {
    if (previous_) {
      ::setenv("windir", previous_->c_str(), 1);
    } else {
      ::unsetenv("windir");
    }
  }
  ScopedWindowsFolder(const ScopedWindowsFolder&) = delete;
  ScopedWindowsFolder& operator=(const ScopedWindowsFolder&) = delete;

  const std::string& path() const { return path_; }  // with the trailing '/'

 private:
  TempFolder folder_;
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace z5::testing
