#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "security/zip_crypto.h"

namespace w6 {

// What a one-entry archive says about its entry, besides its data.
struct TZipEntryInfo {
  std::string name;         // stored as it stands
  uint16_t method = 0;      // 0 stored, 8 deflated
  uint16_t dosTime = 0;
  uint16_t dosDate = 0;
  uint32_t mode = 0100644;  // Unix mode bits, kept in the central directory
};

// The modification time and mode of a file as an archive entry records them (local time, DOS
// form, 1980 at the earliest).
TZipEntryInfo EntryInfoOfFile(const std::string& fileName, int fd);

// Writes a zip archive (APPNOTE, no Zip64) of one entry as a stream of byte chunks handed to a
// sink, in the layout the archive library writes: local header, the entry data (with
// traditional PKWARE encryption when there is a password: a 12-byte header whose check byte is
// the high byte of the time, and a data descriptor after the data), central directory, end record.
//
// A stream cannot go back, so the local header goes out with a CRC and sizes of zero; once End has
// been called, LocalHeader() gives the final header, for the caller to put in place of the first
// bytes. Sizes must stay below 4 GiB. One thread at a time.
class TZipStreamWriter {
 public:
  using TSink = std::function<void(std::vector<uint8_t>&&)>;

  TZipStreamWriter(TZipEntryInfo entry, const std::string& password, TSink sink);

  void Begin();
  // The next piece of the entry's (compressed) data; enciphered in place.
  void Data(std::vector<uint8_t>&& bytes);
  void End(uint32_t crc, uint64_t size);

  std::vector<uint8_t> LocalHeader() const;

 private:
  uint16_t Flags() const;
  void PutEntryFields(std::vector<uint8_t>& out) const;

  TZipEntryInfo entry_;
  std::unique_ptr<TZipCrypto> crypto_;
  TSink sink_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
  uint64_t packed_ = 0;  // entry data written, encryption header included
};

}  // namespace w6
