#pragma once

#include <string>
#include <string_view>

namespace z5 {

// `text` with every character that XML 1.0 does not allow replaced by a blank: control characters
// other than tab, line feed and carriage return, U+FFFE and U+FFFF (one blank each), and each byte
// that is not part of well-formed UTF-8 (one blank a byte). No character reference can carry those either, and a strict reader refuses the
// whole document over one of them.
std::string XMLAllowedText(std::string_view text);

}  // namespace z5
