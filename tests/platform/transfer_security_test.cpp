// The transfer rule as text: which URLs it lets through, with and without the plain-http opt-in,
// and what its refusals say; and the opt-in read from the deployment file.
#include "platform/transfer_security.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/plain_http.h"
#include "tests/support/windows_folder.h"

namespace z5::platform {
namespace {

TEST(TransferRule, LetsHttpsThroughAndPlainHttpOnlyWithTheOptIn) {
  const z5::testing::ScopedWindowsFolder windows;
  const std::string setting = "[Deployment] AllowPlainHttp=1 in " + windows.path() + "Z5Deploy.INI";
  const std::string plain =
      ": plain http (scheme \"http\") is not allowed: nothing would authenticate the other end or protect what "
      "travels. Use https://, or allow plain http with " + setting;
  const std::string httpsOnly = "only https:// is opened (http:// only with " + setting + ")";
  const std::string both = "only https:// and http:// are opened (" + setting + ")";
  struct Case {
    std::string url;
    std::string withoutOptIn;  // the refusal after "Refused to open <url>"; empty: opened
    std::string withOptIn;
  } cases[] = {
      {"https://service.example/soap", "", ""},
      {"HTTPS://service.example/soap", "", ""},
      {"http://service.example/soap", plain, ""},
      {"Http://service.example/soap", plain, ""},
      // libcurl would guess http for these
      {"127.0.0.1:8099/z5/soap", ": it names no scheme; " + httpsOnly, ": it names no scheme; " + both},
      {"localhost:8099/z5/soap", ": it names no scheme; " + httpsOnly, ": it names no scheme; " + both},
      {" https://service.example/", ": it names no scheme; " + httpsOnly, ": it names no scheme; " + both},
      {"", ": it names no scheme; " + httpsOnly, ": it names no scheme; " + both},
      {"ftp://files.example/app", ": its scheme \"ftp\" is not allowed; " + httpsOnly,
       ": its scheme \"ftp\" is not allowed; " + both},
      {"FTPS://files.example/app", ": its scheme \"ftps\" is not allowed; " + httpsOnly,
       ": its scheme \"ftps\" is not allowed; " + both},
      {"file:///etc/passwd", ": its scheme \"file\" is not allowed; " + httpsOnly,
       ": its scheme \"file\" is not allowed; " + both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    for (const bool allow : {false, true}) {
      const std::string& reason = allow ? c.withOptIn : c.withoutOptIn;
      const TTransferRule rule(allow);
      EXPECT_EQ(rule.Refusal(c.url), reason.empty() ? "" : "Refused to open " + c.url + reason) << allow;
      if (reason.empty()) {
        EXPECT_NO_THROW(rule.Check(c.url));
      } else {
        EXPECT_THROW(rule.Check(c.url), ETransferRefused);
      }
    }
  }
}

TEST(TransferRule, TheDeploymentOptsInWithAllowPlainHttpOnly) {
  const z5::testing::ScopedWindowsFolder windows;
  EXPECT_FALSE(TTransferRule::OfDeployment().AllowPlainHttp());  // no deployment file
  z5::testing::AllowPlainHttp(windows.path(), true);
  EXPECT_TRUE(TTransferRule::OfDeployment().AllowPlainHttp());
  z5::testing::AllowPlainHttp(windows.path(), false);
  EXPECT_FALSE(TTransferRule::OfDeployment().AllowPlainHttp());
  std::ofstream(windows.path() + "Z5Deploy.INI") << "[Other]\nAllowPlainHttp=1\n";
  EXPECT_FALSE(TTransferRule::OfDeployment().AllowPlainHttp());
}

}  // namespace
}  // namespace z5::platform
