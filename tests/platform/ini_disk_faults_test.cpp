// An INI file on a full or failing disk: a write that fails leaves the previous file whole and
// raises its error; the next write once the disk is well again goes through.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/ini_profile.h"
#include "tests/support/disk_faults.h"
#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

using z5::testing::DiskFaults;
using z5::testing::SmallFileSystem;
using z5::testing::TempFolder;

IniValues Lines(const std::string& value, int count) {
  IniValues values;
  for (int i = 0; i < count; ++i) values.emplace_back("Key" + std::to_string(i), value);
  return values;
}

// The section's value when every line of it holds the same one and the other section is intact;
// empty for a torn or missing file.
std::string WholeValue(const std::string& path, int count) {
  const IniFile ini(path);
  const IniValues values = ini.ReadSectionValues("Queue");
  if (values.size() != static_cast<std::size_t>(count) || ini.ReadString("Keep", "k", "") != "kept") return "";
  for (const auto& [key, value] : values) {
    if (value != values.front().second) return "";
  }
  return values.front().second;
}

std::vector<std::string> Leftovers(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}

// Each call of a write in turn (creating the lock and temp files, writing, flushing, closing,
// renaming, flushing the folder) fails once, with each error a disk gives.
TEST(IniDiskFaultsTest, AFailureAtAnyCallOfAWriteLeavesTheOldOrTheNewFileWhole) {
  Z5_UNDER_DISK_FAULTS();
  const TempFolder folder;
  const std::string path = folder / "client.ini";
  constexpr int kLines = 300;
  IniFile(path).WriteString("Keep", "k", "kept");
  for (const int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    int failures = 0;
    for (int call = 1;; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      IniFile(path).WriteSection("Queue", Lines("old", kLines));
      DiskFaults::FailCall(folder.path(), error, call);
      std::string message;
      try {
        IniFile(path).WriteSection("Queue", Lines("new" + std::to_string(call), kLines));
      } catch (const EIniFileException& e) {
        message = e.what();
      }
      const bool injected = DiskFaults::Injected() > 0;
      DiskFaults::Clear();
      if (!injected) {
        // Past the last call: the write went through.
        EXPECT_EQ(message, "");
        EXPECT_EQ(WholeValue(path, kLines), "new" + std::to_string(call));
        break;
      }
      ++failures;
      EXPECT_EQ(message, "Unable to write to " + path);
      const std::string value = WholeValue(path, kLines);
      EXPECT_TRUE(value == "old" || value == "new" + std::to_string(call)) << value;
      EXPECT_EQ(Leftovers(folder.path()), std::vector<std::string>{});
      ASSERT_LT(call, 50) << "the write never stopped failing";
    }
    // The lock, the temp file's creation, writing, flushing, closing, renaming and the folder's flush.
    EXPECT_GE(failures, 6);
  }
}

TEST(IniDiskFaultsTest, AFullFileSystemRefusesTheWriteUntilThereIsRoomAgain) {
  const TempFolder folder;
  SmallFileSystem disk(folder / "small", 64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.Error();
  const std::string path = folder / "small/client.ini";
  IniFile(path).WriteString("Keep", "k", "kept");
  IniFile(path).WriteSection("Queue", Lines("old", 100));
  disk.Fill();

  EXPECT_THROW(IniFile(path).WriteSection("Queue", Lines(std::string(200, 'n'), 100)), EIniFileException);
  EXPECT_EQ(WholeValue(path, 100), "old");
  EXPECT_EQ(Leftovers(folder / "small"), std::vector<std::string>{});

  disk.Free();
  IniFile(path).WriteSection("Queue", Lines(std::string(200, 'n'), 100));
  EXPECT_EQ(WholeValue(path, 100), std::string(200, 'n'));
}

}  // namespace
}  // namespace z5::platform
