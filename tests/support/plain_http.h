#pragma once
// Tests whose client (or utility server) talks to a plain-http server opt in to plain http as a
// deployment must ([Deployment] AllowPlainHttp=1): the transfer rule refuses http:// otherwise.
//
//   AllowPlainHttp(windowsFolder);  // before the client or its service thread is made

#include <string>

#include "platform/deployment_file.h"
#include "platform/ini_profile.h"

namespace z5::testing {

// Sets the opt-in in the deployment file of `windowsFolder` (ending in '/'), keeping its other keys.
inline void AllowPlainHttp(const std::string& windowsFolder, bool allow = true) {
  platform::IniFile(windowsFolder + platform::kDeploymentFileName)
      .WriteString(platform::kDeploymentSection, "AllowPlainHttp", allow ? "1" : "0");
}

}  // namespace z5::testing
