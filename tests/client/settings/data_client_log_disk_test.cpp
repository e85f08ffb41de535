// The client log on a full or failing disk: lines are lost whole, never torn, the log says so once
// it can write again, and a rotation that fails keeps what the log held.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "client/settings/data_client_log.h"
#include "settings_fixture.h"
#include "tests/support/disk_faults.h"

namespace z5 {
namespace {

namespace fs = std::filesystem;
using testing::DiskFaults;
using testing::SmallFileSystem;

class ClientLogDiskTest : public testing::SettingsTest {
 protected:
  // The texts of the lines, each checked to be a whole record.
  std::vector<std::string> Texts(const std::string& path) {
    std::vector<std::string> texts;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) {
      EXPECT_TRUE(line.size() > 2 && line.front() == '"' && line.substr(line.size() - 2) == "\"\r") << line;
      const std::size_t text = line.find("\",\"", line.find("\",\"") + 3);
      texts.push_back(text == std::string::npos ? line : line.substr(text + 3, line.size() - text - 5));
    }
    return texts;
  }

  // Writes lines until the file is just over a limit of 1 KiB, so that the next line rotates it.
  static void FillPastTheLimit(TDataClientLog& log, const std::string& file) {
    for (int i = 0; !fs::exists(file) || fs::file_size(file) <= 1024; ++i) {
      log.Info("line " + std::to_string(i) + std::string(60, '.'));
    }
  }
};

TEST_F(ClientLogDiskTest, LinesTheDiskRefusesAreLostWholeAndCountedInTheNextOne) {
  Z5_UNDER_DISK_FAULTS();
  struct Case {
    int error;
    bool partial;  // the first write gets half its line onto the disk
    const char* note;
  };
  for (const Case c : {Case{ENOSPC, true, "2 log lines could not be written: No space left on device"},
                       Case{EIO, false, "2 log lines could not be written: Input/output error"}}) {
    SCOPED_TRACE(c.note);
    const std::string folder = root_ + "logs" + std::to_string(c.error);
    TDataClientLog log(folder + "/client.log", 256);
    DiskFaults::FailAll(folder, c.error, c.partial);
    log.Info("lost one");
    log.Error("lost two");
    EXPECT_GE(DiskFaults::Injected(), 2);
    DiskFaults::Clear();
    log.Info("back");
    log.Info("and on");
    EXPECT_EQ(Texts(folder + "/client.LOG"), (std::vector<std::string>{"Log started", c.note, "back", "and on"}));
  }
}

// Each call of a rotation in turn (the rename, creating the new file, writing, closing) fails once.
TEST_F(ClientLogDiskTest, ARotationFailingAtAnyCallKeepsWhatTheLogHeld) {
  Z5_UNDER_DISK_FAULTS();
  const std::string folder = root_ + "rot";
  const std::string file = folder + "/rot.LOG";
  const std::string backup = folder + "/Backuprot.LOG";
  for (const int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    for (int call = 1;; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      fs::remove_all(folder);
      TDataClientLog log(folder + "/rot.log", 1);
      FillPastTheLimit(log, file);
      WriteFile(backup, "older backup");
      const std::string held = ReadFile(file);
      ASSERT_GT(held.size(), 1024u);

      DiskFaults::FailCall(folder, error, call);
      log.Info("rotating");
      const bool injected = DiskFaults::Injected() > 0;
      DiskFaults::Clear();
      log.Info("after");

      // What the log held went whole to the backup, now or with the next line, and what came after
      // is whole lines: the line itself, or the note of its loss or of the failed rotation.
      const std::string backedUp = ReadFile(backup);
      ASSERT_EQ(backedUp.compare(0, held.size(), held), 0) << backedUp;
      WriteFile(folder + "/after.txt", backedUp.substr(held.size()) + ReadFile(file));
      const std::vector<std::string> after = Texts(folder + "/after.txt");
      const std::string reason = std::strerror(error);
      EXPECT_TRUE(after == (std::vector<std::string>{"rotating", "after"}) ||
                  after == (std::vector<std::string>{"1 log line could not be written: " + reason, "after"}) ||
                  after == (std::vector<std::string>{"Log rotation failed, the log goes on in the same file: " + reason,
                                                     "rotating", "after"}))
          << ::testing::PrintToString(after);
      if (!injected) {
        EXPECT_EQ(backedUp, held);
        EXPECT_GE(call, 4) << "the rename, the new file, the write and the close";
        break;
      }
      ASSERT_LT(call, 20) << "the rotation never stopped failing";
    }
  }
}

// A backup that cannot be replaced (here a folder in its place) keeps the log from rotating: the log
// goes on in the full file, says so once, and starts afresh only at twice its limit.
TEST_F(ClientLogDiskTest, ALogThatCannotRotateGrowsToTwiceItsLimitThenStartsAfresh) {
  const std::string file = root_ + "stuck.LOG";
  fs::create_directories(root_ + "Backupstuck.LOG/inside");
  TDataClientLog log(root_ + "stuck.log", 1);
  FillPastTheLimit(log, file);
  log.Info("kept");
  std::vector<std::string> texts = Texts(file);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 2], "Log rotation failed, the log goes on in the same file: Is a directory");
  EXPECT_EQ(texts.back(), "kept");
  while (fs::file_size(file) <= 2048) log.Info("more" + std::string(60, '.'));
  log.Info("afresh");
  EXPECT_EQ(Texts(file), (std::vector<std::string>{"Log rotation failed, the log starts afresh: Is a directory", "afresh"}));
}

TEST_F(ClientLogDiskTest, OnAFullFileSystemLinesWaitForRoomAndRotationFreesIt) {
  SmallFileSystem disk(root_ + "small", 64 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.Error();
  const std::string file = root_ + "small/full.LOG";
  TDataClientLog log(root_ + "small/full.log", 256);
  disk.Fill();
  for (int i = 0; i < 200; ++i) log.Info("no room for line " + std::to_string(i));
  disk.Free();
  log.Info("room again");
  const std::vector<std::string> texts = Texts(file);
  ASSERT_GE(texts.size(), 3u);
  EXPECT_EQ(texts[texts.size() - 1], "room again");
  EXPECT_NE(texts[texts.size() - 2].find("log lines could not be written: No space left on device"), std::string::npos);

  // A full log on a full disk: the rotation hands the file to the backup and starts afresh.
  TDataClientLog small(root_ + "small/small.log", 1);
  FillPastTheLimit(small, root_ + "small/small.LOG");
  const std::string held = ReadFile(root_ + "small/small.LOG");
  disk.Fill();
  small.Info("rotated");
  EXPECT_EQ(ReadFile(root_ + "small/Backupsmall.LOG"), held);
  for (const std::string& text : Texts(root_ + "small/small.LOG")) EXPECT_NE(text, "");
}

}  // namespace
}  // namespace z5
