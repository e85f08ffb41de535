/*
 * Names any exception for log lines: the system's own classes report their declared name, all
 * others count as "Exception".
 */
#include "platform/exception.h"

namespace z5::platform {

std::string ClassNameOf(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  return "Exception";
}

std::string DescribeException(const std::exception& e) {
  return ClassNameOf(e) + ": " + e.what();
}

}  // namespace z5::platform
