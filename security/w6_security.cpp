/*
 * Exposes the automation object's two methods. Each turns null C strings into empty strings and
 * runs a fresh TW6SecurityImpl inside SafeCall. The module setup registers the class, its factory
 * and the type library.
 */
#include "security/w6_security.h"

#include "security/w6_security_impl.h"

namespace w6 {
namespace {

// A null argument becomes an empty string, so the impl always receives a std::string.
std::string Text(const char* name) { return name != nullptr ? name : ""; }

}  // namespace

HRESULT TW6Security::Encrypt(const char* plainFileName, const char* cipherFileName, const char* publicKey) {
  return SafeCall([&] { TW6SecurityImpl().Encrypt(Text(plainFileName), Text(cipherFileName), Text(publicKey)); });
}

HRESULT TW6Security::Decrypt(const char* cipherFileName, const char* plainFileName, const char* privateKey) {
  return SafeCall([&] { TW6SecurityImpl().Decrypt(Text(cipherFileName), Text(plainFileName), Text(privateKey)); });
}

void SetupW6SecurityModule(z5::platform::TComModule& module) {
  // Registers the class with the apartment threading model and TW6Security as the instance
  // factory.
  module.AddClass({CLASS_W6Security, kW6SecurityProgID, "W6Security Object", "Apartment",
                   &z5::platform::CreateComInstance<TW6Security>});
  module.SetTypeLib({LIBID_W6SecurityLib, "1.0", "W6SecurityLib Library",
                     {{IW6Security::IID, "IW6Security"}}});
}

}  // namespace w6
