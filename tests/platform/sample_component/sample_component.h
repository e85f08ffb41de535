#pragma once

// A small in-process component that the component layer's tests load as a real shared library.

#include "platform/com_interfaces.h"

namespace z5::platform::sample {

inline constexpr TGUID CLASS_SampleCounter = TGUID::FromLiteral("{6E1C2B7A-3F4D-4A9B-8C21-5D0E7F9A1B34}");
inline constexpr TGUID LIBID_SampleLib = TGUID::FromLiteral("{0B7D5E21-9A3C-4F6E-B812-47C9D3E5A6F0}");
inline constexpr char kSampleProgID[] = "SampleLib.SampleCounter";

class ISampleCounter : public IDispatch {
 public:
  static constexpr TGUID IID = TGUID::FromLiteral("{D2A4F6B8-1C3E-4B5D-9F7A-2E4C6A8B0D13}");
  using Parent = IDispatch;

  virtual HRESULT Add(int32_t amount, int32_t* total) = 0;
  // Fails with `message` as its description.
  virtual HRESULT Fail(const char* message) = 0;
  // The number of live objects in the component's own module.
  virtual HRESULT ModuleObjects(int32_t* count) = 0;

 protected:
  ~ISampleCounter() = default;
};

}  // namespace z5::platform::sample
