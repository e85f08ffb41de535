#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace z5::platform {

// Base of the system's own exceptions. Failures are logged and answered as
// "<class name>: <message>", so every exception class knows its own name.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual const char* ClassName() const noexcept { return "Exception"; }
};

// The class name of any exception: our own report theirs, anything else counts as "Exception".
std::string ClassNameOf(const std::exception& e);

// "<class name>: <message>"
std::string DescribeException(const std::exception& e);

}  // namespace z5::platform

// Declares an exception class that carries a message and reports its own name.
#define Z5_DECLARE_EXCEPTION(Name, Base)                                      \
  class Name : public Base {                                                  \
   public:                                                                    \
    using Z5Base = Base;                                                      \
    using Z5Base::Z5Base;                                                     \
    const char* ClassName() const noexcept override { return #Name; }         \
  }
