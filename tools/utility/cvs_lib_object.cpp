/*
 * Implements the utility server object's two calls and the registration of its module.
 * GetApplication reads the catalog afresh on every call and wraps the entry it finds in a new
 * application object. Prepare only checks its selection. SetupCvUtilityServerModule registers the
 * class and a type library that lists both interfaces.
 */
#include "tools/utility/cvs_lib_object.h"

#include "tools/utility/corvid_application.h"
#include "tools/utility/utility_catalog.h"

namespace z5::utility {

platform::HRESULT TCVSLib::GetApplication(const char* appFileName, interfaces::ICorvidApplication** application) {
  if (application == nullptr) return platform::E_POINTER;
  *application = nullptr;
  return SafeCall([&] {
    // A null name is looked up as the empty string. Find rejects it, so the call succeeds with a
    // null application.
    auto entry = TUtilityCatalog().Find(appFileName != nullptr ? appFileName : "");
    if (!entry) return;
    auto* object = new TCorvidApplication(std::move(*entry));
    // Takes the reference that is handed to the caller through the out pointer.
    object->AddRef();
    *application = object;
  });
}

platform::HRESULT TCVSLib::Prepare(int32_t selection) {
  return SafeCall([&] {
    // Any selection other than 0 fails with E_INVALIDARG, and the message names the value, e.g.
    // "Prepare: unknown selection 2".
    if (selection != 0) {
      throw platform::EOleSysError("Prepare: unknown selection " + std::to_string(selection), platform::E_INVALIDARG);
    }
  });
}

void SetupCvUtilityServerModule(platform::TComModule& module) {
  module.AddClass(
      {interfaces::CLSID_CVSLib, kCVSLibProgID, "CVSLib Object", "Apartment", &platform::CreateComInstance<TCVSLib>});
  module.SetTypeLib(
      {LIBID_CvUtilityServer,
       "1.0",
       "CvUtilityServer Library",
       {{interfaces::ICVSLib::IID, "ICVSLib"}, {interfaces::ICorvidApplication::IID, "ICorvidApplication"}}});
}

}  // namespace z5::utility
