#pragma once

#include "platform/exception.h"

namespace z5 {

// Text that is not well-formed XML.
Z5_DECLARE_EXCEPTION(EDOMParseError, platform::Exception);
// An element value that does not convert to the type asked for (an integer or a date-time).
Z5_DECLARE_EXCEPTION(EConvertError, platform::Exception);
// An index outside an element collection.
Z5_DECLARE_EXCEPTION(EListError, platform::Exception);

}  // namespace z5
