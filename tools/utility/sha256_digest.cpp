/*
 * Wraps OpenSSL's EVP digest for streamed SHA-256 and formats the result as lower-case hex. Two
 * helpers check and compare hex digests without regard to letter case.
 */
#include "tools/utility/sha256_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace z5::utility {

struct TSha256::Context {
  EVP_MD_CTX* md = nullptr;
  // Also runs when the constructor throws after EVP_MD_CTX_new, so a context that failed to
  // initialise is still freed.
  ~Context() { EVP_MD_CTX_free(md); }
};

TSha256::TSha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

TSha256::~TSha256() = default;

void TSha256::Update(const void* data, std::size_t size) {
  // Empty pieces are skipped without calling OpenSSL.
  if (size != 0 && EVP_DigestUpdate(context_->md, data, size) != 1) throw std::runtime_error("SHA-256 failed");
}

std::string TSha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_->md, digest, &size) != 1) throw std::runtime_error("SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    // Each byte becomes two digits, high nibble first: 0xA3 gives "a3". The 32 bytes of SHA-256
    // give the 64 digits.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0xF];
  }
  return text;
}

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

bool SameDigest(std::string_view a, std::string_view b) {
  // "ABC1" and "abc1" are the same digest. Strings of different lengths never match, and the size
  // check keeps std::equal within b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace z5::utility
