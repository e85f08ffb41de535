/*
 * Stores and checks passwords as salted PBKDF2-HMAC-SHA256 digests, and makes random identifiers.
 * HashPassword draws a fresh salt, derives a digest through Derive and writes scheme, iteration
 * count, salt and digest as '$'-separated text. VerifyPassword parses that text back, re-derives
 * with the stored salt and count, and compares the two digests.
 */
#include "tools/dataservice/password_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace z5::dataservice {
namespace {

// Only new hashes use this count; VerifyPassword takes the count from the stored text, so changing
// it keeps older hashes verifiable.
constexpr int kIterations = 20000;
constexpr std::size_t kSaltSize = 16;
// VerifyPassword refuses a stored digest that does not decode to exactly this many bytes.
constexpr std::size_t kHashSize = 32;

// Two characters per byte, high nibble first: byte 0x3A gives "3a", or "3A" with upper set.
std::string ToHex(const unsigned char* bytes, std::size_t size, bool upper = false) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Reads lowercase digits only, as ToHex writes by default; an odd length or any other character
// returns false, and an empty string gives true with out empty.
bool FromHex(const std::string& hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    for (int j = 0; j < 2; ++j) {
      const char c = hex[i + j];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= c - '0';
      else if (c >= 'a' && c <= 'f') value |= c - 'a' + 10;
      else return false;
    }
    out.push_back(static_cast<unsigned char>(value));
  }
  return true;
}

std::vector<unsigned char> Derive(const std::string& password, const unsigned char* salt,
                                  std::size_t saltSize, int iterations) {
  std::vector<unsigned char> hash(kHashSize);
  // Any result but 1 becomes an exception rather than an unfilled digest.
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                        static_cast<int>(saltSize), iterations, EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1) {
    throw std::runtime_error("Password hashing failed");
  }
  return hash;
}

void RandomBytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("No random bytes");
}

}  // namespace

std::string HashPassword(const std::string& password) {
  unsigned char salt[kSaltSize];
  RandomBytes(salt, sizeof salt);
  const auto hash = Derive(password, salt, sizeof salt, kIterations);
  // With the constants above this yields the prefix, "20000", 32 hex characters of salt and 64 of
  // digest.
  return "pbkdf2-sha256$" + std::to_string(kIterations) + "$" + ToHex(salt, sizeof salt) + "$" +
         ToHex(hash.data(), hash.size());
}

bool VerifyPassword(const std::string& password, const std::string& stored) {
  const std::string prefix = "pbkdf2-sha256$";
  if (stored.compare(0, prefix.size(), prefix) != 0) return false;
  // a ends the count and b ends the salt; if either '$' is missing, b is npos and the text is
  // refused.
  const auto a = stored.find('$', prefix.size());
  const auto b = a == std::string::npos ? a : stored.find('$', a + 1);
  if (b == std::string::npos) return false;
  int iterations = 0;
  try {
    // A count that is not a number makes stoi throw, which is reported as no match.
    iterations = std::stoi(stored.substr(prefix.size(), a - prefix.size()));
  } catch (const std::exception&) {
    return false;
  }
  std::vector<unsigned char> salt, expected;
  if (iterations <= 0 || !FromHex(stored.substr(a + 1, b - a - 1), salt) ||
      !FromHex(stored.substr(b + 1), expected) || expected.size() != kHashSize) {
    return false;
  }
  const auto hash = Derive(password, salt.data(), salt.size(), iterations);
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // matched.
  return CRYPTO_memcmp(hash.data(), expected.data(), kHashSize) == 0;
}

std::string NewGuidText() {
  unsigned char b[16];
  RandomBytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 1
  // Groups of 4, 2, 2, 2 and 6 bytes give the 8-4-4-4-12 layout inside braces.
  return "{" + ToHex(b, 4, true) + "-" + ToHex(b + 4, 2, true) + "-" + ToHex(b + 6, 2, true) +
         "-" + ToHex(b + 8, 2, true) + "-" + ToHex(b + 10, 6, true) + "}";
}

}  // namespace z5::dataservice
