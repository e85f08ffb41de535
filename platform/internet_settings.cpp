#include "platform/internet_settings.h"

#include "platform/proxy_authentication.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

namespace z5::platform {
namespace {

struct BuiltInPaths {
  std::string Bundle, Folder;  // empty when libcurl was built without one
};

// What a fresh handle trusts, to put back on a handle that was pinned before.
const BuiltInPaths& BuiltIn() {
  static const BuiltInPaths paths = [] {
    BuiltInPaths found;
    CURL* fresh = curl_easy_init();
    if (fresh == nullptr) return found;
    char* value = nullptr;
    if (curl_easy_getinfo(fresh, CURLINFO_CAINFO, &value) == CURLE_OK && value) found.Bundle = value;
    value = nullptr;
    if (curl_easy_getinfo(fresh, CURLINFO_CAPATH, &value) == CURLE_OK && value) found.Folder = value;
    curl_easy_cleanup(fresh);
    return found;
  }();
  return paths;
}

// The variable's value, else the built-in path; nullptr when neither names anything.
const char* Setting(const char* name, const std::string& builtIn) {
  const char* value = std::getenv(name);
  if (value && *value) return value;
  return builtIn.empty() ? nullptr : builtIn.c_str();
}

// Adds the deployment's authorities to the store libcurl has loaded with the machine's. A file that
// does not load fails the handshake: trusting less than asked would only show up as a refused peer.
CURLcode AddAuthorities(CURL*, void* sslContext, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  return X509_STORE_load_file(store, static_cast<const std::string*>(file)->c_str()) == 1
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

TSystemProxy UseInternetSettings(CURL* curl, const std::string& url, const TTrustedAuthorities& trust) {
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // The store is built for each new connection, from the files as they are then.
  curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, nullptr);
  if (!trust.File.empty() && trust.Only) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, trust.File.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  } else {
    curl_easy_setopt(curl, CURLOPT_CAINFO, Setting("SSL_CERT_FILE", BuiltIn().Bundle));
    curl_easy_setopt(curl, CURLOPT_CAPATH, Setting("SSL_CERT_DIR", BuiltIn().Folder));
    if (!trust.File.empty()) {
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddAuthorities);
      curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &trust.File);
    }
  }
  TSystemProxy proxy = SystemProxyFor(url);
  // Set either way: an empty proxy also keeps libcurl from reading the variables on its own.
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Url.c_str());
  UseProxyAuthentication(curl, proxy);
  return proxy;
}

}  // namespace z5::platform
