#pragma once

#include <string>

#include "security/triple_des.h"
#include "security/xml_wrapper.h"

namespace w6 {

// Deciphers the payload of an opened wrapper and extracts the archive's first entry to
// `plainFile`, in one pass: Base64, Triple DES and the archive each run on a thread of their own,
// with a few MB between them. The archive is also written to `archiveFile` (a name reserved by the
// caller) on the way; when it cannot be read as a stream, or the stream disagrees with the
// archive's central directory, the entry is extracted from that file instead (UnzipFile), which
// also reports any archive error. Logs as UnzipFile does. The plain file appears only when
// complete; failures raise.
void DecryptFromWrapper(TXMLWrapperReader& wrapper, const TTripleDES::Key& sessionKey,
                        const std::string& archiveFile, const std::string& plainFile,
                        const std::string& password);

}  // namespace w6
