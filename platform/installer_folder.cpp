/*
 * Finds the installer folder in up to three INI files, each read only when the one before gives
 * nothing, and makes the result end in a separator.
 */
#include "platform/installer_folder.h"

#include "platform/file_name.h"
#include "platform/ini_profile.h"

namespace z5::platform {
namespace {

std::string WithTrailingSeparator(std::string folder) {
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') {
    // A folder containing any '\' gets '\': "C:\Setup" becomes "C:\Setup\", and "/opt/setup"
    // becomes "/opt/setup/".
    folder += folder.find('\\') != std::string::npos ? '\\' : '/';
  }
  return folder;
}

}  // namespace

std::string InstallerFolder(const std::string& windowsFolder) {
  std::string own = IniFile(windowsFolder + "CvUtilityServer.INI").ReadString("Catalog", "InstallerDir", "");
  if (!own.empty()) return WithTrailingSeparator(own.front() == '/' ? own : windowsFolder + own);
  std::string folder = IniFile(windowsFolder + "CVSSERVICE.INI").ReadString("Server", "InstallerDir", "");
  if (folder.empty()) {
    const std::string clientIni = IniFile(windowsFolder + "CVSCLIENT.INI").ReadString("Service", "CVInifile", "");
    if (!clientIni.empty()) {
      const std::size_t slash = LastSeparator(clientIni);
      const char separator = slash == std::string::npos ? '/' : clientIni[slash];
      // "D:\Cv\client.ini" gives "D:\Cv\InstallScripts\"; a name without a separator gives
      // "InstallScripts/".
      folder = (slash == std::string::npos ? "" : clientIni.substr(0, slash + 1)) + "InstallScripts" + separator;
    }
  }
  return WithTrailingSeparator(folder);
}

}  // namespace z5::platform
