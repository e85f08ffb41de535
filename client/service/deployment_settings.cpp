#include "client/service/deployment_settings.h"

#include <algorithm>
#include <utility>

#include "platform/ini_profile.h"
#include "platform/windows_folder.h"

namespace z5 {

TDeploymentSettings ReadDeploymentSettings() {
  const platform::IniFile ini(platform::WindowsFolder() + kDeploymentFileName);
  TDeploymentSettings s;
  // An empty value keeps the default too: an empty MessageToken would let untokened messages in.
  auto read = [&](const char* key, std::string& value) {
    std::string deployed = ini.ReadString(kDeploymentSection, key, value);
    if (!deployed.empty()) value = std::move(deployed);
  };
  read("ServerURL", s.ServerURL);
  read("ServicePasswordDefault", s.ServicePasswordDefault);
  read("RunnerPassword", s.RunnerPassword);
  read("ResultArchivePassword", s.ResultArchivePassword);
  read("ChannelKey", s.ChannelKey);
  read("MessageToken", s.MessageToken);
  s.MainLoopTimerMilliseconds =
      std::max(0, ini.ReadInteger(kDeploymentSection, "MainLoopTimerMilliseconds", 0));
  s.PollServerMilliseconds = std::max(0, ini.ReadInteger(kDeploymentSection, "PollServerMilliseconds", 0));
  return s;
}

}  // namespace z5
