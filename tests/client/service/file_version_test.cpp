/*
 * Checks GetFileVersion and IsNewerVersion against files that SetUp writes for each test: minimal
 * PE images, a byte buffer holding a version record, two files with no version, and a path that is
 * never written. A version comes back as two 32-bit halves: High packs major and minor, and Low
 * packs release and build. A file with no readable version reports Present false and an all-ones
 * High. The last test reads the running test binary's own version.
 */
#include "client/service/file_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/temp_folder.h"
#include "tests/support/version_files.h"

namespace z5 {
namespace {

using z5::testing::BytesWithRecord;
using z5::testing::MinimalPeWithVersion;
using z5::testing::TempFolder;
using z5::testing::WriteFile;

class FileVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(v2042_, MinimalPeWithVersion({2, 0, 4, 2}));
    WriteFile(v2042copy_, MinimalPeWithVersion({2, 0, 4, 2}));
    WriteFile(v2043_, BytesWithRecord(0x10, {2, 0, 4, 3}));
    WriteFile(v2100_, MinimalPeWithVersion({2, 1, 0, 0}));
    WriteFile(v10_, MinimalPeWithVersion({10, 0, 0, 0}));
    WriteFile(none_, BytesWithRecord(-1, {}));
    WriteFile(none2_, "plain text");
  }

  // The path members below are initialised from temp_, which works only because C++ builds members
  // in declaration order and temp_ comes first.
  TempFolder temp_;
  const std::string v2042_ = temp_ / "a2042.exe";
  const std::string v2042copy_ = temp_ / "b2042.exe";
  const std::string v2043_ = temp_ / "embedded2043.bin";
  const std::string v2100_ = temp_ / "v2100.exe";
  const std::string v10_ = temp_ / "v10.exe";
  const std::string none_ = temp_ / "none.bin";
  const std::string none2_ = temp_ / "none.txt";
  // This path is never written, so it covers a file that does not exist.
  const std::string missing_ = temp_ / "missing.exe";
};

TEST_F(FileVersionTest, ReadsTheFileVersionHalves) {
  const TFileVersion v = GetFileVersion(v2042_);
  EXPECT_TRUE(v.Present);
  // For {2, 0, 4, 2}, High is 2 << 16 | 0 = 0x00020000 and Low is 4 << 16 | 2 = 0x00040002.
  EXPECT_EQ(v.High, 0x00020000u);
  EXPECT_EQ(v.Low, 0x00040002u);
  for (const auto& file : {none_, missing_}) {
    const TFileVersion absent = GetFileVersion(file);
    EXPECT_FALSE(absent.Present);
    EXPECT_EQ(absent.High, 0xFFFFFFFFu);
  }
}

TEST_F(FileVersionTest, IsNewerVersion) {
  struct Case {
    std::string newer, older;
    bool equalAllowed, expected;
  };
  // equalAllowed decides the tie: equal versions count as newer only when it is true. An
  // unversioned or missing older file makes the answer false. In the last case, the unversioned
  // new file's High of 0xFFFFFFFF exceeds v10's 0x000A0000.
  const Case cases[] = {
      {v2042_, v2042copy_, true, true},
      {v2042_, v2042copy_, false, false},
      {v2043_, v2042_, false, true},   // build number
      {v2042_, v2043_, true, false},
      {v2100_, v2043_, false, true},   // minor beats release and build
      {v10_, v2100_, false, true},     // numbers, not text
      {v2042_, none_, true, false},    // an unversioned old file is never older
      {v2042_, missing_, true, false},
      {none_, none2_, true, false},    // neither has version information
      {missing_, none_, true, false},
      // A new file without version information has the all-ones high half.
      {none_, v10_, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNewerVersion(c.newer, c.older, c.equalAllowed), c.expected)
        << c.newer << " vs " << c.older << " equal allowed " << c.equalAllowed;
  }
}

TEST_F(FileVersionTest, OurOwnProgramCarriesTheProjectVersion) {
  unsigned parts[4] = {0, 0, 0, 0};
  // Only major and minor are required; any part sscanf leaves unparsed stays 0.
  ASSERT_GE(std::sscanf(Z5_PROJECT_VERSION, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]), 2);
  // On Linux, /proc/self/exe is the running test binary, so this checks that the build stamped the
  // project version into it.
  const TFileVersion v = GetFileVersion("/proc/self/exe");
  ASSERT_TRUE(v.Present);
  EXPECT_EQ(v.High, parts[0] << 16 | parts[1]);
  EXPECT_EQ(v.Low, parts[2] << 16 | parts[3]);
  // The expected answer is derived rather than fixed: High is compared first and Low breaks a tie,
  // against 2.0.4.2.
  EXPECT_TRUE(IsNewerVersion("/proc/self/exe", v2042_, false) == (v.High > 0x00020000u ||
                                                                   (v.High == 0x00020000u && v.Low > 0x00040002u)));
}

}  // namespace
}  // namespace z5
