#include "platform/ole_error.h"

#include <cstdio>

namespace z5::platform {

std::string SysErrorMessage(HRESULT hr) {
  switch (hr) {
    case S_OK: return "The operation completed successfully";
    case E_NOTIMPL: return "Not implemented";
    case E_NOINTERFACE: return "No such interface supported";
    case E_POINTER: return "Invalid pointer";
    case E_FAIL: return "Unspecified error";
    case E_UNEXPECTED: return "Catastrophic failure";
    case E_OUTOFMEMORY: return "Not enough storage is available to complete this operation";
    case E_INVALIDARG: return "The parameter is incorrect";
    case CLASS_E_NOAGGREGATION: return "Class does not support aggregation (or class object is remote)";
    case CLASS_E_CLASSNOTAVAILABLE: return "ClassFactory cannot supply requested class";
    case REGDB_E_CLASSNOTREG: return "Class not registered";
    case CO_E_CLASSSTRING: return "Invalid class string";
    case CO_E_DLLNOTFOUND: return "DLL for class not found";
    case CO_E_ERRORINDLL: return "Error in the DLL";
    case SELFREG_E_TYPELIB: return "Failed to register or unregister the type library";
    case SELFREG_E_CLASS: return "Failed to register or unregister the class";
    default: break;
  }
  char text[32];
  std::snprintf(text, sizeof text, "Error 0x%08X", static_cast<uint32_t>(hr));
  return text;
}

void OleCheck(HRESULT hr) {
  if (Failed(hr)) throw EOleSysError(SysErrorMessage(hr), hr);
}

void OleCheck(HRESULT hr, IUnknown* object) {
  if (Succeeded(hr)) return;
  ILastErrorInfo* info = nullptr;
  if (object != nullptr &&
      Succeeded(object->QueryInterface(ILastErrorInfo::IID, reinterpret_cast<void**>(&info)))) {
    BSTR description = nullptr;
    const HRESULT got = info->GetLastErrorDescription(&description);
    info->Release();
    if (got == S_OK && description != nullptr) {
      std::string message = description;
      SysFreeString(description);
      throw EOleException(message, hr);
    }
    SysFreeString(description);
  }
  OleCheck(hr);
}

}  // namespace z5::platform
