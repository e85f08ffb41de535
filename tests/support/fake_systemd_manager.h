#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace z5::testing {

// One entry of the changes a unit-file operation answers: type ("symlink", "unlink"), file, source.
struct TUnitFileChange {
  QString type, file, source;
};

// Stands in for the systemd user manager on a bus (org.freedesktop.systemd1): records each call it
// gets in `calls` and answers as the manager does, with a job or a list of changes. It changes no
// file: what a test checks on disk is what the program under test wrote.
//
//   FakeSystemdManager systemd(bus.Connection());
//   ... the program asks for StopUnit("Z5Client.service", "replace") ...
//   EXPECT_EQ(systemd.calls, QStringList{"StopUnit Z5Client.service replace"});
class FakeSystemdManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
  Q_PROPERTY(QStringList Environment MEMBER environment)

 public:
  explicit FakeSystemdManager(QDBusConnection bus);
  ~FakeSystemdManager() override;

  QStringList calls;  // "<method> <arguments, blank-separated>"
  // The manager's environment ("NAME=value"), as a desktop session sets it at login.
  QStringList environment;

 public slots:
  Q_SCRIPTABLE QDBusObjectPath StopUnit(const QString& name, const QString& mode);
  Q_SCRIPTABLE bool EnableUnitFiles(const QStringList& files, bool runtime, bool force,
                                    QList<z5::testing::TUnitFileChange>& changes);
  Q_SCRIPTABLE QList<z5::testing::TUnitFileChange> DisableUnitFiles(const QStringList& files, bool runtime);
  Q_SCRIPTABLE void Reload();

 private:
  QDBusConnection bus_;
};

QDBusArgument& operator<<(QDBusArgument& argument, const TUnitFileChange& change);
const QDBusArgument& operator>>(const QDBusArgument& argument, TUnitFileChange& change);

}  // namespace z5::testing

Q_DECLARE_METATYPE(z5::testing::TUnitFileChange)
