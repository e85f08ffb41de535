/*
 * Implements RSA block encryption over OpenSSL big numbers, kept in a public and a private slot.
 * Encrypt cuts data into chunks, and EncryptBlock pads each chunk and raises it to the public
 * exponent. Decrypt cuts ciphertext into 128-byte blocks, and DecryptBlock strips the padding from
 * the result of PrivatePower. Byte strings are converted little-endian both ways, and every BIGNUM
 * is released through BN_clear_free.
 */
#include "security/rsa.h"

#include <openssl/bn.h>
#include <openssl/rand.h>

#include <algorithm>

#include "security/base64.h"
#include "security/security_errors.h"

namespace w6 {
namespace {

struct BnFree {
  void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct CtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn FromLittleEndian(std::span<const uint8_t> bytes) {
  Bn bn(BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
  if (!bn) throw ERSAError("Out of memory");
  return bn;
}

struct Slot {
  Bn modulus;
  Bn exponent;
  // A zero modulus counts as not loaded, so ModPower refuses it with the key error rather than a
  // computation failure.
  bool Loaded() const { return modulus && exponent && !BN_is_zero(modulus.get()); }
};

Bn ModPower(const BIGNUM* base, const Slot& slot) {
  if (!slot.Loaded()) throw ERSAError("RSA key not loaded");
  Bn result(BN_new());
  std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
  if (!result || !ctx ||
      BN_mod_exp(result.get(), base, slot.exponent.get(), slot.modulus.get(), ctx.get()) != 1) {
    throw ERSAError("RSA computation failed");
  }
  return result;
}

uint8_t RandomPaddingByte() {
  for (;;) {
    uint8_t b = 0;
    if (RAND_bytes(&b, 1) != 1) throw ERSAError("No random source");
    // Values 0, 254 and 255 are drawn again. Since no padding byte is zero, DecryptBlock's scan
    // for the zero separator cannot stop inside the padding.
    if (b >= 1 && b <= 253) return b;
  }
}

}  // namespace

struct TRSA::Numbers {
  Slot publicKey;
  Slot privateKey;
};

TRSA::TRSA() : numbers_(std::make_unique<Numbers>()) {}
TRSA::~TRSA() = default;
TRSA::TRSA(TRSA&&) noexcept = default;
TRSA& TRSA::operator=(TRSA&&) noexcept = default;

void TRSA::SetPublicKey(const TRSAKeyNumbers& key) {
  numbers_->publicKey = {FromLittleEndian(key.modulus), FromLittleEndian(key.exponent)};
}

void TRSA::SetPrivateKey(const TRSAKeyNumbers& key) {
  numbers_->privateKey = {FromLittleEndian(key.modulus), FromLittleEndian(key.exponent)};
}

std::vector<uint8_t> TRSA::EncryptBlock(std::span<const uint8_t> chunk) const {
  // Together the two tests admit only chunks of 0 to 117 bytes. For a chunk over 128 bytes the
  // subtraction wraps, and the second test rejects it.
  if (kBlockSize - chunk.size() < 11 || chunk.size() > kBlockSize) {
    throw ERSAError("RSA encoding error: too much data for block");
  }
  std::vector<uint8_t> block(kBlockSize);
  std::copy(chunk.begin(), chunk.end(), block.begin());
  block[chunk.size()] = 0x00;
  // For a 117-byte chunk the padding fills indexes 118 to 125, eight bytes; shorter chunks get
  // more padding.
  for (size_t i = chunk.size() + 1; i < kBlockSize - 2; ++i) block[i] = RandomPaddingByte();
  block[kBlockSize - 2] = 0x02;
  // With a zero top byte the number is below 2^1016, which keeps it under a full 1024-bit modulus.
  block[kBlockSize - 1] = 0x00;
  const Bn cipher = ModPower(FromLittleEndian(block).get(), numbers_->publicKey);
  if (static_cast<size_t>(BN_num_bytes(cipher.get())) > kBlockSize) {
    throw ERSAError("OutBlock size too small");
  }
  std::vector<uint8_t> out(kBlockSize);
  BN_bn2lebinpad(cipher.get(), out.data(), static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> TRSA::PrivatePower(std::span<const uint8_t> number) const {
  const Bn plain = ModPower(FromLittleEndian(number).get(), numbers_->privateKey);
  std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(plain.get())));
  BN_bn2lebinpad(plain.get(), out.data(), static_cast<int>(out.size()));
  return out;
}

std::vector<uint8_t> TRSA::DecryptBlock(std::span<const uint8_t> block) const {
  const std::vector<uint8_t> b = PrivatePower(block);
  const size_t significant = b.size();
  // Because the top byte is zero, a well-formed block has 127 significant bytes, with the type
  // byte at index 126.
  if (significant <= 10) throw ERSAError("RSA decoding error: Block too small");
  if (significant > kBlockSize) throw ERSAError("RSA decoding error: Block too large");
  const uint8_t type = b[significant - 1];
  if (type != 1 && type != 2) throw ERSAError("RSA decoding error: Invalid block type");
  // Scanning down from the type byte, the loop stops where b[zero - 1] is the first zero below it.
  // For a 5-byte chunk the separator is at index 5, so zero ends at 6 and length is 5.
  size_t zero = significant - 1;
  while (zero > 0 && b[zero - 1] != 0x00) --zero;
  if (zero == 0) throw ERSAError("RSA decoding error: Invalid block format");
  const size_t length = zero - 1;  // the bytes below the zero
  if (length > kMaxChunk) throw ERSAError("OutBlock size too small");
  return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(length));
}

std::vector<uint8_t> TRSA::Encrypt(std::span<const uint8_t> data) const {
  std::vector<uint8_t> out;
  size_t i = 0;
  do {
    // This is a do-while, so empty data still gives one block holding an empty chunk.
    const auto block = EncryptBlock(data.subspan(i, std::min(kMaxChunk, data.size() - i)));
    out.insert(out.end(), block.begin(), block.end());
    i += kMaxChunk;
  } while (i < data.size());
  return out;
}

std::vector<uint8_t> TRSA::Decrypt(std::span<const uint8_t> data) const {
  std::vector<uint8_t> out;
  // Empty input gives empty output. A trailing piece shorter than 128 bytes is decrypted as a
  // number of its own.
  for (size_t i = 0; i < data.size(); i += kBlockSize) {
    const auto chunk = DecryptBlock(data.subspan(i, std::min(kBlockSize, data.size() - i)));
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

std::string TRSA::EncryptText(std::span<const uint8_t> data) const {
  return Base64Encode(Encrypt(data));
}

std::vector<uint8_t> TRSA::DecryptText(std::string_view base64) const {
  return Decrypt(Base64DecodeStrict(base64));
}

}  // namespace w6
