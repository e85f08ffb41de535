/*
 * Answers z5ctl over the session bus. It reads status and queue from the form, config and manager,
 * starts a poll, pauses or continues, and reads or writes a practice's active periods. Each method
 * first drops calls from another user. A refusal goes out through Refuse as a delayed error reply,
 * so whatever the method returns afterwards is not sent. HostNamed turns a practice code into a
 * host number and returns 0 once it has sent its own refusal.
 */
#include "client/shell/z5_data_client_control.h"

#include <QDBusMetaType>
#include <cstdio>
#include <exception>
#include <map>

#include "client/policy/practice_policy.h"
#include "client/service/deployment_settings.h"
#include "client/settings/data_client_config.h"
#include "client/settings/data_client_log.h"
#include "client/settings/week_periods_text.h"
#include "client/shell/frm_data_client.h"
#include "dbus/own_user_caller.h"
#include "platform/exception.h"

namespace z5 {
namespace {

// A periods text longer than this is no periods text.
constexpr int kMaxPeriodsText = 64 * 1024;

QString TimeText(TDateTime value) {
  // Zero stands for no time set and gives an empty string; any other value is written as
  // YYYY-MM-DDThh:mm:ss.
  if (value == 0) return {};
  const auto date = platform::DecodeDate(value);
  auto time = platform::DecodeTime(value);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day, time.hour,
                time.minute, time.second);
  return QString::fromLatin1(text);
}

// The practice policy as the client reads it for each command: the file, and what each key allows.
QVariantMap PolicyInForce() {
  QVariantMap policy;
  policy[QStringLiteral("File")] = QString::fromStdString(DeploymentFileName());
  // A policy that cannot be read still reports "File", with "Error" in place of the per-key
  // entries.
  try {
    const TPracticePolicy read = ReadPracticePolicy();
    for (const TPolicyKey key : kPolicyKeys) {
      policy[QString::fromLatin1(PolicyKeyName(key))] = QString::fromStdString(read.Describe(key));
    }
  } catch (const std::exception& e) {
    policy[QStringLiteral("Error")] = QString::fromStdString(std::string(e.what()) + "; every command it bounds is refused");
  }
  return policy;
}

QString StateOf(TfrmDataClient& form, TDataClientManager& manager) {
  // Stopping and Stopped both read "stopping", and only Terminated reads "stopped".
  switch (form.ServiceStatus()) {
    case TServiceStatus::Stopping:
    case TServiceStatus::Stopped:
      return QStringLiteral("stopping");
    case TServiceStatus::Terminated:
      return QStringLiteral("stopped");
    default:
      break;
  }
  // Busy outranks paused, so a paused client still finishing work reads "busy".
  if (manager.IsBusy()) return QStringLiteral("busy");
  return form.ServiceStatus() == TServiceStatus::Paused ? QStringLiteral("paused") : QStringLiteral("running");
}

// Writes only when a client log exists.
void Info(const std::string& text) {
  if (auto* log = ClientLog()) log->Info(text);
}

}  // namespace

TZ5DataClientControl::TZ5DataClientControl(QObject* object, TfrmDataClient& form, TDataClientConfig& config,
                                           QDBusConnection bus)
    : QDBusAbstractAdaptor(object), form_(form), config_(config), bus_(std::move(bus)) {
  // Registers QList<QVariantMap> so that Queue's result can be marshalled over D-Bus.
  qDBusRegisterMetaType<QList<QVariantMap>>();
}

void TZ5DataClientControl::Refuse(const QDBusMessage& message, const char* error, const std::string& text) {
  // Marking the reply as delayed keeps Qt from also sending the slot's return value, so the caller
  // gets only this error.
  message.setDelayedReply(true);
  bus_.send(message.createErrorReply(QString::fromLatin1(error), QString::fromStdString(text)));
}

