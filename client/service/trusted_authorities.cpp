#include "client/service/trusted_authorities.h"

#include <cstdlib>

namespace z5 {
namespace {

// Unset and empty alike leave libcurl's built-in path in place.
const char* Setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

void UseTrustedAuthorities(CURL* curl) {
  if (const char* bundle = Setting("SSL_CERT_FILE")) curl_easy_setopt(curl, CURLOPT_CAINFO, bundle);
  if (const char* folders = Setting("SSL_CERT_DIR")) curl_easy_setopt(curl, CURLOPT_CAPATH, folders);
}

}  // namespace z5
