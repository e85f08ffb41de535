// The channel and DownloadURL through proxies that authenticate as practice and hospital networks
// run them: squid on loopback asking for Negotiate (against a real MIT Kerberos KDC), NTLM or
// Digest, chosen directly or by a PAC file. No error text ever carries a password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "client/service/download_url.h"
#include "tests/client/service/channel_login.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/kerberos_realm.h"
#include "tests/support/loopback_file_server.h"
#include "tests/support/plain_http.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/squid_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/windows_folder.h"

namespace z5::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUser = "practice";
constexpr const char* kPassword = "Pr0xy/Secret";  // a '/' as passwords may hold
constexpr const char* kInUrl = "Pr0xy%2FSecret";    // the same password in a URL
constexpr const char* kKerberosPassword = "K3rberosSecret";

// A realm with the practice's user and the proxy's service principal, and the proxy variables
// cleared; the user holds no ticket until the test logs in.
class ProxyAuthenticationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SquidProcess::Installed()) GTEST_SKIP() << SquidProcess::kMissing;
    if (!KerberosRealm::Installed()) GTEST_SKIP() << KerberosRealm::kMissing;
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
    }
    realm_ = std::make_unique<KerberosRealm>();
    realm_->AddUser(kUser, kKerberosPassword);
    keytab_ = realm_->AddService("HTTP/127.0.0.1");
  }

  std::vector<std::unique_ptr<ScopedEnvironment>> cleared_;
  std::unique_ptr<KerberosRealm> realm_;
  std::string keytab_;
  TempFolder folder_;
};

TEST_F(ProxyAuthenticationTest, TheChannelAnswersWhatTheProxyAsks) {
  SquidProcess integrated(TSquidAuth::Integrated(keytab_));
  SquidProcess digest(TSquidAuth::Digest(kUser, kPassword));
  DataServiceProcess plain;
  TestCertificateAuthority ca(folder_ / "ca");
  const auto good = ca.Issue("service", {"IP:127.0.0.1"});
  DataServiceProcess tls({"--tls-cert", good.Certificate, "--tls-key", good.Key});
  ScopedEnvironment trust("SSL_CERT_FILE", ca.CertificateFile());
  const std::string post = "POST " + plain.Url();
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(tls.Port());

  struct Case {
    const char* name;
    bool ticket;
    const SquidProcess* proxy;
    std::string proxyUrl;
    std::string url, logged;
    std::string user;   // whom the proxy let through; empty: it refused
    std::string error;  // with no user: what the error says (default: the proxy's 407)
  };
  const Case cases[] = {
      {"Negotiate with the user's ticket, no credentials in the URL", true, &integrated, integrated.Url(),
       plain.Url(), post, realm_->Principal(kUser), ""},
      {"Negotiate for an https tunnel", true, &integrated, integrated.Url(), tls.Url(), tunnel,
       realm_->Principal(kUser), ""},
      {"the ticket wins over the URL's credentials", true, &integrated, integrated.Url(kUser, kInUrl),
       plain.Url(), post, realm_->Principal(kUser), ""},
      {"NTLM with the URL's credentials where there is no ticket", false, &integrated,
       integrated.Url(kUser, kInUrl), plain.Url(), post, kUser, ""},
      {"NTLM for an https tunnel", false, &integrated, integrated.Url(kUser, kInUrl), tls.Url(), tunnel, kUser, ""},
      {"neither ticket nor credentials", false, &integrated, integrated.Url(), plain.Url(), post, "", ""},
      {"Digest with the URL's credentials", false, &digest, digest.Url(kUser, kInUrl), plain.Url(), post, kUser, ""},
      {"Digest with a wrong password", false, &digest, digest.Url(kUser, "wrong%2FSecret"), plain.Url(), post, "", ""},
      {"a URL whose password is not encoded", false, &digest, digest.Url(kUser, kPassword), plain.Url(), post, "",
       "No answer from " + plain.Url() + " through the proxy " + digest.Url() + ": Unsupported proxy syntax in '" +
           digest.Url() + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ticket) {
      realm_->Login(kUser, kKerberosPassword);
    } else {
      realm_->Logout();
    }
    ScopedEnvironment http("http_proxy", c.proxyUrl), https("https_proxy", c.proxyUrl);
    const int before = c.proxy->CountForwarded(c.logged, c.user);
    const std::string error = LoginError(c.url);
    if (!c.user.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(c.proxy->Forwarded(c.logged, c.user, before + 1));
      EXPECT_EQ(c.proxy->CountForwarded(c.logged, c.user), before + 1);
    } else if (c.error.empty()) {
      EXPECT_THAT(error, HasSubstr("The proxy " + c.proxy->Url() + " refused the call to " + c.url +
                                   ": HTTP status 407 (proxy authentication required)"));
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_THAT(error, Not(HasSubstr("Secret")));
  }
  integrated.Shutdown();
  digest.Shutdown();
}

// libproxy runs the PAC file (its PAC runner plug-in) and the channel then answers that proxy.
TEST_F(ProxyAuthenticationTest, APacFileNamesTheProxyForTheService) {
  if (!std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libproxy/0.4.18/modules/pacrunner_webkit.so")) {
    GTEST_SKIP() << "libproxy's PAC runner is not installed (scripts/install-deps.sh installs "
                    "libproxy1-plugin-webkit; the package cannot be had here)";
  }
  SquidProcess integrated(TSquidAuth::Integrated(keytab_));
  DataServiceProcess service, local;
  LoopbackFileServer files;
  // The service's port goes through the proxy; anything else on the host is reached directly.
  files.Serve("/proxy.pac", "function FindProxyForURL(url, host) {\n"
                            "  if (url.indexOf(':" + std::to_string(service.Port()) + "/') >= 0)\n"
                            "    return 'PROXY 127.0.0.1:" + std::to_string(integrated.Port()) + "; DIRECT';\n"
                            "  return 'DIRECT';\n}\n");
  ScopedEnvironment pac("http_proxy", "pac+" + files.Url("/proxy.pac"));
  realm_->Login(kUser, kKerberosPassword);

  EXPECT_EQ(LoginError(service.Url()), "");
  EXPECT_TRUE(integrated.Forwarded("POST " + service.Url(), realm_->Principal(kUser)));
  EXPECT_EQ(LoginError(local.Url()), "");
  EXPECT_EQ(integrated.CountForwarded("POST " + local.Url(), ""), 0);
}

TEST_F(ProxyAuthenticationTest, DownloadURLAnswersNtlmAndIsRefusedWithoutCredentials) {
  SquidProcess integrated(TSquidAuth::Integrated(keytab_));
  ScopedWindowsFolder windows;
  AllowPlainHttp(windows.path());  // the loopback file server speaks plain http
  LoopbackFileServer files;
  files.Serve("/calendar.txt", "audit calendar\n");
  const std::string url = files.Url("/calendar.txt");

  ScopedEnvironment http("http_proxy", integrated.Url(kUser, kInUrl));
  EXPECT_EQ(DownloadURL(folder_ / "calendar.txt", url), "");
  EXPECT_TRUE(integrated.Forwarded("GET " + url, kUser));
  EXPECT_EQ(ReadWholeFile(folder_ / "calendar.txt"), "audit calendar\n");

  // Neither ticket nor credentials: the proxy's 407 closes the URL.
  ScopedEnvironment refused("http_proxy", integrated.Url());
  EXPECT_EQ(DownloadURL(folder_ / "again.txt", url),
            "EZ5DownloadError: Cannot open URL " + url + " through the proxy " + integrated.Url());
}

}  // namespace
}  // namespace z5::testing
