/*
 * Builds a one-entry zip archive as chunks handed to the sink in stream order. Begin sends a local
 * header whose CRC and sizes are still zero and, with a password, a 12-byte encryption header.
 * Data enciphers each piece and adds it to packed_. End records the CRC and size, then sends the
 * data descriptor (when encrypted), the central directory record and the end record in one chunk.
 * PutEntryFields reads crc_, packed_ and size_, so LocalHeader gives the final header only after
 * End. EntryInfoOfFile takes the mode and DOS time from an open file.
 */
#include "security/zip_stream_writer.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <ctime>

#include "security/security_errors.h"

namespace w6 {
namespace {

constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionMadeBy = (3 << 8) | 63;  // Unix, APPNOTE 6.3
constexpr uint16_t kFlagEncrypted = 1 << 0;
constexpr uint16_t kFlagDescriptor = 1 << 3;
constexpr uint16_t kFlagUtf8 = 1 << 11;
// Values reaching 0xFFFFFFFF would need Zip64 records, which this writer never produces.
constexpr uint64_t kLimit = 0xFFFFFFFFu;

// Takes a wider value but writes only its low 16 bits, little-endian.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutName(std::vector<uint8_t>& out, const std::string& name) { out.insert(out.end(), name.begin(), name.end()); }

// UTF-8 that is not plain ASCII: the archive marks such names as UTF-8.
bool IsUtf8BeyondAscii(const std::string& text) {
  bool beyond = false;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // Lead bytes 0xC0, 0xC1 and those above 0xF4 give length 0 and are rejected; every
    // continuation byte must be 10xxxxxx. For example, "é" (0xC3 0xA9) has length 2 and sets
    // beyond; "abc" returns false.
    size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                      : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    beyond = beyond || length > 1;
    i += length;
  }
  // Both invalid UTF-8 and pure ASCII return false, so flag bit 11 is set only for valid names
  // that go beyond ASCII.
  return beyond;
}

}  // namespace

TZipEntryInfo EntryInfoOfFile(const std::string& fileName, int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw EReadError("Stream read error");
  TZipEntryInfo info;
  info.name = fileName;
  info.mode = st.st_mode;
  std::tm tm{};
  const time_t mtime = st.st_mtime;
  localtime_r(&mtime, &tm);
  // tm_year counts from 1900 and DOS dates start at 1980, so any earlier time becomes 1 January
  // 1980, 00:00:00.
  if (tm.tm_year < 80) {
    tm = std::tm{};
    tm.tm_year = 80;
    tm.tm_mday = 1;
  }
  // The date packs the years since 1980 into bits 9-15, the month into bits 5-8 and the day into
  // bits 0-4. The time packs the hour, the minute and half the seconds; for example, 14:30:46
  // gives (14<<11)|(30<<5)|23 = 29655.
  info.dosDate = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  info.dosTime = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec >> 1));
  return info;
}

TZipStreamWriter::TZipStreamWriter(TZipEntryInfo entry, const std::string& password, TSink sink)
    : entry_(std::move(entry)),
      crypto_(password.empty() ? nullptr : std::make_unique<TZipCrypto>(password)),
      sink_(std::move(sink)) {
  // The name's length must fit the 16-bit length field of both headers.
  if (entry_.name.size() > 0xFFFF) throw EZipError("File name too long");
}

uint16_t TZipStreamWriter::Flags() const {
  // Encryption always adds the descriptor flag, which tells a reader to take the check byte from
  // the time and the CRC and sizes from the descriptor.
  uint16_t flags = crypto_ ? kFlagEncrypted | kFlagDescriptor : 0;
  if (IsUtf8BeyondAscii(entry_.name)) flags |= kFlagUtf8;
  return flags;
}

// From "version needed" to the extra field's length: the same in both headers of the entry.
void TZipStreamWriter::PutEntryFields(std::vector<uint8_t>& out) const {
  Put16(out, kVersionNeeded);
  Put16(out, Flags());
  Put16(out, entry_.method);
  Put16(out, entry_.dosTime);
  Put16(out, entry_.dosDate);
  Put32(out, crc_);
  Put32(out, packed_);
  Put32(out, size_);
  Put16(out, static_cast<uint32_t>(entry_.name.size()));
  Put16(out, 0);  // extra field
}

std::vector<uint8_t> TZipStreamWriter::LocalHeader() const {
  std::vector<uint8_t> out;
  Put32(out, 0x04034b50);
  PutEntryFields(out);
  PutName(out, entry_.name);
  return out;
}

void TZipStreamWriter::Begin() {
  sink_(LocalHeader());
  if (!crypto_) return;
  std::vector<uint8_t> header(TZipCrypto::kHeaderSize);
  // Eleven random bytes, then the check byte. Passing the header through Data enciphers it first,
  // so the keys continue into the entry data, and counts its 12 bytes in packed_.
  if (RAND_bytes(header.data(), static_cast<int>(header.size() - 1)) != 1) throw EZipError("No random source");
  header.back() = static_cast<uint8_t>(entry_.dosTime >> 8);
  Data(std::move(header));
}

void TZipStreamWriter::Data(std::vector<uint8_t>&& bytes) {
  if (crypto_) crypto_->Encrypt(bytes.data(), bytes.size());
  packed_ += bytes.size();
  // Checked after adding, so the running total, encryption header included, stays below the 32-bit
  // field.
  if (packed_ >= kLimit) throw EZipError("Entry too large for the archive");
  sink_(std::move(bytes));
}

void TZipStreamWriter::End(uint32_t crc, uint64_t size) {
  if (size >= kLimit) throw EZipError("Entry too large for the archive");
  crc_ = crc;
  size_ = size;
  std::vector<uint8_t> out;
  if (crypto_) {
    Put32(out, 0x08074b50);
    Put32(out, crc_);
    Put32(out, packed_);
    Put32(out, size_);
  }
  // The local header is 30 bytes plus the name (there is no extra field), followed by the data and
  // the descriptor (16 bytes, or none). For example, name "a.txt", 100 packed bytes and encryption
  // give 30+5+100+16 = 151.
  const uint64_t directoryOffset = 30 + entry_.name.size() + packed_ + out.size();
  if (directoryOffset >= kLimit) throw EZipError("Entry too large for the archive");
  Put32(out, 0x02014b50);
  Put16(out, kVersionMadeBy);
  PutEntryFields(out);
  Put16(out, 0);  // comment
  Put16(out, 0);  // disk
  Put16(out, 0);  // internal attributes
  // The Unix mode goes into the high half of the external attributes, as readers expect when "made
  // by" names Unix.
  Put32(out, static_cast<uint64_t>(entry_.mode) << 16);
  // The entry always opens the archive, so its local header is at offset 0.
  Put32(out, 0);  // local header offset
  PutName(out, entry_.name);
  // A central record is 46 fixed bytes plus the name; it has no extra field or comment.
  const uint64_t directorySize = 46 + entry_.name.size();

  // The end record: disk numbers 0 and 0, one entry on this disk and in total, the directory's
  // size and offset, and no comment.
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, 1);
  Put16(out, 1);
  Put32(out, directorySize);
  Put32(out, directoryOffset);
  Put16(out, 0);
  sink_(std::move(out));
}

}  // namespace w6
