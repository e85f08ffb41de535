// Downloads and installs through the real component: sources on a loopback web server and on disk,
// checked against the catalog's SHA-256, cancelled, failed, and installed in one step.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "platform/version_record.h"
#include "tests/support/child_process.h"
#include "tests/support/closed_port.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/tinyproxy_process.h"
#include "tests/support/version_files.h"
#include "tests/tools/utility/utility_server_fixture.h"

namespace z5::utility::testing {
namespace {

using z5::testing::CatalogApplication;
using z5::testing::ReadWholeFile;
using z5::testing::Sha256Hex;
using z5::testing::WriteFile;
namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Bytes that do not repeat, with a version record near the start.
std::string Program(std::initializer_list<std::uint32_t> version, std::size_t size) {
  std::string bytes = z5::testing::BytesWithRecord(0x40, version);
  bytes.reserve(size);
  for (std::uint32_t x = 12345; bytes.size() < size;) {
    x = x * 1103515245u + 12345u;
    bytes += static_cast<char>(x >> 24);
  }
  return bytes;
}

class DownloadTest : public UtilityServerTest {
 protected:
  void SetUp() override {
    UtilityServerTest::SetUp();
    WriteFile(installed_, oldBytes_);
    fs::permissions(installed_, fs::perms(0750));
  }

  // The catalog with one application, "App.exe", installed at installed_, whose offer is `source`.
  void Offer(const std::string& source, const std::string& digest, const std::string& setupFileName = "AppSetup") {
    WriteCatalog({{"App.exe", installed_, "2.0.0.0", source, digest, setupFileName}});
  }

  const std::string installed_ = work_ / "App";
  const std::string oldBytes_ = Program({1, 0, 0, 1}, 5000);
  const std::string newBytes_ = Program({2, 0, 0, 0}, 3 << 20);
  const std::string setupFile_ = installers_ + "AppSetup";
};

TEST_F(DownloadTest, DownloadsVerifiesAndInstallsFromEachKindOfSource) {
  http_.Serve("/app", newBytes_);
  WriteFile(work_ / "offer", newBytes_);
  WriteFile(windows_.path() + "beside-catalog", newBytes_);
  const std::string sources[] = {http_.Url("/app"), work_ / "offer", "beside-catalog"};
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    WriteFile(installed_, oldBytes_);
    Offer(source, Sha256Hex(newBytes_));
    const auto app = Application("App.exe");
    EXPECT_EQ(Text(&ICorvidApplication::CurrentVersion, app), "1.0.0.1");
    EXPECT_EQ(Text(&ICorvidApplication::LatestVersion, app), "2.0.0.0");

    ASSERT_EQ(app->StartDownload(0), platform::S_OK) << LastError(app.Get());
    const DownloadStatus end = WaitForEnd(app);
    EXPECT_EQ(end.Status, 3) << end.ErrorText;
    EXPECT_EQ(end.ErrorText, "");
    EXPECT_EQ(end.StageText, "Downloaded AppSetup");
    EXPECT_EQ(end.Total, static_cast<int32_t>(newBytes_.size()));
    EXPECT_EQ(end.Done, end.Total);
    EXPECT_EQ(app->FinishDownload(), platform::S_OK);
    // The setup program lies in the installer folder, ready to be started.
    EXPECT_EQ(ReadWholeFile(setupFile_), newBytes_);
    EXPECT_NE(ModeOf(setupFile_) & 0100, 0u);

    ASSERT_EQ(app->Install(platform::VARIANT_TRUE), platform::S_OK) << LastError(app.Get());
    EXPECT_EQ(ReadWholeFile(installed_), newBytes_);
    EXPECT_EQ(ModeOf(installed_), 0750u);
    EXPECT_EQ(Text(&ICorvidApplication::CurrentVersion, app), "2.0.0.0");
    EXPECT_EQ(HiddenFiles(work_.path()), std::vector<std::string>{});
  }
}

TEST_F(DownloadTest, InstallsThroughALinkIntoTheFileItNames) {
  http_.Serve("/app", newBytes_);
  const std::string link = work_ / "AppLink";
  fs::create_symlink(installed_, link);
  WriteCatalog({{"App.exe", link, "2.0.0.0", http_.Url("/app"), Sha256Hex(newBytes_), ""}});
  const auto app = Application("App.exe");
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  ASSERT_EQ(WaitForEnd(app).Status, 3);
  ASSERT_EQ(app->Install(platform::VARIANT_TRUE), platform::S_OK) << LastError(app.Get());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadWholeFile(installed_), newBytes_);
}

