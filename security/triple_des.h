#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace w6 {

// Two-key Triple DES (K1 = key bytes 0..7, K2 = bytes 8..15; E K1, D K2, E K1) in ECB mode, with the
// payload framing of the wrapper: every whole 8-byte block as it is, then one final block holding
// the remaining 0..7 bytes zero-filled, its last byte set to their count. Parity bits are used as
// given. Files are processed in a stream, so their size does not matter for memory.
class TTripleDES {
 public:
  static constexpr size_t kKeySize = 16;
  static constexpr size_t kBlockSize = 8;
  using Key = std::array<uint8_t, kKeySize>;

  explicit TTripleDES(const Key& key);
  ~TTripleDES();
  TTripleDES(const TTripleDES&) = delete;
  TTripleDES& operator=(const TTripleDES&) = delete;

  // The output file is created or replaced.
  void EncryptFile(const std::string& inFile, const std::string& outFile);
  // Only whole blocks are read; the last whole block is the final block. Input shorter than one
  // block, or a final block whose count is above 7, raises ECipherError "Invalid file format".
  void DecryptFile(const std::string& inFile, const std::string& outFile);

  std::vector<uint8_t> EncryptBuffer(std::span<const uint8_t> data);
  std::vector<uint8_t> DecryptBuffer(std::span<const uint8_t> data);

  // Whole blocks without framing, for callers that stream: in place; size a multiple of 8.
  void EncryptBlocks(uint8_t* data, size_t size);
  void DecryptBlocks(uint8_t* data, size_t size);

 private:
  struct Contexts;
  Contexts* contexts_;
};

}  // namespace w6
