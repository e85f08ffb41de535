// The upgrade thread against the real utility server, registered in the test's Windows folder with a
// catalog of its own there.
#ifdef Z5_UTILITY_SERVER_LIBRARY

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/workers/upgrade_thread.h"
#include "platform/inproc_component.h"
#include "tests/client/workers/worker_run.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_file_server.h"
#include "tests/support/plain_http.h"
#include "tests/support/temp_folder.h"
#include "tests/support/utility_catalog.h"
#include "tests/support/version_files.h"
#include "tests/support/windows_folder.h"

namespace z5 {
namespace {

using namespace std::chrono_literals;
using platform::ManualDispatcher;
using testing::CatalogApplication;
using testing::LoopbackFileServer;
using testing::ReadWholeFile;
using testing::RunAndRead;
using testing::ScopedWindowsFolder;
using testing::Sha256Hex;
using testing::TempFolder;

// A program file of the given version: a fixed file-information record and some code after it.
std::string ProgramOfVersion(std::initializer_list<std::uint32_t> version, std::size_t size = 4096) {
  // Builds a program image of `size` bytes: a four-byte magic at offset 0, the version record at
  // offset 64, and from offset 256 one 32-bit word every 4 bytes computed from that word's offset,
  // so that two images of different sizes never read as equal.
  testing::ByteWriter w(size);
  w.Text(0, std::string("\x7f") + "ELF");
  w.Record(64, version);
  // The loop stops once fewer than 4 bytes remain; for the default 4096 bytes the last word goes
  // at offset 4092.
  for (std::size_t at = 256; at + 4 <= size; at += 4) w.U32(at, static_cast<std::uint32_t>(at * 2654435761u));
  return w.bytes();
}

void WriteFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Parent folders are created first, because the stream does not create them; the temporary
  // stream writes and closes at the end of this statement.
  std::ofstream(path, std::ios::binary) << data;
}

struct Outcome {
  std::string errorText;
  std::string setupFile;
};

class UpgradeThreadComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    testing::AllowPlainHttp(windows_.path());  // the loopback web server speaks plain http
    // std::filesystem::canonical throws if the library path does not exist, which fails every test
    // at setup.
    platform::RegisterServerLibrary(std::filesystem::canonical(Z5_UTILITY_SERVER_LIBRARY).string());
    WriteFile(installed_, ProgramOfVersion({5, 2, 0, 118}));
    WriteFile(offered_, ProgramOfVersion({5, 2, 1, 3}, 64 * 1024));
  }

  // The catalog with one application, offered from `source`.
  void Offer(const std::string& appName, const std::string& latest, const std::string& source,
             const std::string& sha256) {
    // Each call rewrites the catalog with exactly one application: `installed_` as its installed
    // file, `installers_` as the folder where setup programs land, and "Setup_" plus the name as
    // its setup file.
    testing::WriteUtilityCatalog(windows_.path(), installers_,
                                 {CatalogApplication{appName, installed_, latest, source, sha256, "Setup_" + appName}});
  }
  std::string OfferedSha256() const { return Sha256Hex(ReadWholeFile(offered_)); }

  // Each run gets a new thread, but `texts_` keeps collecting across runs of the same fixture.
  // With `cancelAtOnce` the first progress report already asks to cancel.
  Outcome Run(const std::string& appName, bool cancelAtOnce = false) {
    auto thread = std::make_unique<TUpgradeThread>(dispatcher_);
    thread->AppName = appName;
    thread->OnProgress = [this, cancelAtOnce](TProgressRec& p, bool& cancel) {
      texts_.push_back(p.Text);
      if (cancelAtOnce) cancel = true;
    };
    return RunAndRead(*dispatcher_, std::move(thread), [](TUpgradeThread& t) {
      return Outcome{t.ErrorText, t.SetupFile};
    });
  }

  ScopedWindowsFolder windows_;
  TempFolder temp_;
  // `temp_` is declared above these paths, so it is built before they are derived from it.
  std::string installed_ = temp_ / "app/CvProQueryKit";
  std::string offered_ = temp_ / "offer/CvProQueryKit-5.2.1.3";
  std::string installers_ = temp_ / "installers/";
  std::shared_ptr<ManualDispatcher> dispatcher_ = std::make_shared<ManualDispatcher>();
  std::vector<std::string> texts_;
};

