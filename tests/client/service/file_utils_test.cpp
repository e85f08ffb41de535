/*
 * Checks GetFileSize and the two moves. MoveFileForced and MoveFileReplacing rename a file to its
 * destination, make missing destination folders, and copy when the destination is on another file
 * system. MoveFileForced returns the bytes moved, or 0 when there is nothing to move. It refuses
 * an existing destination, and the failures shown come as platform::Exception "Failed to copy A to
 * B" with the source kept. MoveFileReplacing puts the new file in place of an old one with the old
 * file's permission bits; a copy that breaks off leaves the old file and no temporary one.
 * Cross-device tests use /dev/shm and skip when it shares a device.
 */
#include "client/service/file_utils.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

using z5::testing::ReadWholeFile;
using z5::testing::TempFolder;

namespace fs = std::filesystem;

// Binary mode writes every byte as given, NUL included.
void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Equal st_dev means one file system, where a move needs no copy. A failed stat counts as
// different.
bool SameFileSystem(const TempFolder& a, const TempFolder& b) {
  struct stat sa {}, sb {};
  return stat(a.path().c_str(), &sa) == 0 && stat(b.path().c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Gives the message of an exception of type E. Another type passes through, and no exception gives
// marker text that fails the comparison readably.
template <class E>
std::string MessageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST(GetFileSize, SizeOfReadableFilesAndOpenErrorOtherwise) {
  TempFolder temp;
  Write(temp / "five", "12345");
  Write(temp / "empty", "");
  EXPECT_EQ(GetFileSize(temp / "five"), 5);
  EXPECT_EQ(GetFileSize(temp / "empty"), 0);
  EXPECT_EQ(MessageOf<platform::EFOpenError>([&] { GetFileSize(temp / "missing"); }),
            "Cannot open file \"" + (temp / "missing") + "\". No such file or directory");
  // A folder is not a file and gives the same open error.
  EXPECT_THROW(GetFileSize(temp.path()), platform::EFOpenError);
}

TEST(MoveFileForced, DoesNothingForTheSameNameOrAMissingSource) {
  TempFolder temp;
  Write(temp / "a.txt", "stays");
  // Same source and destination return 0 and leave the file as it was.
  EXPECT_EQ(MoveFileForced(temp / "a.txt", temp / "a.txt"), 0);
  EXPECT_EQ(ReadWholeFile(temp / "a.txt"), "stays");
  EXPECT_EQ(MoveFileForced(temp / "missing", temp / "b.txt"), 0);
  EXPECT_FALSE(fs::exists(temp / "b.txt"));
  EXPECT_EQ(MoveFileForced(temp.path(), temp / "c"), 0);  // a folder is not a file
}

TEST(MoveFileForced, RenamesIntoNewFolders) {
  TempFolder temp;
  Write(temp / "result.zip", "archive bytes");
  const std::string destination = temp / "archive/2007/03/result.zip";
  // 13 is the length of "archive bytes"; the folders archive/2007/03 did not exist before the
  // move.
  EXPECT_EQ(MoveFileForced(temp / "result.zip", destination), 13);
  EXPECT_FALSE(fs::exists(temp / "result.zip"));
  EXPECT_EQ(ReadWholeFile(destination), "archive bytes");
}

TEST(MoveFileForced, NeverReplacesAnExistingDestination) {
  TempFolder here;
  TempFolder there("/dev/shm");
  struct Case {
    const char* what;
    std::string destination;
  };
  const Case cases[] = {{"same file system", here / "old.txt"}, {"other file system", there / "old.txt"}};
  for (const auto& c : cases) {
    Write(here / "new.txt", "new");
    Write(c.destination, "old");
    // The refusal is the same for a rename on one file system and a copy to another, and neither
    // file changes.
    EXPECT_EQ(MessageOf<platform::Exception>([&] { MoveFileForced(here / "new.txt", c.destination); }),
              "Failed to copy " + (here / "new.txt") + " to " + c.destination)
        << c.what;
    EXPECT_EQ(ReadWholeFile(here / "new.txt"), "new") << c.what;
    EXPECT_EQ(ReadWholeFile(c.destination), "old") << c.what;
  }
}

TEST(MoveFileForced, CopiesAReadOnlyFileAcrossFileSystemsAndLeavesNoSource) {
  TempFolder shm("/dev/shm");
  TempFolder disk;
  if (SameFileSystem(shm, disk)) GTEST_SKIP() << "/dev/shm is not another file system here";

  std::string content(200000, '\0');
  // i * 7 + i / 251 spreads varied bytes over 200000, so a dropped or misplaced block compares
  // unequal.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string source = shm / "report.zip";
  Write(source, content);
  // A read-only source checks both that it is still removed after the copy and that the copy keeps
  // 0444.
  ASSERT_EQ(chmod(source.c_str(), 0444), 0);
  const std::string destination = disk / "archive/report.zip";

  EXPECT_EQ(MoveFileForced(source, destination), static_cast<std::int64_t>(content.size()));
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(ReadWholeFile(destination), content);
  struct stat copied {};
  ASSERT_EQ(stat(destination.c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 0777, 0444u);  // the copy keeps the file's attributes
}

TEST(MoveFileForced, ADestinationFolderThatCannotBeMadeFailsAsACopy) {
  TempFolder temp;
  Write(temp / "file", "x");
  Write(temp / "blocker", "a file where a folder should be");
  const std::string destination = temp / "blocker/sub/file";
  // blocker is a regular file where a folder is needed, so making blocker/sub fails. It is
  // reported as a copy failure, with the source kept.
  EXPECT_EQ(MessageOf<platform::Exception>([&] { MoveFileForced(temp / "file", destination); }),
            "Failed to copy " + (temp / "file") + " to " + destination);
  EXPECT_EQ(ReadWholeFile(temp / "file"), "x");
}

// An installed program is replaced in one step, on one file system or across two, and the new file
// takes the old one's permission bits, so an installed program stays runnable.
TEST(MoveFileReplacing, PutsTheNewFileInPlaceWithTheOldFilesBits) {
  TempFolder shm("/dev/shm");
  TempFolder disk;
  // One pass moves from the same disk, the other from /dev/shm, into the same destination.
  for (const TempFolder* from : {&disk, &shm}) {
    SCOPED_TRACE(from->path());
    const std::string source = *from / "new.exe";
    const std::string destination = disk / "programs/tool";
    fs::create_directories(disk / "programs");
    Write(destination, "old");
    ASSERT_EQ(chmod(destination.c_str(), 0750), 0);
    Write(source, "new program");
    ASSERT_EQ(chmod(source.c_str(), 0644), 0);

    // 11 is the length of "new program". The mode ends as 0750 from the old file, though the
    // source had 0644.
    EXPECT_EQ(MoveFileReplacing(source, destination), 11);
    EXPECT_EQ(ReadWholeFile(destination), "new program");
    EXPECT_FALSE(fs::exists(source));
    struct stat st {};
    ASSERT_EQ(stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    // A single entry in programs shows no temporary file was left beside tool.
    EXPECT_EQ(std::distance(fs::directory_iterator(disk / "programs"), fs::directory_iterator()), 1);
  }
  // A new file keeps its own bits.
  Write(shm / "fresh", "x");
  ASSERT_EQ(chmod((shm / "fresh").c_str(), 0640), 0);
  // With no old file, the moved file keeps its own 0640 and the missing folder new is made.
  EXPECT_EQ(MoveFileReplacing(shm / "fresh", disk / "new/fresh"), 1);
  struct stat st {};
  ASSERT_EQ(stat((disk / "new/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A copy across file systems that breaks off (here: the file size limit) leaves the installed file
// as it was and no temporary file beside it. Run in a child process, which alone gets the limit.
TEST(MoveFileReplacing, ACopyThatBreaksOffLeavesTheOldFile) {
  TempFolder shm("/dev/shm");
  TempFolder disk;
  if (SameFileSystem(shm, disk)) GTEST_SKIP() << "/dev/shm is not another file system here";
  const std::string source = shm / "big.exe";
  const std::string destination = disk / "tool";
  Write(source, std::string(100000, 'n'));
  Write(destination, "old");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default. Ignored, the
    // write fails instead, so the move can throw.
    signal(SIGXFSZ, SIG_IGN);
    // A 4096-byte limit, soft and hard, is far below the 100000-byte source, so the copy breaks
    // off part way.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      MoveFileReplacing(source, destination);
      _exit(1);
    } catch (const platform::Exception& e) {
      // Exit 0 means the expected message, 2 another message and 1 a move that did not throw.
      _exit(std::string(e.what()) == "Failed to copy " + source + " to " + destination ? 0 : 2);
    }
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Both the installed file and the source stay whole, and only tool remains in the folder.
  EXPECT_EQ(ReadWholeFile(destination), "old");
  EXPECT_EQ(ReadWholeFile(source), std::string(100000, 'n'));
  EXPECT_EQ(std::distance(fs::directory_iterator(disk.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace z5
