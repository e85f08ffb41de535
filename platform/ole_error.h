#pragma once

#include <string>

#include "platform/com_interfaces.h"
#include "platform/exception.h"

namespace z5::platform {

// A failed status from a component, as an exception: the message is the component's own
// description of the failure when it left one, else the text of the status code.
class EOleSysError : public Exception {
 public:
  EOleSysError(const std::string& message, HRESULT errorCode) : Exception(message), errorCode_(errorCode) {}
  const char* ClassName() const noexcept override { return "EOleSysError"; }
  HRESULT ErrorCode() const { return errorCode_; }

 private:
  HRESULT errorCode_;
};

// A failure that the called object described itself.
class EOleException : public EOleSysError {
 public:
  using EOleSysError::EOleSysError;
  const char* ClassName() const noexcept override { return "EOleException"; }
};

// The text of a status code ("Class not registered", ...), or "Error 0x8XXXXXXX" for others.
std::string SysErrorMessage(HRESULT hr);

// Raises EOleSysError for a failed status.
void OleCheck(HRESULT hr);
// Raises for a failed status of a call on `object`, with the object's description when it has one.
void OleCheck(HRESULT hr, IUnknown* object);

}  // namespace z5::platform
