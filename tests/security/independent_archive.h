#pragma once

#include <string>

namespace w6::testing {

// Recovers the inner archive of a wrapper with independent tools only (Python's XML parser, big
// integers and Base64, and openssl for Triple DES) and writes it to `archive`. Answers the tools'
// output when they fail, else an empty text.
std::string ExtractArchiveIndependently(const std::string& wrapper, const std::string& privateKey,
                                        const std::string& archive);

}  // namespace w6::testing
