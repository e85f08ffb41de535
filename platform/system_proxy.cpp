#include "platform/system_proxy.h"

#include <proxy.h>

#include <array>
#include <memory>
#include <string_view>

namespace z5::platform {
namespace {

struct ProxyListFree {
  void operator()(char** list) const { px_proxy_factory_free_proxies(list); }
};

// libproxy asks that one factory be kept: it holds the plug-ins and the PAC cache.
pxProxyFactory* Factory() {
  static pxProxyFactory* factory = px_proxy_factory_new();
  return factory;
}

// The schemes libcurl speaks to a proxy with; libproxy's "socks://" means version 5, then 4.
std::string ForCurl(std::string_view proxy) {
  constexpr std::array<std::string_view, 6> kSpoken = {"http://",    "https://",  "socks4://",
                                                       "socks4a://", "socks5://", "socks5h://"};
  for (const std::string_view scheme : kSpoken) {
    if (proxy.substr(0, scheme.size()) == scheme) return std::string(proxy);
  }
  if (proxy.substr(0, 8) == "socks://") return "socks5://" + std::string(proxy.substr(8));
  return {};
}

}  // namespace

std::string WithoutCredentials(const std::string& proxyUrl) {
  const auto scheme = proxyUrl.find("://");
  const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
  // A proxy URL has no path, so the last '@' ends the credentials, whatever a password holds
  // ('/', '?', '#' and '@' unencoded included).
  const auto at = proxyUrl.rfind('@');
  if (at == std::string::npos || at < hostStart) return proxyUrl;
  return proxyUrl.substr(0, hostStart) + proxyUrl.substr(at + 1);
}

std::string TSystemProxy::Redact(std::string text) const {
  if (Url == Shown) return text;
  const auto scheme = Url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::string credentials = Url.substr(start, Url.rfind('@') + 1 - start);
  for (auto at = text.find(credentials); at != std::string::npos; at = text.find(credentials, at)) {
    text.erase(at, credentials.size());
  }
  return text;
}

TSystemProxy SystemProxyFor(const std::string& url) {
  pxProxyFactory* factory = Factory();
  if (factory == nullptr) return {};
  const std::unique_ptr<char*, ProxyListFree> list(px_proxy_factory_get_proxies(factory, url.c_str()));
  if (!list) return {};
  for (char** entry = list.get(); *entry != nullptr; ++entry) {
    const std::string_view proxy(*entry);
    if (proxy.substr(0, 9) == "direct://") return {};
    if (std::string forCurl = ForCurl(proxy); !forCurl.empty()) {
      std::string shown = WithoutCredentials(forCurl);
      return {std::move(forCurl), std::move(shown)};
    }
  }
  return {};
}

}  // namespace z5::platform
