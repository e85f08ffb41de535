#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "client/service/service_event_list.h"

namespace z5 {

// The service status the guardian sets through the automation object; the names go into the log.
enum class TServiceStatus : std::uint8_t { Started = 0, Paused = 1, Stopping = 2, Stopped = 3, Terminated = 4 };
const char* ServiceStatusName(TServiceStatus status);

// The pictures of the tray icon, in the order of the icon list.
enum class TTrayPicture { Normal = 0, Inactive = 1, Paused = 2, Working = 3, Error = 4 };

struct TTrayStatus {
  TTrayPicture Picture = TTrayPicture::Error;
  std::string Tip;
  friend bool operator==(const TTrayStatus&, const TTrayStatus&) = default;
};

// What the tray shows, first rule that holds: unhealthy, busy (with the status text), not started,
// inactive now, otherwise normal. `inactive` is asked only when it matters.
TTrayStatus TrayStatusOf(bool healthy, bool busy, const std::string& statusText, TServiceStatus status,
                         const std::function<bool()>& inactive);

// The lines of the event list: a "//<category>" heading wherever the category changes (None, which
// sorts last, gets none when it comes first), then "<ID>\t<Inbound|Outbound>\t<Title>\t<Data>" per
// record. Missing records are skipped.
std::vector<std::string> EventListLines(const TServiceEvents& events);

}  // namespace z5
