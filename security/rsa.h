#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "security/rsa_key_file.h"

namespace w6 {

// RSA with 1024-bit keys and a public and a private key slot. Numbers are little-endian throughout:
// a chunk M of L <= 117 bytes becomes the block M, 0x00, random bytes in 1..253, 0x02, 0x00 (byte 0
// the least significant), which is raised to e mod n and written as 128 bytes, low byte first.
class TRSA {
 public:
  static constexpr int kKeySize = 1024;
  static constexpr size_t kBlockSize = kKeySize / 8;
  static constexpr size_t kMaxChunk = kBlockSize - 11;

  TRSA();
  ~TRSA();
  TRSA(TRSA&&) noexcept;
  TRSA& operator=(TRSA&&) noexcept;
  TRSA(const TRSA&) = delete;
  TRSA& operator=(const TRSA&) = delete;

  void SetPublicKey(const TRSAKeyNumbers& key);
  void SetPrivateKey(const TRSAKeyNumbers& key);
  void LoadPublicKey(const std::string& keyFile) { SetPublicKey(ReadKeyFile(keyFile)); }
  void LoadPrivateKey(const std::string& keyFile) { SetPrivateKey(ReadKeyFile(keyFile)); }

  // Chunks of at most 117 bytes, each giving one 128-byte block.
  std::vector<uint8_t> Encrypt(std::span<const uint8_t> data) const;
  // 128-byte blocks (a shorter last one is read as it is), each giving one chunk.
  std::vector<uint8_t> Decrypt(std::span<const uint8_t> data) const;

  // One block each way; exposed for the layout rules and their error texts.
  std::vector<uint8_t> EncryptBlock(std::span<const uint8_t> chunk) const;
  std::vector<uint8_t> DecryptBlock(std::span<const uint8_t> block) const;
  // The raw operation on a little-endian number: block^exponent mod n with the private slot, as
  // many bytes as the result has.
  std::vector<uint8_t> PrivatePower(std::span<const uint8_t> number) const;

  // Base64 text in and out, no line breaks.
  std::string EncryptText(std::span<const uint8_t> data) const;
  std::vector<uint8_t> DecryptText(std::string_view base64) const;

 private:
  struct Numbers;
  std::unique_ptr<Numbers> numbers_;
};

}  // namespace w6
