#pragma once

#include "client/shell/desktop_presence.h"

namespace z5 {

// The data client program from its first line to its exit status: the single-instance lock before
// anything else, the registration switches, the application object (a desktop one only when there
// is a display), the form with its timer and manager, the automation object on the session bus, the
// event loop, and the orderly way out. `desktop`: the desktop presence of the desktop program; none
// for the headless program, which hands a display over to the desktop program where it is installed.
int RunDataClient(int argc, char** argv, IDesktopPresence* desktop);

}  // namespace z5
