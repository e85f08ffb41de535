#pragma once

#include <cstdint>
#include <string>

namespace z5 {

// A file's version as two 32-bit halves: High = major << 16 | minor, Low = release << 16 | build.
// A file without version information (or one that cannot be read) has High with all bits set and
// Low 0, and Present false.
struct TFileVersion {
  std::uint32_t High = 0xFFFFFFFFu;
  std::uint32_t Low = 0;
  bool Present = false;
};

// The file version (not the product version) of the file's fixed file-information record.
TFileVersion GetFileVersion(const std::string& fileName);

// Whether `newFile` carries a later version than `oldFile` (or the same one, when `equalAllowed`),
// comparing the halves as unsigned numbers. A missing or unversioned old file has the all-ones high
// half and so is never older than a versioned new file. When neither file has version information
// the answer is false.
bool IsNewerVersion(const std::string& newFile, const std::string& oldFile, bool equalAllowed);

}  // namespace z5
