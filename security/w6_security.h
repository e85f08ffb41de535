#pragma once

#include "platform/com_object.h"
#include "security/w6_security_lib.h"

namespace w6 {

// The automation object. It holds no state: each call makes a TW6SecurityImpl, does the work and
// frees it.
class TW6Security final : public z5::platform::TAutoObject<IW6Security> {
 public:
  HRESULT Encrypt(const char* plainFileName, const char* cipherFileName, const char* publicKey) override;
  HRESULT Decrypt(const char* cipherFileName, const char* plainFileName, const char* privateKey) override;
};

// Fills a module with the W6Security class and the W6SecurityLib type library.
void SetupW6SecurityModule(z5::platform::TComModule& module);

}  // namespace w6
