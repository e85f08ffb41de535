#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "security/binary_file.h"
#include "security/zip_crypto.h"

namespace w6 {

// Extracts the entry whose local header opens an archive, from the archive's bytes as they stream
// past, into `out`. It reads what this library writes and the common forms of others: stored or
// deflated, with or without traditional PKWARE encryption. Anything else (Zip64, other methods
// or encryptions, a stored entry of unknown length, a failed password check, damaged data) makes
// it give up quietly: Complete() stays false and the caller reads the whole archive the ordinary
// way, which also gives the proper error. It never raises for the archive's content; a failed
// write of `out` raises. One thread at a time.
class TZipStreamReader {
 public:
  struct TEntry {
    std::string name;
    uint16_t method = 0;
    bool encrypted = false;
    uint32_t crc = 0;     // of the data extracted
    uint64_t size = 0;    // bytes extracted
    uint64_t packed = 0;  // entry data read, encryption header included
  };

  TZipStreamReader(const std::string& password, TBinaryFile& out);
  ~TZipStreamReader();
  TZipStreamReader(const TZipStreamReader&) = delete;
  TZipStreamReader& operator=(const TZipStreamReader&) = delete;

  void Feed(std::span<const uint8_t> bytes);

  // The entry was read to its end and agrees with its local header.
  bool Complete() const { return state_ == TState::Done; }
  const TEntry& Entry() const { return entry_; }

 private:
  enum class TState { Header, Check, Data, Done, GaveUp };

  size_t ReadHeader(std::span<const uint8_t> bytes);
  size_t ReadCheck(std::span<const uint8_t> bytes);
  size_t ReadData(std::span<const uint8_t> bytes);
  void Emit(const uint8_t* data, size_t size);
  void GiveUp();
  void Done();

  std::string password_;
  TBinaryFile& out_;
  TState state_ = TState::Header;
  TEntry entry_;
  std::vector<uint8_t> header_;
  uint16_t flags_ = 0;
  uint16_t time_ = 0;
  uint32_t headerCrc_ = 0;
  uint64_t headerPacked_ = 0;
  uint64_t headerSize_ = 0;
  bool sizesKnown_ = false;
  std::unique_ptr<TZipCrypto> crypto_;
  z_stream inflater_{};
  bool inflating_ = false;
  std::vector<uint8_t> scratch_;
  std::vector<uint8_t> output_;
  uLong crc_ = 0;
};

}  // namespace w6
