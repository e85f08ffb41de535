/*
 * Serves the class objects of a component library. GetClassObject finds the registered class by
 * its identifier and hands out a new factory, and the factory's CreateInstance builds an object
 * through that class's create function. The module is one static instance per library, which
 * AddClass and SetTypeLib fill before any lookup.
 */
#include "platform/com_object.h"

#include <new>

namespace z5::platform {
namespace {

// The class object of one class: makes new objects through the class's `create`.
class TClassFactory final : public TComObject<IClassFactory> {
 public:
  explicit TClassFactory(IUnknown* (*create)()) : create_(create) {}

  HRESULT CreateInstance(IUnknown* outer, const TGUID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Aggregation is refused before anything is created, so a refused call leaves no object
    // behind.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* instance = nullptr;
    try {
      instance = create_();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_UNEXPECTED;
    }
    // create answers an object with no references. AddRef and then Release around QueryInterface
    // leave only the caller's reference on success, and delete the object when the interface is
    // missing.
    instance->AddRef();
    const HRESULT hr = instance->QueryInterface(iid, object);
    instance->Release();
    return hr;
  }

  HRESULT LockServer(bool lock) override {
    // Counted in the module, so CanUnload answers false while any lock is held.
    TComModule::Instance().LockServer(lock);
    return S_OK;
  }

 private:
  IUnknown* (*create_)();
};

}  // namespace

TComModule& TComModule::Instance() {
  static TComModule module;
  return module;
}

void TComModule::AddClass(TComClassInfo info) { classes_.push_back(std::move(info)); }

void TComModule::SetTypeLib(TTypeLibInfo info) { typeLib_ = std::move(info); }

void TComModule::SetRegistrationSteps(RegistrationStep onRegister, RegistrationStep onUnregister) {
  onRegister_ = std::move(onRegister);
  onUnregister_ = std::move(onUnregister);
}

HRESULT TComModule::GetClassObject(const TGUID& clsid, const TGUID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (const auto& info : classes_) {
    if (info.clsid != clsid) continue;
    // Multi-instance: every request gets a factory, every factory call a new object.
    auto* factory = new (std::nothrow) TClassFactory(info.create);
    if (factory == nullptr) return E_OUTOFMEMORY;
    // The same temporary reference as in CreateInstance: a factory asked for an interface it lacks
    // is deleted by this Release.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(iid, object);
    factory->Release();
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace z5::platform