QVariantMap TZ5DataClientControl::Status(const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return {};
  QVariantMap status;
  QVariantMap byCategory;
  for (const auto& row : form_.ShownEvents()) {
    const QString category = QString::fromStdString(row.Category);
    // Counts the shown rows per category: rows A, A, B give {A: 2, B: 1}.
    byCategory[category] = byCategory.value(category).toInt() + 1;
  }
  status[QStringLiteral("QueueLength")] = static_cast<int>(form_.ShownEvents().size());
  status[QStringLiteral("Queue")] = byCategory;
  status[QStringLiteral("ServiceStatus")] = QString::fromLatin1(ServiceStatusName(form_.ServiceStatus()));
  status[QStringLiteral("StartedByGuardian")] = form_.COMMode();
  status[QStringLiteral("ActiveHost")] = config_.ActiveHost();
  status[QStringLiteral("HostCount")] = config_.HostCount();
  status[QStringLiteral("PracticeCode")] = QString::fromStdString(config_.PracticeCode());
  status[QStringLiteral("PracticeName")] = QString::fromStdString(config_.PracticeName());
  status[QStringLiteral("NextConnection")] = TimeText(config_.NextConnection());
  status[QStringLiteral("RetryConnection")] = TimeText(config_.RetryConnection());
  status[QStringLiteral("InsideActivePeriod")] = !config_.IsInactive();
  status[QStringLiteral("Policy")] = PolicyInForce();
  TDataClientManager* manager = form_.Manager();
  // With no manager the client is treated as stopping, and the manager's fields (Activity,
  // Healthy, Polling, LastPoll...) are left out.
  if (manager == nullptr) {
    status[QStringLiteral("State")] = QStringLiteral("stopping");
    return status;
  }
  status[QStringLiteral("State")] = StateOf(form_, *manager);
  status[QStringLiteral("Activity")] =
      manager->IsBusy() ? QString::fromStdString(manager->StatusText().empty() ? "working" : manager->StatusText())
                        : QString();
  status[QStringLiteral("Healthy")] = manager->Healthy();
  status[QStringLiteral("Polling")] = manager->ServiceRunning();
  status[QStringLiteral("LastPoll")] = TimeText(manager->LastPollTime());
  // A last poll time of zero means no poll yet, so the outcome stays empty.
  status[QStringLiteral("LastPollOutcome")] =
      manager->LastPollTime() == 0 ? QString()
                                   : (manager->LastPollConnected() ? QStringLiteral("logged in")
                                                                   : QStringLiteral("could not log in"));
  return status;
}

QList<QVariantMap> TZ5DataClientControl::Queue(const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return {};
  QList<QVariantMap> records;
  for (const auto& row : form_.ShownEvents()) {
    // One map per shown row; "Group" is non-empty only on the row where a category group starts.
    records.push_back({{QStringLiteral("Group"), QString::fromStdString(row.Group)},
                       {QStringLiteral("ID"), row.ID},
                       {QStringLiteral("Category"), QString::fromStdString(row.Category)},
                       {QStringLiteral("Direction"), row.Outbound ? QStringLiteral("Outbound") : QStringLiteral("Inbound")},
                       {QStringLiteral("Title"), QString::fromStdString(row.Title)},
                       {QStringLiteral("Data"), QString::fromStdString(row.Data)}});
  }
  return records;
}

QString TZ5DataClientControl::PollNow(const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return {};
  TDataClientManager* manager = form_.Manager();
  if (manager == nullptr) {
    Refuse(message, kZ5ErrorRefused, "The data client is stopping");
    return {};
  }
  // Refusals come in order (no manager, busy, manual mode), each before any poll starts.
  if (manager->IsBusy()) {
    const std::string activity = manager->StatusText().empty() ? "working" : manager->StatusText();
    Refuse(message, kZ5ErrorBusy, "The data client is busy (" + activity + "): no poll started");
    return {};
  }
  if (config_.ManualMode()) {
    Refuse(message, kZ5ErrorRefused, "The practice is in manual mode: the data client does not poll");
    return {};
  }
  // The poll goes through the menu's own handler; ServiceRunning, read afterwards, tells whether
  // one actually started.
  form_.mnuPollServiceClick();
  if (!manager->ServiceRunning()) {
    Refuse(message, kZ5ErrorRefused, "No poll started: see the client log");
    return {};
  }
  return QStringLiteral("polling");
}

