#pragma once

#include <string>
#include <string_view>

namespace z5::platform {

// Names that came from outside may have been made on Windows machines, so both '/' and '\' end a
// folder part here.
inline std::size_t LastSeparator(std::string_view path) { return path.find_last_of("/\\"); }

// The last part of a path: "C:\dir\a.zip" and "/dir/a.zip" both give "a.zip".
inline std::string BareFileName(std::string_view path) {
  const auto slash = LastSeparator(path);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Whether a name from outside names a file in a folder and nothing else: not empty, no folder part
// (neither separator), not "." or "..", no NUL.
inline bool IsBareFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace z5::platform
