#include "client/service/file_version.h"

#include "platform/version_record.h"

namespace z5 {

TFileVersion GetFileVersion(const std::string& fileName) {
  TFileVersion version;
  if (const auto info = platform::ReadFixedFileInfo(fileName)) {
    version.High = info->FileVersionMS;
    version.Low = info->FileVersionLS;
    version.Present = true;
  }
  return version;
}

bool IsNewerVersion(const std::string& newFile, const std::string& oldFile, bool equalAllowed) {
  const TFileVersion newer = GetFileVersion(newFile);
  const TFileVersion older = GetFileVersion(oldFile);
  if (!newer.Present && !older.Present) return false;
  if (newer.High != older.High) return newer.High > older.High;
  return newer.Low > older.Low || (equalAllowed && newer.Low == older.Low);
}

}  // namespace z5
