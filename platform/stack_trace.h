#pragma once

#include <string>

namespace z5::platform {

// The readable form of a mangled C++ name ("St12out_of_range" -> "std::out_of_range"); the name
// itself when it cannot be demangled.
std::string DemangleName(const char* mangled);

// The calling thread's stack, innermost first, one frame a line:
//   "  #3  0x55d0c2a1b2c4  z5::Foo::Bar(int) + 0x24 (/usr/bin/program)"
// Frames are named from the dynamic symbol table, so functions a program does not export show as
// their module and offset ("?? (/usr/bin/program + 0x1b2c4)"), ready for addr2line. `skip` leaves
// out that many innermost frames besides this function's own.
std::string CurrentStackTrace(int skip = 0);

}  // namespace z5::platform
