// A result archive written to a full or failing disk: the write fails with the disk's error, leaves
// neither a half archive under its name nor a temp file, and works again once the disk does.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/service/z5_errors.h"
#include "client/workers/result_archive.h"
#include "tests/support/disk_faults.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

namespace fs = std::filesystem;
using testing::DiskFaults;
using testing::SmallFileSystem;
using testing::TempFolder;

// Builds a header line plus `count` rows with increasing IDs from 100000; for example, Rows(2)
// gives the header and the rows for 100000 and 100001, each ending in CRLF.
std::string Rows(int count) {
  std::string csv = "PatientID,Sex,Age,Systolic,Diastolic\r\n";
  for (int i = 0; i < count; ++i) csv += std::to_string(100000 + i) + ",F,67,142,88\r\n";
  return csv;
}

// Lists the folder's file names in directory order, which is unspecified; the checks below only
// compare against empty or one-name vectors, so the order never matters.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Each call in turn (the temp files' creation, writing, flushing, closing, renaming) fails once.
TEST(ResultArchiveDiskTest, AFailureAtAnyCallLeavesNoArchiveAndNoTempFile) {
  Z5_UNDER_DISK_FAULTS();
  const TempFolder temp;
  const std::string source = temp / "output.csv";
  std::ofstream(source, std::ios::binary) << Rows(2000);
  const std::string folder = temp / "Temp";
  const std::string archive = folder + "/R60.zip";
  // The whole sweep over the failing call runs once for each errno value, and that value's
  // strerror text must reach the message.
  for (const int error : {ENOSPC, EIO}) {
    SCOPED_TRACE(std::strerror(error));
    // Fails the 1st, 2nd, 3rd… watched call in turn; the loop ends at the first number the write
    // never reaches, which shows that every earlier call has been covered.
    for (int call = 1;; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      // Rewrites a good archive before each attempt, so every failing write has an older archive
      // to replace; the empty-folder check below shows the failure removes that one too.
      ASSERT_TRUE(WriteResultArchive(source, archive, "TANGO"));  // an older archive of that name
      DiskFaults::FailCall(folder, error, call);
      std::string message;
      try {
        WriteResultArchive(source, archive, "TANGO");
      } catch (const EZ5ClientError& e) {
        message = e.what();
      }
      // Whether the armed fault actually fired decides between the failure checks and the end of
      // the sweep.
      const bool injected = DiskFaults::Injected() > 0;
      DiskFaults::Clear();
      if (!injected) {
        EXPECT_EQ(message, "");
        EXPECT_EQ(Names(folder), std::vector<std::string>{"R60.zip"});
        EXPECT_GE(call, 5) << "the temp files, the writing, the flush and the renames";
        break;
      }
      // rfind with position 0 is a starts-with test: the message must begin with the fixed prefix
      // that names the archive.
      EXPECT_EQ(message.rfind("Cannot write result archive \"" + archive + "\": ", 0), 0u) << message;
      EXPECT_NE(message.find(std::strerror(error)), std::string::npos) << message;
      EXPECT_EQ(Names(folder), std::vector<std::string>{});
      // Caps the sweep at 50 calls, so a write that always fails stops the test instead of looping
      // forever.
      ASSERT_LT(call, 50) << "the archive never stopped failing";
    }
  }
}

TEST(ResultArchiveDiskTest, AFullFileSystemRefusesTheArchiveUntilThereIsRoom) {
  const TempFolder temp;
  SmallFileSystem disk(temp / "Temp", 256 * 1024);
  // Mounting may need rights the test host lacks, so the test is skipped rather than failed.
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small file system here: " << disk.Error();
  const std::string source = temp / "output.csv";
  // 20000 rows of 20 bytes are about 400 KB, more than the 256 KiB file system; the source sits
  // outside the small mount, so only the archive competes for its space.
  std::ofstream(source, std::ios::binary) << Rows(20000);
  const std::string archive = temp / "Temp/R61.zip";
  disk.Fill();
  try {
    WriteResultArchive(source, archive, "TANGO");
    ADD_FAILURE() << "an archive was written onto a full disk";
  } catch (const EZ5ClientError& e) {
    EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos) << e.what();
  }
  // After the refused write, the only thing left is the file that Fill placed; no temp file or
  // partial archive remains.
  EXPECT_EQ(Names(temp / "Temp"), std::vector<std::string>{"filler"});

  // With the space released, the same write must succeed, and the filler file is gone by the check
  // below.
  disk.Free();
  EXPECT_TRUE(WriteResultArchive(source, archive, "TANGO"));
  EXPECT_EQ(Names(temp / "Temp"), std::vector<std::string>{"R61.zip"});
}

}  // namespace
}  // namespace z5
