#pragma once

#include "platform/exception.h"

namespace z5 {

// The exchange with the data service did not complete: no connection, an HTTP status other than 200,
// or an answer that is damaged or undecipherable.
Z5_DECLARE_EXCEPTION(EZ5TransportError, platform::Exception);
// The exchange completed but its SOAP message is unusable: not well-formed, not the expected
// answer, or missing the result or an out parameter.
Z5_DECLARE_EXCEPTION(EZ5SoapError, platform::Exception);
// The service could not process the request and said why; the message is the service's fault text.
Z5_DECLARE_EXCEPTION(EZ5SoapFault, platform::Exception);

}  // namespace z5
