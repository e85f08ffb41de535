/*
 * Writes and removes the registry-file entries from which inproc_component.cpp finds a class: the
 * class and ProgID keys, the InprocServer32 library path, and the type library with its
 * interfaces. TComModule's RegisterServer and UnregisterServer apply these to each listed class,
 * then to the type library, then call an optional hook. Any exception they meet becomes
 * SELFREG_E_CLASS.
 */
#include "platform/inproc_registration.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace z5::platform {
namespace {

constexpr char kClassesRoot[] = "HKEY_CLASSES_ROOT";
// The automation marshaller that dual interfaces name as their proxy.
constexpr char kAutomationProxy[] = "{00020424-0000-0000-C000-000000000046}";

std::string ClassKey(const TGUID& clsid) { return RegistryPath({kClassesRoot, "CLSID", clsid.ToString()}); }

}  // namespace

std::string ModuleFileName(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  // realpath resolves a relative name and any links; when it fails, the loader's name is returned
  // unchanged.
  return realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
}

void RegisterClassKeys(TRegistryFile& registry, const TGUID& clsid, const std::string& progId,
                       const std::string& description, const TTypeLibInfo& typeLib) {
  const std::string key = ClassKey(clsid);
  // The empty value name writes the key's default value, shown as "@" in the header.
  registry.WriteString(key, "", description);
  // Without a ProgID only the CLSID key is written, and UnregisterClassKeys skips the ProgID key
  // the same way.
  if (!progId.empty()) {
    registry.WriteString(RegistryPath({key, "ProgID"}), "", progId);
    registry.WriteString(RegistryPath({kClassesRoot, progId}), "", description);
    registry.WriteString(RegistryPath({kClassesRoot, progId, "Clsid"}), "", clsid.ToString());
  }
  if (!typeLib.libId.IsNull()) {
    registry.WriteString(RegistryPath({key, "TypeLib"}), "", typeLib.libId.ToString());
    registry.WriteString(RegistryPath({key, "Version"}), "", typeLib.version);
  }
}

void UnregisterClassKeys(TRegistryFile& registry, const TGUID& clsid, const std::string& progId) {
  registry.DeleteKey(ClassKey(clsid));
  if (!progId.empty()) registry.DeleteKey(RegistryPath({kClassesRoot, progId}));
}

void RegisterInprocClass(TRegistryFile& registry, const TComClassInfo& info, const TTypeLibInfo& typeLib,
                         const std::string& modulePath) {
  RegisterClassKeys(registry, info.clsid, info.progId, info.description, typeLib);
  const std::string server = RegistryPath({ClassKey(info.clsid), "InprocServer32"});
  registry.WriteString(server, "", modulePath);
  registry.WriteString(server, "ThreadingModel", info.threadingModel);
}

void UnregisterInprocClass(TRegistryFile& registry, const TComClassInfo& info) {
  UnregisterClassKeys(registry, info.clsid, info.progId);
}

void RegisterTypeLib(TRegistryFile& registry, const TTypeLibInfo& typeLib, const std::string& modulePath) {
  const std::string lib = RegistryPath({kClassesRoot, "TypeLib", typeLib.libId.ToString(), typeLib.version});
  registry.WriteString(lib, "", typeLib.helpString);
  registry.WriteString(RegistryPath({lib, "0", "win32"}), "", modulePath);
  registry.WriteString(RegistryPath({lib, "FLAGS"}), "", "0");
  // HELPDIR is the module's folder with its trailing slash: "/opt/app/lib/libfoo.so" gives
  // "/opt/app/lib/"; a name with no slash gives an empty value.
  const auto slash = modulePath.rfind('/');
  registry.WriteString(RegistryPath({lib, "HELPDIR"}), "",
                       slash == std::string::npos ? std::string() : modulePath.substr(0, slash + 1));
  for (const auto& itf : typeLib.interfaces) {
    const std::string key = RegistryPath({kClassesRoot, "Interface", itf.iid.ToString()});
    registry.WriteString(key, "", itf.name);
    // Every interface of the type library is given the automation marshaller as its proxy.
    registry.WriteString(RegistryPath({key, "ProxyStubClsid32"}), "", kAutomationProxy);
    registry.WriteString(RegistryPath({key, "TypeLib"}), "", typeLib.libId.ToString());
    registry.WriteString(RegistryPath({key, "TypeLib"}), "Version", typeLib.version);
  }
}

void UnregisterTypeLib(TRegistryFile& registry, const TTypeLibInfo& typeLib) {
  for (const auto& itf : typeLib.interfaces) {
    registry.DeleteKey(RegistryPath({kClassesRoot, "Interface", itf.iid.ToString()}));
  }
  const std::string lib = RegistryPath({kClassesRoot, "TypeLib", typeLib.libId.ToString()});
  registry.DeleteKey(RegistryPath({lib, typeLib.version}));
  // The libid key is removed only when no other version is left below it, so another registered
  // version keeps its entries.
  if (registry.SubKeys(lib).empty()) registry.DeleteKey(lib);
}

// The module's own entry points: the file named as the server is the one this code lives in.
HRESULT TComModule::RegisterServer() {
  try {
    TRegistryFile registry;
    // The address of a function of this code locates the module, so the path names the library
    // holding TComModule, not the program that loaded it.
    const std::string path = ModuleFileName(reinterpret_cast<const void*>(&TComModule::Instance));
    if (path.empty()) return SELFREG_E_CLASS;
    for (const auto& info : classes_) RegisterInprocClass(registry, info, typeLib_, path);
    if (!typeLib_.libId.IsNull()) RegisterTypeLib(registry, typeLib_, path);
    if (onRegister_) onRegister_(registry, path);
    return S_OK;
  } catch (...) {
    // No exception leaves RegisterServer; the caller sees only the status.
    return SELFREG_E_CLASS;
  }
}

HRESULT TComModule::UnregisterServer() {
  try {
    TRegistryFile registry;
    for (const auto& info : classes_) UnregisterInprocClass(registry, info);
    if (!typeLib_.libId.IsNull()) UnregisterTypeLib(registry, typeLib_);
    // Removing entries needs no path, so unregistration goes ahead even when it is empty and
    // passes the empty string to the hook.
    if (onUnregister_) onUnregister_(registry, ModuleFileName(reinterpret_cast<const void*>(&TComModule::Instance)));
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace z5::platform
