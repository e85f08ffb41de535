#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/com_interfaces.h"
#include "platform/ole_error.h"

namespace z5::platform {

class TRegistryFile;

// One class that a component library serves.
struct TComClassInfo {
  TGUID clsid;
  std::string progId;       // "Library.Class"
  std::string description;  // the class's help string
  std::string threadingModel = "Apartment";
  IUnknown* (*create)() = nullptr;  // a new object without references
};

// The type library of a component library and the interfaces it describes.
struct TTypeLibInfo {
  struct Interface {
    TGUID iid;
    std::string name;
  };
  TGUID libId;
  std::string version = "1.0";
  std::string helpString;
  std::vector<Interface> interfaces;
};

// What one module (a program or a component library) serves and how many of its objects live.
// Each component library links its own copy of this layer, so each has its own module.
class TComModule {
 public:
  static TComModule& Instance();

  void AddClass(TComClassInfo info);
  void SetTypeLib(TTypeLibInfo info);
  const std::vector<TComClassInfo>& Classes() const { return classes_; }
  const TTypeLibInfo& TypeLib() const { return typeLib_; }

  // Live objects and server locks: a library may be unloaded when both are zero.
  void ObjectCreated() { ++objects_; }
  void ObjectDestroyed() { --objects_; }
  void LockServer(bool lock) { lock ? ++locks_ : --locks_; }
  bool CanUnload() const { return objects_ == 0 && locks_ == 0; }

  // The entry points of a component library.
  HRESULT GetClassObject(const TGUID& clsid, const TGUID& iid, void** object);
  HRESULT CanUnloadNow() const { return CanUnload() ? S_OK : S_FALSE; }
  // Writes (removes) the entries of every class, its programmatic identifier, the type library and
  // its interfaces in the registry file, naming this module's own file as the server.
  HRESULT RegisterServer();
  HRESULT UnregisterServer();

  // What a library writes beside its classes when it registers (settings and traces that other
  // programs read), and removes when it unregisters. Both run after the class entries; an exception
  // fails the registration with SELFREG_E_CLASS.
  using RegistrationStep = std::function<void(TRegistryFile& registry, const std::string& modulePath)>;
  void SetRegistrationSteps(RegistrationStep onRegister, RegistrationStep onUnregister);

 private:
  std::vector<TComClassInfo> classes_;
  TTypeLibInfo typeLib_;
  RegistrationStep onRegister_;
  RegistrationStep onUnregister_;
  std::atomic<int> objects_{0};
  std::atomic<int> locks_{0};
};

// True when `iid` names `I` or one of the interfaces it derives from.
template <class I>
constexpr bool InterfaceChainHas(const TGUID& iid) {
  if (iid == I::IID) return true;
  if constexpr (requires { typename I::Parent; }) {
    return InterfaceChainHas<typename I::Parent>(iid);
  } else {
    return false;
  }
}

// The implementation of IUnknown and ILastErrorInfo for an object that implements `Interfaces`.
// It lives while it has references and counts itself in its module. Method bodies run through
// SafeCall, so that no exception crosses the boundary: it becomes a failed status and its message
// the description the caller reads (OleCheck turns both back into an exception).
template <class First, class... Rest>
class TComObject : public First, public Rest..., public ILastErrorInfo {
 public:
  TComObject() { TComModule::Instance().ObjectCreated(); }
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

  IUnknown* GetUnknown() { return static_cast<First*>(this); }

  HRESULT QueryInterface(const TGUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (InterfaceChainHas<First>(iid)) {
      *object = static_cast<First*>(this);
    } else {
      ((*object == nullptr && InterfaceChainHas<Rest>(iid) ? (*object = static_cast<Rest*>(this)) : nullptr), ...);
      if (*object == nullptr && iid == ILastErrorInfo::IID) *object = static_cast<ILastErrorInfo*>(this);
    }
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }

  uint32_t AddRef() override { return ++references_; }

  uint32_t Release() override {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetLastErrorDescription(BSTR* description) override {
    if (description == nullptr) return E_POINTER;
    std::lock_guard lock(errorMutex_);
    *description = lastError_.empty() ? nullptr : SysAllocString(lastError_.c_str());
    return lastError_.empty() ? S_FALSE : S_OK;
  }

 protected:
  virtual ~TComObject() { TComModule::Instance().ObjectDestroyed(); }

  template <class Body>
  HRESULT SafeCall(Body&& body) noexcept {
    try {
      body();
      SetLastError("");
      return S_OK;
    } catch (const EOleSysError& e) {
      SetLastError(e.what());
      return e.ErrorCode();
    } catch (const std::exception& e) {
      SetLastError(e.what());
      return E_FAIL;
    } catch (...) {
      SetLastError("Unexpected failure");
      return E_UNEXPECTED;
    }
  }

 private:
  void SetLastError(const std::string& text) noexcept {
    try {
      std::lock_guard lock(errorMutex_);
      lastError_ = text;
    } catch (...) {
    }
  }

  std::atomic<uint32_t> references_{0};
  std::mutex errorMutex_;
  std::string lastError_;
};

// An automation object behind a dual interface `I` (derived from IDispatch): callers bind to the
// slots after IDispatch's, so the late-binding slots only keep their places.
template <class I, class... Rest>
class TAutoObject : public TComObject<I, Rest...> {
 public:
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (count != nullptr) *count = 0;
    return E_NOTIMPL;
  }
  HRESULT GetTypeInfo(uint32_t, uint32_t, void**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const TGUID&, char**, uint32_t, uint32_t, int32_t*) override { return E_NOTIMPL; }
  HRESULT Invoke(int32_t, const TGUID&, uint32_t, uint16_t, void*, void*, void*, uint32_t*) override {
    return E_NOTIMPL;
  }
};

// The `create` function of TComClassInfo for an object class T.
template <class T>
IUnknown* CreateComInstance() {
  return (new T)->GetUnknown();
}

}  // namespace z5::platform

// Defines the four exported entry points of a component library. `Setup` is a function that fills
// the module (AddClass, SetTypeLib); it runs once, before the first entry point does its work.
// Component libraries are built with hidden symbols (z5_inproc_component in CMake), so only these
// are visible to the program that loads them.
#define Z5_INPROC_SERVER_ENTRY_POINTS(Setup)                                                       \
  namespace {                                                                                      \
  z5::platform::TComModule& Z5InprocModule() {                                                     \
    static std::once_flag once;                                                                    \
    std::call_once(once, [] { Setup(z5::platform::TComModule::Instance()); });                     \
    return z5::platform::TComModule::Instance();                                                   \
  }                                                                                                \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) z5::platform::HRESULT DllGetClassObject(       \
      const z5::platform::TGUID* clsid, const z5::platform::TGUID* iid, void** object) {           \
    if (clsid == nullptr || iid == nullptr) return z5::platform::E_POINTER;                        \
    return Z5InprocModule().GetClassObject(*clsid, *iid, object);                                  \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) z5::platform::HRESULT DllCanUnloadNow() {      \
    return Z5InprocModule().CanUnloadNow();                                                        \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) z5::platform::HRESULT DllRegisterServer() {    \
    return Z5InprocModule().RegisterServer();                                                      \
  }                                                                                                \
  extern "C" __attribute__((visibility("default"))) z5::platform::HRESULT DllUnregisterServer() {  \
    return Z5InprocModule().UnregisterServer();                                                    \
  }
