#pragma once
// How a web transfer answers a proxy that asks who we are, as practice and hospital networks run
// them: libcurl negotiates the strongest scheme the proxy offers (Negotiate, Digest, NTLM, Basic).
//
// - The proxy URL's own credentials ("http://user:password@proxy:3128", from the environment or the
//   desktop's settings through libproxy) serve Digest, NTLM and Basic.
// - Negotiate (Kerberos through GSS-API, for the service principal HTTP/<proxy host>) uses the
//   user's ticket, and is offered only while there is one: libcurl does not fall back to another
//   scheme once Negotiate has failed, so a machine without a ticket answers NTLM or Basic instead.
// - With no credentials and no ticket, nothing is offered and the proxy's 407 ends the transfer.
//
// The handle keeps what is set until the next call; a direct transfer clears it all.
//
//   const TSystemProxy proxy = SystemProxyFor(url);
//   curl_easy_setopt(curl, CURLOPT_PROXY, proxy.Url.c_str());
//   UseProxyAuthentication(curl, proxy);

#include <curl/curl.h>

#include "platform/system_proxy.h"

namespace z5::platform {

void UseProxyAuthentication(CURL* curl, const TSystemProxy& proxy);

}  // namespace z5::platform
