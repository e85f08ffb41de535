/*
 * Implements IniFile on top of IniDocument. Every read parses the whole file again through Load.
 * Every write goes through Update, which resolves a symbolic link, takes the FileUpdateLock and
 * re-reads and parses the file. It then lets a lambda edit the parsed document and writes the
 * serialized text back only when it differs. Names and values are trimmed before they reach the
 * document, and a write checks them before any lock or file is touched.
 */
#include "platform/ini_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"
#include "platform/ini_document.h"
#include "platform/windows_folder.h"

namespace z5::platform {
namespace {

// A file that cannot be read, whether missing or not, yields a default-constructed document, so
// reads fall back to their defaults instead of failing.
IniDocument Load(const std::string& fileName) {
  std::string text;
  if (!ReadWholeFile(fileName, text)) return {};
  return IniDocument::Parse(text);
}

// '\n' is not a blank here, so Trim keeps a trailing newline and HasLineBreak then rejects that
// name or value on write.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != text.npos; }

bool WritableSection(std::string_view section) {
  return !section.empty() && !HasLineBreak(section) && section.find(']') == section.npos;
}

// An '=' would split the key from its value, and a line starting with '[' or ';' would read as a
// section header or a comment.
bool WritableKey(std::string_view key) {
  return !key.empty() && !HasLineBreak(key) && key.find('=') == key.npos && key.front() != '[' &&
         key.front() != ';';
}

// Decimal with an optional sign, or hexadecimal after "0x"/"0X" (up to 32 bits, so 0xFFFFFFFF is
// -1); anything else, or a number out of range, does not convert.
bool ToInteger(std::string_view text, int& result) {
  // "0xFFFFFFFF" gives 4294967295, which fits and becomes -1 through the uint32 cast;
  // "0x100000000" fails at its ninth digit. "0x" alone has size 2, so it goes to the decimal path
  // and fails at 'x'; a sign before "0x" fails the same way.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    unsigned long long value = 0;
    for (const char c : text.substr(2)) {
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return false;
      }
      value = value * 16 + static_cast<unsigned>(digit);
      if (value > 0xFFFFFFFFULL) return false;
    }
    result = static_cast<int>(static_cast<std::uint32_t>(value));
    return true;
  }
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    // The bound is INT_MAX + 1 so that "-2147483648" survives the loop; "2147483648" survives too
    // and is rejected once the sign is applied.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  result = static_cast<int>(value);
  return true;
}

// The file a write replaces: a symbolic link is followed, so that the link stays a link.
std::string WriteTarget(const std::string& fileName) {
  struct stat info {};
  // A failed lstat, as for a file not created yet, or a file that is not a link keeps the name as
  // given.
  if (lstat(fileName.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return fileName;
  char* resolved = realpath(fileName.c_str(), nullptr);
  // realpath follows the whole chain of links; a dangling link makes it fail, and the link's own
  // name is used.
  if (resolved == nullptr) return fileName;
  std::string target(resolved);
  std::free(resolved);
  return target;
}

}  // namespace

// A name starting with '/' is used as is; any other is appended to WindowsFolder(), which is
// evaluated once, here.
IniFile::IniFile(std::string fileName, std::optional<mode_t> newFileMode)
    : fileName_(std::move(fileName)),
      path_(!fileName_.empty() && fileName_.front() == '/' ? fileName_
                                                              : WindowsFolder() + fileName_),
      newFileMode_(newFileMode) {}

template <typename Edit>
void IniFile::Update(Edit&& edit) {
  const std::string target = WriteTarget(path_);
  const mode_t mode = newFileMode_.value_or(DefaultNewFileMode());
  try {
    const FileUpdateLock lock(target, mode);
    // Runs only once the lock is held, when no other writer keeping to the same lock can be midway
    // through its temp file.
    RemoveStaleTempFiles(target);
    std::string before;
    const bool exists = ReadWholeFile(target, before);
    // ReadWholeFile fails both for a missing and for an unreadable file; access tells them apart,
    // so a file that exists but cannot be read is not replaced by one holding only the new entry.
    if (!exists && access(target.c_str(), F_OK) == 0) {
      throw std::system_error(EACCES, std::generic_category(), "read " + target);
    }
    // The check uses effective IDs and runs before editing, so a read-only file is reported
    // instead of being replaced by a rename, which needs only write access to the folder.
    if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
      throw std::system_error(errno, std::generic_category(), "write " + target);
    }
    IniDocument document = IniDocument::Parse(before);
    edit(document);
    std::string after = document.Serialize();
    // An unchanged file, or a missing file that the edit leaves empty (such as DeleteKey on an
    // absent file), is not written, so no file is created.
    if (exists ? after == before : after.empty()) return;
    ReplaceFileAtomically(target, after, mode);
  } catch (const std::system_error&) {
    throw EIniFileException("Unable to write to " + path_);
  }
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) const {
  const IniDocument document = Load(path_);
  const auto value = document.FindValue(Trim(section), Trim(key));
  return value ? std::string(IniDocument::StripQuotes(*value)) : defaultValue;
}

