// The one-line text form of a service event, as read back from the client file and logs. Whatever
// the text, reading it must not fail. The form is lossy (times to the precision of the regional
// format, line breaks as blanks), so the promise is that what it writes once it then keeps: the text
// of an event read back from its own text is that text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/service/service_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  z5::TServiceEvent event;
  try {
    event.SetAsText(text);
  } catch (const std::exception&) {
    return 0;
  }
  z5::TServiceEvent written;
  written.SetAsText(event.AsText());
  const std::string text2 = written.AsText();
  z5::TServiceEvent again;
  again.SetAsText(text2);
  if (again.AsText() != text2) std::abort();
  event.CommandKind();
  event.GetParam(0);
  event.CategoryName();
  return 0;
}
