/*
 * Wires the notices and the tray watch to the window and the boxes. Each tray verdict is logged
 * and switches the notices on exactly while no notification area is found, and each opened box is
 * forwarded to the notices.
 */
#include "client/shell/desktop/desktop_reach.h"

#include "client/shell/data_client_window.h"
#include "client/shell/qt_message_box_service.h"

namespace z5 {

TDesktopReach::TDesktopReach(QDBusConnection bus, TDataClientWindow& window, TQtMessageBoxService& boxes,
                                   LogHandler log)
    : window_(window),
      boxes_(boxes),
      log_(std::move(log)),
      notices_(std::move(bus), [&window] { window.RzTrayIconRestoreApp(); }),
      tray_(kLookInterval, kGrace, [this](bool shown) {
        if (log_) {
          log_(shown ? "The tray icon is in the notification area of this display"
                     : "No notification area on this display: the data client shows its notices as desktop "
                       "notifications and opens from the applications menu (Z5 Data Client)");
        }
        notices_.SetActive(!shown);
      }) {
  window_.SetNotices(&notices_);
  boxes_.SetOnOpened([this](const TMessageBoxRequest& request, QObject* box) { notices_.BoxOpened(request, box); });
}

TDesktopReach::~TDesktopReach() {
  // Unhooked here so that neither the boxes nor the window call into the notices once this object
  // and its notices are destroyed.
  boxes_.SetOnOpened({});
  window_.SetNotices(nullptr);
}

}  // namespace z5
