#pragma once

#include <string>
#include <string_view>

namespace corvid {

// Upper-cases the ASCII letters a-z and leaves every other byte alone, whatever the locale,
// so UTF-8 text passes through intact.
std::string UpperCase(std::string_view text);

}  // namespace corvid
