/*
 * Carries in-memory state across an exec through one environment variable, and runs the program
 * again with a rebuilt environment. Encode writes semicolon-separated name=value fields, and
 * Decode refuses any text of another shape. TakeHandOverState reads and removes the variable in
 * the new image. ReExec drops the inherited display and hand-over variables, adds the given
 * desktop's variables and the encoded record, then calls execve.
 */
#include "client/shell/desktop/desktop_hand_over.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace z5 {
namespace {

// Kept in the order of the desktop values ReExec pairs with it by index.
constexpr const char* kDisplayVariables[] = {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};

// Matches a whole name followed by '=': for DISPLAY, "DISPLAY=:0" and "DISPLAY=" match but
// "DISPLAYX=1" does not.
bool Names(const std::string& assignment, const char* name) {
  const std::size_t length = std::strlen(name);
  return assignment.compare(0, length, name) == 0 && assignment.size() > length && assignment[length] == '=';
}

}  // namespace

std::string THandOverState::Encode() const {
  // The four counted fields come first, e.g. "lock=3;com=0;status=1;holders=:1.5,:1.9". An empty
  // list still writes "holders=".
  std::string text = "lock=" + std::to_string(LockFd) + ";com=" + (COMMode ? "1" : "0") +
                     ";status=" + std::to_string(ServiceStatus) + ";holders=";
  for (std::size_t i = 0; i < Holders.size(); ++i) text += (i ? "," : "") + Holders[i];
  if (QuitRequest) text += ";quit=1";
  if (RetryConnection > 0) {
    char retry[32];
    // Seventeen significant digits let stod in Decode read back the same double.
    std::snprintf(retry, sizeof retry, "%.17g", RetryConnection);
    text += std::string(";retry=") + retry;
  }
  return text;
}

std::optional<THandOverState> THandOverState::Decode(const std::string& text) {
  THandOverState state;
  int fields = 0;
  std::istringstream parts(text);
  try {
    for (std::string part; std::getline(parts, part, ';');) {
      const auto equals = part.find('=');
      if (equals == std::string::npos) return std::nullopt;
      const std::string name = part.substr(0, equals), value = part.substr(equals + 1);
      if (name == "lock") {
        state.LockFd = std::stoi(value);
      } else if (name == "com") {
        state.COMMode = value == "1";
      } else if (name == "status") {
        state.ServiceStatus = std::stoi(value);
        if (state.ServiceStatus < 0 || state.ServiceStatus > 4) return std::nullopt;
      } else if (name == "holders") {
        std::istringstream names(value);
        for (std::string holder; std::getline(names, holder, ',');) {
          if (!holder.empty()) state.Holders.push_back(holder);
        }
      } else if (name == "quit") {
        // Said only when set.
        if (value != "1") return std::nullopt;
        state.QuitRequest = true;
        continue;
      } else if (name == "retry") {
        std::size_t used = 0;
        state.RetryConnection = std::stod(value, &used);
        // Trailing text, infinities, NaN and non-positive values are refused, since 0 is what
        // means no retry.
        if (used != value.size() || !std::isfinite(state.RetryConnection) || state.RetryConnection <= 0) {
          return std::nullopt;
        }
        continue;
      } else {
        return std::nullopt;
      }
      ++fields;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Only lock, com, status and holders add to the count. quit and retry skip it because they are
  // written only when set.
  if (fields != 4) return std::nullopt;
  return state;
}

std::optional<THandOverState> TakeHandOverState() {
  const char* text = std::getenv(kHandOverVariable);
  if (text == nullptr) return std::nullopt;
  // Decoded before unsetenv, which may invalidate the pointer getenv returned. A record that fails
  // to decode is removed all the same.
  auto state = THandOverState::Decode(text);
  ::unsetenv(kHandOverVariable);
  return state;
}

std::string ReExec(const std::vector<std::string>& arguments, const std::optional<TDisplayEnvironment>& desktop,
                   const THandOverState& state, const std::string& program) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string assignment = *entry;
    bool display = Names(assignment, kHandOverVariable);
    for (const char* name : kDisplayVariables) display = display || Names(assignment, name);
    if (!display) environment.push_back(assignment);
  }
  if (desktop) {
    const std::string values[] = {desktop->Display, desktop->XAuthority, desktop->WaylandDisplay,
                                  desktop->SessionType};
    for (std::size_t i = 0; i < std::size(values); ++i) {
      if (!values[i].empty()) environment.push_back(std::string(kDisplayVariables[i]) + "=" + values[i]);
    }
  }
  // Appended after any inherited copy was dropped, so the new image finds one record.
  environment.push_back(std::string(kHandOverVariable) + "=" + state.Encode());

  std::vector<char*> argv, envp;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // argv and envp point into arguments and environment, which stay alive until execve replaces the
  // image.
  for (auto& assignment : environment) envp.push_back(assignment.data());
  envp.push_back(nullptr);
  // By default the image that runs now, even when a newer program file has been installed over it
  // since.
  ::execve(program.c_str(), argv.data(), envp.data());
  // Reached only when execve fails, with the current image still running.
  return std::strerror(errno);
}

}  // namespace z5
