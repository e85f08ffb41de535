#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QStringList>
#include <chrono>
#include <functional>

#include "client/shell/desktop/display_probe.h"

namespace z5 {

// The bus interface through which the data client started by a desktop session (its autostart
// entry), finding the single-instance lock taken, hands its display to the client that runs:
// ShowOnDisplay("DISPLAY=:0", "XAUTHORITY=...", ...) answers whether that client moves onto it.
// ShowWindow() opens the running client's queue window (the application entry's way in) and answers
// whether it could (false while headless). Only the client's own user may ask. IZ5DataClientAuto
// stays as it is beside it.
//
// Ownership: a child of the served object (Qt deletes it with it). Main thread only.
//
//   new TDesktopAdaptor(&automation, [&](const TDisplayEnvironment& d) { return watch.Offer(d); },
//                       [&] { return window != nullptr && (window->RzTrayIconRestoreApp(), true); });
class TDesktopAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.corvidsoft.Z5DataClient.Desktop")

 public:
  using OfferHandler = std::function<bool(const TDisplayEnvironment&)>;
  using ShowHandler = std::function<bool()>;
  TDesktopAdaptor(QObject* object, OfferHandler offer, ShowHandler show);

 public slots:
  bool ShowOnDisplay(const QStringList& environment, const QDBusMessage& message);
  bool ShowWindow(const QDBusMessage& message);

 private:
  OfferHandler offer_;
  ShowHandler show_;
};

inline constexpr char kDesktopInterface[] = "com.corvidsoft.Z5DataClient.Desktop";

// From the second start on a desktop: offers this process's display to the client that runs. Never
// throws; a client that does not answer is left as it is.
void OfferDisplayToRunningClient();
// From a start to open the window (the application entry): asks the client that runs to show its
// queue window, waiting up to `wait` for a client that is moving onto this desktop. Answers whether
// it was shown.
bool ShowRunningClientWindow(std::chrono::milliseconds wait);

}  // namespace z5
