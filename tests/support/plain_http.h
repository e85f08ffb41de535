#pragma once
// Tests whose client talks to a plain-http z5-dataservice opt in to plain http as a deployment
// must ([Deployment] AllowPlainHttp=1): the client refuses an http:// ServerURL otherwise.
//
//   AllowPlainHttp(windowsFolder);  // before the client or its service thread is made

#include <string>

#include "client/service/deployment_settings.h"
#include "platform/ini_profile.h"

namespace z5::testing {

// Sets the opt-in in the deployment file of `windowsFolder` (ending in '/'), keeping its other keys.
inline void AllowPlainHttp(const std::string& windowsFolder, bool allow = true) {
  platform::IniFile(windowsFolder + kDeploymentFileName)
      .WriteString(kDeploymentSection, "AllowPlainHttp", allow ? "1" : "0");
}

}  // namespace z5::testing
