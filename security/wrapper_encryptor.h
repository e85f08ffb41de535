#pragma once

#include <cstdint>
#include <string>

#include "security/triple_des.h"

namespace w6 {

// One Encrypt job for the streaming path.
struct TWrapperJob {
  std::string plainFile;
  std::string wrapperFile;
  std::string password;  // of the archive
  TTripleDES::Key sessionKey{};
  std::string keyText;
  std::string keyName;
  std::string namespaceHost;
  std::string storedName;  // the File element's Filename
};

// Larger files need Zip64 records, which only the file-by-file path writes.
constexpr uint64_t kMaxStreamedFile = 0xFFFF0000u;
bool FitsOneStream(const std::string& plainFile);

// Packs, enciphers and wraps a file in one pass, without temporary files: the archive is built
// as a stream that Triple DES and Base64 consume as it grows, each layer on a thread of its own,
// with a few MB between them. The bytes are those of the file-by-file path: the archive entry
// is deflated unless Deflate makes it larger, then stored.
//
// The stored-or-deflated verdict needs the deflated size, so incompressible data would cost a
// wasted Deflate pass before the real one. Instead, when the first few MB leave the verdict open,
// the stored form is enciphered at once while Deflate runs on beside it only to reach the
// verdict; should Deflate win after all, that work is dropped and the deflated form follows.
//
// The wrapper appears only when complete. A wrapper that cannot be written (past its creation) is
// no error: the call returns and leaves no file. Other failures raise and leave no file.
void EncryptIntoWrapper(const TWrapperJob& job);

}  // namespace w6
