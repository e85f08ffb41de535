#pragma once

#include <optional>
#include <string>

namespace z5::platform {

// The shell's "open": an executable file is started directly with `parameters` split by the Windows
// command-line rules (never through a shell); anything else - a document, a folder, a URL - is handed
// to xdg-open, which starts the program the desktop associates with it. The program runs in the
// file's folder, in a session of its own, with none of our file descriptors beyond 0-2, and is reaped
// when it ends. A bare name that is not in the current folder is looked up in PATH.
//
// Answers whether the program was started; false when the file does not exist or cannot be started.
bool ShellExecuteOpen(const std::string& file, const std::string& parameters);

// The file ShellExecuteOpen would open for `file`, as an absolute path (a bare name found in PATH);
// nothing for a URL or a file that is not there.
std::optional<std::string> ShellOpenTarget(const std::string& file);

}  // namespace z5::platform
