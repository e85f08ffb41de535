#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "client/settings/data_client_config.h"
#include "tests/support/temp_folder.h"

namespace z5::testing {

// A private Windows folder and program folder under a fresh temporary folder; `windir` points at
// the first for the test's lifetime, and the clock stands where the test puts it.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file as it stands.
  static void WriteFile(const std::string& path, const std::string& text);
  static std::string ReadFile(const std::string& path);
  // A hosts file of `count` practices whose program folder is z5_; `hostLines` adds lines to the
  // sections of the hosts named, `practices` to section Practices.
  void WriteHosts(int count, const std::map<int, std::string>& hostLines = {},
                  const std::string& practices = "");
  // The active client file of a config made now.
  std::string ClientFileOf(int host) const { return z5_ + "Practice" + std::to_string(host) + "/Z5DataClient.INI"; }
  // A settings object on the test's clock.
  std::unique_ptr<TDataClientConfig> MakeConfig();

  std::unique_ptr<TempFolder> temp_;
  std::string root_;  // ends with '/'
  std::string win_;   // the Windows folder, ends with '/'
  std::string z5_;    // the program folder, ends with '/'
  TDateTime now_ = 0;
};

TDateTime At(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0);

}  // namespace z5::testing
