#pragma once

// Lays out the utility server's catalog (CvUtilityServer.INI) for tests of the component and of its
// callers. Whoever includes this links OpenSSL::Crypto (for Sha256Hex).

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/windows_folder.h"

namespace z5::testing {

// The SHA-256 of `bytes` as 64 lower-case hex digits, as the catalog holds it.
inline std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) text += {kHex[digest[i] >> 4], kHex[digest[i] & 0xF]};
  return text;
}

// One application of the catalog. Empty fields are left out of the file (SetupFileName then
// defaults to the application's file name).
struct CatalogApplication {
  std::string FileName;  // what GetApplication is asked for
  std::string InstalledFile;
  std::string LatestVersion;
  std::string Source;  // a path or an http(s) URL
  std::string SHA256;
  std::string SetupFileName;
};

// Writes the catalog into `windowsFolder`, replacing any earlier one. `installerFolder` empty leaves
// InstallerDir out (the server then looks where the data client does: CVSSERVICE.INI, CVSCLIENT.INI).
inline void WriteUtilityCatalog(const std::string& windowsFolder, const std::string& installerFolder,
                                const std::vector<CatalogApplication>& applications) {
  std::ofstream ini(windowsFolder + "/CvUtilityServer.INI", std::ios::trunc);
  ini << "[Catalog]\n";
  if (!installerFolder.empty()) ini << "InstallerDir=" << installerFolder << "\n";
  for (const auto& app : applications) {
    ini << "\n[Application:" << app.FileName << "]\n";
    const std::pair<const char*, const std::string*> keys[] = {
        {"InstalledFile", &app.InstalledFile},
        {"LatestVersion", &app.LatestVersion},
        {"Source", &app.Source},
        {"SHA256", &app.SHA256},
        {"SetupFileName", &app.SetupFileName},
    };
    for (const auto& [key, value] : keys) {
      if (!value->empty()) ini << key << "=" << *value << "\n";
    }
  }
  if (!ini.flush()) throw std::runtime_error("cannot write the utility catalog in " + windowsFolder);
}

}  // namespace z5::testing
