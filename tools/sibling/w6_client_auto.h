#pragma once

#include <QDBusContext>
#include <QObject>
#include <QSet>
#include <QString>

#include "winservice/w6_client_ids.h"

namespace z5::sibling {

// What the sibling client stand-in is told to do, for tests of the programs that drive it.
struct TSiblingBehaviour {
  QString callsFile;    // every call is appended here as one line; empty: not recorded
  int stopFalse = 0;    // so many Stop calls answer false before Stop answers true
  QSet<QString> fails;  // methods that answer a D-Bus error (a failure HRESULT) instead
};

// The sibling client's automation object IW6ClientAuto on the session bus. It does no work of its
// own: it records each call ("Start", "Stop(true) -> false", "Pause", "Continue") and answers as
// told. A Stop that answers true leaves it stopped; the program ends when its holders let go.
//
// Ownership: the program owns it beside its TLocalServerHost. Main thread: the bus delivers the
// calls through the event loop.
//
//   TW6ClientAuto automation(behaviour);
//   TLocalServerHost host(bus, "com.corvidsoft.W6Client", "/W6ClientAuto");
//   host.Serve(&automation);
class TW6ClientAuto : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.corvidsoft.W6Client.IW6ClientAuto")

 public:
  explicit TW6ClientAuto(TSiblingBehaviour behaviour, QObject* parent = nullptr);

 public slots:
  Q_SCRIPTABLE void Start();
  // Answers `stopped`.
  Q_SCRIPTABLE bool Stop(bool Immediate);
  Q_SCRIPTABLE void Pause();
  Q_SCRIPTABLE void Continue();

 private:
  // Records the call; answers false, having sent the error, when the method is told to fail.
  bool Answer(const QString& method, const QString& call);

  TSiblingBehaviour behaviour_;
  int stopFalseLeft_;
};

}  // namespace z5::sibling
