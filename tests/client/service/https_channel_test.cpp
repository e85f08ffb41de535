// The HTTP channel against a data service that serves https: which authorities it trusts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/service/channel_errors.h"
#include "client/service/deployment_settings.h"
#include "client/service/http_client_channel.h"
#include "client/service/service_message.h"
#include "client/service/z5_data_service.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/dataservice_process.h"

namespace z5 {
namespace {

using ::testing::HasSubstr;
using testing::DataServiceProcess;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::TestCertificateAuthority;

const TDeploymentSettings kShipped;

// Logs in through a channel made under the environment as it is; empty when that worked, else the
// transport error.
std::string LoginError(const std::string& url) {
  THTTPClientChannel channel(kShipped.ChannelKey);
  channel.SetTargetURL(url);
  TSoapMessage message;
  auto info = NewServiceMessage(msDataClient, kShipped.MessageToken);
  info->Client()->SetLogin("masterclient");
  info->Client()->SetPass("tulip7box");
  info->Client()->SetClientID("P1");
  std::string answer;
  try {
    EXPECT_EQ(CoZ5DataService::Create(message, channel)->Login(info->XML(), answer), srOk);
    return "";
  } catch (const EZ5TransportError& e) {
    return e.what();
  }
}

TEST(HttpsChannel, TrustsTheAuthoritiesTheStandardVariablesNameAndNothingElse) {
  TempFolder folder;
  TestCertificateAuthority ca(folder / "ca");
  const auto files = ca.Issue("service", {"IP:127.0.0.1"});
  DataServiceProcess server({"--tls-cert", files.Certificate, "--tls-key", files.Key});
  const std::string missing = folder / "missing.pem";

  struct Case {
    const char* name;
    std::string file;    // SSL_CERT_FILE; empty: the built-in bundle
    std::string folder;  // SSL_CERT_DIR; empty: the built-in folder
    std::string error;   // empty: the login works
  };
  const Case cases[] = {
      {"bundle", ca.CertificateFile(), "", ""},
      {"hashed folder", "", ca.HashedFolder(), ""},
      {"the system's store only", "", "",
       "Refused the certificate of " + server.Url() +
           ", nothing sent: SSL certificate problem: unable to get local issuer certificate"},
      {"a bundle that is not there", missing, ca.HashedFolder(), missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment file("SSL_CERT_FILE", c.file);
    ScopedEnvironment dir("SSL_CERT_DIR", c.folder);
    const std::string error = LoginError(server.Url());
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace z5
