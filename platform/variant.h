#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/com_interfaces.h"

// The automation value that crosses the component boundary, as small as the interfaces here need:
// a null value, or a one-dimensional array of strings. Like BSTR, its storage comes from the C
// library's heap, which a program and the components it loads share.
//
// Ownership: a VARIANT passed by value (`const VARIANT&`) stays its caller's; the callee reads it
// and copies what it keeps. Whoever owns a VARIANT frees it with VariantClear, which frees the
// array and every string in it. TVariant does that for C++ code:
//
//   z5::platform::TVariant params = z5::platform::TVariant::StringArray({"a", "b"});
//   runner->RunQuery(guid, params.Get(), &ran);              // params still owns the array
//   auto items = z5::platform::ReadStringArray(params.Get());  // in a callee: copies, or nullopt

namespace z5::platform {

using VARTYPE = uint16_t;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_ARRAY = 0x2000;

// An automation boolean: 0 is false, any other value true; this side writes -1 for true.
using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
constexpr VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }
constexpr bool FromVariantBool(VARIANT_BOOL value) { return value != 0; }

// One-dimensional array of strings with bounds lowerBound .. lowerBound + count - 1.
struct SAFEARRAY {
  uint16_t dimensions;  // always 1 here
  VARTYPE elementType;  // always VT_BSTR here
  int32_t lowerBound;
  uint32_t count;
  BSTR* elements;  // count entries, each owned by the array (null reads as an empty string)
};

struct VARIANT {
  VARTYPE vt;
  union {
    BSTR bstrVal;       // VT_BSTR
    SAFEARRAY* parray;  // VT_ARRAY | VT_BSTR
  };
};

inline void VariantInit(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->parray = nullptr;
}

// A new array of `count` empty strings, or null when memory runs out.
inline SAFEARRAY* SafeArrayCreateVector(VARTYPE elementType, int32_t lowerBound, uint32_t count) {
  if (elementType != VT_BSTR) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (array == nullptr) return nullptr;
  array->dimensions = 1;
  array->elementType = elementType;
  array->lowerBound = lowerBound;
  array->count = count;
  array->elements = static_cast<BSTR*>(std::calloc(count == 0 ? 1 : count, sizeof(BSTR)));
  if (array->elements == nullptr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

inline HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  for (uint32_t i = 0; i < array->count; ++i) SysFreeString(array->elements[i]);
  std::free(array->elements);
  std::free(array);
  return S_OK;
}

// Stores a copy of `text` at `index` (within the bounds), freeing what was there.
inline HRESULT SafeArrayPutString(SAFEARRAY* array, int32_t index, const char* text) {
  if (array == nullptr || text == nullptr) return E_POINTER;
  const int64_t offset = int64_t{index} - array->lowerBound;
  if (offset < 0 || offset >= array->count) return E_INVALIDARG;
  BSTR copy = SysAllocString(text);
  if (copy == nullptr) return E_OUTOFMEMORY;
  SysFreeString(array->elements[offset]);
  array->elements[offset] = copy;
  return S_OK;
}

inline HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_POINTER;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  if (value->vt == (VT_ARRAY | VT_BSTR)) SafeArrayDestroy(value->parray);
  VariantInit(value);
  return S_OK;
}

// The strings of a one-dimensional string array with lower bound 0, copied; nullopt for anything
// else (a null or empty variant among them).
inline std::optional<std::vector<std::string>> ReadStringArray(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_BSTR) || value.parray == nullptr) return std::nullopt;
  const SAFEARRAY& array = *value.parray;
  if (array.dimensions != 1 || array.elementType != VT_BSTR || array.lowerBound != 0) return std::nullopt;
  std::vector<std::string> items;
  items.reserve(array.count);
  for (uint32_t i = 0; i < array.count; ++i) items.emplace_back(array.elements[i] ? array.elements[i] : "");
  return items;
}

// Owns one VARIANT and clears it when it goes.
class TVariant {
 public:
  TVariant() { VariantInit(&value_); }
  TVariant(const TVariant&) = delete;
  TVariant& operator=(const TVariant&) = delete;
  TVariant(TVariant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  TVariant& operator=(TVariant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = std::exchange(other.value_, VARIANT{VT_EMPTY, {nullptr}});
    }
    return *this;
  }
  ~TVariant() { VariantClear(&value_); }

  static TVariant Null() {
    TVariant v;
    v.value_.vt = VT_NULL;
    return v;
  }

  // An array of `items` with bounds 0 .. size - 1. Throws std::bad_alloc when memory runs out.
  static TVariant StringArray(const std::vector<std::string>& items) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<uint32_t>(items.size()));
    if (array == nullptr) throw std::bad_alloc();
    TVariant v;
    v.value_.vt = VT_ARRAY | VT_BSTR;
    v.value_.parray = array;
    for (size_t i = 0; i < items.size(); ++i) {
      if (Failed(SafeArrayPutString(array, static_cast<int32_t>(i), items[i].c_str()))) throw std::bad_alloc();
    }
    return v;
  }

  const VARIANT& Get() const { return value_; }
  bool IsNull() const { return value_.vt == VT_NULL; }

 private:
  VARIANT value_;
};

}  // namespace z5::platform
