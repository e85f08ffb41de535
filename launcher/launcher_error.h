#pragma once

#include "platform/exception.h"

namespace corvid {

// The declaring macro needs an unqualified base name.
using ELauncherBase = z5::platform::Exception;

// A command line the launcher refuses; the message is exactly what the user is shown.
Z5_DECLARE_EXCEPTION(ELauncherError, ELauncherBase);

}  // namespace corvid
