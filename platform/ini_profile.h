#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/exception.h"

namespace z5::platform {

// Raised when a write cannot be carried out; the message is "Unable to write to <path>".
Z5_DECLARE_EXCEPTION(EIniFileException, Exception);

using IniValues = std::vector<std::pair<std::string, std::string>>;

// An INI file with the semantics of the Windows profile functions: sections and keys are
// case-insensitive and the first match wins; blanks around keys and values are trimmed; one pair of
// surrounding quotes (double or single) is stripped on read; a missing file or key gives the default;
// a write creates the file but not its folder; a file name that is not a full path is taken to be in
// the Windows folder (see windows_folder.h). Comments, blank lines and everything else a write does
// not concern stay as they were. Values and key lists have no length limit.
//
// Every write replaces the whole file atomically (sibling temp file, fsync, rename) while holding an
// advisory lock on a companion lock file, and re-reads the file under that lock first, so that two
// processes writing different keys never lose an update and a crash never leaves a torn file. A
// write that changes nothing leaves the file untouched. A rewritten file keeps its permission bits
// (in a shared folder, shared_folder.h, the group's access with them).
// Nothing is cached between calls: every read sees the file as it is on disk.
//
// A write fails with "Unable to write to <file name>" when the file cannot be written, and also when
// a name or value would not read back as written: an empty section or key name, a line break
// anywhere, ']' in a section name, '=' in a key name or a key name starting with '[' or ';'.
class IniFile {
 public:
  // `newFileMode`: the permission bits of the file when a write creates it (and of its lock file);
  // by default 0666 less the umask. In a shared folder the group gets the owner's access.
  explicit IniFile(std::string fileName, std::optional<mode_t> newFileMode = std::nullopt);

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // Decimal, or hexadecimal after "0x"/"0X"; text that does not convert gives the default.
  int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
  // A whole number other than 0 is true, 0 is false; text that does not convert gives the default.
  bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, int value);
  void WriteBool(const std::string& section, const std::string& key, bool value);  // "1" / "0"

  void DeleteKey(const std::string& section, const std::string& key);
  void EraseSection(const std::string& section);

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;

  // Key names of a section in file order; values of a section as key/value pairs in file order.
  std::vector<std::string> ReadSection(const std::string& section) const;
  IniValues ReadSectionValues(const std::string& section) const;
  std::vector<std::string> ReadSections() const;

  // Replaces a whole section (creating it when absent) with `values`, in one file write.
  void WriteSection(const std::string& section, const IniValues& values);
  // Replaces several whole sections, each as WriteSection does, together in one file write.
  void WriteSections(const std::vector<std::pair<std::string, IniValues>>& sections);

 private:
  template <typename Edit>
  void Update(Edit&& edit);

  std::string fileName_;  // as given
  std::string path_;      // where the file is
  std::optional<mode_t> newFileMode_;
};

}  // namespace z5::platform
