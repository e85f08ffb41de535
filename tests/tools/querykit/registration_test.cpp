// The runner library registers its class and lays out the query suite where the data client looks.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ini_profile.h"
#include "platform/registry_file.h"
#include "interfaces/qk_runner.h"
#include "tests/support/query_kit_suite.h"
#include "tools/querykit/repository_store.h"

namespace cvqk {
namespace {

using namespace z5::platform;

// canonical gives an absolute path with symlinks resolved, which is the form compared against the
// InprocServer32 entry. It throws during static initialisation if the library file is missing.
const std::string kLibrary = std::filesystem::canonical(QK_RUNNER_LIBRARY).string();
const std::string kClassKey = "HKEY_CLASSES_ROOT\\CLSID\\{77D90475-4FE4-4150-B081-BBF3CA542D0B}";

// Constructing TQueryKitSuite registers the library; the checks below read back what that
// registration wrote.
TEST(QKRunnerRegistration, WritesTheClassAndTheTracesTheClientReads) {
  z5::testing::TQueryKitSuite suite(kLibrary);
  TRegistryFile registry;
  EXPECT_EQ(registry.ReadString(kClassKey + "\\InprocServer32", ""), kLibrary);
  EXPECT_EQ(registry.ReadString(kClassKey + "\\ProgID", ""), "libQKRunner.QKRunner");
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\libQKRunner.QKRunner\\Clsid", ""),
            "{77D90475-4FE4-4150-B081-BBF3CA542D0B}");
  EXPECT_EQ(registry.ReadString("HKEY_CLASSES_ROOT\\Interface\\{07283DC2-E72C-45B2-A290-109A7DAC6A8E}", ""),
            "IQKRunner");

  // The client's way: App Paths Path, then cvProQueryKit.INI [DB] MappedIniFile, then [DBType] Name.
  const std::string folder = registry.ReadString(kQueryKitAppPathsKey, "Path");
  // The folder ends with a slash, so file names are appended to it directly.
  EXPECT_EQ(folder, suite.WindowsFolder() + "CvProQueryKit/");
  const IniFile ini(folder + "cvProQueryKit.INI");
  const std::string typeFile = ini.ReadString("DB", "MappedIniFile", "");
  // The default "Unknown" would show if the type file or its key were missing.
  EXPECT_EQ(IniFile(typeFile).ReadString("DBType", "Name", "Unknown"), "SQLite");

  // The password is a setting, and never in the clear.
  const std::string hash = ini.ReadString("Runner", "PasswordHash", "");
  // rfind at position 0 tests that the stored hash begins with its scheme prefix.
  EXPECT_EQ(hash.rfind("pbkdf2-sha256$", 0), 0u) << hash;
  // The default password's text appears nowhere in the stored hash.
  EXPECT_EQ(hash.find(kDefaultRunnerPassword), std::string::npos);
  EXPECT_TRUE(suite.Settings().CheckPassword(kDefaultRunnerPassword));

  // Registration installs one repository, the starter, holding eight queries.
  const auto installed = TRepositoryStore(suite.Settings().RepositoryDatabase()).Info("");
  ASSERT_EQ(installed.size(), 1u);
  EXPECT_EQ(installed[0].name, "Clinical Audit Starter");
  EXPECT_EQ(installed[0].count, 8);
}

// A deployment moves the suite by writing App Paths Path and then registering again. A later
// registration must keep that folder, the password and the database type name.
TEST(QKRunnerRegistration, RegisteringAgainKeepsWhatADeploymentChose) {
  z5::testing::TQueryKitSuite suite(kLibrary);
  const std::string chosen = suite.Path("Suite") + "/";
  // The path is written before RegisterServerLibrary, so that registration picks up the chosen
  // folder.
  TRegistryFile().WriteString(kQueryKitAppPathsKey, "Path", chosen);
  RegisterServerLibrary(kLibrary);
  TQueryKitSettings settings = suite.Settings();
  EXPECT_EQ(settings.SuiteFolder(), chosen);
  settings.SetPassword("another one");
  IniFile(settings.DatabaseTypeFile()).WriteString("DBType", "Name", "Practice SQL");

  RegisterServerLibrary(kLibrary);
  EXPECT_EQ(suite.Settings().SuiteFolder(), chosen);
  // The changed password still checks after registering again, so registration did not reset the
  // hash.
  EXPECT_TRUE(settings.CheckPassword("another one"));
  EXPECT_FALSE(settings.CheckPassword(kDefaultRunnerPassword));
  EXPECT_EQ(settings.DatabaseTypeName(), "Practice SQL");
}

TEST(QKRunnerRegistration, UnregisteringRemovesTheEntriesAndKeepsThePracticesFiles) {
  z5::testing::TQueryKitSuite suite(kLibrary);
  // An empty reference date is accepted here, unlike the malformed dates the generator refuses.
  const std::string database = suite.AddPractice("P1", TPracticeRecipe::Of(10, ""));
  const std::string ini = suite.Settings().IniFileName();

  // Unregistering removes the class, ProgID and App Paths keys, but not the practice database or
  // the INI file.
  UnregisterServerLibrary(kLibrary);
  TRegistryFile registry;
  for (const std::string& key : {kClassKey, std::string("HKEY_CLASSES_ROOT\\libQKRunner.QKRunner"),
                                std::string(kQueryKitAppPathsKey)}) {
    EXPECT_FALSE(registry.KeyExists(key)) << key;
  }
  EXPECT_TRUE(std::filesystem::exists(database));
  EXPECT_TRUE(std::filesystem::exists(ini));
  // Once the ProgID is gone, creation throws EOleSysError with "Invalid class string". ADD_FAILURE
  // marks the test failed if creation succeeds instead.
  try {
    CreateComObject<z5::interfaces::IQKRunner>(std::string("libQKRunner.QKRunner"));
    ADD_FAILURE();
  } catch (const EOleSysError& e) {
    EXPECT_STREQ(e.what(), "Invalid class string");
  }
}

}  // namespace
}  // namespace cvqk
