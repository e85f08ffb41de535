/*
 * Checks ReadDeploymentSettings and DeploymentStartWarnings. ReadDeploymentSettings reads a
 * [Deployment] section from the file named kDeploymentFileName in the folder given by the windir
 * environment variable. DeploymentStartWarnings turns that file's state into messages for
 * start-up. Each test writes the file into a fresh temporary folder through Deploy. An empty value
 * keeps the default of a default-built TDeploymentSettings and a given value replaces it, while a
 * file that exists but cannot be read raises EDeploymentFileError with the file and the system's
 * reason rather than falling back on defaults.
 */
#include "client/service/deployment_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/service/service_message.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

class DeploymentSettings : public ::testing::Test {
 protected:
  // windir points at this test's folder, with a trailing slash, for the life of the fixture. The
  // destructor removes it so later tests do not read this folder.
  DeploymentSettings() { setenv("windir", (folder_.path() + "/").c_str(), 1); }
  ~DeploymentSettings() override { unsetenv("windir"); }
  void Deploy(const std::string& body) {
    // Each call rewrites the whole file, so a later Deploy drops keys an earlier one set.
    std::ofstream(folder_ / kDeploymentFileName) << "[Deployment]\n" << body;
  }
  testing::TempFolder folder_;
};

TEST_F(DeploymentSettings, AnEmptyValueKeepsTheShippedDefault) {
  // Empty is written three ways here: nothing after '=', only spaces, and a pair of quotes. Each
  // keeps the default.
  Deploy("ServerURL=\nServicePasswordDefault=   \nRunnerPassword=\"\"\nResultArchivePassword=\n"
         "ChannelKey=\nMessageToken=\n");
  const TDeploymentSettings shipped;
  const TDeploymentSettings read = ReadDeploymentSettings();
  EXPECT_EQ(read.ServerURL, shipped.ServerURL);
  EXPECT_EQ(read.ServicePasswordDefault, shipped.ServicePasswordDefault);
  EXPECT_EQ(read.RunnerPassword, shipped.RunnerPassword);
  EXPECT_EQ(read.ResultArchivePassword, shipped.ResultArchivePassword);
  EXPECT_EQ(read.ChannelKey, shipped.ChannelKey);
  EXPECT_EQ(read.MessageToken, shipped.MessageToken);

  // So a message without a token is still refused.
  auto untokened = NewServiceMessage(msServer, "");
  // A message built with an empty token must fail to load from its XML with EZ5MessageError.
  EXPECT_THROW(LoadServiceMessage(untokened->XML()), EZ5MessageError);
}

TEST_F(DeploymentSettings, PlainHttpAndThePinnedCaAreOffUntilTheFileSetsThem) {
  EXPECT_EQ(TDeploymentSettings().ServerURL.rfind("https://", 0), 0u);
  EXPECT_FALSE(ReadDeploymentSettings().AllowPlainHttp);
  EXPECT_EQ(ReadDeploymentSettings().ServiceCAFile, "");
  // With no file written yet, the defaults hold and no start warning is given.
  EXPECT_TRUE(DeploymentStartWarnings().empty());
  Deploy("AllowPlainHttp=1\nServiceCAFile=/etc/corvidsoft/service-ca.pem\n");
  EXPECT_TRUE(ReadDeploymentSettings().AllowPlainHttp);
  EXPECT_EQ(ReadDeploymentSettings().ServiceCAFile, "/etc/corvidsoft/service-ca.pem");
  const auto warnings = DeploymentStartWarnings();
  // Only AllowPlainHttp=1 warns; the CA file setting adds no warning of its own. The warning names
  // the file that set the flag.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Warning: plain http to the data service is allowed ([Deployment] AllowPlainHttp=1 in " +
                                  folder_ / kDeploymentFileName + ")",
                              0),
            0u);
  // The rewritten file sets the flag to 0, which turns plain http off again.
  Deploy("AllowPlainHttp=0\n");
  EXPECT_FALSE(ReadDeploymentSettings().AllowPlainHttp);
}

// The file is there but cannot be read: an error naming it and the reason, never the shipped
// values in its place (they include the shipped passwords).
TEST_F(DeploymentSettings, AFileThatIsThereButCannotBeReadIsAnErrorWithItsReason) {
  const std::string file = folder_ / kDeploymentFileName;
  // Opening a folder as a file fails for any user, so the reason is always "Is a directory".
  std::filesystem::create_directory(file);  // a folder in its place: root meets this too
  try {
    ReadDeploymentSettings();
    ADD_FAILURE() << "no error";
  } catch (const EDeploymentFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read the deployment file " + file + ": Is a directory");
  }
  // The start warnings report the same unreadable file instead of throwing, adding that the data
  // service is not called until it can be read.
  ASSERT_EQ(DeploymentStartWarnings().size(), 1u);
  EXPECT_EQ(DeploymentStartWarnings()[0], "Cannot read the deployment file " + file +
                                              ": Is a directory; the data service is not called until it can be read");
}

// The guide's own mistake: a root-owned file with mode 0600. Root reads through permissions, so the
// read runs as an ordinary user in a child process.
TEST_F(DeploymentSettings, AFileTheUserMayNotReadIsAnErrorWithItsReason) {
  Deploy("RunnerPassword=OAK\n");
  const std::string file = folder_ / kDeploymentFileName;
  chmod(file.c_str(), 0600);
  chmod(folder_.path().c_str(), 0755);
  // Under root the child reads as the uid the code marks as nobody. Otherwise the current user is
  // kept and the file's mode is dropped to 0, so even its owner cannot read it.
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();  // nobody
  if (geteuid() != 0) chmod(file.c_str(), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // setgid must come before setuid, because once root is given up the group can no longer
    // change. Exit 3 reports that the switch failed.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(user) != 0)) _exit(3);
    try {
      ReadDeploymentSettings();
      _exit(1);
    } catch (const EDeploymentFileError& e) {
      // Exit codes carry the outcome to the parent: 0 for the expected message, 2 for another one,
      // 4 for another exception and 1 when the read did not throw.
      _exit(std::string(e.what()) == "Cannot read the deployment file " + file + ": Permission denied" ? 0 : 2);
    } catch (...) {
      _exit(4);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Restores 0600, which the non-root run had dropped to 0, after the child has finished.
  chmod(file.c_str(), 0600);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: read as if readable, 2: another message, 3: cannot become nobody";
}

TEST_F(DeploymentSettings, AGivenValueReplacesTheDefault) {
  Deploy("RunnerPassword=OAK\n");
  // Only the given key changes; ResultArchivePassword still equals its default.
  EXPECT_EQ(ReadDeploymentSettings().RunnerPassword, "OAK");
  EXPECT_EQ(ReadDeploymentSettings().ResultArchivePassword, TDeploymentSettings().ResultArchivePassword);
}

}  // namespace
}  // namespace z5
