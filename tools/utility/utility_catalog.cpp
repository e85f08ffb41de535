/*
 * Reads one application's section from the catalog INI file in the Windows folder. The file is
 * opened again for each Find, paths that are not absolute are resolved against the catalog's
 * folder, and the installer folder comes from the platform's lookup in that same folder.
 */
#include "tools/utility/utility_catalog.h"

#include "platform/file_name.h"
#include "platform/ini_profile.h"
#include "platform/installer_folder.h"
#include "platform/windows_folder.h"

namespace z5::utility {
namespace {

constexpr const char* kApplicationPrefix = "Application:";

}  // namespace

TUtilityCatalog::TUtilityCatalog() : folder_(platform::WindowsFolder()), fileName_(folder_ + kCatalogFileName) {}

std::string TUtilityCatalog::Resolve(const std::string& path) const {
  // Empty values stay empty rather than becoming the bare folder, and absolute paths are kept as
  // they are.
  if (path.empty() || path.front() == '/') return path;
  return folder_ + path;
}

std::optional<TCatalogEntry> TUtilityCatalog::Find(const std::string& appFileName) const {
  // A name that could not be a section's would match another section or none.
  if (appFileName.empty() || appFileName.find_first_of("[]\r\n") != std::string::npos) return std::nullopt;
  const std::string section = kApplicationPrefix + appFileName;
  const platform::IniFile ini(fileName_);
  // A missing section gives nothing, whereas missing keys within a present section give empty
  // strings.
  if (!ini.SectionExists(section)) return std::nullopt;

  TCatalogEntry entry;
  entry.AppFileName = appFileName;
  entry.InstalledFile = Resolve(ini.ReadString(section, "InstalledFile", ""));
  entry.LatestVersion = ini.ReadString(section, "LatestVersion", "");
  const std::string source = ini.ReadString(section, "Source", "");
  // A URL, recognised by "://", is kept as written; anything else is a path, resolved like
  // InstalledFile.
  entry.Source = source.find("://") != std::string::npos ? source : Resolve(source);
  entry.SHA256 = ini.ReadString(section, "SHA256", "");
  // When the key is absent, the file part of the caller's name is used, so "Z5DataClient.exe"
  // stays as written.
  entry.SetupFileName = ini.ReadString(section, "SetupFileName", platform::BareFileName(appFileName));
  return entry;
}

std::string TUtilityCatalog::InstallerFolder() const {
  // The data client starts the setup program from this very folder.
  return platform::InstallerFolder(folder_);
}

}  // namespace z5::utility
