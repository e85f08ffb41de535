#pragma once

#include "platform/exception.h"

namespace z5::utility {

// A download or an install that could not be carried out; the message is the text the caller shows.
Z5_DECLARE_EXCEPTION(ECvDownloadError, platform::Exception);
Z5_DECLARE_EXCEPTION(ECvInstallError, platform::Exception);
// A file that cannot be written, flushed or renamed into place.
Z5_DECLARE_EXCEPTION(ECvFileError, platform::Exception);

}  // namespace z5::utility
