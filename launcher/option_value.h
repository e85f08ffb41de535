#pragma once

#include <cstdint>
#include <string_view>

namespace corvid {

// The value of a switch such as "/KILL:5", given in upper case: what follows the first ":"
// (at most 255 characters). No colon or nothing after it gives 0. Anything but an optional
// sign followed by decimal digits that fit a 32-bit signed number throws ELauncherError with
// the invalid-argument message.
std::int32_t OptionValue(std::string_view argument);

}  // namespace corvid