TEST_F(UpgradeThreadComponentTest, AnOlderApplicationIsReplacedByTheVerifiedDownload) {
  Offer("CvProQueryKit.exe", "5.2.1.3", offered_, OfferedSha256());
  const Outcome outcome = Run("CvProQueryKit.exe");
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.setupFile, "");
  EXPECT_TRUE(ReadWholeFile(installed_) == ReadWholeFile(offered_));
  ASSERT_GE(texts_.size(), 3u);
  EXPECT_EQ(texts_[texts_.size() - 2], "Tidying up");
  EXPECT_EQ(texts_.back(), "Download complete");
}

TEST_F(UpgradeThreadComponentTest, TheDataClientGetsItsSetupProgramNamedAndIsNotInstalled) {
  Offer("Z5DataClient.exe", "5.2.1.3", offered_, OfferedSha256());
  const std::string before = ReadWholeFile(installed_);
  // The name is asked in lower case while the catalog holds "Z5DataClient.exe", so the lookup must
  // ignore case.
  const Outcome outcome = Run("z5dataclient.exe");
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_EQ(outcome.setupFile, "Setup_Z5DataClient.exe");
  EXPECT_TRUE(ReadWholeFile(installers_ + outcome.setupFile) == ReadWholeFile(offered_));
  EXPECT_TRUE(ReadWholeFile(installed_) == before);
}

TEST_F(UpgradeThreadComponentTest, NothingHappensToAnApplicationThatIsUpToDate) {
  // The latest version equals the installed one, so no progress is reported and the file stays as
  // it was.
  Offer("CvProQueryKit.exe", "5.2.0.118", offered_, OfferedSha256());
  const std::string before = ReadWholeFile(installed_);
  const Outcome outcome = Run("CvProQueryKit.exe");
  EXPECT_EQ(outcome.errorText, "");
  EXPECT_TRUE(texts_.empty());
  EXPECT_TRUE(ReadWholeFile(installed_) == before);
}

TEST_F(UpgradeThreadComponentTest, FailuresAreReportedAndLeaveTheInstalledFileAlone) {
  struct Case {
    const char* name;
    const char* appName;  // offered under CvProQueryKit.exe
    bool wrongDigest;
    bool slowAndCancelled;
    const char* errorStart;
  };
  const Case cases[] = {
      {"unknown application", "Nope.exe", false, false, "(TUpgradeThread.Execute) Application unknown (Nope.exe)"},
      {"digest mismatch", "CvProQueryKit.exe", true, false, "(TUpgradeThread.Execute) Download error: "},
      {"cancelled through the progress callback", "CvProQueryKit.exe", false, true,
       "(TUpgradeThread.Execute) Download was cancelled (at "},
  };
  LoopbackFileServer server;
  // 64 KiB sent as 1024-byte pieces, one every 50 ms, takes about 3.2 s, so a cancel on the first
  // progress report comes well before the download ends.
  server.ServeSlowly("/slow", ReadWholeFile(offered_), 1024, 50ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cancel case downloads over the loopback URL; the others read the offered file from
    // its path.
    Offer("CvProQueryKit.exe", "5.2.1.3", c.slowAndCancelled ? server.Url("/slow") : offered_,
          c.wrongDigest ? std::string(64, '0') : OfferedSha256());
    const std::string before = ReadWholeFile(installed_);
    const Outcome outcome = Run(c.appName, c.slowAndCancelled);
    // rfind with position 0 returns 0 only when the error text begins with `errorStart`.
    EXPECT_EQ(outcome.errorText.rfind(c.errorStart, 0), 0u) << outcome.errorText;
    EXPECT_EQ(outcome.setupFile, "");
    EXPECT_TRUE(ReadWholeFile(installed_) == before);
  }
}

}  // namespace
}  // namespace z5

#endif  // Z5_UTILITY_SERVER_LIBRARY
