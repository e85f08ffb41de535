// The launcher's command line: the input split at NUL bytes into arguments, parsed and checked as the
// program does, with its messages going nowhere.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/corvid_launcher.h"
#include "launcher/option_value.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  std::string::size_type start = 0;
  while (start <= text.size() && !text.empty()) {
    const auto end = text.find('\0', start);
    arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& argument : arguments) {
    try {
      corvid::OptionValue(argument);
    } catch (const std::exception&) {
    }
  }
  std::ostringstream output;
  corvid::TCorvidLauncher launcher(arguments, output);
  launcher.Run();
  return 0;
}
