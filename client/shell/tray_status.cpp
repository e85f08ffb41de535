#include "client/shell/tray_status.h"

namespace z5 {

const char* ServiceStatusName(TServiceStatus status) {
  switch (status) {
    case TServiceStatus::Started: return "Started";
    case TServiceStatus::Paused: return "Paused";
    case TServiceStatus::Stopping: return "Stopping";
    case TServiceStatus::Stopped: return "Stopped";
    case TServiceStatus::Terminated: return "Terminated";
  }
  return "";
}

TTrayStatus TrayStatusOf(bool healthy, bool busy, const std::string& statusText, TServiceStatus status,
                         const std::function<bool()>& inactive) {
  if (!healthy) return {TTrayPicture::Error, "Z5 Data Client (error)"};
  if (busy) return {TTrayPicture::Working, "Z5 Data Client (" + (statusText.empty() ? "working" : statusText) + ")"};
  if (status != TServiceStatus::Started) return {TTrayPicture::Paused, "Z5 Data Client (paused)"};
  if (inactive && inactive()) return {TTrayPicture::Inactive, "Z5 Data Client (inactive)"};
  return {TTrayPicture::Normal, "Z5 Data Client"};
}

std::vector<std::string> EventListLines(const TServiceEvents& events) {
  std::vector<std::string> lines;
  TEventCategory last = TEventCategory::None;
  for (const auto& event : events) {
    if (!event) continue;
    if (event->Category != last) {
      lines.push_back("//" + event->CategoryName());
      last = event->Category;
    }
    lines.push_back(std::to_string(event->ID) + "\t" + (event->Outbound ? "Outbound" : "Inbound") + "\t" +
                    event->Title + "\t" + event->Data);
  }
  return lines;
}

}  // namespace z5
