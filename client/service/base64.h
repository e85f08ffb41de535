#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace z5 {

// Standard Base64 (RFC 4648 alphabet) with '=' padding and no line breaks.
std::string Base64Encode(std::string_view bytes);
// Whitespace between characters is ignored; anything else outside the alphabet, or wrong padding,
// gives no value.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace z5
