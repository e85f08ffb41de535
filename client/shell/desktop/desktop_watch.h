#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <optional>

#include "client/shell/desktop/display_probe.h"

namespace z5 {

// Looks out, while the data client runs headless, for a graphical session of its user: every
// `interval` it reads the systemd user manager's environment (where a desktop session puts DISPLAY,
// WAYLAND_DISPLAY and XAUTHORITY as it starts), and it takes offers from a desktop's own start of
// the program (Offer). A display whose server listens is passed to `onDesktop`; one that was tried
// and did not open (Reject) is not offered again until its server has gone away in between, so a
// variable left behind by an ended session neither loops nor blocks the next session on the same
// display number.
//
// Main thread only; the manager is read with an asynchronous call, so a slow manager never holds up
// the program. Without a user manager on the bus only offers count.
//
//   TDesktopWatch watch(bus, std::chrono::seconds(2), [&](const TDisplayEnvironment& d) { ... });
//   watch.Reject(TDisplayEnvironment::OfProcess());  // this image was started for it and it failed
//   watch.Start();
class TDesktopWatch : public QObject {
 public:
  using DesktopHandler = std::function<void(const TDisplayEnvironment&)>;

  TDesktopWatch(QDBusConnection bus, std::chrono::milliseconds interval, DesktopHandler onDesktop,
                QObject* parent = nullptr);

  // The connection the manager is read on, after the session bus came back (TSessionBusKeeper).
  void SetBus(const QDBusConnection& bus) { bus_ = bus; }
  void Start() { timer_.start(); }
  void Stop() { timer_.stop(); }
  void Reject(const TDisplayEnvironment& display);
  // Answers whether the display was passed on.
  bool Offer(const TDisplayEnvironment& display);

 private:
  void ReadManagerEnvironment();

  QDBusConnection bus_;
  DesktopHandler onDesktop_;
  QTimer timer_;
  bool reading_ = false;
  std::optional<TDisplayEnvironment> rejected_;
};

}  // namespace z5