int IniFile::ReadInteger(const std::string& section, const std::string& key,
                         int defaultValue) const {
  int result = defaultValue;
  // The empty default makes a missing key fail ToInteger, so defaultValue is returned; "12abc"
  // falls back the same way.
  return ToInteger(ReadString(section, key, ""), result) ? result : defaultValue;
}

bool IniFile::ReadBool(const std::string& section, const std::string& key,
                       bool defaultValue) const {
  // The default becomes 1 or 0 so that text that does not convert falls back to it; "0x10" reads
  // as true and "yes" gives the default.
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  const std::string_view s = Trim(section);
  const std::string_view k = Trim(key);
  const std::string_view v = Trim(value);
  // Checked before Update, so a rejected name or value takes no lock and touches no file.
  if (!WritableSection(s) || !WritableKey(k) || HasLineBreak(v)) {
    throw EIniFileException("Unable to write to " + path_);
  }
  // The views point into the caller's strings, which outlive the lambda because Update runs it
  // before returning.
  Update([&](IniDocument& document) { document.SetValue(s, k, v); });
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::DeleteKey(const std::string& section, const std::string& key) {
  Update([&](IniDocument& document) { document.DeleteKey(Trim(section), Trim(key)); });
}

void IniFile::EraseSection(const std::string& section) {
  Update([&](IniDocument& document) { document.EraseSection(Trim(section)); });
}

bool IniFile::SectionExists(const std::string& section) const {
  return Load(path_).HasSection(Trim(section));
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return Load(path_).FindValue(Trim(section), Trim(key)).has_value();
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  return Load(path_).Keys(Trim(section));
}

IniValues IniFile::ReadSectionValues(const std::string& section) const {
  return Load(path_).Values(Trim(section));
}

std::vector<std::string> IniFile::ReadSections() const { return Load(path_).Sections(); }

void IniFile::WriteSection(const std::string& section, const IniValues& values) {
  WriteSections({{section, values}});
}

void IniFile::WriteSections(const std::vector<std::pair<std::string, IniValues>>& sections) {
  for (const auto& [section, values] : sections) {
    // Every entry of every section is checked before Update runs, so one bad name or value rejects
    // the whole batch and nothing is written.
    bool writable = WritableSection(Trim(section));
    for (const auto& [key, value] : values) {
      writable = writable && WritableKey(Trim(key)) && !HasLineBreak(value);
    }
    if (!writable) throw EIniFileException("Unable to write to " + path_);
  }
  Update([&](IniDocument& document) {
    // All sections are applied to the same parsed document, so they reach the file in one
    // replacement or not at all.
    for (const auto& [section, values] : sections) document.ReplaceSection(Trim(section), values);
  });
}

}  // namespace z5::platform
