// The reference data service over https: what it refuses to serve with, and what it serves.
#include "tools/dataservice/tls_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>

#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/dataservice_process.h"
#include "tools/dataservice/http_front.h"

namespace z5 {
namespace {

using ::testing::HasSubstr;
using testing::CertificateFiles;
using testing::DataServiceProcess;
using testing::RunDataServiceTool;
using testing::TempFolder;
using testing::TestCertificateAuthority;

class TlsServerTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  TestCertificateAuthority ca_{folder_ / "ca"};
  CertificateFiles good_ = ca_.Issue("good", {"IP:127.0.0.1"});
  CertificateFiles other_ = ca_.Issue("other", {"IP:127.0.0.1"});
};

// NewTlsServer throws a runtime_error whose whole text names the file it could not use and the
// underlying reason. The texts are compared exactly. A matching pair gives a non-null server.
TEST_F(TlsServerTest, RefusesCertificatesAndKeysItCannotUseNamingTheFile) {
  struct Case {
    const char* name;
    std::string certificate;
    std::string key;
    std::string message;
  };
  const std::string missing = folder_ / "missing.pem";
  const Case cases[] = {
      {"no certificate file", missing, good_.Key,
       "Cannot use the certificate " + missing + ": No such file or directory"},
      {"a key for a certificate", good_.Key, good_.Key,
       "Cannot use the certificate " + good_.Key + ": no start line"},
      {"no key file", good_.Certificate, missing,
       "Cannot use the key " + missing + " with the certificate " + good_.Certificate +
           ": No such file or directory"},
      {"another certificate's key", good_.Certificate, other_.Key,
       "Cannot use the key " + other_.Key + " with the certificate " + good_.Certificate +
           ": key values mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      dataservice::NewTlsServer(c.certificate, c.key);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_NE(dataservice::NewTlsServer(good_.Certificate, good_.Key), nullptr);
}

// Serving with only a certificate, only a key, or a mismatched pair exits nonzero before anything
// is printed to standard output.
TEST_F(TlsServerTest, ServeNeedsBothFilesAndStopsOnAnUnusableOne) {
  const std::string store = folder_ / "store";
  const std::vector<std::vector<std::string>> refused = {
      {"--tls-cert", good_.Certificate},
      {"--tls-key", good_.Key},
      {"--tls-cert", good_.Certificate, "--tls-key", other_.Key},
  };
  for (const auto& extra : refused) {
    std::vector<std::string> args = {"serve", "--store", store, "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto result = RunDataServiceTool(args);
    EXPECT_NE(result.status, 0) << extra.size();
    EXPECT_EQ(result.out, "") << extra.size();
  }
}

TEST_F(TlsServerTest, ServesHttpsOnlyToClientsThatTrustItsCa) {
  DataServiceProcess server({"--tls-cert", good_.Certificate, "--tls-key", good_.Key});
  ASSERT_THAT(server.Url(), ::testing::StartsWith("https://127.0.0.1:"));
  // The port is whatever follows the last colon of the origin.
  const std::string port = server.Origin().substr(server.Origin().rfind(':') + 1);

  // This client trusts only the test CA and verifies the server certificate, so success shows the
  // served certificate chains to that CA.
  httplib::SSLClient trusting("127.0.0.1", std::stoi(port));
  trusting.set_ca_cert_path(ca_.CertificateFile().c_str());
  trusting.enable_server_certificate_verification(true);
  auto answer = trusting.Post(dataservice::kDiscardPath, "x", "application/octet-stream");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200);

  // Plain HTTP gets no answer from a TLS port.
  httplib::Client plain("http://127.0.0.1:" + port);
  // The 5 s read timeout bounds the wait, because a TLS port never answers a plain request.
  plain.set_read_timeout(5, 0);
  EXPECT_FALSE(plain.Post(dataservice::kDiscardPath, "x", "application/octet-stream"));
}

}  // namespace
}  // namespace z5
