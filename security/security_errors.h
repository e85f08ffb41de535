#pragma once

#include "platform/exception.h"

namespace w6 {

using z5::platform::Exception;

// Failures of the file security library. The class name travels with the message into the log
// ("[<class name>] <message>"), so each kind of failure has its own class.

// A file that cannot be opened or created: "Cannot open file \"<name>\". <reason>" and
// "Cannot create file \"<name>\". <reason>"; a short read or write: "Stream read error" /
// "Stream write error".
Z5_DECLARE_EXCEPTION(EFileError, Exception);
Z5_DECLARE_EXCEPTION(EFOpenError, EFileError);
Z5_DECLARE_EXCEPTION(EFCreateError, EFileError);
Z5_DECLARE_EXCEPTION(EReadError, EFileError);
Z5_DECLARE_EXCEPTION(EWriteError, EFileError);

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
