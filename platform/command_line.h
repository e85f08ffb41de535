#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace z5::platform {

// Splits a parameter text into arguments by the Windows rules for a program's command line:
// arguments are separated by blanks and tabs; double quotes group blanks into an argument and are
// removed; inside quotes, two double quotes give one literal quote; 2n backslashes before a quote
// give n backslashes and the quote acts as above, 2n+1 give n backslashes and a literal quote;
// other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view text);

}  // namespace z5::platform
