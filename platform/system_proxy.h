#pragma once
// The proxy the system configures for a URL, as WinInet's "configured proxy settings" give it to a
// Windows program: through libproxy, which reads the standard environment variables (http_proxy,
// https_proxy, no_proxy and their upper-case forms) and, where the desktop sets a proxy or a PAC
// file, those settings (with its GSettings or KConfig plug-ins, and a PAC runner plug-in for PAC).
// Nothing here parses proxy settings itself.
//
// Thread-safe; each call reads the settings as they are now (libproxy keeps what it may cache).
//
//   const TSystemProxy proxy = SystemProxyFor("https://service.example/z5/...");
//   if (!proxy.Direct()) curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Url.c_str());
//   log("through " + proxy.Shown);  // never Url: it may carry the proxy's credentials

#include <string>

namespace z5::platform {

struct TSystemProxy {
  std::string Url;    // "scheme://[user:password@]host:port" for libcurl; empty: go direct
  std::string Shown;  // the same without the credentials, for log lines
  bool Direct() const { return Url.empty(); }
  // `text` without the credentials Url carries: libcurl's error texts may quote the URL as given
  // ("Unsupported proxy syntax in '...'").
  std::string Redact(std::string text) const;
};

// The first proxy the settings name for `url` that libcurl can speak, or direct.
TSystemProxy SystemProxyFor(const std::string& url);

// `proxyUrl` without the user name and password it may carry.
std::string WithoutCredentials(const std::string& proxyUrl);

}  // namespace z5::platform
