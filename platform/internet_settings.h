#pragma once
// The settings every web transfer of the system makes with libcurl, in the place of a WinInet
// session's: the system's proxy for the URL (system_proxy.h), the peer's certificate and host name
// always verified, and the authorities trusted for that (the schemes, TLS versions and suites are
// the transfer rule's, transfer_security.h):
//
// - by default the machine's store: libcurl's built-in bundle and folder, on Debian
//   /etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs, which update-ca-certificates keeps. The
//   standard OpenSSL variables take their place as they do for every OpenSSL program: SSL_CERT_FILE
//   names a PEM bundle used instead of the built-in bundle, SSL_CERT_DIR hashed folders (':' between
//   them) used instead of the built-in folder;
// - a deployment's own authority file (a PEM bundle), either trusted alone (the data service
//   pinned to its CA) or beside the machine's store (downloads).
//
// The trusted authorities are read afresh for every new connection, so a renewed CA file counts
// from the next connection on. Call before each transfer; the handle keeps what is set until the
// next call, and keeps a pointer to `trust`, which must outlive its transfers.
//
//   CURL* curl = curl_easy_init();
//   const TSystemProxy proxy = UseInternetSettings(curl, url, {deployment.ServiceCAFile, true});
//   curl_easy_setopt(curl, CURLOPT_URL, url.c_str());  ...  // errors name proxy.Shown

#include <curl/curl.h>

#include <string>

#include "platform/system_proxy.h"

namespace z5::platform {

struct TTrustedAuthorities {
  std::string File;   // a PEM bundle of the deployment's own; empty: none
  bool Only = false;  // with a File: it alone is trusted, the machine's store not at all
};

TSystemProxy UseInternetSettings(CURL* curl, const std::string& url, const TTrustedAuthorities& trust = {});

}  // namespace z5::platform
