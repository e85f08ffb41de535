#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_folder.h"

namespace z5::testing {

// A fresh Windows folder (with its registry file, catalog and INI files) that `windir` names for the
// object's life; `windir` is put back as it was afterwards.
class ScopedWindowsFolder {
 public:
  ScopedWindowsFolder() {
    if (const char* old = std::getenv("windir")) previous_ = old;
    ::setenv("windir", folder_.path().c_str(), 1);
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

  const std::string& path() const { return folder_.path(); }  // without a trailing '/'
  std::string operator/(const std::string& name) const { return folder_ / name; }

 private:
  TempFolder folder_;
  std::optional<std::string> previous_;
};

}  // namespace z5::testing
