#include "client/service/file_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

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
  EXPECT_THROW(GetFileSize(temp.path()), platform::EFOpenError);
}

TEST(MoveFileForced, DoesNothingForTheSameNameOrAMissingSource) {
  TempFolder temp;
  Write(temp / "a.txt", "stays");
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
  struct stat a {}, b {};
  ASSERT_EQ(stat(shm.path().c_str(), &a), 0);
  ASSERT_EQ(stat(disk.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is not another file system here";

  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  const std::string source = shm / "report.zip";
  Write(source, content);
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
  EXPECT_EQ(MessageOf<platform::Exception>([&] { MoveFileForced(temp / "file", destination); }),
            "Failed to copy " + (temp / "file") + " to " + destination);
  EXPECT_EQ(ReadWholeFile(temp / "file"), "x");
}

}  // namespace
}  // namespace z5
