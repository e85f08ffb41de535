/*
 * Splits a parameter text into arguments in one pass. A run of backslashes is counted first, and
 * only the character after it decides what the run means.
 */
#include "platform/command_line.h"

namespace z5::platform {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const auto blank = [&](std::size_t k) { return text[k] == ' ' || text[k] == '\t'; };
  while (true) {
    while (i < text.size() && blank(i)) ++i;
    if (i >= text.size()) break;

    std::string arg;
    bool quoted = false;
    while (i < text.size() && (quoted || !blank(i))) {
      if (text[i] == '\\') {
        std::size_t slashes = 0;
        while (i < text.size() && text[i] == '\\') ++slashes, ++i;
        // Example: three backslashes and a quote give one backslash and a literal quote. Four give
        // two backslashes, and the quote then opens or closes a group.
        if (i < text.size() && text[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
          // An even count leaves the quote to the code below.
        } else {
          arg.append(slashes, '\\');
        }
      } else if (text[i] == '"') {
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += text[i++];
      }
    }
    // A bare pair of quotes still pushes an empty argument, because the inner loop ran over them.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace z5::platform
