#pragma once

#include "platform/com_interfaces.h"
#include "platform/guid.h"
#include "platform/variant.h"

// The maker's utility server: it knows the maker's installed applications, fetches new versions and
// installs them. The data client creates it by class identifier through the registry file and binds
// early through these tables; the slot order is the contract, and the unused slots keep their places
// (they answer E_NOTIMPL unless an implementation overrides them).
//
// Strings: `const char*` arguments are UTF-8 and stay the caller's; every `BSTR*` out-argument is set
// (possibly to null, which reads as empty text) and then belongs to the caller, who frees it with
// SysFreeString. Booleans are automation booleans (-1 true). An interface handed out belongs to the
// caller, who releases it.
//
//   TComPtr<ICVSLib> server = CreateComObject<ICVSLib>(CLSID_CVSLib);
//   OleCheck(server->Prepare(0), server.Get());
//   TComPtr<ICorvidApplication> app;
//   OleCheck(server->GetApplication(name, reinterpret_cast<ICorvidApplication**>(app.Put())), server.Get());

namespace z5::interfaces {

using z5::platform::BSTR;
using z5::platform::HRESULT;
using z5::platform::TGUID;
using z5::platform::VARIANT_BOOL;

inline constexpr TGUID CLSID_CVSLib = TGUID::FromLiteral("{DC5952E6-07FA-4675-B8B4-0400A1EC1F26}");

// One application as the utility server knows it.
class ICorvidApplication : public z5::platform::IDispatch {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{5B0E2C61-8D47-4F3A-9C1E-2A6F4D8B7E90}");
  using Parent = z5::platform::IDispatch;

  virtual HRESULT Reserved1() { return z5::platform::E_NOTIMPL; }  // 1. not used
  virtual HRESULT Reserved2() { return z5::platform::E_NOTIMPL; }  // 2. not used
  virtual HRESULT Reserved3() { return z5::platform::E_NOTIMPL; }  // 3. not used
  virtual HRESULT Reserved4() { return z5::platform::E_NOTIMPL; }  // 4. not used
  virtual HRESULT Reserved5() { return z5::platform::E_NOTIMPL; }  // 5. not used
  virtual HRESULT Reserved6() { return z5::platform::E_NOTIMPL; }  // 6. not used
  // 7. The downloaded setup program's file name, relative to the installer folder.
  virtual HRESULT SetupFileName(BSTR* fileName) = 0;
  virtual HRESULT Reserved8() { return z5::platform::E_NOTIMPL; }  // 8. not used
  virtual HRESULT Reserved9() { return z5::platform::E_NOTIMPL; }  // 9. not used
  virtual HRESULT Reserved10() { return z5::platform::E_NOTIMPL; }  // 10. not used
  virtual HRESULT Reserved11() { return z5::platform::E_NOTIMPL; }  // 11. not used
  virtual HRESULT Reserved12() { return z5::platform::E_NOTIMPL; }  // 12. not used
  virtual HRESULT Reserved13() { return z5::platform::E_NOTIMPL; }  // 13. not used
  // 14. The installed version, four parts separated by dots.
  virtual HRESULT CurrentVersion(BSTR* version) = 0;
  virtual HRESULT Reserved15() { return z5::platform::E_NOTIMPL; }  // 15. not used
  virtual HRESULT Reserved16() { return z5::platform::E_NOTIMPL; }  // 16. not used
  virtual HRESULT Reserved17() { return z5::platform::E_NOTIMPL; }  // 17. not used
  virtual HRESULT Reserved18() { return z5::platform::E_NOTIMPL; }  // 18. not used
  virtual HRESULT Reserved19() { return z5::platform::E_NOTIMPL; }  // 19. not used
  virtual HRESULT Reserved20() { return z5::platform::E_NOTIMPL; }  // 20. not used
  virtual HRESULT Reserved21() { return z5::platform::E_NOTIMPL; }  // 21. not used
  virtual HRESULT Reserved22() { return z5::platform::E_NOTIMPL; }  // 22. not used
  virtual HRESULT Reserved23() { return z5::platform::E_NOTIMPL; }  // 23. not used
  virtual HRESULT Reserved24() { return z5::platform::E_NOTIMPL; }  // 24. not used
  virtual HRESULT Reserved25() { return z5::platform::E_NOTIMPL; }  // 25. not used
  virtual HRESULT Reserved26() { return z5::platform::E_NOTIMPL; }  // 26. not used
  virtual HRESULT Reserved27() { return z5::platform::E_NOTIMPL; }  // 27. not used
  virtual HRESULT Reserved28() { return z5::platform::E_NOTIMPL; }  // 28. not used
  virtual HRESULT Reserved29() { return z5::platform::E_NOTIMPL; }  // 29. not used
  virtual HRESULT Reserved30() { return z5::platform::E_NOTIMPL; }  // 30. not used
  virtual HRESULT Reserved31() { return z5::platform::E_NOTIMPL; }  // 31. not used
  virtual HRESULT Reserved32() { return z5::platform::E_NOTIMPL; }  // 32. not used
  virtual HRESULT Reserved33() { return z5::platform::E_NOTIMPL; }  // 33. not used
  // 34. The version on offer, four parts separated by dots.
  virtual HRESULT LatestVersion(BSTR* version) = 0;
  virtual HRESULT Reserved35() { return z5::platform::E_NOTIMPL; }  // 35. not used
  virtual HRESULT Reserved36() { return z5::platform::E_NOTIMPL; }  // 36. not used
  // 37. Installs the downloaded version (called with true).
  virtual HRESULT Install(VARIANT_BOOL install) = 0;
  virtual HRESULT Reserved38() { return z5::platform::E_NOTIMPL; }  // 38. not used
  virtual HRESULT Reserved39() { return z5::platform::E_NOTIMPL; }  // 39. not used
  virtual HRESULT Reserved40() { return z5::platform::E_NOTIMPL; }  // 40. not used
  virtual HRESULT Reserved41() { return z5::platform::E_NOTIMPL; }  // 41. not used
  virtual HRESULT Reserved42() { return z5::platform::E_NOTIMPL; }  // 42. not used
  virtual HRESULT Reserved43() { return z5::platform::E_NOTIMPL; }  // 43. not used
  virtual HRESULT Reserved44() { return z5::platform::E_NOTIMPL; }  // 44. not used
  virtual HRESULT Reserved45() { return z5::platform::E_NOTIMPL; }  // 45. not used
  virtual HRESULT Reserved46() { return z5::platform::E_NOTIMPL; }  // 46. not used
  // 47. Starts the download in the background (called with 0).
  virtual HRESULT StartDownload(int32_t selection) = 0;
  // 48. status: 1 running, 2 failed, 3 complete, 4 cancelled; the counts and texts describe progress.
  virtual HRESULT GetDownloadStatus(int32_t* status, int32_t* total, int32_t* done, BSTR* errorText, BSTR* stageText) = 0;
  // 49. Asks the running download to stop.
  virtual HRESULT CancelDownload() = 0;
  virtual HRESULT Reserved50() { return z5::platform::E_NOTIMPL; }  // 50. not used
  virtual HRESULT Reserved51() { return z5::platform::E_NOTIMPL; }  // 51. not used
  virtual HRESULT Reserved52() { return z5::platform::E_NOTIMPL; }  // 52. not used
  virtual HRESULT Reserved53() { return z5::platform::E_NOTIMPL; }  // 53. not used
  virtual HRESULT Reserved54() { return z5::platform::E_NOTIMPL; }  // 54. not used
  // 55. Tidies up after a complete download.
  virtual HRESULT FinishDownload() = 0;

