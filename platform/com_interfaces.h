#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/guid.h"

// The binary contract between a program and the in-process components it loads: status codes,
// strings that cross the boundary, and the base interfaces. An interface is a pure abstract class
// with no virtual destructor (its slot order is the contract), released through Release, never
// deleted by its holder.

namespace z5::platform {

using HRESULT = int32_t;

constexpr HRESULT MakeHResult(uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);
constexpr HRESULT CO_E_CLASSSTRING = MakeHResult(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = MakeHResult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = MakeHResult(0x800401F9);
constexpr HRESULT SELFREG_E_TYPELIB = MakeHResult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = MakeHResult(0x80040201);

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// A string that crosses the boundary: UTF-8, NUL-terminated, allocated by SysAllocString and freed
// by whoever receives it with SysFreeString (both sides share the C library's heap).
using BSTR = char*;

inline BSTR SysAllocString(const char* text) {
  const size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<BSTR>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}
inline void SysFreeString(BSTR text) { std::free(text); }

class IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{00000000-0000-0000-C000-000000000046}");

  virtual HRESULT QueryInterface(const TGUID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{00000001-0000-0000-C000-000000000046}");
  using Parent = IUnknown;

  // `outer` must be null: no component of ours aggregates.
  virtual HRESULT CreateInstance(IUnknown* outer, const TGUID& iid, void** object) = 0;
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The late-binding slots of a dual interface. Callers here bind early, through the slots that
// follow; these four keep their places in the table and answer E_NOTIMPL.
class IDispatch : public IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{00020400-0000-0000-C000-000000000046}");
  using Parent = IUnknown;

  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  virtual HRESULT GetTypeInfo(uint32_t index, uint32_t locale, void** typeInfo) = 0;
  virtual HRESULT GetIDsOfNames(const TGUID& iid, char** names, uint32_t count, uint32_t locale,
                                int32_t* dispIds) = 0;
  virtual HRESULT Invoke(int32_t dispId, const TGUID& iid, uint32_t locale, uint16_t flags,
                         void* params, void* result, void* exceptionInfo, uint32_t* argumentError) = 0;

 protected:
  ~IDispatch() = default;
};

// The description of the last failed call on an object. COM keeps this per thread in its runtime;
// here no runtime is shared between a program and the components it loads, so the object that
// failed keeps it for its caller.
class ILastErrorInfo : public IUnknown {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{4A3EB9E6-2767-4C6D-AE9A-7DC5A06A2095}");
  using Parent = IUnknown;

  // S_FALSE and a null description when no call has failed.
  virtual HRESULT GetLastErrorDescription(BSTR* description) = 0;

 protected:
  ~ILastErrorInfo() = default;
};

}  // namespace z5::platform

// The entry points every in-process component library exports, with C linkage.
extern "C" {
using DllGetClassObjectProc = z5::platform::HRESULT (*)(const z5::platform::TGUID* clsid,
                                                        const z5::platform::TGUID* iid, void** object);
using DllCanUnloadNowProc = z5::platform::HRESULT (*)();
using DllRegisterServerProc = z5::platform::HRESULT (*)();
using DllUnregisterServerProc = z5::platform::HRESULT (*)();
}
