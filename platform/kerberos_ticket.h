#pragma once
// Whether the user holds a Kerberos ticket that GSS-API can use now: a credential cache (KRB5CCNAME,
// else the default one of krb5.conf) with a ticket-granting ticket that has not expired, or a
// client keytab that krb5.conf names. This is what a proxy's Negotiate challenge is answered with;
// without one, offering Negotiate would only end the transfer with the proxy's 407.
//
// Thread-safe; each call looks again (a ticket got by kinit counts from the next call on).
//
//   if (HaveKerberosTicket()) want |= CURLAUTH_NEGOTIATE;

namespace z5::platform {

bool HaveKerberosTicket();

}  // namespace z5::platform
