/*
 * Exports itself at logind's object path on the given bus and takes logind's service name, so a
 * program looking for logind on that bus reaches it. The destructor gives both up again.
 * StartShutdown sets the property and may emit the signal.
 */
#include "tests/winservice/fake_logind.h"

namespace z5::testing {

FakeLogind::FakeLogind(QDBusConnection bus) : bus_(std::move(bus)) {
  bus_.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                      QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals);
  bus_.registerService(QStringLiteral("org.freedesktop.login1"));
}

FakeLogind::~FakeLogind() {
  bus_.unregisterService(QStringLiteral("org.freedesktop.login1"));
  bus_.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
}

void FakeLogind::StartShutdown(bool announce) {
  preparing_ = true;
  if (announce) emit PrepareForShutdown(true);
}

}  // namespace z5::testing
