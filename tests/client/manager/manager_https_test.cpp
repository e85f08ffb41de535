// Polls over https as a practice meets them: the data service's certificate comes from a CA the
// machine trusts (added through SSL_CERT_FILE), or it is refused before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "client/service/deployment_settings.h"
#include "tests/client/manager/manager_fixture.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/test_certificates.h"
#include "tools/dataservice/data_store.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

const std::vector<std::string> kLoopback = {"IP:127.0.0.1", "DNS:localhost"};

// The test CA is trusted through the standard variable, set before the channel is made.
class ManagerHttpsTest : public ManagerTest {
 protected:
  ManagerHttpsTest()
      : ca_(temp_ / "ca"), trust_("SSL_CERT_FILE", ca_.CertificateFile()) {
    channel_ = std::make_unique<THTTPClientChannel>(TDeploymentSettings().ChannelKey);
  }

  DataServiceProcess& StartTlsServer(const CertificateFiles& files) {
    return StartServer({"--tls-cert", files.Certificate, "--tls-key", files.Key});
  }

  // Events the store still holds for the next login answer of P1 (taking them).
  std::size_t WaitingAtLogin() {
    return dataservice::TDataStore(server_->Store()).TakeEvents("P1", true).size();
  }

  TestCertificateAuthority ca_;
  ScopedEnvironment trust_;
};

TEST_F(ManagerHttpsTest, APollWorksWithACertificateFromTheTrustedCa) {
  WriteHosts(1);
  const std::string url = StartTlsServer(ca_.Issue("service", kLoopback)).Url();
  ASSERT_THAT(url, ::testing::StartsWith("https://127.0.0.1:"));
  Make();
  const int id = Enqueue({"--category", "2", "--title", "SYSINFO", "--at-login"});
  Add(TEventCategory::Response, 31, "Sent over TLS").Outbound = true;
  Poll();
  EXPECT_TRUE(manager_->Healthy());
  EXPECT_THAT(LogOf(), HasSubstr("Connected to service as masterclient"));
  EXPECT_THAT(Queue(), ElementsAre("Command " + std::to_string(id) + " s0"));
  EXPECT_THAT(Received(), HasSubstr("P1\t31\t4\t0\tSent over TLS"));
}

struct RefusedCase {
  const char* name;
  // The certificate the service presents, made in `folder` with the trusted `ca`.
  std::function<CertificateFiles(const TestCertificateAuthority& ca, const std::string& folder)>
      make;
  std::string cause;  // what the log line names
};

TEST_F(ManagerHttpsTest, AnUntrustworthyCertificateIsRefusedWithItsCauseAndNothingIsSent) {
  const RefusedCase cases[] = {
      {"self-signed",
       [](const auto&, const std::string& folder) {
         return TestCertificateAuthority::SelfSigned(folder, "self", kLoopback);
       },
       "SSL certificate problem: self-signed certificate"},
      {"another CA",
       [](const auto&, const std::string& folder) {
         return TestCertificateAuthority(folder + "/other", "Other CA").Issue("other", kLoopback);
       },
       "SSL certificate problem: unable to get local issuer certificate"},
      {"wrong host name",
       [](const auto& ca, const std::string&) {
         return ca.Issue("elsewhere", {"DNS:service.example", "IP:127.0.0.2"});
       },
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"expired",
       [](const auto& ca, const std::string&) {
         return ca.Issue("expired", kLoopback, -30 * kDay, -kDay);
       },
       "SSL certificate problem: certificate has expired"},
      {"not yet valid",
       [](const auto& ca, const std::string&) {
         return ca.Issue("future", kLoopback, kDay, 30 * kDay);
       },
       "SSL certificate problem: certificate is not yet valid"},
  };
  WriteHosts(1);
  Make();
  Add(TEventCategory::Response, 32, "Must wait").Outbound = true;
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = StartTlsServer(c.make(ca_, temp_ / c.name)).Url();
    Enqueue({"--category", "2", "--title", "SYSINFO", "--at-login"});
    Poll();
    EXPECT_THAT(LogOf(), HasSubstr("InitService EZ5TransportError: Refused the certificate of " +
                                   url + ", nothing sent: " + c.cause));
    EXPECT_THAT(LogOf(), HasSubstr("Failed to connect to " + url));
    EXPECT_FALSE(manager_->Healthy());
    // The service saw no login (its login event still waits) and no answer.
    EXPECT_THAT(Queue(), ElementsAre("Response 32 s0 out"));
    EXPECT_EQ(WaitingAtLogin(), 1u);
    EXPECT_EQ(Received(), "");
  }
}

}  // namespace
}  // namespace z5::testing
