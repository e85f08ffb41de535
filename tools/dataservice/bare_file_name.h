#pragma once

#include <string_view>

namespace z5::dataservice {

// A name that stays inside the folder it is joined to: not empty, not "." or "..", and without
// '/', '\' or NUL (both slashes count, as names may come from Windows machines).
inline bool IsBareFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace z5::dataservice
