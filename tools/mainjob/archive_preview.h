#pragma once

#include <string>
#include <vector>

namespace z5::mainjob {

// The first `count` lines of the first entry of a password-protected zip archive (a query's result
// archive). Raises std::runtime_error with the reason when the archive does not open or read.
std::vector<std::string> FirstLinesInArchive(const std::string& archive, const std::string& password,
                                             std::size_t count);

}  // namespace z5::mainjob
