// Polls as a practice's network meets them: plain http only where the deployment allows it, a
// deployment file that cannot be read, the service's CA pinned, a certificate renewed while the
// client runs, and a proxy that is down and then up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "client/service/deployment_settings.h"
#include "platform/ini_profile.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/closed_port.h"
#include "tests/support/plain_http.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tinyproxy_process.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<std::string> kLoopback = {"IP:127.0.0.1", "DNS:localhost"};

class ManagerNetworkTest : public ManagerTest {
 protected:
  // One answer waits for the next poll.
  void QueueAnswer(int id) { Add(TEventCategory::Response, id, "Answer " + std::to_string(id)).Outbound = true; }
  std::string Delivered(int id) const { return "P1\t" + std::to_string(id) + "\t4\t0\tAnswer " + std::to_string(id); }
  void Deploy(const std::string& key, const std::string& value) {
    platform::IniFile(win_ + kDeploymentFileName).WriteString(kDeploymentSection, key, value);
  }
};

TEST_F(ManagerNetworkTest, PlainHttpIsCalledOnlyWhenTheDeploymentAllowsIt) {
  WriteHosts(1);
  const std::string url = StartServer().Url();
  Make();
  QueueAnswer(41);
  AllowPlainHttp(win_, false);
  Poll();
  EXPECT_THAT(LogOf(), HasSubstr("InitService ETransferRefused: Refused to open " + url +
                                 ": plain http (scheme \"http\") is not allowed: nothing would authenticate the "
                                 "other end or protect what travels. Use https://, or allow plain http with "
                                 "[Deployment] AllowPlainHttp=1 in " +
                                 win_ + "Z5Deploy.INI"));
  EXPECT_FALSE(manager_->Healthy());
  EXPECT_NE(config_->RetryConnection(), 0);  // the schedule tries again
  EXPECT_EQ(Received(), "");
  EXPECT_THAT(Queue(), ElementsAre("Response 41 s0 out"));

  AllowPlainHttp(win_, true);
  Poll();
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_THAT(Received(), HasSubstr(Delivered(41)));
  EXPECT_TRUE(Queue().empty());
}

TEST_F(ManagerNetworkTest, AnUnreadableDeploymentFileStopsThePollsWithItsReasonUntilItCanBeRead) {
  WriteHosts(1);
  StartServer();
  Make();
  QueueAnswer(42);
  const std::string file = win_ + kDeploymentFileName;
  std::filesystem::rename(file, file + ".kept");
  std::filesystem::create_directory(file);  // unreadable for root too
  Poll();
  EXPECT_THAT(LogOf(), HasSubstr("InitService EDeploymentFileError: Cannot read the deployment file " + file +
                                 ": Is a directory; the data service is not called until it can be read"));
  EXPECT_EQ(Received(), "");
  EXPECT_THAT(Queue(), ElementsAre("Response 42 s0 out"));

  std::filesystem::remove(file);
  std::filesystem::rename(file + ".kept", file);
  Poll();
  EXPECT_THAT(Received(), HasSubstr(Delivered(42)));
}

// The service's CA pinned by the deployment; the machine's store is not asked.
class ManagerPinnedCaTest : public ManagerNetworkTest {
 protected:
  ManagerPinnedCaTest() : ca_(temp_ / "ca"), machine_("SSL_CERT_FILE", std::nullopt) {}

  // Serves https with `files` on the store and port of the service before it (a renewal).
  DataServiceProcess& Serve(const CertificateFiles& files) {
    std::vector<std::string> args = {"--tls-cert", files.Certificate, "--tls-key", files.Key};
    if (!server_) return StartServer(args);
    const std::string store = server_->Store();
    const int port = server_->Port();
    server_.reset();
    server_ = std::make_unique<DataServiceProcess>(store, port, args);
    return *server_;
  }

  TestCertificateAuthority ca_;
  ScopedEnvironment machine_;
};

TEST_F(ManagerPinnedCaTest, ARenewedCertificateIsTakenAtTheNextPollWhenValidAndRefusedWhenNot) {
  WriteHosts(1);
  Deploy("ServiceCAFile", ca_.CertificateFile());
  const std::string url = Serve(ca_.Issue("first", kLoopback)).Url();
  Make();
  QueueAnswer(51);
  Poll();
  EXPECT_THAT(Received(), HasSubstr(Delivered(51)));

  // Renewed while the client runs: a new key and certificate from the same CA.
  Serve(ca_.Issue("renewed", kLoopback));
  QueueAnswer(52);
  Poll();
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_THAT(Received(), HasSubstr(Delivered(52)));

  // Renewed wrongly: expired, then from a CA the deployment does not pin.
  Serve(ca_.Issue("expired", kLoopback, -30 * kDay, -kDay));
  QueueAnswer(53);
  Poll();
  EXPECT_THAT(LogOf(), HasSubstr("Refused the certificate of " + url +
                                 ", nothing sent: SSL certificate problem: certificate has expired"));
  Serve(TestCertificateAuthority(temp_ / "other", "Other CA").Issue("other", kLoopback));
  Poll();
  EXPECT_THAT(LogOf(), HasSubstr("Refused the certificate of " + url +
                                 ", nothing sent: SSL certificate problem: unable to get local issuer certificate"));
  EXPECT_THAT(Received(), Not(HasSubstr(Delivered(53))));
  EXPECT_THAT(Queue(), ElementsAre("Response 53 s0 out"));
}

TEST_F(ManagerNetworkTest, AProxyThatIsDownFailsThePollNamingItAndTheNextPollGoesThroughWhenItIsUp) {
  if (!TinyproxyProcess::Installed()) GTEST_SKIP() << TinyproxyProcess::kMissing;
  WriteHosts(1);
  const std::string url = StartServer().Url();
  ScopedEnvironment noExceptions("no_proxy", std::nullopt);
  Make();
  QueueAnswer(61);
  {
    ClosedPort down;
    ScopedEnvironment proxy("http_proxy", "http://practice:Pr0xySecret@127.0.0.1:" + std::to_string(down.Port()));
    Poll();
    EXPECT_THAT(LogOf(), HasSubstr("InitService EZ5TransportError: No answer from " + url + " through the proxy " +
                                   down.Origin() + ": "));
    EXPECT_FALSE(manager_->Healthy());
    EXPECT_NE(config_->RetryConnection(), 0);
    EXPECT_THAT(Queue(), ElementsAre("Response 61 s0 out"));
  }
  TinyproxyProcess up("practice", "Pr0xySecret");
  ScopedEnvironment proxy("http_proxy", up.Url());
  Poll();
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_THAT(Received(), HasSubstr(Delivered(61)));
  EXPECT_GE(up.Requests("POST " + url), 4);  // login, get, put, logout
  EXPECT_THAT(LogOf(), Not(HasSubstr("Pr0xySecret")));
}

}  // namespace
}  // namespace z5::testing
