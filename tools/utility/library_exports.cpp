// The entry points of the CvUtilityServer shared library.
#include "platform/com_object.h"
#include "tools/utility/cvs_lib_object.h"

Z5_INPROC_SERVER_ENTRY_POINTS(z5::utility::SetupCvUtilityServerModule)
