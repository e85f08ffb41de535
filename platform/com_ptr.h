#pragma once

#include <utility>

#include "platform/com_interfaces.h"
#include "platform/ole_error.h"

namespace z5::platform {

// Holds one reference to an interface and releases it when it goes.
template <class I>
class TComPtr {
 public:
  TComPtr() = default;
  // Takes over a reference the caller already holds.
  static TComPtr Attach(I* raw) {
    TComPtr p;
    p.raw_ = raw;
    return p;
  }
  TComPtr(const TComPtr& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  TComPtr(TComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  TComPtr& operator=(TComPtr other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~TComPtr() { Reset(); }

  void Reset() {
    if (auto* raw = std::exchange(raw_, nullptr)) raw->Release();
  }

  I* Get() const { return raw_; }
  I* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

  // For calls that hand out a reference: releases what is held and answers where to put the new one.
  void** Put() {
    Reset();
    return reinterpret_cast<void**>(&raw_);
  }

  // Another interface of the same object; raises EOleSysError when the object has none.
  template <class J>
  TComPtr<J> As() const {
    TComPtr<J> other;
    OleCheck(raw_ == nullptr ? E_POINTER : raw_->QueryInterface(J::IID, other.Put()));
    return other;
  }

 private:
  I* raw_ = nullptr;
};

}  // namespace z5::platform
