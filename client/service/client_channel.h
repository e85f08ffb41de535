#pragma once

#include <string>

namespace z5 {

// Carries one request message to the data service and brings back its response message
// (both as plain SOAP text; the channel applies its own transport encoding).
class IClientChannel {
 public:
  virtual ~IClientChannel() = default;
  // One synchronous exchange. Throws EZ5TransportError when it does not complete.
  virtual std::string Dispatch(const std::string& request) = 0;
};

}  // namespace z5
