#pragma once

#include <string>
#include <vector>

#include "platform/ini_profile.h"

namespace z5::platform {

// The registry of this platform: an INI file, "registry.ini" in the Windows folder, with one section
// per key path ("HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32") and one entry per value; the
// default value of a key is the entry "@". Key paths and value names are case-insensitive, as in
// the registry. The file is read anew on every call, so changes by other processes show at once.
class TRegistryFile {
 public:
  // The registry file of the Windows folder.
  TRegistryFile();
  explicit TRegistryFile(std::string fileName);

  const std::string& FileName() const { return ini_.FileName(); }

  bool KeyExists(const std::string& key) const;
  bool ValueExists(const std::string& key, const std::string& name) const;
  // `name` "" or "@" is the key's default value.
  std::string ReadString(const std::string& key, const std::string& name,
                         const std::string& defaultValue = "") const;
  void WriteString(const std::string& key, const std::string& name, const std::string& value);
  void DeleteValue(const std::string& key, const std::string& name);
  // Removes the key with all its sub-keys.
  void DeleteKey(const std::string& key);
  // The names of the key's direct sub-keys.
  std::vector<std::string> SubKeys(const std::string& key) const;

 private:
  IniFile ini_;
};

// "HKEY_CLASSES_ROOT\CLSID\{...}" and the like, built without doubled separators.
std::string RegistryPath(std::initializer_list<std::string> parts);

}  // namespace z5::platform
