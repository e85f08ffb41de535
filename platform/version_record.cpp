/*
 * Finds a fixed version record (TFixedFileInfo) in a file's bytes, given either as a span in
 * memory or as a regular file read through its descriptor. Find tries three ways in order: the
 * RT_VERSION resource of a PE image, the named version section of a little-endian ELF file, and a
 * scan of the whole file for the record's signature. Every offset is checked through Bytes, whose
 * U16/U32/U64 answer nullopt past the end, so a malformed header ends a way instead of reading
 * outside the data. When a file ends early, the reading is torn and ReadFixedFileInfo drops
 * whatever was found.
 */
#include "platform/version_record.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace z5::platform {
namespace {

// Bounds-checked little-endian reads over a file's bytes; every offset comes from the file. The
// bytes are in memory or read from an open file a window at a time: a mapping would end the process
// (SIGBUS) when the file shrinks under it. A file that ends before its size reads as zeros and
// marks the whole reading torn.
class Bytes {
 public:
  // Memory-backed: fd_ stays -1, so At points straight into the span.
  explicit Bytes(std::span<const std::byte> data) : data_(data), size_(data.size()) {}
  // File-backed: the descriptor is not closed here; the caller keeps it open while the object
  // lives.
  Bytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;

  std::uint64_t size() const { return size_; }
  bool Torn() const { return torn_; }
  bool Has(std::uint64_t offset, std::uint64_t length) const {
    // Written as a subtraction after checking offset, so offset + length never overflows: offset
    // 2^64 - 2 with length 4 is refused instead of wrapping to 2.
    return offset <= size_ && length <= size_ - offset;
  }
  // `length` bytes from `offset` (which Has); valid until the next call.
  const std::byte* At(std::uint64_t offset, std::size_t length) const {
    if (fd_ < 0) return data_.data() + offset;
    // Any request not wholly inside the current window reloads it, which invalidates pointers from
    // earlier calls.
    if (offset < windowStart_ || offset + length > windowStart_ + window_.size()) Load(offset, length);
    return window_.data() + (offset - windowStart_);
  }
  std::uint64_t Read(std::uint64_t offset, int width) const {
    const std::byte* bytes = At(offset, static_cast<std::size_t>(width));
    std::uint64_t value = 0;
    // Least significant byte first: bytes 34 12 with width 2 give 0x1234.
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint8_t>(bytes[i]);
    return value;
  }
  std::optional<std::uint32_t> U16(std::uint64_t offset) const {
    if (!Has(offset, 2)) return std::nullopt;
    return static_cast<std::uint32_t>(Read(offset, 2));
  }
  std::optional<std::uint32_t> U32(std::uint64_t offset) const {
    if (!Has(offset, 4)) return std::nullopt;
    return static_cast<std::uint32_t>(Read(offset, 4));
  }
  std::optional<std::uint64_t> U64(std::uint64_t offset) const {
    if (!Has(offset, 8)) return std::nullopt;
    return Read(offset, 8);
  }
  bool Matches(std::uint64_t offset, std::string_view text) const {
    return Has(offset, text.size()) && std::memcmp(At(offset, text.size()), text.data(), text.size()) == 0;
  }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;

