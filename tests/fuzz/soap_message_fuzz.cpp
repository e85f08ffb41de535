// A received SOAP message: parsed, then its parameters read by the names the channel asks for.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string_view>

#include "client/service/soap_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  z5::TSoapMessage message;
  try {
    message.ReadFromStream(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    return 0;
  }
  message.MessageName();
  for (const char* name : {"Result", "SessionInfo", "Events", "Buffer", "StartByte"}) {
    if (!message.HasParameter(name)) continue;
    try {
      message.ReadString(name);
      message.ReadInteger(name);
    } catch (const std::exception&) {
    }
    try {
      message.ReadBinary(name);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
