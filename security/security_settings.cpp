/*
 * Loads the two shared settings from the INI file in the Windows folder, with ReadString supplying
 * each built-in default as the fallback.
 */
#include "security/security_settings.h"

#include "platform/ini_profile.h"
#include "platform/windows_folder.h"

namespace w6 {

TW6SecuritySettings TW6SecuritySettings::Read() {
  const z5::platform::IniFile ini(z5::platform::WindowsFolder() + kFileName);
  TW6SecuritySettings settings;
  settings.ArchivePassword = ini.ReadString(kSection, "ArchivePassword", kDefaultArchivePassword);
  settings.NamespaceHost = ini.ReadString(kSection, "NamespaceHost", kDefaultNamespaceHost);
  return settings;
}

}  // namespace w6
