#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

namespace z5 {

// Whether the desktop has a notification area for the tray icon, told truthfully as it changes. A
// desktop session starts its panel and the data client at the same moment, and a panel such as tint2
// takes seconds to claim its tray; Qt docks the icon as soon as it does. So a missing area is only
// reported once it has stayed missing for `grace`, and an area that comes or goes later is reported
// then. `onChange` gets each verdict (the first one included): true, the icon is in a notification
// area; false, there is none (the client then speaks through desktop notifications).
//
// Main thread only; the check is Qt's own (a StatusNotifierItem host on the session bus, or an
// XEmbed tray's selection on the display), made every `interval`.
//
//   TTrayPresence tray(std::chrono::seconds(2), std::chrono::seconds(10), [&](bool shown) { ... });
//   tray.Start();
class TTrayPresence : public QObject {
 public:
  using Check = std::function<bool()>;
  using ChangeHandler = std::function<void(bool available)>;

  TTrayPresence(std::chrono::milliseconds interval, std::chrono::milliseconds grace, ChangeHandler onChange,
                Check check = {}, QObject* parent = nullptr);

  void Start();
  // The last verdict given; empty while the first one waits out the grace.
  const std::optional<bool>& Available() const { return verdict_; }

 private:
  void Look();

  Check check_;
  ChangeHandler onChange_;
  std::chrono::milliseconds grace_;
  std::chrono::steady_clock::time_point started_;
  QTimer timer_;
  std::optional<bool> verdict_;
};

}  // namespace z5
