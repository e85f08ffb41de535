/*
 * Enciphers and deciphers with two-key Triple DES in ECB mode through OpenSSL, and adds the
 * wrapper's framing on top: the whole blocks as they are, then one block that holds the 0..7
 * leftover bytes with their count in its last byte. The constructor builds one encrypt context and
 * one decrypt context, and every later call reuses them. EncryptBlocks and DecryptBlocks work on
 * raw blocks in place. The file and buffer methods add or remove the framing around those two
 * calls.
 */
#include "security/triple_des.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "security/binary_file.h"
#include "security/security_errors.h"

namespace w6 {
namespace {

// 1 MiB is 1048576 bytes, which is 131072 blocks, so only the final read of a file can leave a
// partial block.
constexpr size_t kChunk = 1 << 20;  // a multiple of the block size

[[noreturn]] void InvalidFormat() { throw ECipherError("Invalid file format"); }

EVP_CIPHER_CTX* NewContext(const TTripleDES::Key& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding is switched off below, so each update call gives back exactly as many bytes as whole
  // blocks go in.
  if (ctx == nullptr || EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr,
                                          encrypt ? 1 : 0) != 1) {
    // This frees whatever was allocated before the failure; OpenSSL accepts a null context here.
    EVP_CIPHER_CTX_free(ctx);
    throw ECipherError("Triple DES is not available");
  }
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  return ctx;
}

void Run(EVP_CIPHER_CTX* ctx, uint8_t* data, size_t size) {
  int outLen = 0;
  if (size == 0) return;
  // With padding off, a size that is not a multiple of 8 gives outLen below size, so it raises
  // instead of leaving bytes held inside the context.
  if (EVP_CipherUpdate(ctx, data, &outLen, data, static_cast<int>(size)) != 1 ||
      static_cast<size_t>(outLen) != size) {
    throw ECipherError("Triple DES failure");
  }
}

}  // namespace

struct TTripleDES::Contexts {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  ~Contexts() {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
  }
};

// The constructor throws if either context fails, and then ~TTripleDES never runs. Contexts is
// deleted here by hand, so an encrypt context that was already made is still freed.
TTripleDES::TTripleDES(const Key& key) : contexts_(new Contexts) {
  try {
    contexts_->encrypt = NewContext(key, true);
    contexts_->decrypt = NewContext(key, false);
  } catch (...) {
    delete contexts_;
    throw;
  }
}

TTripleDES::~TTripleDES() { delete contexts_; }

void TTripleDES::EncryptBlocks(uint8_t* data, size_t size) { Run(contexts_->encrypt, data, size); }
void TTripleDES::DecryptBlocks(uint8_t* data, size_t size) { Run(contexts_->decrypt, data, size); }

void TTripleDES::EncryptFile(const std::string& inFile, const std::string& outFile) {
  auto in = TBinaryFile::OpenRead(inFile);
  auto out = TBinaryFile::Create(outFile);
  // The extra block leaves room for the final framing block after a short read.
  std::vector<uint8_t> buffer(kChunk + kBlockSize);
  for (;;) {
    const size_t n = in.Read(std::span(buffer.data(), kChunk));
    const size_t whole = n / kBlockSize * kBlockSize;
    // Example: n = 13 gives whole = 8 and rest = 5. Bytes 13..15 are zeroed, byte 15 is set to 5,
    // and 16 bytes are enciphered. An empty file, or a file that ends exactly on a chunk, ends
    // with a single all-zero block whose count is 0.
    if (n < kChunk) {
      // The last piece: its whole blocks, then the final block with the count of the rest.
      const size_t rest = n - whole;
      std::memset(buffer.data() + n, 0, whole + kBlockSize - n);
      buffer[whole + kBlockSize - 1] = static_cast<uint8_t>(rest);
      EncryptBlocks(buffer.data(), whole + kBlockSize);
      out.Write(std::span(buffer.data(), whole + kBlockSize));
      break;
    }
    EncryptBlocks(buffer.data(), n);
    out.Write(std::span(buffer.data(), n));
  }
  out.Close();
}

void TTripleDES::DecryptFile(const std::string& inFile, const std::string& outFile) {
  auto in = TBinaryFile::OpenRead(inFile);
  const int64_t size = in.Size();
  if (size < static_cast<int64_t>(kBlockSize)) InvalidFormat();
  auto out = TBinaryFile::Create(outFile);
  // Everything before the final block is written whole.
  uint64_t before = (static_cast<uint64_t>(size) / kBlockSize - 1) * kBlockSize;
  std::vector<uint8_t> buffer(kChunk);
  while (before > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(before, kChunk));
    if (in.Read(std::span(buffer.data(), want)) != want) throw EReadError("Stream read error");
    DecryptBlocks(buffer.data(), want);
    out.Write(std::span(buffer.data(), want));
    before -= want;
  }
  uint8_t last[kBlockSize];
  if (in.Read(last) != kBlockSize) throw EReadError("Stream read error");
  DecryptBlocks(last, kBlockSize);
  const uint8_t count = last[kBlockSize - 1];
  // A valid final block holds at most 7 leftover bytes, so a count of 8 or more means the key or
  // the file is wrong.
  if (count >= kBlockSize) InvalidFormat();
  out.Write(std::span(last, count));
  out.Close();
}

std::vector<uint8_t> TTripleDES::EncryptBuffer(std::span<const uint8_t> data) {
  const size_t whole = data.size() / kBlockSize * kBlockSize;
  // Example: 13 bytes give whole = 8 and an output of 16 bytes with the last byte set to 5.
  // Exactly 16 bytes give 24 bytes whose last block is all zero and counts 0.
  std::vector<uint8_t> out(whole + kBlockSize, 0);
  std::copy(data.begin(), data.end(), out.begin());
  out.back() = static_cast<uint8_t>(data.size() - whole);
  EncryptBlocks(out.data(), out.size());
  return out;
}

std::vector<uint8_t> TTripleDES::DecryptBuffer(std::span<const uint8_t> data) {
  if (data.size() < kBlockSize) InvalidFormat();
  // Any trailing partial block is dropped before deciphering.
  std::vector<uint8_t> out(data.begin(), data.begin() + data.size() / kBlockSize * kBlockSize);
  DecryptBlocks(out.data(), out.size());
  const uint8_t count = out.back();
  if (count >= kBlockSize) InvalidFormat();
  // Example: 24 deciphered bytes with count 5 are cut to 24 − 8 + 5 = 21 bytes.
  out.resize(out.size() - kBlockSize + count);
  return out;
}

}  // namespace w6