 protected:
  ~ICorvidApplication() = default;
};

class ICVSLib : public z5::platform::IDispatch {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{96A873AA-903D-44B2-93A1-D09FC44B3FBF}");
  using Parent = z5::platform::IDispatch;

  virtual HRESULT Reserved1() { return z5::platform::E_NOTIMPL; }  // 1. not used
  virtual HRESULT Reserved2() { return z5::platform::E_NOTIMPL; }  // 2. not used
  // 3. The application known by its file name, or null (with S_OK) when the server does not know it.
  // The reference belongs to the caller.
  virtual HRESULT GetApplication(const char* appFileName, ICorvidApplication** application) = 0;
  virtual HRESULT Reserved4() { return z5::platform::E_NOTIMPL; }  // 4. not used
  virtual HRESULT Reserved5() { return z5::platform::E_NOTIMPL; }  // 5. not used
  virtual HRESULT Reserved6() { return z5::platform::E_NOTIMPL; }  // 6. not used
  virtual HRESULT Reserved7() { return z5::platform::E_NOTIMPL; }  // 7. not used
  virtual HRESULT Reserved8() { return z5::platform::E_NOTIMPL; }  // 8. not used
  virtual HRESULT Reserved9() { return z5::platform::E_NOTIMPL; }  // 9. not used
  virtual HRESULT Reserved10() { return z5::platform::E_NOTIMPL; }  // 10. not used
  virtual HRESULT Reserved11() { return z5::platform::E_NOTIMPL; }  // 11. not used
  // 12. Readies the server; called once, first, with 0.
  virtual HRESULT Prepare(int32_t selection) = 0;

 protected:
  ~ICVSLib() = default;
};

}  // namespace z5::interfaces
