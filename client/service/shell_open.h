#pragma once

#include <cstdint>
#include <string>

namespace z5 {

// The window a caller opens things on behalf of: an opaque value of pointer size. Programs started
// here are not owned by any window, so it is only carried along.
using TWindowHandle = std::uintptr_t;

// Opens a file or starts a program with `parameters`, in the file's folder (see
// platform::ShellExecuteOpen). An empty file name succeeds at once without doing anything. For a
// program named COMMAND.COM, parameters enclosed in double quotes lose the enclosing pair.
// Never raises: answers whether the file was opened.
bool ShellOpen(TWindowHandle window, const std::string& fileName, const std::string& parameters);

}  // namespace z5
