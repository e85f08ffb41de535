// A folder shared through its group (set-group-ID): what the file writers make in it, and the files
// they rewrite there, are the group's to read and write and closed to others, past a umask that
// would take the group's write access; a private folder keeps the modes the writers ask for.
#include "platform/shared_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/crash_log_file.h"
#include "platform/ini_profile.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"

namespace z5::platform {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class SharedFolderTest : public ::testing::Test {
 protected:
  // A umask that keeps the group from writing, as most logins have.
  SharedFolderTest() : umask_(::umask(022)) {
    shared_ = temp_ / "shared";
    private_ = temp_ / "private";
    std::filesystem::create_directory(shared_);
    std::filesystem::create_directory(private_);
    EXPECT_EQ(::chmod(shared_.c_str(), 02770), 0);
    EXPECT_EQ(::chmod(private_.c_str(), 0755), 0);
  }
  ~SharedFolderTest() override { ::umask(umask_); }

  testing::TempFolder temp_;
  std::string shared_, private_;

 private:
  mode_t umask_;
};

TEST(SharedMode, TheGroupGetsTheOwnersAccessAndOthersNothing) {
  struct Case {
    mode_t asked, shared;
  };
  for (const Case c : {Case{0600, 0660}, Case{0644, 0660}, Case{0640, 0660}, Case{0666, 0660}, Case{0755, 0770},
                       Case{0700, 0770}, Case{0400, 0440}, Case{02755, 02770}, Case{04755, 0770}}) {
    EXPECT_EQ(SharedMode(c.asked), c.shared) << std::oct << c.asked;
  }
}

TEST_F(SharedFolderTest, IniFileItsRewriteAndItsLockFileAreTheGroupsInASharedFolderOnly) {
  for (const std::string& folder : {shared_, private_}) {
    SCOPED_TRACE(folder);
    const bool shared = folder == shared_;
    const std::string file = folder + "/Z5DataClient.INI";
    IniFile(file, 0600).WriteString("Main", "ClientActive", "1");
    EXPECT_EQ(ModeOf(file), shared ? 0660u : 0600u);
    EXPECT_EQ(ModeOf(folder + "/.Z5DataClient.INI.lock"), shared ? 0660u : 0600u);

    // A file an earlier version left readable by all, and its lock closed to the group: the next
    // rewrite by its owner gives both to the group.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    ASSERT_EQ(::chmod((folder + "/.Z5DataClient.INI.lock").c_str(), 0600), 0);
    IniFile(file, 0600).WriteString("Main", "ClientActive", "0");
    EXPECT_EQ(ModeOf(file), shared ? 0660u : 0644u);
    EXPECT_EQ(ModeOf(folder + "/.Z5DataClient.INI.lock"), shared ? 0660u : 0600u);
    EXPECT_EQ(IniFile(file).ReadString("Main", "ClientActive", ""), "0");
  }
}

TEST_F(SharedFolderTest, FoldersMadeInASharedFolderPassTheSharingDown) {
  std::error_code error;
  MakeFolders(shared_ + "/Practice1/LogFiles/", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(ModeOf(shared_ + "/Practice1"), 02770u);
  EXPECT_EQ(ModeOf(shared_ + "/Practice1/LogFiles"), 02770u);

  MakeFolders(private_ + "/Practice1/LogFiles", error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(ModeOf(private_ + "/Practice1/LogFiles"), 0755u);

  // A folder that is there stays as its owner made it; a file in the way is an error.
  ASSERT_EQ(::chmod((shared_ + "/Practice1").c_str(), 02750), 0);
  MakeFolders(shared_ + "/Practice1/Temp", error);
  ASSERT_FALSE(error);
  EXPECT_EQ(ModeOf(shared_ + "/Practice1"), 02750u);
  std::ofstream(shared_ + "/file") << "x";
  MakeFolders(shared_ + "/file/Temp", error);
  EXPECT_TRUE(error);
}

TEST_F(SharedFolderTest, OpenFilesAndCrashLogsTakeTheFoldersRule) {
  UniqueFd fd(::open((shared_ + "/download").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(ShareLikeFolder(fd.get(), shared_.c_str(), 0666));
  EXPECT_EQ(ModeOf(shared_ + "/download"), 0660u);

  UniqueFd own(::open((private_ + "/download").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  ASSERT_TRUE(own.valid());
  EXPECT_TRUE(ShareLikeFolder(own.get(), private_.c_str(), 0666));
  EXPECT_EQ(ModeOf(private_ + "/download"), 0644u);

  SignalSafeText path;
  UniqueFd crash(CreateCrashLogFile(shared_.c_str(), "Z5DataClient", 0, path));
  ASSERT_TRUE(crash.valid());
  EXPECT_EQ(ModeOf(path.c_str()), 0660u);

  ReplaceFileAtomically(shared_ + "/unit", "text", 0644);
  EXPECT_EQ(ModeOf(shared_ + "/unit"), 0660u);
}

}  // namespace
}  // namespace z5::platform
