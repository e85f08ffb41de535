/*
 * Implements the traditional PKWARE stream cipher. The constructor starts three keys from fixed
 * seeds and folds each password byte into them. Encrypt and Decrypt XOR each byte with a key byte
 * taken from the third key, then advance all three keys with the plain byte. The keys are saved
 * back after every call, so one object must see an entry's bytes in order, header first, in one
 * direction only.
 */
#include "security/zip_crypto.h"

#include <array>

namespace w6 {
namespace {

// Builds, at compile time, the reflected CRC-32 table for polynomial 0xEDB88320. Entry n is n
// shifted right eight times, with the polynomial XORed in whenever the bit shifted out was 1.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// One CRC-32 step with no pre- or post-inversion; the key schedule uses the raw register.
inline uint32_t Crc(uint32_t crc, uint8_t b) { return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8); }

}  // namespace

// The keys live in locals while a buffer is processed: the buffer's bytes may alias anything, so
// keys kept in the object would be reloaded after every byte written.
struct TZipCrypto::Keys {
  uint32_t k0, k1, k2;

  void Update(uint8_t plain) {
    k0 = Crc(k0, plain);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = Crc(k2, static_cast<uint8_t>(k1 >> 24));
  }
  uint8_t KeyByte() const {
    const uint32_t temp = (k2 | 2) & 0xFFFF;
    return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
  }
};

TZipCrypto::TZipCrypto(const std::string& password) {
  Keys keys{0x12345678u, 0x23456789u, 0x34567890u};
  for (char c : password) keys.Update(static_cast<uint8_t>(c));
  keys_[0] = keys.k0, keys_[1] = keys.k1, keys_[2] = keys.k2;
}

void TZipCrypto::Encrypt(uint8_t* data, size_t size) {
  Keys keys{keys_[0], keys_[1], keys_[2]};
  for (size_t i = 0; i < size; ++i) {
    const uint8_t plain = data[i];
    data[i] = plain ^ keys.KeyByte();
    keys.Update(plain);
  }
  keys_[0] = keys.k0, keys_[1] = keys.k1, keys_[2] = keys.k2;
}

void TZipCrypto::Decrypt(uint8_t* data, size_t size) {
  Keys keys{keys_[0], keys_[1], keys_[2]};
  for (size_t i = 0; i < size; ++i) {
    const uint8_t plain = data[i] ^ keys.KeyByte();
    data[i] = plain;
    keys.Update(plain);
  }
  keys_[0] = keys.k0, keys_[1] = keys.k1, keys_[2] = keys.k2;
}

}  // namespace w6
