#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace z5::platform {

// The fixed file-information record of a version resource, as it lies in the file (little-endian
// 32-bit words).
struct TFixedFileInfo {
  std::uint32_t Signature = 0;
  std::uint32_t StrucVersion = 0;
  std::uint32_t FileVersionMS = 0;  // major << 16 | minor
  std::uint32_t FileVersionLS = 0;  // release << 16 | build
  std::uint32_t ProductVersionMS = 0;
  std::uint32_t ProductVersionLS = 0;
  std::uint32_t FileFlagsMask = 0;
  std::uint32_t FileFlags = 0;
  std::uint32_t FileOS = 0;
  std::uint32_t FileType = 0;
  std::uint32_t FileSubtype = 0;
  std::uint32_t FileDateMS = 0;
  std::uint32_t FileDateLS = 0;
};

inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr std::uint32_t kFixedFileInfoStrucVersion = 0x00010000;
inline constexpr std::size_t kFixedFileInfoSize = 13 * 4;
// The section our own programs keep their record in (see z5_embed_version in cmake/Z5Helpers.cmake).
inline constexpr const char* kVersionSectionName = ".z5_version";

// The record of a file's contents: from the version resource (RT_VERSION) of a PE file; else from
// the version section of an ELF file of ours; else the first record anywhere in the file that starts
// on a 4-byte boundary and has the known structure version. Nothing when there is none.
std::optional<TFixedFileInfo> FindFixedFileInfo(std::span<const std::byte> contents);

// As above for a file; nothing as well when the file cannot be read.
std::optional<TFixedFileInfo> ReadFixedFileInfo(const std::string& fileName);

}  // namespace z5::platform
