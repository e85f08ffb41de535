// The channel and DownloadURL through a real proxy (tinyproxy on loopback), chosen by the system's
// proxy settings as libproxy reads them from the environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "client/service/download_url.h"
#include "tests/client/service/channel_login.h"
#include "tests/support/closed_port.h"
#include "tests/support/dataservice_process.h"
#include "tests/support/loopback_file_server.h"
#include "tests/support/plain_http.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tinyproxy_process.h"
#include "tests/support/windows_folder.h"

namespace z5::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUser = "practice";
constexpr const char* kPassword = "Pr0xySecret";

// Every proxy variable libproxy and libcurl read, cleared for the test and put back after it.
class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    for (const char* name : {"http_proxy", "https_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
      cleared_.push_back(std::make_unique<ScopedEnvironment>(name, std::nullopt));
    }
  }
  void SetUp() override {
    if (!TinyproxyProcess::Installed()) GTEST_SKIP() << TinyproxyProcess::kMissing;
  }
  std::vector<std::unique_ptr<ScopedEnvironment>> cleared_;
  TempFolder folder_;
};

TEST_F(ProxyTest, TheChannelGoesThroughTheProxyTheEnvironmentNames) {
  TinyproxyProcess proxy;
  TinyproxyProcess guarded(kUser, kPassword);
  DataServiceProcess plain;
  TestCertificateAuthority ca(folder_ / "ca");
  const auto good = ca.Issue("service", {"IP:127.0.0.1"});
  DataServiceProcess tls({"--tls-cert", good.Certificate, "--tls-key", good.Key});
  const auto self = TestCertificateAuthority::SelfSigned(folder_ / "self", "self", {"IP:127.0.0.1"});
  DataServiceProcess untrusted({"--tls-cert", self.Certificate, "--tls-key", self.Key});
  ClosedPort down;
  ScopedEnvironment trust("SSL_CERT_FILE", ca.CertificateFile());

  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::string>> environment;
    std::string url;
    const TinyproxyProcess* via;  // the proxy that must have carried the call; none: direct
    std::string logged;           // what the proxy logged of it
    int requests = 1;             // how often it logged that: with credentials in the URL, libcurl
                                  // first learns the proxy's schemes from its 407, then answers
    std::string error;            // empty: the login works
  };
  const std::string tunnel = "CONNECT 127.0.0.1:" + std::to_string(tls.Port());
  const Case cases[] = {
      {"http through the proxy", {{"http_proxy", proxy.Url()}}, plain.Url(), &proxy, "POST " + plain.Url(), 1, ""},
      {"the upper-case form", {{"HTTP_PROXY", proxy.Url()}}, plain.Url(), &proxy, "POST " + plain.Url(), 1, ""},
      {"https tunnelled with CONNECT", {{"https_proxy", proxy.Url()}}, tls.Url(), &proxy, tunnel, 1, ""},
      {"https tunnelled, the certificate still verified",
       {{"https_proxy", proxy.Url()}},
       untrusted.Url(),
       &proxy,
       "CONNECT 127.0.0.1:" + std::to_string(untrusted.Port()),
       1,
       "Refused the certificate of " + untrusted.Url() + " through the proxy " + proxy.Url() +
           ", nothing sent: SSL certificate problem: self-signed certificate"},
      {"Basic authentication with the credentials in the proxy URL",
       {{"http_proxy", guarded.Url()}},
       plain.Url(),
       &guarded,
       "POST " + plain.Url(),
       2,
       ""},
      {"https through an authenticating proxy", {{"https_proxy", guarded.Url()}}, tls.Url(), &guarded, tunnel, 2, ""},
      {"an authenticating proxy refuses a call without credentials",
       {{"http_proxy", guarded.Url(false)}},
       plain.Url(),
       &guarded,
       "POST " + plain.Url(),
       1,
       // "The proxy ... refused the call ...: HTTP status 407", or the connection it reset
       // while the request went out: either way the line names the proxy.
       "proxy " + guarded.Url(false)},
      {"a proxy that is down", {{"http_proxy", down.Origin()}}, plain.Url(), nullptr, "", 0,
       "No answer from " + plain.Url() + " through the proxy " + down.Origin() + ": "},
      {"no_proxy honoured", {{"http_proxy", down.Origin()}, {"no_proxy", "localhost,127.0.0.1"}}, plain.Url(),
       nullptr, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnvironment>> set;
    for (const auto& [name, value] : c.environment) set.push_back(std::make_unique<ScopedEnvironment>(name, value));
    const int before = c.via ? c.via->Requests(c.logged) : 0;
    const std::string error = LoginError(c.url);
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_THAT(error, HasSubstr(c.error));
    }
    EXPECT_THAT(error, Not(HasSubstr(kPassword)));
    if (c.via) {
      EXPECT_EQ(c.via->Requests(c.logged), before + c.requests);
    }
  }
  // Nothing went through a proxy the environment did not name for it.
  EXPECT_EQ(proxy.Requests("CONNECT 127.0.0.1:" + std::to_string(plain.Port())), 0);
}

TEST_F(ProxyTest, DownloadURLGoesThroughTheProxyAndNamesItWhenItIsDown) {
  const z5::testing::ScopedWindowsFolder windows;
  z5::testing::AllowPlainHttp(windows.path());  // the file server speaks plain http
  LoopbackFileServer files;
  files.Serve("/calendar.txt", "audit calendar\n");
  const std::string url = files.Url("/calendar.txt");
  const std::string target = folder_ / "calendar.txt";
  {
    TinyproxyProcess proxy(kUser, kPassword);
    ScopedEnvironment http("http_proxy", proxy.Url());
    EXPECT_EQ(DownloadURL(target, url), "");
    EXPECT_EQ(proxy.Requests("GET " + url), 2);  // its 407 naming Basic, then the download
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "audit calendar\n");

  ClosedPort down;
  ScopedEnvironment http("http_proxy", "http://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" +
                                           std::to_string(down.Port()));
  EXPECT_EQ(DownloadURL(folder_ / "again.txt", url),
            "EZ5DownloadError: Cannot open URL " + url + " through the proxy " + down.Origin());
}

}  // namespace
}  // namespace z5::testing
