// The service message document a data service sends: parsed and checked, then every event read into
// the client's event record and the document written out again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "client/service/service_event.h"
#include "client/service/service_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const auto message = z5::LoadServiceMessage(text, "fuzz-token");
    const auto header = message->Header();
    const auto client = message->Client();
    const auto events = message->Event();
    const int count = events->Count();
    for (int i = 0; i < count; ++i) {
      z5::TServiceEvent event;
      event.LoadFromXML(*events->Item(i));
      event.SaveToXML(*events->Add());
    }
    message->XML();
  } catch (const std::exception&) {
  }
  return 0;
}
