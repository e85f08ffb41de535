// The delimited parameter list. Any text splits into items, and a list written out reads back as the
// same list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/service/delimited_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = z5::ParseDelimitedText(text);
  if (z5::ParseDelimitedText(z5::DelimitedText(items)) != items) std::abort();

  // The input taken as a list of items split at NUL bytes: writing must keep every item whole.
  std::vector<std::string> list;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = text.find('\0', start);
    list.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (z5::ParseDelimitedText(z5::DelimitedText(list)) != list) std::abort();
  return 0;
}