void TZ5DataClientControl::Pause(const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return;
  // OperatorSetPaused answering false is reported to the caller as the client stopping.
  if (!form_.OperatorSetPaused(true)) Refuse(message, kZ5ErrorRefused, "The data client is stopping");
}

void TZ5DataClientControl::Continue(const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return;
  if (!form_.OperatorSetPaused(false)) Refuse(message, kZ5ErrorRefused, "The data client is stopping");
}

// A blank practice picks the active host when the client serves at most one practice. With two or
// more, the caller must name one. This does not check the caller's user, so callers do that first.
int TZ5DataClientControl::HostNamed(const QString& practice, const QDBusMessage& message) {
  const std::vector<std::string> codes = config_.HostPracticeCodes();
  if (practice.trimmed().isEmpty()) {
    if (codes.size() <= 1) return config_.ActiveHost();
    std::string list;
    // Codes "A" and "B" give the list "A, B".
    for (const auto& code : codes) list += (list.empty() ? "" : ", ") + code;
    Refuse(message, kZ5ErrorRefused,
           "This data client serves " + std::to_string(codes.size()) + " practices (" + list +
               "): name one with --practice CODE");
    return 0;
  }
  const int host = config_.HostOfPracticeCode(practice.toStdString());
  // HostOfPracticeCode gives 0 when no practice has the code, which is also what callers test for.
  if (host == 0) Refuse(message, kZ5ErrorRefused, "No practice of this data client has the code " + practice.toStdString());
  return host;
}

QString TZ5DataClientControl::ActivePeriods(const QString& practice, const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return {};
  const int host = HostNamed(practice, message);
  // Zero means HostNamed has already sent the refusal.
  if (host == 0) return {};
  try {
    return QString::fromStdString(PeriodsText(config_.PeriodsOfHost(host)));
  } catch (const std::exception& e) {
    Refuse(message, kZ5ErrorRefused, "The periods could not be read: " + platform::DescribeException(e));
    return {};
  }
}

void TZ5DataClientControl::SetActivePeriods(const QString& text, const QString& practice, const QDBusMessage& message) {
  if (localserver::RefuseOtherUsers(bus_, message)) return;
  // Length is checked in UTF-16 code units before parsing, so an oversized text is refused without
  // being parsed.
  if (text.size() > kMaxPeriodsText) {
    Refuse(message, kZ5ErrorInvalidPeriods, "The periods text is too long");
    return;
  }
  TWeekPeriods periods;
  try {
    periods = ParsePeriodsText(text.toStdString());
  } catch (const EPeriodsText& e) {
    Refuse(message, kZ5ErrorInvalidPeriods, e.what());
    return;
  }
  // FirstTimeClash gives the day of the first clash, or 0 for none; that day's entry is quoted in
  // the error.
  if (const int day = FirstTimeClash(periods)) {
    const auto& clash = periods.Day(day);
    std::string reason = kTimeClashMessage;
    // The first "\n\r" in the shared message becomes ": " so the error reads on one line.
    reason.replace(reason.find("\n\r"), 2, ": ");
    Refuse(message, kZ5ErrorTimeClash,
           reason + " (" + PeriodsDayName(day) + " " + PeriodsTimeText(clash.StartTime) + " to " +
               PeriodsTimeText(clash.EndTime) + ")");
    return;
  }
  // The host is resolved only after the text proves valid, so a bad text is refused even when the
  // practice is unknown.
  const int host = HostNamed(practice, message);
  if (host == 0) return;
  try {
    config_.SavePeriodsOfHost(host, periods);
  } catch (const std::exception& e) {
    Refuse(message, kZ5ErrorRefused, "The periods could not be saved: " + platform::DescribeException(e));
    return;
  }
  // After a successful save the change is logged and the form's status is refreshed.
  Info("Active periods of host " + std::to_string(host) + " set by z5ctl");
  form_.ShowStatus();
}

}  // namespace z5
