/*
 * Checks WriteResultArchive and ResultArchivePath by packing files into zip archives and reading
 * them back with the zipinfo and unzip tools through the shell. Inspect parses the verbose zipinfo
 * listing into an EntryInfo, and Extract pipes one entry's bytes out with a password. The fixture
 * puts the source file under output/ and the archives under trash/. Only output/ is created in
 * SetUp, so every archive write must create its own folder. Each test then checks what is left in
 * that folder, so temp files and replaced archives are caught.
 */
#include "client/workers/result_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "client/service/z5_errors.h"
#include "tests/support/child_process.h"
#include "tests/support/shell_run.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::RunShell;
using testing::ShellQuote;
using testing::TempFolder;

void WriteFile(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// The fixed seed 7 makes every call return the same bytes; uniformly random data does not
// compress, and the case that uses it expects the entry stored, not deflated.
std::string RandomBytes(std::size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  // Each 32-bit draw of mt19937 is narrowed to its low byte.
  for (auto& b : bytes) b = static_cast<char>(random());
  return bytes;
}

std::string CsvRows(int count) {
  std::string csv = "PatientID,Sex,Age,Systolic,Diastolic\r\n";
  for (int i = 0; i < count; ++i) csv += std::to_string(100000 + i) + ",F,67,142,88\r\n";
  return csv;
}

// What zipinfo says of the archive's only entry: its name, method and whether it is encrypted.
struct EntryInfo {
  int entries = 0;
  std::string name;
  bool deflated = false;
  bool encrypted = false;
};

// Counts the "Central directory entry #" headers and takes the name from the line after the blank
// line that follows each one, so with several entries `name` holds the last. The deflated and
// encrypted flags are searched across the whole listing, so either is true if any entry matches.
EntryInfo Inspect(const std::string& archive) {
  std::string listing;
  EXPECT_EQ(RunShell("zipinfo -v " + ShellQuote(archive), &listing), 0) << listing;
  EntryInfo info;
  std::size_t at = 0;
  while ((at = listing.find("Central directory entry #", at)) != std::string::npos) {
    ++info.entries;
    // The +4 skips the two newlines and two spaces of "\n\n  " to land on the first character of
    // the name.
    const auto nameStart = listing.find("\n\n  ", at) + 4;
    info.name = listing.substr(nameStart, listing.find('\n', nameStart) - nameStart);
    // The next search starts at the name, so the same header is never counted twice.
    at = nameStart;
  }
  info.deflated = listing.find("compression method:                             deflated") != std::string::npos;
  info.encrypted = listing.find("file security status:                           encrypted") != std::string::npos;
  return info;
}

// The entry's content as unzip extracts it with `password`; the exit status of unzip in `status`.
std::string Extract(const std::string& archive, const std::string& entry, const std::string& password,
                    int* status = nullptr) {
  std::string content;
  // -p writes the entry to stdout and -P supplies the password, even an empty one. stderr is
  // dropped, so `content` holds only the entry's bytes and a wrong password shows up only in the
  // exit status.
  const int code = RunShell(
      "unzip -p -P " + ShellQuote(password) + " " + ShellQuote(archive) + " " + ShellQuote(entry) + " 2>/dev/null",
      &content);
  if (status != nullptr) *status = code;
  return content;
}

// How many entries `folder` holds.
int FileCount(const std::string& folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

class ResultArchiveTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  // Depends on temp_ being declared first, since members are initialised in declaration order.
  std::string source_ = temp_ / "output/Q_BP_65.csv";
  // The trailing slash lets ResultArchivePath append the name directly, which gives folder_ +
  // "R1001.zip" below.
  std::string folder_ = temp_ / "trash/";
  void SetUp() override { fs::create_directories(temp_ / "output"); }
};

TEST_F(ResultArchiveTest, PacksTheFileUnderItsBareNameForUnzipWithThePassword) {
  struct Case {
    const char* name;
    std::string data;
    std::string password;
    bool deflated;
  };
  // An empty password must give an entry that is not encrypted; random bytes and an empty file are
  // expected stored rather than deflated.
  const Case cases[] = {
      {"csv, encrypted", CsvRows(2000), "TANGO", true},
      {"csv, no password", CsvRows(2000), "", true},
      {"random bytes are stored", RandomBytes(64 * 1024), "TANGO", false},
      {"an empty file is stored", "", "TANGO", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(source_, c.data);
    // Every case writes the same archive name, so each case replaces the previous archive, and the
    // one-file count below also proves the replacement leaves nothing else behind.
    const std::string archive = ResultArchivePath(folder_, "R1001");
    ASSERT_TRUE(WriteResultArchive(source_, archive, c.password));

    EXPECT_EQ(archive, folder_ + "R1001.zip");
    const EntryInfo info = Inspect(archive);
    EXPECT_EQ(info.entries, 1);
    EXPECT_EQ(info.name, "Q_BP_65.csv");
    EXPECT_EQ(info.deflated, c.deflated);
    EXPECT_EQ(info.encrypted, !c.password.empty());
    EXPECT_TRUE(Extract(archive, "Q_BP_65.csv", c.password) == c.data);
    if (!c.password.empty()) {
      int status = 0;
      // Only the exit status matters here: unzip must refuse the entry when given a wrong
      // password.
      Extract(archive, "Q_BP_65.csv", "WRONG", &status);
      EXPECT_NE(status, 0) << "opened with a wrong password";
    }
    // The runner's file stays, and nothing but the archive is left in its folder.
    EXPECT_TRUE(ReadWholeFile(source_) == c.data);
    EXPECT_EQ(FileCount(folder_), 1);
  }
}

TEST_F(ResultArchiveTest, ReplacesAnArchiveOfTheSameNameAndMakesMissingFolders) {
  // The folder is created and a non-zip file is put where the archive goes, so the write has to
  // replace a file it cannot read as a zip.
  const std::string archive = ResultArchivePath(temp_ / "a/b/trash/", "R7");
  fs::create_directories(temp_ / "a/b/trash");
  WriteFile(archive, "not a zip at all");
  WriteFile(source_, "first,second\r\n");
  ASSERT_TRUE(WriteResultArchive(source_, archive, "TANGO"));
  EXPECT_EQ(Extract(archive, "Q_BP_65.csv", "TANGO"), "first,second\r\n");

  // new/deeper/ does not exist yet, so the write must create both folder levels.
  const std::string deeper = ResultArchivePath(temp_ / "new/deeper/", "R8");
  ASSERT_TRUE(WriteResultArchive(source_, deeper, "TANGO"));
  EXPECT_EQ(Extract(deeper, "Q_BP_65.csv", "TANGO"), "first,second\r\n");
}

TEST_F(ResultArchiveTest, NoSourceFileMakesNoArchive) {
  fs::create_directories(folder_);
  const std::string archive = ResultArchivePath(folder_, "R9");
  // An empty path, a missing file and a directory each make the call return false without
  // throwing, and no archive or temp file is made.
  for (const std::string& source : {std::string(), temp_ / "output/missing.csv", temp_ / "output"}) {
    SCOPED_TRACE(source);
    EXPECT_FALSE(WriteResultArchive(source, archive, "TANGO"));
    EXPECT_EQ(FileCount(folder_), 0);
  }
}

TEST_F(ResultArchiveTest, AnArchiveThatCannotBeWrittenRaisesAndLeavesNothingBehind) {
  WriteFile(source_, "data\r\n");
  // The folder's place is taken by a file.
  WriteFile(temp_ / "blocked", "");
  // The parent of the archive is a regular file, so no folder can be made there, and the write
  // raises instead of returning false.
  EXPECT_THROW(WriteResultArchive(source_, temp_ / "blocked/R1.zip", ""), EZ5ClientError);
  // The archive's name is taken by a folder that cannot be deleted as a file.
  fs::create_directories(folder_ + "R2.zip");
  try {
    WriteResultArchive(source_, folder_ + "R2.zip", "");
    FAIL() << "no error";
  } catch (const EZ5ClientError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Cannot write result archive \"" + folder_ + "R2.zip\": ", 0), 0u)
        << e.what();
  }
  // Only the R2.zip directory is left; the failed write leaves no temp file beside it.
  EXPECT_EQ(FileCount(folder_), 1);
}

TEST(ResultArchivePath, OnlyABareFileNameIsAccepted) {
  EXPECT_EQ(ResultArchivePath("/var/z5/trash/", "R1234"), "/var/z5/trash/R1234.zip");
  // A name that only starts with dots is accepted. The refused names below are empty, exactly "."
  // or "..", or contain a forward or back slash.
  EXPECT_EQ(ResultArchivePath("/var/z5/trash/", "..R.1"), "/var/z5/trash/..R.1.zip");
  for (const char* name : {"", ".", "..", "../R1", "sub/R1", "/etc/R1", "..\\R1", "C:\\temp\\R1"}) {
    SCOPED_TRACE(name);
    try {
      ResultArchivePath("/var/z5/trash/", name);
      FAIL() << "accepted";
    } catch (const EZ5ClientError& e) {
      EXPECT_EQ(std::string(e.what()), "Result archive name \"" + std::string(name) + "\" is not a bare file name");
    }
  }
}

}  // namespace
}  // namespace z5
