#pragma once

#include <string>

#include "platform/com_object.h"
#include "platform/registry_file.h"

namespace z5::platform {

// The absolute file name of the program or shared library that holds `address` (a function or
// object of that module).
std::string ModuleFileName(const void* address);

// The registry entries of a class served in process by `modulePath`:
//   HKEY_CLASSES_ROOT\CLSID\{clsid}                 @ = description
//     \InprocServer32                               @ = modulePath, ThreadingModel
//     \ProgID                                       @ = progId
//     \TypeLib, \Version                            the module's type library, when it has one
//   HKEY_CLASSES_ROOT\<progId>                      @ = description
//     \Clsid                                        @ = {clsid}
// What every registered class has, wherever it is served: HKEY_CLASSES_ROOT\CLSID\{clsid} with its
// description, ProgID, TypeLib and Version, and HKEY_CLASSES_ROOT\<progId> with its Clsid. Removing
// takes both keys with everything below them.
void RegisterClassKeys(TRegistryFile& registry, const TGUID& clsid, const std::string& progId,
                       const std::string& description, const TTypeLibInfo& typeLib);
void UnregisterClassKeys(TRegistryFile& registry, const TGUID& clsid, const std::string& progId);

void RegisterInprocClass(TRegistryFile& registry, const TComClassInfo& info, const TTypeLibInfo& typeLib,
                         const std::string& modulePath);
void UnregisterInprocClass(TRegistryFile& registry, const TComClassInfo& info);

// HKEY_CLASSES_ROOT\TypeLib\{libid}\<version> (help string, 0\win32 = the module, FLAGS, HELPDIR)
// and HKEY_CLASSES_ROOT\Interface\{iid} for each interface (name, the automation marshaller,
// type library and version).
void RegisterTypeLib(TRegistryFile& registry, const TTypeLibInfo& typeLib, const std::string& modulePath);
void UnregisterTypeLib(TRegistryFile& registry, const TTypeLibInfo& typeLib);

}  // namespace z5::platform
