// The utility server's downloads under the one https rule, with and without the deployment's
// plain-http opt-in: a plain source, an https source that redirects to plain http, a source of
// another scheme, and an https server that offers only a weak TLS 1.2 suite.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/plain_http.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/transfer_servers.h"
#include "tests/tools/utility/utility_server_fixture.h"

namespace z5::utility::testing {
namespace {

using z5::testing::Sha256Hex;

// Adds an https test server with its own certificate authority, and points SSL_CERT_FILE at that
// authority's file so the component accepts that server.
class UtilityTransferRuleTest : public UtilityServerTest {
 protected:
  // The download of App.exe from `source`, offered with the digest of `content`: its end.
  DownloadStatus Download(const std::string& source, const std::string& content) {
    // The catalog holds this one application, so each call replaces the previous entry.
    WriteCatalog({{"App.exe", work_ / "App", "2.0.0.0", source, Sha256Hex(content), "AppSetup"}});
    const auto app = Application("App.exe");
    // Download index 0 is the catalog's only source for App.exe.
    EXPECT_EQ(app->StartDownload(0), platform::S_OK);
    return WaitForEnd(app);
  }
  // The exact text the component puts in its refusals to tell where the opt-in lives, built from
  // the fresh Windows folder's path.
  std::string Setting() const { return "[Deployment] AllowPlainHttp=1 in " + windows_.path() + "Z5Deploy.INI"; }

  // Declared before trust_, because members are built in declaration order and trust_ reads
  // servers_.CaFile().
  z5::testing::TransferServers servers_{work_ / "tls"};
  z5::testing::ScopedEnvironment trust_{"SSL_CERT_FILE", servers_.CaFile()};
};

TEST_F(UtilityTransferRuleTest, DownloadsOverPlainHttpOnlyWithTheOptIn) {
  http_.Serve("/app", "plain setup");
  const std::string plain = http_.Url("/app");
  // An https address whose answer redirects to the plain address, so the check must also apply to
  // where a redirect leads.
  const std::string redirect = servers_.Https().RedirectTo(plain);
  const std::string refused = ": plain http (scheme \"http\") is not allowed: nothing would authenticate the other "
                              "end or protect what travels. Use https://, or allow plain http with " + Setting();
  // The https download must end with status 3 under both settings; status 2 is the refused end.
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    z5::testing::AllowPlainHttp(windows_.path(), allow);
    // Taken before the plain downloads, so an unchanged count after a refusal shows no request
    // went out.
    const int before = http_.Requests();
    EXPECT_EQ(Download(servers_.Https().Url("/file"), z5::testing::kSecureContent).Status, 3);
    const DownloadStatus direct = Download(plain, "plain setup");
    const DownloadStatus redirected = Download(redirect, "plain setup");
    if (allow) {
      EXPECT_EQ(direct.Status, 3) << direct.ErrorText;
      EXPECT_EQ(redirected.Status, 3) << redirected.ErrorText;
    } else {
      EXPECT_EQ(direct.Status, 2);
      EXPECT_EQ(direct.ErrorText, "Refused to open " + plain + refused);
      EXPECT_EQ(redirected.Status, 2);
      EXPECT_EQ(redirected.ErrorText, "Refused to follow the redirect of " + redirect + " to " + plain + refused);
      EXPECT_EQ(http_.Requests(), before);  // nothing went out over plain http
    }
    // Port 1 on loopback, so nothing should be there; this download must be refused by its scheme
    // under both settings, and only the list of allowed schemes in the message changes.
    const std::string toFtp = servers_.Https().RedirectTo("ftp://127.0.0.1:1/app");
    const std::string allowed = allow ? "only https:// and http:// are opened (" + Setting() + ")"
                                      : "only https:// is opened (http:// only with " + Setting() + ")";
    const DownloadStatus ftp = Download(toFtp, "x");
    EXPECT_EQ(ftp.Status, 2);
    EXPECT_EQ(ftp.ErrorText, "Refused to follow the redirect of " + toFtp +
                                 " to ftp://127.0.0.1:1/app: its scheme \"ftp\" is not allowed; " + allowed);
  }
}

// The weak server fails the handshake whether or not plain http is allowed, so the opt-in must not
// weaken https.
TEST_F(UtilityTransferRuleTest, ADownloadFromAServerThatOffersOnlyAWeakSuiteFails) {
  z5::testing::OpenSslServer weak(servers_.Certificate(), z5::testing::kWeakSuite, work_ / "weak.log");
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    z5::testing::AllowPlainHttp(windows_.path(), allow);
    const DownloadStatus end = Download(weak.Url("/"), "x");
    EXPECT_EQ(end.Status, 2);
    // rfind from position 0 checks a prefix: the error text must start with the download address.
    EXPECT_EQ(end.ErrorText.rfind("Cannot download " + weak.Url("/") + " (", 0), 0u) << end.ErrorText;
    EXPECT_NE(end.ErrorText.find("handshake failure"), std::string::npos) << end.ErrorText;
  }
}

}  // namespace
}  // namespace z5::utility::testing
