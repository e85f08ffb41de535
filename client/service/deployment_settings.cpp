#include "client/service/deployment_settings.h"

#include "platform/ini_profile.h"
#include "platform/windows_folder.h"

namespace z5 {

TDeploymentSettings ReadDeploymentSettings() {
  const platform::IniFile ini(platform::WindowsFolder() + kDeploymentFileName);
  TDeploymentSettings s;
  auto read = [&](const char* key, std::string& value) {
    value = ini.ReadString(kDeploymentSection, key, value);
  };
  read("ServerURL", s.ServerURL);
  read("ServicePasswordDefault", s.ServicePasswordDefault);
  read("RunnerPassword", s.RunnerPassword);
  read("ResultArchivePassword", s.ResultArchivePassword);
  read("ChannelKey", s.ChannelKey);
  read("MessageToken", s.MessageToken);
  return s;
}

}  // namespace z5
