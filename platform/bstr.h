#pragma once

#include <string>
#include <utility>

#include "platform/com_interfaces.h"

namespace z5::platform {

// Receives one string out-argument of a component call and frees it when it goes:
//
//   TBStr path;
//   OleCheck(runner->GetOutputFile(guid, path.Put()), runner.Get());
//   std::string file = path.Text();
class TBStr {
 public:
  TBStr() = default;
  TBStr(const TBStr&) = delete;
  TBStr& operator=(const TBStr&) = delete;
  ~TBStr() { SysFreeString(value_); }

  // Frees what is held and answers where the callee puts the new string.
  BSTR* Put() {
    SysFreeString(std::exchange(value_, nullptr));
    return &value_;
  }
  // Null reads as empty text.
  std::string Text() const { return value_ == nullptr ? std::string() : std::string(value_); }

 private:
  BSTR value_ = nullptr;
};

}  // namespace z5::platform
