// NewServiceMessage and LoadServiceMessage take the token from the deployment file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "client/service/service_message.h"
#include "tests/support/temp_folder.h"

namespace z5 {
namespace {

class DeployedToken : public ::testing::Test {
 protected:
  DeployedToken() { setenv("windir", folder_.path().c_str(), 1); }
  ~DeployedToken() override { unsetenv("windir"); }
  testing::TempFolder folder_;
};

TEST_F(DeployedToken, ShippedTokenWithoutADeploymentFile) {
  auto message = NewServiceMessage(msDataClient);
  EXPECT_EQ(message->Header()->Token(), "{6F1C2A9E-3B7D-4E58-9A21-C4D0E7B3F815}");
  EXPECT_NO_THROW(LoadServiceMessage(message->XML()));
}

TEST_F(DeployedToken, TheDeploymentsTokenIsMadeAndDemanded) {
  const std::string shipped = NewServiceMessage(msServer)->XML();
  std::ofstream(folder_ / "Z5Deploy.INI")
      << "[Deployment]\nMessageToken={11111111-2222-3333-4444-555555555555}\n";
  auto message = NewServiceMessage(msDataClient);
  EXPECT_EQ(message->Header()->Token(), "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(LoadServiceMessage(message->XML())->Header()->Source(), msDataClient);
  try {
    LoadServiceMessage(shipped);
    FAIL() << "accepted the shipped token";
  } catch (const EZ5MessageError& e) {
    EXPECT_STREQ(e.what(), "Z5 message is not authentic");
  }
}

}  // namespace
}  // namespace z5
