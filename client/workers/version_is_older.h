#pragma once

#include <string>

namespace z5 {

// True when version `a` is older than version `b`, both four parts separated by dots
// ("5.2.0.118"). Versions of any other part count are never older. Parts are compared in order as
// integers; a position where either part is not a number ("x", "") is skipped, and the first
// position that differs decides. A part counts as a number when the text after its first "-" (the
// whole part when it has none) is digits; such a part that still does not read as an integer
// ("1-5") raises EConvertError.
bool VersionIsOlder(const std::string& a, const std::string& b);

}  // namespace z5
