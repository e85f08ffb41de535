#pragma once

#include <string>

namespace w6 {

// The library's settings: "W6Security.INI" in the Windows folder, section [Settings]. Both values
// must be the same on every machine that exchanges wrappers.
struct TW6SecuritySettings {
  static constexpr char kFileName[] = "W6Security.INI";
  static constexpr char kSection[] = "Settings";
  static constexpr char kDefaultArchivePassword[] = "{9C41B7D5-5E08-4D36-B1C5-7E6C0F95D8B3}";
  static constexpr char kDefaultNamespaceHost[] = "www.corvidsoft.com";

  // Reads the file now; missing values take the defaults.
  static TW6SecuritySettings Read();

  std::string ArchivePassword = kDefaultArchivePassword;
  std::string NamespaceHost = kDefaultNamespaceHost;
};

}  // namespace w6
