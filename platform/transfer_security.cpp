#include "platform/transfer_security.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

#include "platform/deployment_file.h"
#include "platform/ini_profile.h"

namespace z5::platform {
namespace {

// TLS 1.2 suites with forward secrecy (an ephemeral key exchange) and authenticated encryption; no
// static RSA key exchange, no CBC, no SHA-1 MAC. TLS 1.3 suites are all of that kind by design.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// The scheme of `url` in lower case: the name before "://" when it is one; empty when the URL names
// none (libcurl would guess one from the host name).
std::string SchemeOf(const std::string& url) {
  const auto end = url.find("://");
  if (end == std::string::npos || end == 0) return {};
  const std::string name = url.substr(0, end);
  const bool valid = std::isalpha(static_cast<unsigned char>(name[0])) &&
                     std::all_of(name.begin(), name.end(), [](unsigned char c) {
                       return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                     });
  if (!valid) return {};
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower;
}

std::string Setting() { return "[Deployment] AllowPlainHttp=1 in " + DeploymentFileName(); }

}  // namespace

TTransferRule TTransferRule::OfDeployment() {
  try {
    return TTransferRule(IniFile(DeploymentFileName()).ReadBool(kDeploymentSection, "AllowPlainHttp", false));
  } catch (const std::exception&) {
    return TTransferRule(false);
  }
}

std::string TTransferRule::Reason(const std::string& url) const {
  const std::string scheme = SchemeOf(url);
  if (scheme == "https" || (scheme == "http" && allowPlainHttp_)) return {};
  if (scheme == "http") {
    return "plain http (scheme \"http\") is not allowed: nothing would authenticate the other end or protect "
           "what travels. Use https://, or allow plain http with " + Setting();
  }
  const std::string allowed = allowPlainHttp_ ? "only https:// and http:// are opened (" + Setting() + ")"
                                              : "only https:// is opened (http:// only with " + Setting() + ")";
  if (scheme.empty()) return "it names no scheme; " + allowed;
  return "its scheme \"" + scheme + "\" is not allowed; " + allowed;
}

std::string TTransferRule::Refusal(const std::string& url) const {
  const std::string reason = Reason(url);
  return reason.empty() ? reason : "Refused to open " + url + ": " + reason;
}

void TTransferRule::Check(const std::string& url) const {
  if (std::string refusal = Refusal(url); !refusal.empty()) throw ETransferRefused(refusal);
}

void TTransferRule::Apply(CURL* curl) const {
  const char* protocols = allowPlainHttp_ ? "http,https" : "https";
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // Should a URL without a scheme ever get this far, libcurl's guess is https, never http.
  curl_easy_setopt(curl, CURLOPT_DEFAULT_PROTOCOL, "https");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, kTls12Suites);
  curl_easy_setopt(curl, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_PROXY_SSL_CIPHER_LIST, kTls12Suites);
}

std::string TTransferRule::RedirectRefusal(CURL* curl, const std::string& url, CURLcode result) const {
  if (result != CURLE_UNSUPPORTED_PROTOCOL) return {};
  // libcurl leaves the URL it refused to go on to as the effective one.
  char* target = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &target) != CURLE_OK || target == nullptr || url == target) {
    return {};
  }
  const std::string reason = Reason(target);
  if (reason.empty()) return {};
  return "Refused to follow the redirect of " + url + " to " + target + ": " + reason;
}

}  // namespace z5::platform
