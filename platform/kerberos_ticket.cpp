#include "platform/kerberos_ticket.h"

#include <gssapi/gssapi_krb5.h>

namespace z5::platform {

bool HaveKerberosTicket() {
  OM_uint32 minor = 0;
  gss_OID_desc krb5 = *gss_mech_krb5;
  gss_OID_set_desc mechanisms{1, &krb5};
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  OM_uint32 lifetime = 0;
  const OM_uint32 major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechanisms, GSS_C_INITIATE,
                                           &credential, nullptr, &lifetime);
  if (credential != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &credential);
  // An expired ticket may still be acquired, with no time left.
  return !GSS_ERROR(major) && lifetime > 0;
}

}  // namespace z5::platform
