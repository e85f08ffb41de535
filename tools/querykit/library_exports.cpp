// The entry points of the CvQKRunner shared library.
#include "platform/com_object.h"
#include "tools/querykit/qk_runner.h"

Z5_INPROC_SERVER_ENTRY_POINTS(cvqk::SetupQKRunnerModule)
