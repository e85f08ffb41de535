/*
 * Opens a file or program through platform::ShellExecuteOpen and turns any exception into false;
 * for COMMAND.COM, the parameters first lose an enclosing pair of quotes.
 */
#include "client/service/shell_open.h"

#include <algorithm>
#include <cctype>

#include "platform/shell_execute.h"

namespace z5 {
namespace {

// Matches COMMAND.COM anywhere in the name and in any letter case, so "c:\dos\command.com"
// matches.
bool NamesCommandCom(std::string fileName) {
  std::transform(fileName.begin(), fileName.end(), fileName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return fileName.find("COMMAND.COM") != std::string::npos;
}

}  // namespace

bool ShellOpen(TWindowHandle /*window*/, const std::string& fileName, const std::string& parameters) {
  if (fileName.empty()) return true;
  try {
    std::string params = parameters;
    // A lone quote counts as both ends: pop_back empties it, so the guarded erase is skipped and
    // empty parameters are passed on.
    if (NamesCommandCom(fileName) && !params.empty() && params.front() == '"' && params.back() == '"') {
      params.pop_back();
      if (!params.empty()) params.erase(0, 1);
    }
    return platform::ShellExecuteOpen(fileName, params);
  } catch (...) {
    return false;
  }
}

}  // namespace z5
