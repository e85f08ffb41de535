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

// One record of the event list, copied out of the queue; `Group` names the category when a group
// starts with this record (empty otherwise).
struct TEventListRow {
  std::string Group;
  std::int32_t ID = 0;
  std::string Category;
  bool Outbound = false;
  std::string Title;
  std::string Data;
};

// The records of the event list in queue order: a group starts wherever the category changes (None,
// which sorts last, starts none when it comes first). Missing records are skipped.
std::vector<TEventListRow> EventListRows(const TServiceEvents& events);

// The lines of the event list: a "//<category>" line where a group starts, then
// "<ID>\t<Inbound|Outbound>\t<Title>\t<Data>" per record.
std::vector<std::string> EventListLinesOf(const std::vector<TEventListRow>& rows);
inline std::vector<std::string> EventListLines(const TServiceEvents& events) { return EventListLinesOf(EventListRows(events)); }

}  // namespace z5
