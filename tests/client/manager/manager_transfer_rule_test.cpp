// The one https rule on the job manager's paths, with and without the deployment's plain-http
// opt-in: GETFILE from a plain URL, through a redirect to plain http, from a URL without a scheme
// or of another scheme, and from an https server that offers only a weak TLS 1.2 suite; and the
// data service called at a ServerURL without a scheme or at such a server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/client/manager/manager_fixture.h"
#include "tests/support/loopback_file_server.h"
#include "tests/support/plain_http.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/transfer_servers.h"

namespace z5::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ManagerTransferRuleTest : public ManagerTest {
 protected:
  ManagerTransferRuleTest() : servers_(temp_ / "tls"), trust_("SSL_CERT_FILE", servers_.CaFile()) {
    plain_.Serve("/file", "plain content");
    WriteHosts(1);
  }

  // GETFILE of `url` into a fresh file: "<Mode> <Title>" of its answer, and the file's content.
  std::pair<std::string, std::string> GetFile(const std::string& url) {
    const std::string file = temp_ / ("getfile-" + std::to_string(++files_));
    Drop();  // the manager goes before the settings it holds
    Make();
    Add(TEventCategory::Command, 50, "GETFILE", file).Param = {url};
    try {
      manager_->ProcessPendingEvent();
    } catch (const std::exception&) {
      // a failed command is answered, then raised on for the crash reporter
    }
    std::string answer;
    TLockedEventList events(manager_->Events());
    for (const auto& e : *events) {
      if (e && e->Category == TEventCategory::Response && e->ID == 50) answer = std::to_string(e->Mode) + " " + e->Title;
    }
    return {answer, std::filesystem::exists(file) ? ReadFile(file) : "(none)"};
  }

  std::string Setting() const { return "[Deployment] AllowPlainHttp=1 in " + win_ + "Z5Deploy.INI"; }

  TransferServers servers_;
  ScopedEnvironment trust_;
  LoopbackFileServer plain_;
  int files_ = 0;
};

TEST_F(ManagerTransferRuleTest, GetFileOpensPlainHttpOnlyWithTheOptIn) {
  const std::string plainUrl = plain_.Url("/file");
  const std::string redirect = servers_.Https().RedirectTo(plainUrl);
  const std::string plainRefused = ": plain http (scheme \"http\") is not allowed: nothing would authenticate the "
                                   "other end or protect what travels. Use https://, or allow plain http with " +
                                   Setting();
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    AllowPlainHttp(win_, allow);
    const int before = plain_.Requests();
    EXPECT_EQ(GetFile(servers_.Https().Url("/file")), std::make_pair(std::string("0 GETFILE"), std::string(kSecureContent)));
    if (allow) {
      EXPECT_EQ(GetFile(plainUrl), std::make_pair(std::string("0 GETFILE"), std::string("plain content")));
      EXPECT_EQ(GetFile(redirect), std::make_pair(std::string("0 GETFILE"), std::string("plain content")));
    } else {
      EXPECT_EQ(GetFile(plainUrl), std::make_pair("3 Refused to open " + plainUrl + plainRefused, std::string("(none)")));
      EXPECT_EQ(GetFile(redirect), std::make_pair("3 Refused to follow the redirect of " + redirect + " to " +
                                                      plainUrl + plainRefused,
                                                  std::string("(none)")));
      EXPECT_EQ(plain_.Requests(), before);  // nothing went out over plain http
    }
    const std::string allowed = allow ? "only https:// and http:// are opened (" + Setting() + ")"
                                      : "only https:// is opened (http:// only with " + Setting() + ")";
    const std::string noScheme = plainUrl.substr(7);  // what libcurl would guess to be http
    EXPECT_EQ(GetFile(noScheme), std::make_pair("3 Refused to open " + noScheme + ": it names no scheme; " + allowed,
                                                std::string("(none)")));
    const std::string ftp = "ftp://127.0.0.1:1/app";
    EXPECT_EQ(GetFile(ftp), std::make_pair("3 Refused to open " + ftp + ": its scheme \"ftp\" is not allowed; " + allowed,
                                           std::string("(none)")));
  }
}

TEST_F(ManagerTransferRuleTest, GetFileRefusesAServerThatOffersOnlyAWeakSuite) {
  OpenSslServer weak(servers_.Certificate(), kWeakSuite, temp_ / "weak.log");
  OpenSslServer sound(servers_.Certificate(), kSoundSuite, temp_ / "sound.log");
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    AllowPlainHttp(win_, allow);
    const auto [answer, content] = GetFile(weak.Url("/"));
    EXPECT_EQ(answer, "3 Failed to download " + temp_ / ("getfile-" + std::to_string(files_)) + " from " + weak.Url("/"));
    EXPECT_EQ(content, "(none)");
    EXPECT_EQ(GetFile(sound.Url("/")).first, "0 GETFILE");
  }
}

TEST_F(ManagerTransferRuleTest, TheServiceIsNotCalledAtAServerUrlWithoutASchemeNorOverAWeakSuite) {
  const std::string url = StartServer().Url();
  const std::string noScheme = url.substr(7);
  OpenSslServer weak(servers_.Certificate(), kWeakSuite, temp_ / "weak.log");
  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    AllowPlainHttp(win_, allow);
    const std::string allowed = allow ? "only https:// and http:// are opened (" + Setting() + ")"
                                      : "only https:// is opened (http:// only with " + Setting() + ")";
    platform::IniFile(ClientFile(1)).WriteString("Service", "ServerURL", noScheme);
    Drop();  // the manager goes before the settings it holds
    Make();
    Add(TEventCategory::Response, 41, "Answer").Outbound = true;
    Poll();
    EXPECT_THAT(LogOf(), HasSubstr("InitService ETransferRefused: Refused to open " + noScheme +
                                   ": it names no scheme; " + allowed));
    EXPECT_FALSE(manager_->Healthy());
    EXPECT_EQ(Received(), "");

    platform::IniFile(ClientFile(1)).WriteString("Service", "ServerURL", weak.Url("/z5/z5dataclientservice.dll/soap"));
    config_->Reload();
    Poll();
    EXPECT_THAT(LogOf(), HasSubstr("No answer from " + weak.Url("/z5/z5dataclientservice.dll/soap")));
    EXPECT_FALSE(manager_->Healthy());
    EXPECT_THAT(Queue(), ElementsAre("Response 41 s0 out"));
  }
}

}  // namespace
}  // namespace z5::testing
