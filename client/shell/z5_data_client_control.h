#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QString>
#include <QVariantMap>

#include "dbus/z5_data_client_ids.h"

namespace z5 {

class TDataClientConfig;
class TfrmDataClient;

// The data client's command-line control (interface IZ5DataClientControl), served beside
// IZ5DataClientAuto on the same object so that z5ctl reaches a headless client: its status, the
// queue as the window shows it, "Poll web service now", pause and continue, and the active periods.
// A refusal is a D-Bus error (kZ5ErrorBusy, kZ5ErrorRefused, kZ5ErrorTimeClash,
// kZ5ErrorInvalidPeriods) whose message says why. Only callers of the program's own user are
// answered; any other gets org.freedesktop.DBus.Error.AccessDenied (dbus/own_user_caller.h), since
// the answers show the practice's queue and the calls change what it does.
//
// Threads: the bus delivers the calls on the main thread, between timer ticks, like every other
// handler of the form. None takes the queue's lock: the queue is read from the copy the form keeps
// of what it last showed (the queue as last saved), so a poll holding the lock for an upload never
// holds up the main thread here.
//
// Ownership: a Qt adaptor, owned by the object it is made on (the automation object), which is
// registered with ExportAdaptors; the form and the settings must outlive it.
//
//   TZ5DataClientAuto automation(form);
//   new TZ5DataClientControl(&automation, form, ClientConfig(), bus);
//   host.Serve(&automation);
class TZ5DataClientControl : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "com.corvidsoft.Z5DataClient.IZ5DataClientControl")

 public:
  TZ5DataClientControl(QObject* object, TfrmDataClient& form, TDataClientConfig& config, QDBusConnection bus);
  // The connection refusals go out on, after the session bus came back (TSessionBusKeeper).
  void SetBus(const QDBusConnection& bus) { bus_ = bus; }

 public slots:
  // State ("running", "paused", "busy", "stopping", "stopped"), Activity, Healthy, ServiceStatus,
  // StartedByGuardian, ActiveHost, HostCount, PracticeCode, PracticeName, Polling, LastPoll,
  // LastPollOutcome, NextConnection, RetryConnection, InsideActivePeriod, QueueLength, Queue (the
  // number of records by category) and Policy (the practice policy in force: File, then each key
  // with what it allows, or Error when the file cannot be read). Times are local, "YYYY-MM-DDTHH:MM:SS", empty when none.
  QVariantMap Status(const QDBusMessage& message);
  // The records in the window's order: Group (the category where a group starts, else empty), ID,
  // Category, Direction ("Inbound", "Outbound"), Title, Data.
  QList<QVariantMap> Queue(const QDBusMessage& message);
  // "Poll web service now": answers "polling" once the poll has started.
  QString PollNow(const QDBusMessage& message);
  void Pause(const QDBusMessage& message);
  void Continue(const QDBusMessage& message);
  // The periods of the host whose practice code is `practice` as text, one day a line
  // (PeriodsText). With one host the code may be empty; with several it names the host, because
  // the active host changes at every tick.
  QString ActivePeriods(const QString& practice, const QDBusMessage& message);
  // Reads `text` as ActivePeriods writes it, applies the dialog's check and saves the periods of
  // the host named as for ActivePeriods.
  void SetActivePeriods(const QString& text, const QString& practice, const QDBusMessage& message);

 private:
  void Refuse(const QDBusMessage& message, const char* error, const std::string& text);
  // The host `practice` names (refused, answering 0, when it names none or is needed and empty).
  int HostNamed(const QString& practice, const QDBusMessage& message);

  TfrmDataClient& form_;
  TDataClientConfig& config_;
  QDBusConnection bus_;
};

}  // namespace z5
