#pragma once

#include "platform/exception.h"

namespace z5 {

using platform::Exception;

// Text that is not well-formed XML.
Z5_DECLARE_EXCEPTION(EDOMParseError, Exception);
// An element value that does not convert to the type asked for (an integer or a date-time).
Z5_DECLARE_EXCEPTION(EConvertError, Exception);
// An index outside an element collection.
Z5_DECLARE_EXCEPTION(EListError, Exception);

}  // namespace z5
