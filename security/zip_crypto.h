#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace w6 {

// Traditional PKWARE encryption (APPNOTE 6.1): a byte stream cipher whose three keys are seeded
// with the password and then advanced with every plain byte. One object enciphers or deciphers
// one entry, from its 12-byte encryption header on.
class TZipCrypto {
 public:
  static constexpr size_t kHeaderSize = 12;

  explicit TZipCrypto(const std::string& password);

  void Encrypt(uint8_t* data, size_t size);  // in place
  void Decrypt(uint8_t* data, size_t size);

 private:
  struct Keys;

  uint32_t keys_[3];
};

}  // namespace w6
