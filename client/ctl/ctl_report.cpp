/*
 * Turns the data client's control answers, as Carry in ctl_program receives them, into what z5ctl
 * prints: aligned label-and-value text for a person, or indented JSON through Json. StatusText
 * builds its lines with Line, When, QueueSummary and PolicySummary. QueueText and QueueJson walk
 * the records in order, and a record with a Group starts a new group.
 */
#include "client/ctl/ctl_report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace z5::ctl {
namespace {

// An array stays an array and anything else becomes an object, so a value that is not an object
// gives an empty {}.
QString Json(const QJsonValue& value) {
  const QJsonDocument document = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
  return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

// "2026-12-15T18:00:03" as a person reads it; empty stays empty.
QString When(const QString& time) { return QString(time).replace(QLatin1Char('T'), QLatin1Char(' ')); }

// Pads the label to 18 columns and adds one space, so each value in StatusText starts in column
// 20; a longer label is not cut.
QString Line(const char* label, const QString& value) {
  return QStringLiteral("%1 %2\n").arg(QString::fromLatin1(label).leftJustified(18), value);
}

// QueueLength decides the count and the plural, and the counts per kind come from the Queue map in
// key order; length 3 with {A: 2, B: 1} gives "3 records (A 2, B 1)".
QString QueueSummary(const QVariantMap& status) {
  const int length = status.value(QStringLiteral("QueueLength")).toInt();
  if (length == 0) return QStringLiteral("empty");
  const QVariantMap counts = status.value(QStringLiteral("Queue")).toMap();
  QStringList parts;
  for (auto it = counts.begin(); it != counts.end(); ++it) parts << it.key() + QLatin1Char(' ') + it.value().toString();
  return QStringLiteral("%1 record%2 (%3)").arg(length).arg(length == 1 ? "" : "s", parts.join(QStringLiteral(", ")));
}

// The practice policy, one key a line, as the data client reads it.
QString PolicySummary(const QVariantMap& policy) {
  // An empty map adds no lines, and an Error replaces the key lines with its message alone.
  if (policy.isEmpty()) return {};
  const QString error = policy.value(QStringLiteral("Error")).toString();
  QString out = Line("Policy:", error.isEmpty() ? QStringLiteral("[Policy] of %1").arg(policy.value(QStringLiteral("File")).toString())
                                                : error);
  if (!error.isEmpty()) return out;
  for (const char* key : {"RunPrograms", "EndProcesses", "WriteFolders", "ReadFolders", "ConfigFiles"}) {
    out += Line(QStringLiteral("  %1:").arg(QString::fromLatin1(key)).toLatin1().constData(),
                policy.value(QString::fromLatin1(key)).toString());
  }
  return out;
}

}  // namespace

QString StatusText(const QVariantMap& s) {
  const auto text = [&](const char* key) { return s.value(QString::fromLatin1(key)).toString(); };
  QString state = text("State");
  if (!text("Activity").isEmpty()) state += QStringLiteral(" (%1)").arg(text("Activity"));
  // A missing Healthy key counts as healthy, so only an explicit false adds the warning.
  if (!s.value(QStringLiteral("Healthy"), true).toBool()) state += QStringLiteral(", the last login failed");
  QString out = Line("State:", state);
  out += Line("Started by:", s.value(QStringLiteral("StartedByGuardian")).toBool()
                                 ? QStringLiteral("the guardian service (Z5Client)")
                                 : QStringLiteral("hand or the desktop session"));
  out += Line("Active host:", QStringLiteral("%1 of %2: %3 (%4)")
                                  .arg(text("ActiveHost"), text("HostCount"), text("PracticeName"), text("PracticeCode")));
  out += Line("Last poll:", text("LastPoll").isEmpty()
                                ? QStringLiteral("none since the client started")
                                : QStringLiteral("%1, %2").arg(When(text("LastPoll")), text("LastPollOutcome")));
  QString next = When(text("NextConnection"));
  if (!text("RetryConnection").isEmpty()) next += QStringLiteral(" (retry after a failure at %1)").arg(When(text("RetryConnection")));
  // While a poll is running, the times above are replaced by "polling now".
  if (s.value(QStringLiteral("Polling")).toBool()) next = QStringLiteral("polling now");
  out += Line("Next connection:", next);
  out += Line("Active period:", s.value(QStringLiteral("InsideActivePeriod")).toBool()
                                    ? QStringLiteral("inside (reports run)")
                                    : QStringLiteral("outside (reports wait)"));
  out += Line("Queue:", QueueSummary(s));
  out += PolicySummary(s.value(QStringLiteral("Policy")).toMap());
  return out;
}

QString StatusJson(const QVariantMap& status) { return Json(QJsonObject::fromVariantMap(status)); }

QString QueueText(const QList<QVariantMap>& records) {
  if (records.isEmpty()) return QStringLiteral("The queue is empty.\n");
  QString out;
  for (const auto& record : records) {
    const QString group = record.value(QStringLiteral("Group")).toString();
    // A header line is written only for a record whose Group is set, and the records after it
    // print under that header.
    if (!group.isEmpty()) out += group + QLatin1Char('\n');
    QString line = QStringLiteral("  %1 %2 %3")
                       .arg(record.value(QStringLiteral("ID")).toString().leftJustified(6),
                            record.value(QStringLiteral("Direction")).toString().leftJustified(9),
                            record.value(QStringLiteral("Title")).toString());
    const QString data = record.value(QStringLiteral("Data")).toString();
    if (!data.isEmpty()) line += QStringLiteral("  ") + data;
    out += line + QLatin1Char('\n');
  }
  return out;
}

QString QueueJson(const QList<QVariantMap>& records) {
  QJsonArray groups;
  QJsonObject group;
  QJsonArray members;
  const auto close = [&] {
    if (members.isEmpty()) return;
    group[QStringLiteral("Records")] = members;
    groups.append(group);
    members = {};
  };
  for (const auto& record : records) {
    // A new group opens at a record with a Group, or at the very first record, so that leading
    // records without a Group still land in a group; the group's Category is taken from that
    // record.
    if (!record.value(QStringLiteral("Group")).toString().isEmpty() || (groups.isEmpty() && members.isEmpty())) {
      close();
      group = {{QStringLiteral("Category"), record.value(QStringLiteral("Category")).toString()}};
    }
    QVariantMap member = record;
    // Group is left out of each record's JSON, because the grouping is already shown by the
    // array's structure.
    member.remove(QStringLiteral("Group"));
    members.append(QJsonObject::fromVariantMap(member));
  }
  // Closes the last group; an empty list of records gives an empty array.
  close();
  return Json(groups);
}

QString PeriodsJson(const QString& periods) {
  QJsonArray days;
  for (const QString& line : periods.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Lines that do not split into exactly three words are skipped, so "Mon 08:00 18:00" gives
    // {"Day": "Mon", "Start": "08:00", "End": "18:00"} and any other line adds nothing.
    if (words.size() != 3) continue;
    days.append(QJsonObject{{QStringLiteral("Day"), words[0]}, {QStringLiteral("Start"), words[1]}, {QStringLiteral("End"), words[2]}});
  }
  return Json(days);
}

QString ResultJson(const QString& result) { return Json(QJsonObject{{QStringLiteral("Result"), result}}); }

}  // namespace z5::ctl
