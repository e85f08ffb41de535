#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace w6 {

// The numbers of one key file: the modulus and one exponent (public e or private d), each stored
// least significant byte first.
struct TRSAKeyNumbers {
  std::vector<uint8_t> modulus;
  std::vector<uint8_t> exponent;
};

// The largest key file that is read.
constexpr size_t kMaxKeyFileSize = 4097;

// Reads the key-file layout: a SEQUENCE header, then INTEGER modulus and INTEGER exponent whose
// contents are little-endian numbers (a leading 0x00 is dropped when the next byte is above 0x80).
// Raises EAsymmetricKeyError "Invalid RSA Key" or "Invalid Asymmetric Key".
TRSAKeyNumbers ParseKeyFileData(std::string_view data);
TRSAKeyNumbers ReadKeyFile(const std::string& fileName);

// The key-file layout for `numbers`, readable by ParseKeyFileData.
std::string FormatKeyFileData(const TRSAKeyNumbers& numbers);

// A fresh key pair of `bits` bits with public exponent 65537: writes `publicFile` (modulus and e,
// mode 0644) and `privateFile` (modulus and d, readable by its owner only).
void GenerateKeyFiles(const std::string& publicFile, const std::string& privateFile, int bits = 1024);

}  // namespace w6
