/*
 * Derives what the tray and the event list show. TrayStatusOf picks the picture and tip by the
 * first rule that holds. EventListRows copies the queue and marks where a category group starts.
 * EventListLinesOf turns those marks into "//" header lines.
 */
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
  // Only for a value outside the enum.
  return "";
}

TTrayStatus TrayStatusOf(bool healthy, bool busy, const std::string& statusText, TServiceStatus status,
                         const std::function<bool()>& inactive) {
  if (!healthy) return {TTrayPicture::Error, "Z5 Data Client (error)"};
  // An empty status text reads as "working", giving "Z5 Data Client (working)".
  if (busy) return {TTrayPicture::Working, "Z5 Data Client (" + (statusText.empty() ? "working" : statusText) + ")"};
  if (status != TServiceStatus::Started) return {TTrayPicture::Paused, "Z5 Data Client (paused)"};
  // `inactive` is called only here, after every other rule failed; an empty function counts as
  // active.
  if (inactive && inactive()) return {TTrayPicture::Inactive, "Z5 Data Client (inactive)"};
  return {TTrayPicture::Normal, "Z5 Data Client"};
}

std::vector<TEventListRow> EventListRows(const TServiceEvents& events) {
  std::vector<TEventListRow> rows;
  // Starting from None means a leading run of None events gets no group header, while any other
  // first category does.
  TEventCategory last = TEventCategory::None;
  for (const auto& event : events) {
    if (!event) continue;
    TEventListRow row{{}, event->ID, event->CategoryName(), event->Outbound, event->Title, event->Data};
    // A category that returns starts a new group: categories A, A, B, A give group starts at rows
    // 1, 3 and 4.
    if (event->Category != last) {
      row.Group = row.Category;
      last = event->Category;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<std::string> EventListLinesOf(const std::vector<TEventListRow>& rows) {
  std::vector<std::string> lines;
  for (const auto& row : rows) {
    if (!row.Group.empty()) lines.push_back("//" + row.Group);
    lines.push_back(std::to_string(row.ID) + "\t" + (row.Outbound ? "Outbound" : "Inbound") + "\t" + row.Title + "\t" +
                    row.Data);
  }
  return lines;
}

}  // namespace z5
