#pragma once

#include <string_view>

namespace corvid {

// The usage text: eleven lines joined by LF CR (in that order), nothing after the last line.
extern const std::string_view kHelpText;

}  // namespace corvid
