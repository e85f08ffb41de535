#pragma once

#include <string>

namespace z5::platform {

// The one folder where the maker's utility server leaves the setup programs it has downloaded and
// verified, and from which the data client starts them: [Catalog] InstallerDir of
// CvUtilityServer.INI (a relative folder is taken from the Windows folder); else [Server]
// InstallerDir of CVSSERVICE.INI; else "InstallScripts" beside the client INI file that
// CVSCLIENT.INI's [Service] CVInifile names. Ends with its separator ('\' where the folder is written
// with it, '/' otherwise); empty when none is set. Each call reads the files as they are now.
//
//   const std::string folder = InstallerFolder(WindowsFolder());
//   if (!folder.empty() && IsBareFileName(setupFile)) Start(folder + setupFile);
std::string InstallerFolder(const std::string& windowsFolder);

}  // namespace z5::platform
