#include "platform/registry_file.h"

#include <algorithm>
#include <cctype>

#include "platform/windows_folder.h"

namespace z5::platform {
namespace {

std::string Normalise(std::string key) {
  while (!key.empty() && key.back() == '\\') key.pop_back();
  return key;
}

std::string ValueName(const std::string& name) { return name.empty() ? "@" : name; }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

TRegistryFile::TRegistryFile() : ini_(WindowsFolder() + "registry.ini") {}

TRegistryFile::TRegistryFile(std::string fileName) : ini_(std::move(fileName)) {}

bool TRegistryFile::KeyExists(const std::string& key) const {
  const std::string path = Normalise(key);
  const std::string below = path + "\\";
  for (const auto& section : ini_.ReadSections()) {
    if (section.size() == path.size() ? StartsWithNoCase(section, path) : StartsWithNoCase(section, below)) {
      return true;
    }
  }
  return false;
}

bool TRegistryFile::ValueExists(const std::string& key, const std::string& name) const {
  return ini_.ValueExists(Normalise(key), ValueName(name));
}

std::string TRegistryFile::ReadString(const std::string& key, const std::string& name,
                                      const std::string& defaultValue) const {
  return ini_.ReadString(Normalise(key), ValueName(name), defaultValue);
}

void TRegistryFile::WriteString(const std::string& key, const std::string& name, const std::string& value) {
  ini_.WriteString(Normalise(key), ValueName(name), value);
}

void TRegistryFile::DeleteValue(const std::string& key, const std::string& name) {
  ini_.DeleteKey(Normalise(key), ValueName(name));
}

void TRegistryFile::DeleteKey(const std::string& key) {
  const std::string path = Normalise(key);
  const std::string below = path + "\\";
  for (const auto& section : ini_.ReadSections()) {
    if ((section.size() == path.size() && StartsWithNoCase(section, path)) || StartsWithNoCase(section, below)) {
      ini_.EraseSection(section);
    }
  }
}

std::vector<std::string> TRegistryFile::SubKeys(const std::string& key) const {
  const std::string below = Normalise(key) + "\\";
  std::vector<std::string> names;
  for (const auto& section : ini_.ReadSections()) {
    if (!StartsWithNoCase(section, below)) continue;
    std::string name = section.substr(below.size());
    name = name.substr(0, name.find('\\'));
    const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
      return n.size() == name.size() && StartsWithNoCase(n, name);
    });
    if (!name.empty() && !known) names.push_back(name);
  }
  return names;
}

std::string RegistryPath(std::initializer_list<std::string> parts) {
  std::string path;
  for (const auto& part : parts) {
    std::string piece = part;
    while (!piece.empty() && piece.front() == '\\') piece.erase(piece.begin());
    piece = Normalise(piece);
    if (piece.empty()) continue;
    if (!path.empty()) path += '\\';
    path += piece;
  }
  return path;
}

}  // namespace z5::platform
