/*
 * Masks password values before an event reaches the log. EventLogText copies the event and
 * replaces the value of each key=value parameter whose key IsPasswordKey accepts. It formats the
 * copy only when something was masked.
 */
#include "client/service/event_log_text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace z5 {
namespace {

constexpr std::string_view kMask = "********";

std::string Lower(const std::string& text) {
  std::string out = text;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool IsPasswordKey(const std::string& key) {
  static constexpr std::array<std::string_view, 4> kWords = {"password", "passwd", "passphrase",
                                                             "pwd"};
  const std::string lower = Lower(key);
  // Any of the four words anywhere in the lowercased key counts, so "ServicePassword" and "DBPwd"
  // both match.
  return std::any_of(kWords.begin(), kWords.end(), [&](std::string_view word) {
    return lower.find(word) != std::string::npos;
  });
}

std::string EventLogText(const TServiceEvent& event) {
  bool masked = false;
  TServiceEvent copy = event;
  for (std::string& item : copy.Param) {
    const size_t eq = item.find('=');
    // The key is the text before the first '='. An item with no '=', or with an empty value such
    // as "Password=", stays as it is.
    if (eq == std::string::npos || eq + 1 == item.size()) continue;
    if (!IsPasswordKey(item.substr(0, eq))) continue;
    // The whole value becomes eight asterisks, whatever its length.
    item.replace(eq + 1, std::string::npos, kMask);
    masked = true;
  }
  return masked ? copy.AsText() : event.AsText();
}

}  // namespace z5
