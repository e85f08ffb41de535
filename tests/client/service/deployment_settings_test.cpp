#include "client/service/deployment_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "client/service/service_message.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

class DeploymentSettings : public ::testing::Test {
 protected:
  DeploymentSettings() { setenv("windir", (folder_.path() + "/").c_str(), 1); }
  ~DeploymentSettings() override { unsetenv("windir"); }
  void Deploy(const std::string& body) {
    std::ofstream(folder_ / kDeploymentFileName) << "[Deployment]\n" << body;
  }
  testing::TempFolder folder_;
};

TEST_F(DeploymentSettings, AnEmptyValueKeepsTheShippedDefault) {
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
  EXPECT_THROW(LoadServiceMessage(untokened->XML()), EZ5MessageError);
}

TEST_F(DeploymentSettings, AGivenValueReplacesTheDefault) {
  Deploy("RunnerPassword=OAK\n");
  EXPECT_EQ(ReadDeploymentSettings().RunnerPassword, "OAK");
  EXPECT_EQ(ReadDeploymentSettings().ResultArchivePassword, TDeploymentSettings().ResultArchivePassword);
}

}  // namespace
}  // namespace z5
