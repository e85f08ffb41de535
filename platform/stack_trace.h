#pragma once

#include <string>

namespace z5::platform {

// The readable form of a mangled C++ name ("St12out_of_range" -> "std::out_of_range"); the name
// itself when it cannot be demangled.
std::string DemangleName(const char* mangled);

// The calling thread's stack, innermost first, one frame a line:
//   "  #3  0x55d0c2a1b2c4  z5::Foo::Bar(int) + 0x24 at /src/foo.cpp:120 (/usr/bin/program)"
// Frames are named from each module's symbol table and, where the module carries one, its line
// table (separate debug files are not searched); a frame no symbol covers shows as its module and
// offset ("?? (/usr/bin/program + 0x1b2c4)"), ready for addr2line. Not for signal handlers: it
// allocates and reads files.
// With `from`, the trace starts at the frame whose return address that is (a caller passes
// __builtin_return_address(0) to start at its own caller); without it, or when it is not on the
// stack, at the caller of this function.
std::string CurrentStackTrace(const void* from = nullptr);

}  // namespace z5::platform
