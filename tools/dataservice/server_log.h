#pragma once

#include <string>

namespace z5::dataservice {

// One line on stderr, prefixed with the program name; safe from any thread.
void LogLine(const std::string& text);

}  // namespace z5::dataservice
