#pragma once
// Certificates made at test time: the reference service's local certificate authority, under the
// names the tests use.
//
//   TestCertificateAuthority ca(folder / "ca");
//   auto good = ca.Issue("good", {"IP:127.0.0.1"});
//   auto expired = ca.Issue("expired", {"IP:127.0.0.1"}, -2 * kDay, -kDay);

#include "tools/dataservice/local_certificate_authority.h"

namespace z5::testing {

using TestCertificateAuthority = dataservice::TLocalCertificateAuthority;
using dataservice::CertificateFiles;
using dataservice::kDay;

}  // namespace z5::testing
