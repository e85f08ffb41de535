// The utility server as the data client meets it: registered, created by class identifier, asked
// for applications of its catalog and their versions.
#include <gtest/gtest.h>

#include "platform/registry_file.h"
#include "tests/support/version_files.h"
#include "tests/tools/utility/utility_server_fixture.h"

namespace z5::utility::testing {
namespace {

using platform::BSTR;
using z5::testing::CatalogApplication;

const std::string kClassKey = "HKEY_CLASSES_ROOT\\CLSID\\{DC5952E6-07FA-4675-B8B4-0400A1EC1F26}";

TEST_F(UtilityServerTest, RegistersUnderItsClassAndProgrammaticIdentifier) {
  platform::TRegistryFile registry;
  const std::pair<std::pair<std::string, std::string>, std::string> entries[] = {
      {{kClassKey + "\\InprocServer32", ""}, kLibrary},
      {{kClassKey + "\\ProgID", ""}, "CvUtilityServer.CVSLib"},
      {{"HKEY_CLASSES_ROOT\\CvUtilityServer.CVSLib\\Clsid", ""}, "{DC5952E6-07FA-4675-B8B4-0400A1EC1F26}"},
      {{"HKEY_CLASSES_ROOT\\Interface\\{96A873AA-903D-44B2-93A1-D09FC44B3FBF}", ""}, "ICVSLib"},
      {{"HKEY_CLASSES_ROOT\\Interface\\" + interfaces::ICorvidApplication::IID.ToString(), ""}, "ICorvidApplication"},
  };
  for (const auto& [where, value] : entries) {
    EXPECT_EQ(registry.ReadString(where.first, where.second, "(missing)"), value) << where.first;
  }
  EXPECT_TRUE(platform::CreateComObject<ICVSLib>(std::string("CvUtilityServer.CVSLib")));

  platform::UnregisterServerLibrary(kLibrary);
  EXPECT_FALSE(registry.KeyExists(kClassKey));
  EXPECT_THROW(platform::CreateComObject<ICVSLib>(interfaces::CLSID_CVSLib), platform::EOleSysError);
}

TEST_F(UtilityServerTest, FindsApplicationsByFileNameInAnyLetterCase) {
  WriteCatalog({{"Z5DataClient.exe", work_ / "z5", "1.0.0.2", "https://example.invalid/z5", "", "Z5Setup"},
                {"Reports.exe", work_ / "reports", "3.1.0.0", "", "", ""}});
  const struct {
    const char* name;
    const char* setupFileName;  // null: not known
  } cases[] = {
      {"Z5DataClient.exe", "Z5Setup"},
      {"z5dataclient.EXE", "Z5Setup"},
      {"Reports.exe", "Reports.exe"},  // the setup file defaults to the application's name
      {"Unknown.exe", nullptr},
      {"", nullptr},
      {nullptr, nullptr},
      {"Z5DataClient", nullptr},
      {"Catalog", nullptr},  // the catalog's own section is no application
      {"]Z5DataClient.exe", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
    const auto app = Application(c.name);
    ASSERT_EQ(static_cast<bool>(app), c.setupFileName != nullptr);
    if (app) {
      EXPECT_EQ(Text(&ICorvidApplication::SetupFileName, app), c.setupFileName);
    }
  }
  EXPECT_EQ(Text(&ICorvidApplication::LatestVersion, Application("Z5DataClient.exe")), "1.0.0.2");
}

TEST_F(UtilityServerTest, CurrentVersionComesFromTheInstalledFilesVersionRecord) {
  z5::testing::WriteFile(work_ / "versioned", z5::testing::BytesWithRecord(0x40, {5, 2, 0, 118}));
  z5::testing::WriteFile(work_ / "pe.exe", z5::testing::MinimalPeWithVersion({6, 0, 65535, 7}, true));
  z5::testing::WriteFile(work_ / "plain", z5::testing::BytesWithRecord(-1, {}));
  const struct {
    std::string installedFile;
    const char* version;
  } cases[] = {
      {work_ / "versioned", "5.2.0.118"},
      {work_ / "pe.exe", "6.0.65535.7"},
      // No record, or no file: the oldest version, so that a verified offer is installed.
      {work_ / "plain", "0.0.0.0"},
      {work_ / "missing", "0.0.0.0"},
      {"", "0.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.installedFile);
    WriteCatalog({{"App.exe", c.installedFile, "9.0.0.0", "", "", ""}});
    EXPECT_EQ(Text(&ICorvidApplication::CurrentVersion, Application("App.exe")), c.version);
  }
}

TEST_F(UtilityServerTest, RefusesSelectionsItDoesNotHaveAndMissingResults) {
  WriteCatalog({{"App.exe", work_ / "app", "1.0.0.0", "", "", ""}});
  EXPECT_EQ(server_->Prepare(1), platform::E_INVALIDARG);
  EXPECT_EQ(LastError(server_.Get()), "Prepare: unknown selection 1");
  const auto app = Application("App.exe");
  EXPECT_EQ(app->StartDownload(2), platform::E_INVALIDARG);
  EXPECT_EQ(LastError(app.Get()), "StartDownload: unknown selection 2");
  EXPECT_EQ(app->GetDownloadStatus(nullptr, nullptr, nullptr, nullptr, nullptr), platform::E_POINTER);
  EXPECT_EQ(server_->GetApplication("App.exe", nullptr), platform::E_POINTER);

  // Nothing was started: the status says so, and there is nothing to finish or install.
  EXPECT_EQ(Poll(app).Status, 0);
  EXPECT_EQ(app->CancelDownload(), platform::S_OK);
  EXPECT_EQ(app->FinishDownload(), platform::S_OK);
  EXPECT_EQ(app->Install(platform::VARIANT_FALSE), platform::S_OK);
  EXPECT_EQ(app->Install(platform::VARIANT_TRUE), platform::E_FAIL);
  EXPECT_EQ(LastError(app.Get()), "Nothing to install: App.exe has no completed download");
}

}  // namespace
}  // namespace z5::utility::testing
