// What log lines show of a proxy URL: never its user name or password, whatever they hold.
#include <gtest/gtest.h>

#include "platform/system_proxy.h"

namespace z5::platform {
namespace {

TEST(SystemProxyTest, WithoutCredentialsLeavesOnlySchemeHostAndPort) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://proxy.practice:3128", "http://proxy.practice:3128"},
      {"http://practice:Secret@proxy.practice:3128", "http://proxy.practice:3128"},
      {"http://practice@proxy.practice:3128", "http://proxy.practice:3128"},
      {"http://practice:Se/cret@proxy.practice:3128", "http://proxy.practice:3128"},
      {"http://practice:Se@cr?et#@proxy.practice:3128/", "http://proxy.practice:3128/"},
      {"http://DOMAIN%5Cpractice:Se%40cret@10.0.0.1:8080", "http://10.0.0.1:8080"},
      {"socks5://practice:Secret@127.0.0.1:1080", "socks5://127.0.0.1:1080"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(WithoutCredentials(c.url), c.shown);
  }
}

// libcurl's own error texts may quote the proxy URL as it was given.
TEST(SystemProxyTest, RedactTakesTheCredentialsOutOfAnyText) {
  const TSystemProxy withCredentials{"http://practice:Se/cret@10.0.0.1:8080", "http://10.0.0.1:8080"};
  EXPECT_EQ(withCredentials.Redact("Unsupported proxy syntax in 'http://practice:Se/cret@10.0.0.1:8080', again "
                                   "'http://practice:Se/cret@10.0.0.1:8080'"),
            "Unsupported proxy syntax in 'http://10.0.0.1:8080', again 'http://10.0.0.1:8080'");
  const TSystemProxy without{"http://10.0.0.1:8080", "http://10.0.0.1:8080"};
  EXPECT_EQ(without.Redact("Failed to connect to 10.0.0.1 port 8080"), "Failed to connect to 10.0.0.1 port 8080");
  EXPECT_EQ(TSystemProxy{}.Redact("Could not resolve host"), "Could not resolve host");
}

}  // namespace
}  // namespace z5::platform
