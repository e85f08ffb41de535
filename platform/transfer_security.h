#pragma once
// The one rule for every URL the system opens (the data service, GETFILE, the utility server's
// downloads) and every redirect these follow: https, and plain http only where the deployment opts in
// with [Deployment] AllowPlainHttp=1; any other scheme, and a URL that names none (which libcurl
// would guess to be http), is refused with a text that names the URL's scheme and the setting.
// Over TLS 1.2 only forward-secret AEAD suites are offered (ECDHE or DHE key exchange, AES-GCM or
// ChaCha20-Poly1305); TLS 1.3 with the suites the library has. The same holds toward an https proxy.
//
// Apply sets the rule on an easy handle; call it with the internet settings (internet_settings.h)
// before each transfer. A refused redirect fails the transfer inside libcurl; RedirectRefusal then
// gives the rule's text for it.
//
//   const TTransferRule rule(deployment.AllowPlainHttp);
//   rule.Check(url);  // throws ETransferRefused
//   rule.Apply(curl);
//   if (const CURLcode code = curl_easy_perform(curl); code != CURLE_OK) {
//     if (auto refused = rule.RedirectRefusal(curl, url, code); !refused.empty()) throw ETransferRefused(refused);
//   }

#include <curl/curl.h>

#include <string>

#include "platform/exception.h"

namespace z5::platform {

Z5_DECLARE_EXCEPTION(ETransferRefused, Exception);

class TTransferRule {
 public:
  explicit TTransferRule(bool allowPlainHttp) : allowPlainHttp_(allowPlainHttp) {}
  // The deployment's rule as its file says now ([Deployment] AllowPlainHttp); a file that is missing
  // or cannot be read allows https only.
  static TTransferRule OfDeployment();

  bool AllowPlainHttp() const { return allowPlainHttp_; }

  // The refusal text for `url`, empty when the rule lets it be opened.
  std::string Refusal(const std::string& url) const;
  // Throws ETransferRefused with the refusal text.
  void Check(const std::string& url) const;

  // The schemes the handle may open and follow, its TLS versions and suites (also toward a proxy).
  void Apply(CURL* curl) const;

  // After a transfer from `url` that ended with `result`: the refusal text when a redirect the rule
  // does not allow ended it (naming `url` and where it led), else empty.
  std::string RedirectRefusal(CURL* curl, const std::string& url, CURLcode result) const;

 private:
  std::string Reason(const std::string& url) const;

  bool allowPlainHttp_;
};

}  // namespace z5::platform
