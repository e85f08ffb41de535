/*
 * Builds the throwaway folder tree the settings tests run in. SetUp makes a temporary root holding
 * a Windows folder and a program folder, points windir at the Windows folder and sets the clock,
 * and TearDown clears windir before the folders go. WriteHosts writes the hosts file into the
 * Windows folder. MakeConfig gives each config a clock that reads now_ on every call, so moving
 * now_ later moves that config's clock too.
 */
#include "settings_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace z5::testing {

void SettingsTest::SetUp() {
  temp_ = std::make_unique<TempFolder>();
  // An empty path would make root_ "/" and put every later folder at the filesystem root, so the
  // test stops here.
  ASSERT_FALSE(temp_->path().empty());
  root_ = temp_->path() + "/";
  win_ = root_ + "win/";
  z5_ = root_ + "z5/";
  std::filesystem::create_directories(win_);
  std::filesystem::create_directories(z5_);
  ::setenv("windir", win_.c_str(), 1);
  now_ = At(2026, 12, 15, 10, 30);  // a Tuesday
}

void SettingsTest::TearDown() {
  ::unsetenv("windir");
  temp_.reset();
}

void SettingsTest::WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The unnamed stream is flushed and closed at the end of this statement, so the file is complete
  // once WriteFile returns.
  std::ofstream(path, std::ios::binary) << text;
}

std::string SettingsTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void SettingsTest::WriteHosts(int count, const std::map<int, std::string>& hostLines,
                              const std::string& practices) {
  // For WriteHosts(1) the text is "[Practices]\nCount=1\n[Practice1]\nZ5Dir=" plus z5_ and a line
  // end; `practices` and each host's lines go in as given, so they must end with their own line
  // ends, and hostLines for numbers above `count` are ignored.
  std::string text = "[Practices]\nCount=" + std::to_string(count) + "\n" + practices;
  for (int n = 1; n <= count; ++n) {
    text += "[Practice" + std::to_string(n) + "]\nZ5Dir=" + z5_ + "\n";
    const auto it = hostLines.find(n);
    if (it != hostLines.end()) text += it->second;
  }
  WriteFile(win_ + "QKHosts.INI", text);
}

std::unique_ptr<TDataClientConfig> SettingsTest::MakeConfig() {
  // The lambda holds `this`, so a config must not outlive its fixture.
  return std::make_unique<TDataClientConfig>([this] { return now_; });
}

TDateTime At(int y, int mo, int d, int h, int mi, int s, int ms) {
  return platform::EncodeDate(y, mo, d) + platform::EncodeTime(h, mi, s, ms);
}

}  // namespace z5::testing
