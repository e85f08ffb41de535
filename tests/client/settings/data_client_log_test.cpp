/*
 * Tests TDataClientLog in these areas: how the given path becomes a folder, a log file and a
 * backup name; the quoted line form and level filtering; size-based rotation into one backup;
 * silently losing lines when the file is locked or blocked; whole lines from several threads; and
 * the global log with Reopen. Each test creates logs under the fixture's root_ and reads back the
 * upper-case ".LOG" file. The tests check what lands on disk, not any in-memory state of the log.
 */
#include "client/settings/data_client_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "client/service/service_event.h"
#include "settings_fixture.h"

namespace z5 {
namespace {

namespace fs = std::filesystem;
using testing::At;

class ClientLogTest : public testing::SettingsTest {
 protected:
  // Splits on '\n' only, so each entry keeps the '\r' the log writes before it, and the expected
  // lines below end in "\r".
  std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(ClientLogTest, NamesFollowTheSetting) {
  // The executable's own path, read from the /proc link, gives the folder and name used when the
  // setting has no folder or no file name.
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string exeFolder = exe.substr(0, exe.rfind('/') + 1);
  const std::string exeName = exe.substr(exe.rfind('/') + 1);
  struct Case {
    std::string given, folder, file, backup;
  };
  // A ".log" extension becomes ".LOG", a name without one gets ".LOG" added, and the backup is the
  // file name with "Backup" in front; a folder alone takes the executable's name.
  const Case cases[] = {
      {root_ + "LogFiles/Z5DataClient.log", root_ + "LogFiles/",
       root_ + "LogFiles/Z5DataClient.LOG", root_ + "LogFiles/BackupZ5DataClient.LOG"},
      {root_ + "a/b/plain", root_ + "a/b/", root_ + "a/b/plain.LOG", root_ + "a/b/Backupplain.LOG"},
      {root_ + "empty/", root_ + "empty/", root_ + "empty/" + exeName + ".LOG",
       root_ + "empty/Backup" + exeName + ".LOG"},
  };
  for (const Case& c : cases) {
    TDataClientLog log(c.given, 256);
    EXPECT_EQ(log.Folder(), c.folder);
    EXPECT_EQ(log.FileName(), c.file);
    EXPECT_EQ(log.BackupName(), c.backup);
    EXPECT_TRUE(fs::exists(c.file)) << c.file;  // the folder was made, "Log started" written
  }
  // A bare name lands beside the executable.
  TDataClientLog beside("no-folder.log", 0);
  EXPECT_EQ(beside.FileName(), exeFolder + "no-folder.LOG");
  beside.SetLevel(0);  // keep the test binary's folder clean: nothing more is written
  fs::remove(exeFolder + "no-folder.LOG");
}

TEST_F(ClientLogTest, LineFormLevelsAndCarriageReturns) {
  const std::string name = root_ + "LogFiles/Z5DataClient.log";
  {
    TDataClientLog log(name, 256);
    // Set after the constructor has written "Log started", so only that first line carries the
    // real time.
    log.SetClock([] { return At(2026, 12, 14, 9, 5); });
    log.Info("plain");
    // The log starts at Info, so Detail and Debug lines are dropped.
    log.Detail("not written");
    log.Debug("not written");
    // Expected below: the CR LF pair becomes "|" and inner quotes are kept unescaped.
    log.Error("line\r\nbreak and \"quotes");
    // ErrorIn writes "(Class.Method) message" from the exception's text.
    log.ErrorIn("TDataClientManager", "SQLThreadFinished", std::runtime_error("query failed"));
    log.SetLevel(9);
    log.Debug("deep");
    log.SetLevel(4);  // unchanged: nothing
    TServiceEvent e;
    e.EventTime = 0;
    e.Category = TEventCategory::Config;
    e.Param = {"Password=hunter2"};
    log.Info("Processing event ", e);
    log.SetLevel(-3);  // off: no level line, nothing after it
    log.Error("lost");
    log.SetLevel(2);
  }
  const std::vector<std::string> lines = Lines(root_ + "LogFiles/Z5DataClient.LOG");
  // Nine lines: "Log started", the eight expected lines, with the Error written while the level
  // was off missing.
  ASSERT_EQ(lines.size(), 9u);
  // Its time stamp is not fixed, so only the part from the first comma is compared.
  EXPECT_EQ(lines[0].substr(lines[0].find(",")), ",\"Info  \",\"Log started\"\r");
  const std::vector<std::string> expected = {
      "\"14/12/2026 09:05\",\"Info  \",\"plain\"\r",
      "\"14/12/2026 09:05\",\"ERROR \",\"line| break and \"quotes\"\r",
      "\"14/12/2026 09:05\",\"ERROR \",\"(TDataClientManager.SQLThreadFinished) query failed\"\r",
      "\"14/12/2026 09:05\",\"      \",\"Logging level DEBUG \"\r",
      "\"14/12/2026 09:05\",\"DEBUG \",\"deep\"\r",
      "\"14/12/2026 09:05\",\"Info  \",\"Processing event ~~3~~0~~~0~~0~~Password=********\"\r",
      "\"14/12/2026 09:05\",\"      \",\"Logging level Info  \"\r",
      "\"14/12/2026 09:05\",\"Info  \",\"Log stopped\"\r",
  };
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 9), expected);
  EXPECT_EQ(ReadFile(root_ + "LogFiles/Z5DataClient.LOG").find("hunter2"), std::string::npos);
}

// With a limit of 256 KiB, a file of 262144 bytes keeps growing, while 262145 bytes moves the
// whole file over the older backup and starts the file afresh with "next".
TEST_F(ClientLogTest, RotatesPastTheLimitWithOneBackup) {
  const std::string name = root_ + "rot.log";
  const std::string file = root_ + "rot.LOG";
  const std::string backup = root_ + "Backuprot.LOG";
  TDataClientLog log(name, 256);
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  for (const Case c : {Case{262144, false}, Case{262145, true}}) {
    WriteFile(backup, "older backup");
    WriteFile(file, std::string(c.size, 'x'));
    log.Info("next");
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(backup), c.size);
      EXPECT_EQ(Lines(file).size(), 1u);
      EXPECT_NE(ReadFile(file).find("\"next\"\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(ReadFile(backup), "older backup");
      EXPECT_GT(fs::file_size(file), c.size);
    }
  }

  // A limit of 0 never rotates and never makes a backup.
  TDataClientLog unlimited(root_ + "big.log", 0);
  WriteFile(root_ + "big.LOG", std::string(300000, 'x'));
  unlimited.Info("more");
  EXPECT_GT(fs::file_size(root_ + "big.LOG"), 300000u);
  EXPECT_FALSE(fs::exists(root_ + "Backupbig.LOG"));
}

TEST_F(ClientLogTest, UnwritableOrLockedFilesLoseLinesQuietly) {
  TDataClientLog log(root_ + "held.log", 256);
  const std::string file = root_ + "held.LOG";
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // An exclusive flock on a second descriptor; the line written while it is held must not appear.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);  // another program holds the file
  log.Info("lost while locked");
  ::close(fd);
  log.Info("after");
  const std::string text = ReadFile(file);
  EXPECT_EQ(text.find("lost while locked"), std::string::npos);
  EXPECT_NE(text.find("after"), std::string::npos);

  // A path that cannot be opened as a file at all, and a deleted file that comes back.
  TDataClientLog blocked(root_ + "dir.log", 256);
  // A folder in place of the log file; writing must neither throw nor need the file.
  fs::remove(root_ + "dir.LOG");
  fs::create_directory(root_ + "dir.LOG");
  EXPECT_NO_THROW(blocked.Error("nowhere to go"));
  // Once the file is deleted, the next line recreates it holding only that line, with no "Log
  // started".
  fs::remove(file);
  log.Info("back");
  EXPECT_EQ(Lines(file).size(), 1u);
}

TEST_F(ClientLogTest, ThreadsWriteWholeLines) {
  // Limit 0 so no rotation splits the output.
  TDataClientLog log(root_ + "threads.log", 0);
  const std::string payload(500, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, &payload, t] {
      for (int i = 0; i < 200; ++i) log.Info(std::to_string(t) + payload);
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<std::string> lines = Lines(root_ + "threads.LOG");
  // Four threads of 200 lines plus "Log started" make 801; every line must end with the full
  // payload and its closing quote, so no two writes interleaved.
  ASSERT_EQ(lines.size(), 801u);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_EQ(l.substr(l.size() - payload.size() - 2), payload + "\"\r") << i;
  }
}

TEST_F(ClientLogTest, ReopenAndTheGlobalLog) {
  // No global log is set until SetClientLog.
  EXPECT_EQ(ClientLog(), nullptr);
  SetClientLog(std::make_unique<TDataClientLog>(root_ + "one.log", 256));
  ASSERT_NE(ClientLog(), nullptr);
  ClientLog()->SetLevel(4);
  // Reopen moves to a new file, resets the level to Info and takes the new limit in KiB.
  ClientLog()->Reopen(root_ + "two.log", 128);
  EXPECT_EQ(ClientLog()->Level(), kLogInfo);
  EXPECT_EQ(ClientLog()->MaxKb(), 128);
  ClientLog()->Info("on two");
  // SetClientLog hands back the log it replaces.
  const auto previous = SetClientLog(nullptr);
  EXPECT_EQ(ClientLog(), nullptr);
  ASSERT_NE(previous, nullptr);
  EXPECT_EQ(Lines(root_ + "two.LOG").size(), 1u);  // no "Log started" on a reopen
  EXPECT_EQ(Lines(root_ + "one.LOG").size(), 2u);  // started, level line
}

}  // namespace
}  // namespace z5
