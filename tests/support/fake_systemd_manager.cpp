/*
 * Implements the fake systemd manager. The constructor registers D-Bus marshalling for the change
 * record and its list, exports the object at /org/freedesktop/systemd1 and claims the service
 * name; the destructor releases them in reverse order. Each method appends one line to `calls`,
 * with lists joined by commas and booleans written as true or false, and answers with a fixed job
 * path or with changes built from the file names.
 */
#include "tests/support/fake_systemd_manager.h"

#include <QDBusMetaType>

namespace z5::testing {
namespace {

QString Flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

}  // namespace

// Writes a change as a D-Bus structure of three strings in the order type, file, source, and
// operator>> reads them back in that same order.
QDBusArgument& operator<<(QDBusArgument& argument, const TUnitFileChange& change) {
  argument.beginStructure();
  argument << change.type << change.file << change.source;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, TUnitFileChange& change) {
  argument.beginStructure();
  argument >> change.type >> change.file >> change.source;
  argument.endStructure();
  return argument;
}

FakeSystemdManager::FakeSystemdManager(QDBusConnection bus) : bus_(std::move(bus)) {
  // Both the record and its list are registered before the object is exported, so calls carrying
  // them can be marshalled.
  qDBusRegisterMetaType<TUnitFileChange>();
  qDBusRegisterMetaType<QList<TUnitFileChange>>();
  bus_.registerObject(QStringLiteral("/org/freedesktop/systemd1"), this,
                     QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportAllProperties);
  bus_.registerService(QStringLiteral("org.freedesktop.systemd1"));
}

FakeSystemdManager::~FakeSystemdManager() {
  bus_.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/systemd1"));
}

QDBusObjectPath FakeSystemdManager::StopUnit(const QString& name, const QString& mode) {
  calls << QStringLiteral("StopUnit %1 %2").arg(name, mode);
  return QDBusObjectPath(QStringLiteral("/org/freedesktop/systemd1/job/1"));
}

bool FakeSystemdManager::EnableUnitFiles(const QStringList& files, bool runtime, bool force,
                                         QList<TUnitFileChange>& changes) {
  // For example, files {"a.service", "b.service"} with runtime false and force true records
  // "EnableUnitFiles a.service,b.service false true".
  calls << QStringLiteral("EnableUnitFiles %1 %2 %3").arg(files.join(QLatin1Char(',')), Flag(runtime), Flag(force));
  for (const auto& file : files) {
    // Appends to `changes`: "a.service" adds ("symlink", "default.target.wants/a.service",
    // "a.service").
    changes << TUnitFileChange{QStringLiteral("symlink"), QStringLiteral("default.target.wants/") + file, file};
  }
  return true;
}

QList<TUnitFileChange> FakeSystemdManager::DisableUnitFiles(const QStringList& files, bool runtime) {
  calls << QStringLiteral("DisableUnitFiles %1 %2").arg(files.join(QLatin1Char(',')), Flag(runtime));
  QList<TUnitFileChange> changes;
  for (const auto& file : files) changes << TUnitFileChange{QStringLiteral("unlink"), file, QString()};
  return changes;
}

void FakeSystemdManager::Reload() { calls << QStringLiteral("Reload"); }

}  // namespace z5::testing
