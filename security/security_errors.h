#pragma once

#include "platform/exception.h"
#include "platform/file_errors.h"

namespace w6 {

using z5::platform::Exception;

// Failures of the file security library. The class name travels with the message into the log
// ("[<class name>] <message>"), so each kind of failure has its own class.

// A file that cannot be opened or created (the platform's file errors), and a failed read or write:
// "Stream read error" / "Stream write error".
using z5::platform::EFCreateError;
using z5::platform::EFOpenError;
Z5_DECLARE_EXCEPTION(EReadError, Exception);
Z5_DECLARE_EXCEPTION(EWriteError, Exception);

// The payload cipher: "Invalid file format".
Z5_DECLARE_EXCEPTION(ECipherError, Exception);

// RSA block encoding and decoding ("RSA decoding error: ...", "OutBlock size too small", ...).
Z5_DECLARE_EXCEPTION(ERSAError, Exception);

// Key files: "Invalid Asymmetric Key", "Invalid RSA Key".
Z5_DECLARE_EXCEPTION(EAsymmetricKeyError, Exception);

// A decrypted session key that is too short to be one.
Z5_DECLARE_EXCEPTION(ESessionKeyError, Exception);

// Strict Base64 reading: "Invalid Base64 Character".
Z5_DECLARE_EXCEPTION(EBase64Error, Exception);

// Reading a wrapper document: "ReadXMLWRapperFile error.\r\n<cause>".
Z5_DECLARE_EXCEPTION(EXMLWrapperError, Exception);

// The archive layer, with the message of the zip library.
Z5_DECLARE_EXCEPTION(EZipError, Exception);

// A programming error caught at run time.
Z5_DECLARE_EXCEPTION(EAssertionFailed, Exception);

}  // namespace w6
