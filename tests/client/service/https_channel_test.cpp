// The HTTP channel against a data service that serves https: which authorities it trusts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/client/service/channel_login.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/dataservice_process.h"

namespace z5 {
namespace {

using ::testing::HasSubstr;
using testing::DataServiceProcess;
using testing::LoginError;
using testing::ScopedEnvironment;
using testing::TempFolder;
using testing::TestCertificateAuthority;

// A test CA issues a certificate for the loopback address, and a data service serves it. Each case
// then tries a login with SSL_CERT_FILE and SSL_CERT_DIR set to a bundle, a hashed folder,
// nothing, or a file that is absent.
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
  // In the last case, naming a bundle that does not exist makes the login fail with an error that
  // names the file, even though the hashed folder alone would trust the CA.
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
    // Both variables are held inside the loop body, so each case's settings go out of scope before
    // the next case sets its own.
    ScopedEnvironment file("SSL_CERT_FILE", c.file);
    ScopedEnvironment dir("SSL_CERT_DIR", c.folder);
    const std::string error = LoginError(server.Url());
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      // A substring match leaves room for any text the channel adds around the cause.
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }
}

// SSL_CERT_FILE stands in for the machine's store. Each case points it at the CA the pinned file
// does not name, so a successful login shows the pinned file is used in place of the store, not
// alongside it.
TEST(HttpsChannel, ADeploymentsPinnedCaIsTrustedAloneInPlaceOfTheMachines) {
  TempFolder folder;
  TestCertificateAuthority ca(folder / "ca");
  TestCertificateAuthority other(folder / "other", "Other CA");
  const auto files = ca.Issue("service", {"IP:127.0.0.1"});
  DataServiceProcess server({"--tls-cert", files.Certificate, "--tls-key", files.Key});

  struct Case {
    const char* name;
    std::string pinned;    // the deployment's ServiceCAFile
    std::string machines;  // SSL_CERT_FILE, standing for the machine's store
    std::string error;     // empty: the login works
  };
  const Case cases[] = {
      {"pinned to the service's CA", ca.CertificateFile(), other.CertificateFile(), ""},
      {"pinned to another CA the machine does not trust", other.CertificateFile(), ca.CertificateFile(),
       "Refused the certificate of " + server.Url() +
           ", nothing sent: SSL certificate problem: unable to get local issuer certificate"},
      {"a pinned file that is not there", folder / "missing.pem", ca.CertificateFile(), folder / "missing.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnvironment machines("SSL_CERT_FILE", c.machines);
    // The second argument is the deployment's pinned CA file.
    const std::string error = LoginError(server.Url(), c.pinned);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      // A missing pinned file must fail with its path in the error, even though the machine's
      // store would trust the service.
      EXPECT_THAT(error, HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace z5
