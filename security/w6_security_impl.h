#pragma once

#include <string>

#include "security/rsa.h"
#include "security/triple_des.h"

namespace w6 {

// The work of the automation object's two methods. Neither raises for the failures it knows (a
// missing source, an archive, key, cipher or wrapper error): they are logged, and the caller sees
// only the missing output file. Temporary files are made beside the files involved under names no
// other call can be given, and removed on every way out.
class TW6SecurityImpl {
 public:
  // Zip with the archive password, Triple DES under a fresh session key, the key RSA-encrypted with
  // `publicKey` (a key file), all in one wrapper document written to `cipherFileName`.
  void Encrypt(const std::string& plainFileName, const std::string& cipherFileName, const std::string& publicKey);
  // The reverse, with the private key file; writes `plainFileName`.
  void Decrypt(const std::string& cipherFileName, const std::string& plainFileName, const std::string& privateKey);
};

// 16 bytes from the cryptographically strong random source.
TTripleDES::Key NewSessionKey();

// The key text of a wrapper: Base64 of the RSA encryption (public slot) of the key's Base64 text.
std::string EncryptRandomKey(const TTripleDES::Key& sessionKey, const TRSA& rsa);
// The session key from a key text (private slot). A text that yields fewer than 16 bytes raises
// ESessionKeyError.
TTripleDES::Key DecryptRandomKey(const TRSA& rsa, const std::string& keyText);

}  // namespace w6
