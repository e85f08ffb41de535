#pragma once

#include "platform/exception.h"

namespace z5 {

// A service call whose result was not success.
Z5_DECLARE_EXCEPTION(EZ5ServerError, platform::Exception);
// A failure on the client side that is to be reported as such.
Z5_DECLARE_EXCEPTION(EZ5ClientError, platform::Exception);

}  // namespace z5
