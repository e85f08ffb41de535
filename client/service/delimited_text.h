#pragma once

#include <string>
#include <vector>

namespace z5 {

// The parameter list's delimited text: items joined by '|', an item holding a blank, a control
// character, a double quote or a '|' enclosed in double quotes (inner quotes doubled), a list of
// one empty item written as "". Reading also splits at unquoted blanks, and a '|' at the very end
// adds one empty item.
std::string DelimitedText(const std::vector<std::string>& items);
std::vector<std::string> ParseDelimitedText(const std::string& text);

}  // namespace z5
