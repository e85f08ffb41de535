// The entry points of the W6SecurityLib shared library.
#include "platform/com_object.h"
#include "security/w6_security.h"

Z5_INPROC_SERVER_ENTRY_POINTS(w6::SetupW6SecurityModule)
