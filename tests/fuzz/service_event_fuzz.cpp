// The one-line text form of a service event, as read back from the client file and logs. Whatever
// the text, reading it must not fail, and an event read once writes out a text that reads back to
// the same event.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/service/service_event.h"

namespace {

bool SameEvent(const z5::TServiceEvent& a, const z5::TServiceEvent& b) {
  return a.AsText() == b.AsText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  z5::TServiceEvent event;
  try {
    event.SetAsText(text);
  } catch (const std::exception&) {
    return 0;
  }
  z5::TServiceEvent again;
  again.SetAsText(event.AsText());
  if (!SameEvent(event, again)) std::abort();
  event.CommandKind();
  event.GetParam(0);
  event.CategoryName();
  return 0;
}
