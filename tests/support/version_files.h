#pragma once

// Small files that carry (or lack) a fixed file-information record, for the version readers' tests.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace z5::testing {

class ByteWriter {
 public:
  explicit ByteWriter(std::size_t size) : bytes_(size, 0) {}
  void U16(std::size_t at, std::uint32_t v) {
    bytes_[at] = static_cast<char>(v & 0xFF);
    bytes_[at + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  void U32(std::size_t at, std::uint32_t v) {
    U16(at, v & 0xFFFF);
    U16(at + 2, v >> 16);
  }
  void Text(std::size_t at, const std::string& s) { bytes_.replace(at, s.size(), s); }
  // A fixed file-information record for version a.b.c.d.
  void Record(std::size_t at, std::initializer_list<std::uint32_t> v, std::uint32_t strucVersion = 0x00010000) {
    const auto* p = v.begin();
    U32(at, 0xFEEF04BD);
    U32(at + 4, strucVersion);
    U32(at + 8, p[0] << 16 | p[1]);
    U32(at + 12, p[2] << 16 | p[3]);
    U32(at + 16, 0x00630063);  // product version 99.99.99.99: must not be taken for the file version
    U32(at + 20, 0x00630063);
    U32(at + 24, 0x3F);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// A minimal 32-bit PE image with one .rsrc section holding RT_VERSION / 1 / 0x409. With `decoy`, a
// record of version 9.9.9.9 lies in the file before the resource section, where a plain scan of the
// file would find it first.
inline std::string MinimalPeWithVersion(std::initializer_list<std::uint32_t> version, bool decoy = false) {
  ByteWriter w(0x400);
  w.Text(0, "MZ");
  w.U32(0x3C, 0x40);
  w.Text(0x40, std::string("PE\0\0", 4));
  const std::size_t coff = 0x44;
  w.U16(coff, 0x14C);     // i386
  w.U16(coff + 2, 1);     // one section
  w.U16(coff + 16, 0xE0); // optional header size
  w.U16(coff + 18, 0x0102);
  const std::size_t optional = coff + 20;
  w.U16(optional, 0x10B);  // PE32
  w.U32(optional + 92, 16);
  w.U32(optional + 96 + 2 * 8, 0x1000);  // resource directory RVA
  w.U32(optional + 96 + 2 * 8 + 4, 0x100);
  const std::size_t section = optional + 0xE0;
  w.Text(section, ".rsrc");
  w.U32(section + 8, 0x200);    // virtual size
  w.U32(section + 12, 0x1000);  // virtual address
  w.U32(section + 16, 0x200);   // raw size
  w.U32(section + 20, 0x200);   // raw pointer
  if (decoy) w.Record(0x1A0, {9, 9, 9, 9});

  const std::size_t rsrc = 0x200;
  w.U16(rsrc + 14, 1);                         // root: one id entry
  w.U32(rsrc + 16, 16);                        //   RT_VERSION
  w.U32(rsrc + 20, 0x80000000u | 0x18);
  w.U16(rsrc + 0x18 + 14, 1);                  // names: one id entry
  w.U32(rsrc + 0x18 + 16, 1);
  w.U32(rsrc + 0x18 + 20, 0x80000000u | 0x30);
  w.U16(rsrc + 0x30 + 14, 1);                  // languages: one id entry
  w.U32(rsrc + 0x30 + 16, 0x409);
  w.U32(rsrc + 0x30 + 20, 0x48);               //   -> data entry
  w.U32(rsrc + 0x48, 0x1000 + 0x58);           // data RVA
  w.U32(rsrc + 0x48 + 4, 92);                  // data size
  const std::size_t info = rsrc + 0x58;        // VS_VERSIONINFO
  w.U16(info, 92);
  w.U16(info + 2, 52);
  const std::string key = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < key.size(); ++i) w.U16(info + 6 + 2 * i, static_cast<unsigned char>(key[i]));
  w.Record(info + 40, version);
  return w.bytes();
}

// Plain bytes with a record at `offset` (or none when offset is -1).
inline std::string BytesWithRecord(long offset, std::initializer_list<std::uint32_t> version,
                                   std::uint32_t strucVersion = 0x00010000) {
  ByteWriter w(0x300);
  for (std::size_t i = 0; i < 0x300; ++i) w.Text(i, std::string(1, static_cast<char>('a' + i % 26)));
  if (offset >= 0) w.Record(static_cast<std::size_t>(offset), version, strucVersion);
  return w.bytes();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace z5::testing
