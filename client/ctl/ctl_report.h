#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

namespace z5::ctl {

// What z5ctl prints for the answers of the data client's control interface: a person's text, or
// JSON for scripts (one document, ending with a line feed).
QString StatusText(const QVariantMap& status);
QString StatusJson(const QVariantMap& status);
// The queue in groups, as the window shows it: the group's category, then its records.
QString QueueText(const QList<QVariantMap>& records);
QString QueueJson(const QList<QVariantMap>& records);
// Periods come as the data client writes them (one day a line: day, start, end).
QString PeriodsJson(const QString& periods);
// {"Result": result}
QString ResultJson(const QString& result);

}  // namespace z5::ctl
