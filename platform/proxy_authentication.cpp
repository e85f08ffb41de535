#include "platform/proxy_authentication.h"

#include "platform/kerberos_ticket.h"

namespace z5::platform {

void UseProxyAuthentication(CURL* curl, const TSystemProxy& proxy) {
  const bool withCredentials = proxy.Url != proxy.Shown;
  const bool ticket = !proxy.Direct() && HaveKerberosTicket();
  unsigned long schemes = CURLAUTH_NONE;
  if (withCredentials) schemes |= CURLAUTH_ANY & ~CURLAUTH_NEGOTIATE;
  if (ticket) schemes |= CURLAUTH_NEGOTIATE;
  curl_easy_setopt(curl, CURLOPT_PROXYAUTH, schemes == CURLAUTH_NONE ? CURLAUTH_BASIC : schemes);
  // libcurl answers a proxy's challenge only with a proxy user set; Negotiate takes its identity
  // from the ticket, so an empty user and password stand in when the URL carries none.
  curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ticket && !withCredentials ? ":" : nullptr);
  // Never hand the user's ticket on to the proxy.
  curl_easy_setopt(curl, CURLOPT_GSSAPI_DELEGATION, CURLGSSAPI_DELEGATION_NONE);
}

}  // namespace z5::platform
