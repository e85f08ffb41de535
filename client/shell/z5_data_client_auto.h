#pragma once

#include <QDBusContext>
#include <QObject>

#include "dbus/z5_data_client_ids.h"

namespace z5 {

class TfrmDataClient;

// The automation object Z5DataClientAuto (interface IZ5DataClientAuto) that the guardian drives on
// the session bus. Each method works on the program's one form; none raises towards its caller. A
// call over the bus from another user than the program's own is answered with
// org.freedesktop.DBus.Error.AccessDenied and does nothing (dbus/own_user_caller.h).
//
// Ownership: the program owns it beside the form, which must outlive it. Main thread: the bus
// delivers the calls through the event loop, between timer ticks.
//
//   TZ5DataClientAuto automation(form);
//   TLocalServerHost host(bus, kZ5DataClientBusName, kZ5DataClientObjectPath);
//   host.Serve(&automation);
class TZ5DataClientAuto : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.corvidsoft.Z5DataClient.IZ5DataClientAuto")

 public:
  explicit TZ5DataClientAuto(TfrmDataClient& form, QObject* parent = nullptr);

 public slots:
  Q_SCRIPTABLE void Start();
  // True when the program is stopped or its timer is off for good.
  Q_SCRIPTABLE bool Stop(bool Immediate);
  Q_SCRIPTABLE void Pause();
  Q_SCRIPTABLE void Continue();

 private:
  // A call over the bus from another user: answered with the error, to be done nothing with.
  bool FromOtherUser();

  TfrmDataClient& form_;
};

}  // namespace z5
