#pragma once

#include "interfaces/cvs_lib.h"
#include "platform/com_object.h"

namespace z5::utility {

inline constexpr const char* kCVSLibProgID = "CvUtilityServer.CVSLib";
inline constexpr platform::TGUID LIBID_CvUtilityServer =
    platform::TGUID::FromLiteral("{C3E919B8-ED30-405B-AECB-10394A6DD75B}");

// The utility server's automation object: it answers the catalog's applications (see
// TUtilityCatalog). It holds no state of its own; each application object it hands out lives as
// long as its caller holds it.
//
//   TComPtr<ICVSLib> server = CreateComObject<ICVSLib>(CLSID_CVSLib);
//   server->Prepare(0);
//   server->GetApplication("Z5DataClient.exe", &app);   // null app: not in the catalog
class TCVSLib final : public platform::TAutoObject<interfaces::ICVSLib> {
 public:
  platform::HRESULT GetApplication(const char* appFileName, interfaces::ICorvidApplication** application) override;
  // Only selection 0, the catalog in the Windows folder, exists.
  platform::HRESULT Prepare(int32_t selection) override;
};

// Fills a module with the CVSLib class and the CvUtilityServer type library.
void SetupCvUtilityServerModule(platform::TComModule& module);

}  // namespace z5::utility
