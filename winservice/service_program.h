#pragma once

namespace z5 {

// The guardian program from its first line to its exit status: /INSTALL and /UNINSTALL (with
// /SILENT), the usage text, or the service itself in the foreground.
int RunServiceProgram(int argc, char** argv);

}  // namespace z5
