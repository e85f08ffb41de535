#pragma once

#include <string>

#include "platform/com_interfaces.h"
#include "platform/com_ptr.h"
#include "platform/guid.h"

namespace z5::platform {

// Creating objects of in-process components. A class is found through the registry file: the
// default value of HKEY_CLASSES_ROOT\<ProgID>\Clsid gives the class identifier, the one of
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32 the shared library, which is loaded once (dlopen)
// and asked for the class object through its DllGetClassObject. Failures raise EOleSysError with the text of the status, or with
// the loader's message when the library cannot be loaded.

// A programmatic identifier ("Library.Class") or a braced class identifier; raises EOleSysError
// "Invalid class string" when it is neither registered nor a class identifier.
TGUID ProgIDToClassID(const std::string& progId);

// The library registered for the class; empty when there is none.
std::string InprocServerPath(const TGUID& clsid);

// The class object (usually an IClassFactory) of a registered class.
void CoGetClassObject(const TGUID& clsid, const TGUID& iid, void** object);

// A new object of the class, asked for interface `iid`.
void CoCreateInstance(const TGUID& clsid, const TGUID& iid, void** object);

template <class I>
TComPtr<I> CreateComObject(const TGUID& clsid) {
  TComPtr<I> object;
  CoCreateInstance(clsid, I::IID, object.Put());
  return object;
}

template <class I>
TComPtr<I> CreateComObject(const std::string& progId) {
  return CreateComObject<I>(ProgIDToClassID(progId));
}

// Unloads the libraries that answer DllCanUnloadNow with S_OK.
void CoFreeUnusedLibraries();

// What regsvr32 does: loads the library and calls its DllRegisterServer (DllUnregisterServer).
// Raises EOleSysError when the library cannot be loaded, has no such entry point or fails.
void RegisterServerLibrary(const std::string& libraryPath);
void UnregisterServerLibrary(const std::string& libraryPath);

}  // namespace z5::platform
