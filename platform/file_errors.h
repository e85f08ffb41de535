#pragma once

#include <string>

#include "platform/exception.h"

namespace z5::platform {

// A file that cannot be opened or created; the message names the file and the system's reason:
// Cannot open file "<name>". <reason>
Z5_DECLARE_EXCEPTION(EFOpenError, Exception);
// Cannot create file "<name>". <reason>
Z5_DECLARE_EXCEPTION(EFCreateError, Exception);

// The two messages above for the error number `error`.
std::string OpenErrorText(const std::string& fileName, int error);
std::string CreateErrorText(const std::string& fileName, int error);

}  // namespace z5::platform
