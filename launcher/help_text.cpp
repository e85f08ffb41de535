#include "launcher/help_text.h"

namespace corvid {

// The descriptions start in column 18; the line breaks are LF CR, not CR LF.
const std::string_view kHelpText =
    "Runs an application then terminates\n\r"
    "will repeatedly try to launch a program until successful\n\r"
    "\n\r"
    "CORVIDLAUNCHER   filename [/SILENT] [/KILL:wait] [/QUIT:timeout]\n\r"
    "\n\r"
    "  filename       Specifies the application to run\n\r"
    "  /SILENT        No messages displayed\n\r"
    "  /KILL:wait     Attempt to kill filename if already running\n\r"
    "                 will pause wait seconds first\n\r"
    "  /QUIT:timeout  Instructs the program to terminate after timeout\n\r"
    "                 seconds if it cannot launch filename";

}  // namespace corvid