TEST_F(DownloadTest, ADigestThatDiffersFailsAndLeavesNothingUnderTheFinalName) {
  http_.Serve("/app", newBytes_);
  const std::string wrong = Sha256Hex("something else");
  fs::create_directories(installers_);
  WriteFile(installers_ + ".keep", "");
  WriteFile(setupFile_, "an older setup program");
  Offer(http_.Url("/app"), wrong);
  const auto app = Application("App.exe");
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  const DownloadStatus end = WaitForEnd(app);
  EXPECT_EQ(end.Status, 2);
  EXPECT_EQ(end.ErrorText, "The download of AppSetup from " + http_.Url("/app") +
                               " does not match its SHA-256 in the catalog (expected " + wrong + ", received " +
                               Sha256Hex(newBytes_) + ")");
  EXPECT_EQ(end.StageText, "Verifying AppSetup");
  EXPECT_FALSE(fs::exists(setupFile_));
  EXPECT_EQ(HiddenFiles(installers_), std::vector<std::string>{".keep"});

  EXPECT_EQ(app->Install(platform::VARIANT_TRUE), platform::E_FAIL);
  EXPECT_EQ(ReadWholeFile(installed_), oldBytes_);
}

TEST_F(DownloadTest, ACancelStopsASlowDownloadMidwayAndRemovesThePart) {
  // About 4 s in all; the cancel comes after the first pieces.
  http_.ServeSlowly("/slow", newBytes_.substr(0, 400000), 1000, std::chrono::milliseconds(10));
  Offer(http_.Url("/slow"), Sha256Hex(newBytes_.substr(0, 400000)));
  const auto app = Application("App.exe");
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  DownloadStatus running;
  ASSERT_TRUE(z5::testing::WaitUntil([&] { return (running = Poll(app)).Done >= 5000; }));
  EXPECT_EQ(running.Status, 1);
  EXPECT_EQ(running.Total, 400000);
  EXPECT_EQ(running.StageText, "Downloading AppSetup");
  EXPECT_EQ(app->StartDownload(0), platform::E_FAIL);
  EXPECT_EQ(LastError(app.Get()), "A download of App.exe is running");
  EXPECT_EQ(app->FinishDownload(), platform::E_FAIL);
  EXPECT_EQ(HiddenFiles(installers_).size(), 1u);  // the part being written

  EXPECT_EQ(app->CancelDownload(), platform::S_OK);
  const DownloadStatus end = WaitForEnd(app);
  EXPECT_EQ(end.Status, 4);
  EXPECT_EQ(end.StageText, "Downloading AppSetup");
  EXPECT_LT(end.Done, 400000);
  EXPECT_EQ(HiddenFiles(installers_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(setupFile_));
  EXPECT_EQ(app->FinishDownload(), platform::S_OK);
  EXPECT_EQ(app->Install(platform::VARIANT_TRUE), platform::E_FAIL);

  // The object can start again, and this time it runs to the end.
  http_.Serve("/slow", newBytes_.substr(0, 400000));
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  EXPECT_EQ(WaitForEnd(app).Status, 3);
}

TEST_F(DownloadTest, ACancelWakesADownloadWhoseServerHasGoneQuiet) {
  // One piece, then silence for far longer than the test waits.
  http_.ServeSlowly("/stalled", newBytes_.substr(0, 8000), 4000, std::chrono::minutes(5));
  Offer(http_.Url("/stalled"), Sha256Hex(newBytes_.substr(0, 8000)));
  const auto app = Application("App.exe");
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  ASSERT_TRUE(z5::testing::WaitUntil([&] { return Poll(app).Done == 4000; }));
  EXPECT_EQ(app->CancelDownload(), platform::S_OK);
  EXPECT_EQ(WaitForEnd(app).Status, 4);
  EXPECT_EQ(HiddenFiles(installers_), std::vector<std::string>{});
}

TEST_F(DownloadTest, ReleasingTheApplicationStopsItsDownloadAndJoinsTheThread) {
  http_.ServeSlowly("/slow", newBytes_.substr(0, 400000), 1000, std::chrono::milliseconds(10));
  Offer(http_.Url("/slow"), Sha256Hex(newBytes_.substr(0, 400000)));
  auto app = Application("App.exe");
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  ASSERT_TRUE(z5::testing::WaitUntil([&] { return Poll(app).Done > 0; }));
  app.Reset();  // returns once the thread has ended
  EXPECT_EQ(HiddenFiles(installers_), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(setupFile_));
  server_.Reset();
  void* handle = dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  const auto canUnloadNow = reinterpret_cast<DllCanUnloadNowProc>(dlsym(handle, "DllCanUnloadNow"));
  EXPECT_EQ(canUnloadNow(), platform::S_OK);
  dlclose(handle);
}

TEST_F(DownloadTest, ASourceThatCannotBeReadFailsWithItsReason) {
  const z5::testing::ClosedPort nobody;
  const struct {
    std::string source;
    std::string error;
  } cases[] = {
      {work_ / "gone", "Cannot open file \"" + (work_ / "gone") + "\". No such file or directory"},
      {work_.path(), "Cannot open file \"" + work_.path() + "\". Not a regular file"},
      {http_.Url("/gone"), "Cannot download " + http_.Url("/gone") + " (The requested URL returned error: 404)"},
      {nobody.Origin() + "/app", "Cannot download " + nobody.Origin() + "/app ("},
      {"ftp://127.0.0.1/app", "Refused to open ftp://127.0.0.1/app: its scheme \"ftp\" is not allowed; only https:// "
                              "and http:// are opened ([Deployment] AllowPlainHttp=1 in " + windows_.path() + "Z5Deploy.INI)"},
      {"", "The catalog names no Source for App.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Offer(c.source, Sha256Hex(newBytes_));
    const auto app = Application("App.exe");
    ASSERT_EQ(app->StartDownload(0), platform::S_OK);
    const DownloadStatus end = WaitForEnd(app);
    EXPECT_EQ(end.Status, 2);
    EXPECT_EQ(end.ErrorText.substr(0, c.error.size()), c.error) << end.ErrorText;
    EXPECT_FALSE(fs::exists(setupFile_));
    EXPECT_EQ(HiddenFiles(installers_), std::vector<std::string>{});
  }
}

// The system's proxy (here from the environment, through libproxy) carries the download; one that
// is down fails it with its name and without its password.
TEST_F(DownloadTest, DownloadsGoThroughTheSystemsProxy) {
  if (!z5::testing::TinyproxyProcess::Installed()) GTEST_SKIP() << z5::testing::TinyproxyProcess::kMissing;
  using z5::testing::ScopedEnvironment;
  ScopedEnvironment noExceptions("no_proxy", std::nullopt), upperNoExceptions("NO_PROXY", std::nullopt);
  http_.Serve("/app", newBytes_);
  Offer(http_.Url("/app"), Sha256Hex(newBytes_));
  {
    z5::testing::TinyproxyProcess proxy("practice", "Pr0xySecret");
    ScopedEnvironment through("http_proxy", proxy.Url());
    const auto app = Application("App.exe");
    ASSERT_EQ(app->StartDownload(0), platform::S_OK);
    EXPECT_EQ(WaitForEnd(app).Status, 3);
    EXPECT_EQ(proxy.Requests("GET " + http_.Url("/app")), 2);  // its 407 naming Basic, then the download
    EXPECT_EQ(ReadWholeFile(setupFile_), newBytes_);
  }
  fs::remove(setupFile_);
  const z5::testing::ClosedPort down;
  ScopedEnvironment through("http_proxy", "http://practice:Pr0xySecret@127.0.0.1:" + std::to_string(down.Port()));
  const auto app = Application("App.exe");
  ASSERT_EQ(app->StartDownload(0), platform::S_OK);
  const DownloadStatus end = WaitForEnd(app);
  EXPECT_EQ(end.Status, 2);
  const std::string expected = "Cannot download " + http_.Url("/app") + " through the proxy " + down.Origin() + " (";
  EXPECT_EQ(end.ErrorText.substr(0, expected.size()), expected) << end.ErrorText;
  EXPECT_EQ(end.ErrorText.find("Pr0xySecret"), std::string::npos);
}

TEST_F(DownloadTest, ACatalogEntryThatCannotBeTrustedOrPlacedFails) {
  http_.Serve("/app", newBytes_);
  const std::string digest = Sha256Hex(newBytes_);
  const struct {
    std::string sha256;
    std::string setupFileName;
    std::string error;
  } cases[] = {
      {"", "AppSetup", "The catalog " + (windows_.path() + "CvUtilityServer.INI") + " has no valid SHA256 for App.exe"},
      {digest.substr(1), "AppSetup", "has no valid SHA256"},
      {digest, "../AppSetup",
       "The setup file name \"../AppSetup\" of App.exe is not a name inside the installer folder"},
      {digest, "/tmp/AppSetup", "is not a name inside the installer folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setupFileName + " " + c.sha256);
    Offer(http_.Url("/app"), c.sha256, c.setupFileName);
    const auto app = Application("App.exe");
    ASSERT_EQ(app->StartDownload(0), platform::S_OK);
    const DownloadStatus end = WaitForEnd(app);
    EXPECT_EQ(end.Status, 2);
    EXPECT_NE(end.ErrorText.find(c.error), std::string::npos) << end.ErrorText;
  }
  EXPECT_EQ(http_.Requests(), 0);
  EXPECT_FALSE(fs::exists(work_ / "AppSetup"));
}

TEST_F(DownloadTest, TheInstallerFolderIsFoundWhereTheDataClientLooksForIt) {
  http_.Serve("/app", newBytes_);
  const struct {
    std::string catalogFolder;
    std::string serviceIni;
    std::string clientIni;
    std::string landsIn;  // empty: no folder, the download fails
  } cases[] = {
      {work_ / "own", "[Server]\nInstallerDir=" + (work_ / "service") + "\n", "", work_ / "own/"},
      {"", "[Server]\nInstallerDir=" + (work_ / "service") + "\n", "", work_ / "service/"},
      {"", "", "[Service]\nCVInifile=" + (work_ / "client/W6Client.INI") + "\n", work_ / "client/InstallScripts/"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.landsIn);
    z5::testing::WriteUtilityCatalog(windows_.path(), c.catalogFolder,
                                     {{"App.exe", installed_, "2.0.0.0", http_.Url("/app"), Sha256Hex(newBytes_), ""}});
    WriteFile(windows_.path() + "CVSSERVICE.INI", c.serviceIni);
    WriteFile(windows_.path() + "CVSCLIENT.INI", c.clientIni);
    const auto app = Application("App.exe");
    ASSERT_EQ(app->StartDownload(0), platform::S_OK);
    const DownloadStatus end = WaitForEnd(app);
    if (c.landsIn.empty()) {
      EXPECT_EQ(end.Status, 2);
      EXPECT_EQ(end.ErrorText,
                "No installer folder is set (InstallerDir in " + (windows_.path() + "CvUtilityServer.INI") + ")");
    } else {
      EXPECT_EQ(end.Status, 3) << end.ErrorText;
      EXPECT_EQ(ReadWholeFile(c.landsIn + "App.exe"), newBytes_);
    }
  }
}

TEST_F(DownloadTest, AnInstallThatFailsLeavesTheInstalledFileAsItWas) {
  http_.Serve("/app", newBytes_);
  const struct {
    const char* name;
    void (*spoil)(const std::string& setupFile, const std::string& work);
    const char* error;
  } cases[] = {
      {"download changed since", [](const std::string& f, const std::string&) { WriteFile(f, "tampered"); },
       "no longer matches its SHA-256; nothing was installed"},
      {"download removed since", [](const std::string& f, const std::string&) { fs::remove(f); }, "Cannot open file"},
      {"installed file's folder gone",
       [](const std::string&, const std::string& work) { fs::rename(work + "/apps", work + "/moved"); },
       "Cannot create file"},
  };
  fs::create_directories(work_ / "apps");
  const std::string installed = work_ / "apps/App";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(work_ / "moved");
    fs::create_directories(work_ / "apps");
    WriteFile(installed, oldBytes_);
    WriteCatalog({{"App.exe", installed, "2.0.0.0", http_.Url("/app"), Sha256Hex(newBytes_), "AppSetup"}});
    const auto app = Application("App.exe");
    ASSERT_EQ(app->StartDownload(0), platform::S_OK);
    ASSERT_EQ(WaitForEnd(app).Status, 3);
    c.spoil(setupFile_, work_.path());
    EXPECT_EQ(app->Install(platform::VARIANT_TRUE), platform::E_FAIL);
    EXPECT_NE(LastError(app.Get()).find(c.error), std::string::npos) << LastError(app.Get());
    const std::string now = fs::exists(installed) ? installed : work_ / "moved/App";
    EXPECT_EQ(ReadWholeFile(now), oldBytes_);
    EXPECT_EQ(HiddenFiles(work_.path()), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace z5::utility::testing
