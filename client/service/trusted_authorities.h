#pragma once
// Which certificate authorities the data service channel trusts for https:// URLs.
//
// By default the machine's own store: libcurl's built-in bundle and folder, on Debian
// /etc/ssl/certs/ca-certificates.crt and /etc/ssl/certs, which update-ca-certificates keeps (a
// practice's own CA goes into /usr/local/share/ca-certificates). The standard OpenSSL variables
// take their place as they do for every OpenSSL program: SSL_CERT_FILE names a PEM bundle used
// instead of the built-in bundle, SSL_CERT_DIR hashed folders (':' between them) used instead of the
// built-in folder. Verification itself is never switched off.
//
//   CURL* curl = curl_easy_init();
//   UseTrustedAuthorities(curl);  // read the environment now, once per handle
//   curl_easy_setopt(curl, CURLOPT_URL, "https://service.example/z5/...");

#include <curl/curl.h>

namespace z5 {

void UseTrustedAuthorities(CURL* curl);

}  // namespace z5
