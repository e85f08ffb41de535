#pragma once

#include <optional>
#include <string>

namespace z5::utility {

// The catalog file name; a name without a folder, so it lives in the Windows folder.
inline constexpr const char* kCatalogFileName = "CvUtilityServer.INI";

// One application as the catalog describes it, with relative paths already resolved.
struct TCatalogEntry {
  std::string AppFileName;    // as the caller named it
  std::string InstalledFile;  // the application's file in place
  std::string LatestVersion;  // the version on offer, four parts
  std::string Source;         // an http(s) URL or a file path of the new version
  std::string SHA256;         // the new version's digest, 64 hex digits
  std::string SetupFileName;  // the downloaded file's name, relative to the installer folder
};

// The utility server's catalog, an INI file in the Windows folder:
//
//   [Catalog]
//   InstallerDir=/var/lib/corvidsoft/installers/     ; where downloads land (see InstallerFolder)
//
//   [Application:Z5DataClient.exe]                   ; one section per application file name
//   InstalledFile=/opt/corvidsoft/z5/Z5DataClient
//   LatestVersion=1.0.0.2
//   Source=https://updates.example/z5/Z5DataClientSetup   ; or a path
//   SHA256=<64 hex digits>
//   SetupFileName=Z5DataClientSetup                  ; default: the application file name
//
// Paths that are not absolute (InstalledFile, a Source path) are taken from the catalog's folder.
// Nothing is cached: each call reads the file as it is now.
class TUtilityCatalog {
 public:
  TUtilityCatalog();

  const std::string& FileName() const { return fileName_; }

  // The entry of the application with that file name, matched without regard to letter case as
  // Windows file names are; nothing when the catalog does not know it.
  std::optional<TCatalogEntry> Find(const std::string& appFileName) const;

  // The folder downloads land in, ending in '/': [Catalog] InstallerDir; else, as the data client
  // finds the installer, [Server] InstallerDir of CVSSERVICE.INI, else the folder of the client INI
  // file that CVSCLIENT.INI's [Service] CVInifile names + "InstallScripts/". Empty when none is set.
  std::string InstallerFolder() const;

 private:
  std::string Resolve(const std::string& path) const;

  std::string folder_;
  std::string fileName_;
};

}  // namespace z5::utility
