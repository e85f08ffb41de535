#pragma once

#include <string>
#include <vector>

#include "client/shell/tray_status.h"
#include "client/workers/message_box_service.h"

namespace z5 {

// What the data client shows on a desktop: the tray icon with its tip, the hidden window with the
// event list and its title, and plain messages. A program without a display has no view at all.
// Main thread only.
//
//   class TTrayView : public IDataClientView { ... };
//   form.SetView(&view);           // the form calls back from then on
//   form.SetView(nullptr);         // before the view goes
class IDataClientView {
 public:
  virtual ~IDataClientView() = default;

  virtual void ShowStatus(const TTrayStatus& status) = 0;
  // Lines as EventListLines makes them.
  virtual void ShowEventList(const std::vector<std::string>& lines) = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // A plain notice; must not block the main thread.
  virtual void ShowMsg(const std::string& text) = 0;
  // Modal: edits the active periods of the settings, saved on OK.
  virtual void ShowActivePeriods() = 0;
  virtual TWindowHandle Handle() const = 0;
};

}  // namespace z5
