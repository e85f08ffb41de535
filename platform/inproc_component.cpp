/*
 * Resolves a class identifier to a shared library through the registry file and creates objects
 * from that library. CoGetClassObject reads the InprocServer32 path, and TLibraryCache opens each
 * path once and keeps it open. The library's DllGetClassObject then supplies the factory that
 * CoCreateInstance asks for the new object. Registration calls instead open the library through
 * TLoadedLibrary for one call and close it afterwards.
 */
#include "platform/inproc_component.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/ole_error.h"
#include "platform/registry_file.h"

namespace z5::platform {
namespace {

constexpr char kClassesRoot[] = "HKEY_CLASSES_ROOT";

// The libraries loaded for classes, by file name, for the life of the process or until
// CoFreeUnusedLibraries finds them idle.
class TLibraryCache {
 public:
  // A function-local static: built on first use with thread-safe initialization and shared by
  // every caller.
  static TLibraryCache& Instance() {
    static TLibraryCache cache;
    return cache;
  }

  void* Load(const std::string& path) {
    std::lock_guard lock(mutex_);
    // A cached path returns its handle without a second dlopen, so each registered path is opened
    // once, however many objects are created.
    if (auto it = libraries_.find(path); it != libraries_.end()) return it->second;
    // RTLD_NOW makes unresolved symbols fail here rather than at the first call; RTLD_LOCAL keeps
    // the library's symbols from being used to resolve other libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      throw EOleSysError(SysErrorMessage(CO_E_DLLNOTFOUND) + ": " + (error ? error : path), CO_E_DLLNOTFOUND);
    }
    libraries_.emplace(path, handle);
    return handle;
  }

  void FreeUnused() {
    std::lock_guard lock(mutex_);
    for (auto it = libraries_.begin(); it != libraries_.end();) {
      // A library that exports no DllCanUnloadNow stays loaded; erase returns the following
      // element, so the loop goes on after a removal.
      auto canUnload = reinterpret_cast<DllCanUnloadNowProc>(dlsym(it->second, "DllCanUnloadNow"));
      if (canUnload != nullptr && canUnload() == S_OK) {
        dlclose(it->second);
        it = libraries_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  std::mutex mutex_;
  std::map<std::string, void*> libraries_;
};

template <class Proc>
Proc EntryPoint(void* handle, const char* name) {
  auto proc = reinterpret_cast<Proc>(dlsym(handle, name));
  if (proc == nullptr) {
    throw EOleSysError(SysErrorMessage(CO_E_ERRORINDLL) + ": no " + name, CO_E_ERRORINDLL);
  }
  return proc;
}

// A library loaded only for one registration call.
class TLoadedLibrary {
 public:
  explicit TLoadedLibrary(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (handle_ == nullptr) {
      const char* error = dlerror();
      throw EOleSysError(SysErrorMessage(CO_E_DLLNOTFOUND) + ": " + (error ? error : path), CO_E_DLLNOTFOUND);
    }
  }
  // The destructor closes the library even when the entry point is missing or the registration
  // call fails.
  ~TLoadedLibrary() { dlclose(handle_); }
  TLoadedLibrary(const TLoadedLibrary&) = delete;
  TLoadedLibrary& operator=(const TLoadedLibrary&) = delete;
  void* Handle() const { return handle_; }

 private:
  void* handle_;
};

}  // namespace

TGUID ProgIDToClassID(const std::string& progId) {
  const std::string text = TRegistryFile().ReadString(RegistryPath({kClassesRoot, progId, "Clsid"}), "");
  // The registered ProgID is tried first; failing that, the text is parsed itself, so a braced
  // class identifier works directly.
  if (auto clsid = TGUID::Parse(text)) return *clsid;
  if (auto clsid = TGUID::Parse(progId)) return *clsid;
  throw EOleSysError(SysErrorMessage(CO_E_CLASSSTRING), CO_E_CLASSSTRING);
}

std::string InprocServerPath(const TGUID& clsid) {
  return TRegistryFile().ReadString(RegistryPath({kClassesRoot, "CLSID", clsid.ToString(), "InprocServer32"}), "");
}

void CoGetClassObject(const TGUID& clsid, const TGUID& iid, void** object) {
  const std::string path = InprocServerPath(clsid);
  // An empty path means the class is not registered, and this is reported before any library is
  // loaded.
  if (path.empty()) throw EOleSysError(SysErrorMessage(REGDB_E_CLASSNOTREG), REGDB_E_CLASSNOTREG);
  void* handle = TLibraryCache::Instance().Load(path);
  OleCheck(EntryPoint<DllGetClassObjectProc>(handle, "DllGetClassObject")(&clsid, &iid, object));
}

void CoCreateInstance(const TGUID& clsid, const TGUID& iid, void** object) {
  TComPtr<IClassFactory> factory;
  CoGetClassObject(clsid, IClassFactory::IID, factory.Put());
  // The null outer object means the new object is not aggregated.
  OleCheck(factory->CreateInstance(nullptr, iid, object), factory.Get());
}

void CoFreeUnusedLibraries() { TLibraryCache::Instance().FreeUnused(); }

void RegisterServerLibrary(const std::string& libraryPath) {
  TLoadedLibrary library(libraryPath);
  OleCheck(EntryPoint<DllRegisterServerProc>(library.Handle(), "DllRegisterServer")());
}

void UnregisterServerLibrary(const std::string& libraryPath) {
  TLoadedLibrary library(libraryPath);
  OleCheck(EntryPoint<DllUnregisterServerProc>(library.Handle(), "DllUnregisterServer")());
}

}  // namespace z5::platform
