#include "tools/utility/utility_catalog.h"

#include "platform/file_name.h"
#include "platform/ini_profile.h"
#include "platform/windows_folder.h"

namespace z5::utility {
namespace {

constexpr const char* kCatalogSection = "Catalog";
constexpr const char* kApplicationPrefix = "Application:";

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
    folder += folder.find('\\') != std::string::npos ? '\\' : '/';
  }
  return folder;
}

}  // namespace

TUtilityCatalog::TUtilityCatalog() : folder_(platform::WindowsFolder()), fileName_(folder_ + kCatalogFileName) {}

std::string TUtilityCatalog::Resolve(const std::string& path) const {
  if (path.empty() || path.front() == '/') return path;
  return folder_ + path;
}

std::optional<TCatalogEntry> TUtilityCatalog::Find(const std::string& appFileName) const {
  // A name that could not be a section's would match another section or none.
  if (appFileName.empty() || appFileName.find_first_of("[]\r\n") != std::string::npos) return std::nullopt;
  const std::string section = kApplicationPrefix + appFileName;
  const platform::IniFile ini(fileName_);
  if (!ini.SectionExists(section)) return std::nullopt;

  TCatalogEntry entry;
  entry.AppFileName = appFileName;
  entry.InstalledFile = Resolve(ini.ReadString(section, "InstalledFile", ""));
  entry.LatestVersion = ini.ReadString(section, "LatestVersion", "");
  const std::string source = ini.ReadString(section, "Source", "");
  entry.Source = source.find("://") != std::string::npos ? source : Resolve(source);
  entry.SHA256 = ini.ReadString(section, "SHA256", "");
  entry.SetupFileName = ini.ReadString(section, "SetupFileName", platform::BareFileName(appFileName));
  return entry;
}

std::string TUtilityCatalog::InstallerFolder() const {
  const std::string own = platform::IniFile(fileName_).ReadString(kCatalogSection, "InstallerDir", "");
  if (!own.empty()) return WithTrailingSeparator(Resolve(own));
  // The same folder the data client looks in for the setup program an upgrade left behind.
  std::string folder = platform::IniFile(folder_ + "CVSSERVICE.INI").ReadString("Server", "InstallerDir", "");
  if (folder.empty()) {
    const std::string clientIni = platform::IniFile(folder_ + "CVSCLIENT.INI").ReadString("Service", "CVInifile", "");
    if (!clientIni.empty()) {
      const std::size_t slash = platform::LastSeparator(clientIni);
      const char separator = slash == std::string::npos ? '/' : clientIni[slash];
      folder = (slash == std::string::npos ? "" : clientIni.substr(0, slash + 1)) + "InstallScripts" + separator;
    }
  }
  return WithTrailingSeparator(folder);
}

}  // namespace z5::utility