  // The window is at least kWindow bytes, clipped at the file's size; with a 100 KiB file, offset
  // 90 KiB and length 4, it loads 10 KiB.
  void Load(std::uint64_t offset, std::size_t length) const {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(length, kWindow), size_ - offset));
    window_.assign(wanted, std::byte{0});
    windowStart_ = offset;
    std::size_t done = 0;
    while (done < wanted) {
      const ssize_t n = pread(fd_, window_.data() + done, wanted - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes read means the file ended before the size it had when opened; the rest of the
      // window stays zero.
      if (n <= 0) {
        torn_ = true;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  std::span<const std::byte> data_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  mutable std::vector<std::byte> window_;
  mutable std::uint64_t windowStart_ = 0;
  mutable bool torn_ = false;
};

// The first two words must match the signature and structure version; the record is then read as
// 13 little-endian words in host order, so the copy is right on any host.
std::optional<TFixedFileInfo> RecordAt(const Bytes& bytes, std::uint64_t offset) {
  if (!bytes.Has(offset, kFixedFileInfoSize)) return std::nullopt;
  if (bytes.Read(offset, 4) != kFixedFileInfoSignature ||
      bytes.Read(offset + 4, 4) != kFixedFileInfoStrucVersion) {
    return std::nullopt;
  }
  std::uint32_t words[13];
  for (int i = 0; i < 13; ++i) words[i] = static_cast<std::uint32_t>(bytes.Read(offset + 4u * i, 4));
  TFixedFileInfo info;
  std::memcpy(&info, words, sizeof(words));
  return info;
}

// Candidates are every 4 bytes from begin, so alignment counts from begin, not from the file's
// start.
std::optional<TFixedFileInfo> ScanForRecord(const Bytes& bytes, std::uint64_t begin, std::uint64_t end) {
  end = std::min<std::uint64_t>(end, bytes.size());
  // A piece at a time, each overlapping the next by a record less 4 bytes, so no record is cut.
  constexpr std::uint64_t kPiece = 1 << 20;
  for (std::uint64_t start = begin; start + kFixedFileInfoSize <= end; start += kPiece) {
    // With length kPiece + size - 4, the inner loop stops at kPiece - 4, and the next piece starts
    // at kPiece: each candidate offset is tried exactly once.
    const std::uint64_t length = std::min(kPiece + kFixedFileInfoSize - 4, end - start);
    // For a file-backed Bytes this loads a window as long as the piece, up to about 1 MiB.
    const std::byte* piece = bytes.At(start, static_cast<std::size_t>(length));
    for (std::uint64_t at = 0; at + kFixedFileInfoSize <= length; at += 4) {
      std::uint32_t word;  // a quick look at the signature before the checked read
      std::memcpy(&word, piece + at, sizeof(word));
      if (le32toh(word) != kFixedFileInfoSignature) continue;
      // A separate memory Bytes over the piece leaves the outer window alone; another call on
      // `bytes` could reload it and invalidate `piece`.
      if (auto info = RecordAt(Bytes(std::span(piece + at, kFixedFileInfoSize)), 0)) return info;
    }
  }
  return std::nullopt;
}

// ---- PE: IMAGE_DOS_HEADER -> IMAGE_NT_HEADERS -> resource directory -> RT_VERSION ----

constexpr std::uint32_t kRtVersion = 16;
// In a resource directory entry, set in the target it marks a subdirectory; set in the name it
// marks a string name rather than a numeric id.
constexpr std::uint32_t kHighBit = 0x80000000u;

class PeImage {
 public:
  explicit PeImage(const Bytes& bytes) : bytes_(bytes) {}

  // Needs ReadHeaders first: every later lookup relies on the section table and resource base it
  // stores.
  std::optional<TFixedFileInfo> VersionRecord() {
    if (!ReadHeaders()) return std::nullopt;
    // type -> name -> language; every name and language is tried until one holds a record.
    for (std::uint32_t names : SubdirectoriesOf(0, kRtVersion)) {
      for (std::uint32_t languages : SubdirectoriesOf(names, std::nullopt)) {
        for (std::uint32_t dataEntry : DataEntriesOf(languages)) {
          if (auto info = RecordInVersionInfo(dataEntry)) return info;
        }
      }
    }
    return std::nullopt;
  }

 private:
  // Follows the PE layout: the header offset at 0x3C, section count and optional-header size in
  // the COFF header, magic 0x10B or 0x20B choosing where the data directories start, and the
  // resource directory as the third one.
  bool ReadHeaders() {
    if (!bytes_.Matches(0, "MZ")) return false;
    const auto peOffset = bytes_.U32(0x3C);
    if (!peOffset || !bytes_.Matches(*peOffset, std::string_view("PE\0\0", 4))) return false;
    const std::uint64_t coff = *peOffset + 4ull;
    const auto sectionCount = bytes_.U16(coff + 2);
    const auto optionalSize = bytes_.U16(coff + 16);
    if (!sectionCount || !optionalSize) return false;
    const std::uint64_t optional = coff + 20;
    const auto magic = bytes_.U16(optional);
    std::uint64_t directories = 0;
    std::uint64_t directoryCountAt = 0;
    if (magic == 0x10Bu) {
      directoryCountAt = optional + 92;
      directories = optional + 96;
    } else if (magic == 0x20Bu) {
      directoryCountAt = optional + 108;
      directories = optional + 112;
    } else {
      return false;
    }
    const auto directoryCount = bytes_.U32(directoryCountAt);
    // At least three directories are needed for the resource entry at index 2 to exist.
    if (!directoryCount || *directoryCount < 3) return false;
    const auto resourceRva = bytes_.U32(directories + 2 * 8);
    if (!resourceRva || *resourceRva == 0) return false;
    // The section table follows the optional header by its declared size, not a fixed one.
    sections_ = optional + *optionalSize;
    sectionCount_ = *sectionCount;
    const auto base = RvaToOffset(*resourceRva);
    if (!base) return false;
    resourceBase_ = *base;
    return true;
  }

  // Each section header is 40 bytes; e.g. a section at virtual address 0x2000 with raw pointer
  // 0x600 maps rva 0x2010 to offset 0x610. An unreadable header ends the search with nothing.
  std::optional<std::uint64_t> RvaToOffset(std::uint32_t rva) const {
    for (std::uint32_t i = 0; i < sectionCount_; ++i) {
      const std::uint64_t header = sections_ + 40ull * i;
      const auto virtualSize = bytes_.U32(header + 8);
      const auto virtualAddress = bytes_.U32(header + 12);
      const auto rawSize = bytes_.U32(header + 16);
      const auto rawPointer = bytes_.U32(header + 20);
      if (!virtualSize || !virtualAddress || !rawSize || !rawPointer) return std::nullopt;
      const std::uint64_t extent = std::max(*virtualSize, *rawSize);
      if (rva >= *virtualAddress && rva < *virtualAddress + extent) {
        const std::uint64_t delta = rva - *virtualAddress;
        if (delta >= *rawSize) return std::nullopt;  // in memory only, not in the file
        return *rawPointer + delta;
      }
    }
    return std::nullopt;
  }

  struct Entry {
    std::uint32_t name;
    std::uint32_t target;
  };

  // `directory` is relative to the resource base; the named and id counts are at +12 and +14, then
  // 8-byte entries from +16. A table cut short returns the entries read so far.
  std::vector<Entry> EntriesOf(std::uint32_t directory) const {
    std::vector<Entry> entries;
    const std::uint64_t at = resourceBase_ + directory;
    const auto named = bytes_.U16(at + 12);
    const auto ids = bytes_.U16(at + 14);
    if (!named || !ids) return entries;
    for (std::uint32_t i = 0; i < *named + *ids; ++i) {
      const auto name = bytes_.U32(at + 16 + 8ull * i);
      const auto target = bytes_.U32(at + 20 + 8ull * i);
      if (!name || !target) break;
      entries.push_back({*name, *target});
    }
    return entries;
  }

  // Subdirectories of `directory`, all of them or only the one with numeric id `id`.
  std::vector<std::uint32_t> SubdirectoriesOf(std::uint32_t directory, std::optional<std::uint32_t> id) const {
    std::vector<std::uint32_t> result;
    for (const Entry& e : EntriesOf(directory)) {
      if (!(e.target & kHighBit)) continue;
      // With an id, string-named entries are skipped and only the numeric match is kept.
      if (id && ((e.name & kHighBit) || e.name != *id)) continue;
      result.push_back(e.target & ~kHighBit);
    }
    return result;
  }

  std::vector<std::uint32_t> DataEntriesOf(std::uint32_t directory) const {
    std::vector<std::uint32_t> result;
    for (const Entry& e : EntriesOf(directory)) {
      // A leaf's target is the offset of a data entry holding the resource's rva and size.
      if (!(e.target & kHighBit)) result.push_back(e.target);
    }
    return result;
  }

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO", padding to 4, the record.
  std::optional<TFixedFileInfo> RecordInVersionInfo(std::uint32_t dataEntry) const {
    const auto dataRva = bytes_.U32(resourceBase_ + dataEntry);
    const auto dataSize = bytes_.U32(resourceBase_ + dataEntry + 4);
    if (!dataRva || !dataSize) return std::nullopt;
    const auto begin = RvaToOffset(*dataRva);
    if (!begin || !bytes_.Has(*begin, *dataSize)) return std::nullopt;
    constexpr std::string_view kKey = "VS_VERSION_INFO";
    bool keyMatches = true;
    // Compares the UTF-16 key including its terminating zero.
    for (std::size_t i = 0; i <= kKey.size() && keyMatches; ++i) {
      const auto c = bytes_.U16(*begin + 6 + 2 * i);
      keyMatches = c && *c == (i < kKey.size() ? static_cast<std::uint32_t>(kKey[i]) : 0u);
    }
    const auto valueLength = bytes_.U16(*begin + 2);
    if (keyMatches && valueLength && *valueLength >= kFixedFileInfoSize) {
      // 6 header bytes plus 16 key characters of 2 bytes make 38, rounded up to 40.
      const std::uint64_t value = (6 + 2 * (kKey.size() + 1) + 3) & ~std::uint64_t{3};
      if (value + kFixedFileInfoSize <= *dataSize) {
        if (auto info = RecordAt(bytes_, *begin + value)) return info;
      }
    }
    // A key, value length or record that does not check out falls back to scanning only the
    // resource's own bytes.
    return ScanForRecord(bytes_, *begin, *begin + *dataSize);
  }

  // A reference: the PeImage must not outlive the Bytes it reads.
  const Bytes& bytes_;
  std::uint64_t sections_ = 0;
  std::uint32_t sectionCount_ = 0;
  std::uint64_t resourceBase_ = 0;
};

// ---- ELF (little-endian): the section our own programs keep their record in ----

std::optional<TFixedFileInfo> ElfVersionSection(const Bytes& bytes) {
  // 64 bytes, the 64-bit header's size, are required for both classes.
  if (!bytes.Matches(0, "\x7f" "ELF") || !bytes.Has(0, 64)) return std::nullopt;
  const auto elfClass = bytes.Read(4, 1);
  if (bytes.Read(5, 1) != 1) return std::nullopt;  // big-endian: not ours
  const bool wide = elfClass == 2;
  if (!wide && elfClass != 1) return std::nullopt;
  const auto word = [&](std::uint64_t at) -> std::optional<std::uint64_t> {
    if (wide) return bytes.U64(at);
    if (auto narrow = bytes.U32(at)) return *narrow;
    return std::nullopt;
  };
  // The section table's offset, entry size, count and name index sit at different places in 32-
  // and 64-bit headers.
  const auto sectionTable = word(wide ? 0x28 : 0x20);
  const auto entrySize = bytes.U16(wide ? 0x3A : 0x2E);
  const auto count = bytes.U16(wide ? 0x3C : 0x30);
  const auto namesIndex = bytes.U16(wide ? 0x3E : 0x32);
  if (!sectionTable || !entrySize || !count || !namesIndex || *namesIndex >= *count) return std::nullopt;
  const auto header = [&](std::uint32_t i) { return *sectionTable + std::uint64_t{*entrySize} * i; };
  const auto offsetOf = [&](std::uint32_t i) { return word(header(i) + (wide ? 0x18 : 0x10)); };
  const auto sizeOf = [&](std::uint32_t i) { return word(header(i) + (wide ? 0x20 : 0x14)); };
  const auto names = offsetOf(*namesIndex);
  if (!names) return std::nullopt;
  // The terminating zero is compared too, so a longer name sharing the prefix does not match.
  const std::string_view wanted(kVersionSectionName, std::strlen(kVersionSectionName) + 1);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto name = bytes.U32(header(i));
    if (!name || !bytes.Matches(*names + *name, wanted)) continue;
    const auto offset = offsetOf(i);
    const auto size = sizeOf(i);
    // The first section with the name and enough size decides; if its record fails, no later
    // section is tried and Find falls back to the scan.
    if (offset && size && *size >= kFixedFileInfoSize) return RecordAt(bytes, *offset);
  }
  return std::nullopt;
}

std::optional<TFixedFileInfo> Find(const Bytes& bytes) {
  if (auto info = PeImage(bytes).VersionRecord()) return info;
  if (auto info = ElfVersionSection(bytes)) return info;
  return ScanForRecord(bytes, 0, bytes.size());
}

}  // namespace

std::optional<TFixedFileInfo> FindFixedFileInfo(std::span<const std::byte> contents) {
  return Find(Bytes(contents));
}

std::optional<TFixedFileInfo> ReadFixedFileInfo(const std::string& fileName) {
  // Regular files only, opened without waiting: a FIFO would block the open, a device never ends.
  const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<TFixedFileInfo> info;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // The size is the one fstat gave at open; bytes appended later are not read.
    const Bytes bytes(fd, static_cast<std::uint64_t>(st.st_size));
    info = Find(bytes);
    if (bytes.Torn()) info.reset();  // the file changed while it was read
  }
  // `bytes` has gone out of scope by here, so no read can use the closed descriptor.
  close(fd);
  return info;
}

}  // namespace z5::platform
